/*
 * Runs the firmware updater as a child process and turns its standard error into a live report.
 * The child gets a copied environment and the write end of a pipe; the parent echoes its status
 * lines until the pipe ends or two minutes pass, then collects the exit status. That status alone
 * decides the "updater" check once the child has started.
 */
#include "tools/orvix-demo/Programs.h"

#include "tools/orvix-demo/DemoChecks.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The demonstration's environment for a child: headless (no DISPLAY) and one Orvix NX plugged in.
std::vector<std::string> childEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // rfind from position 0 is a prefix test. An inherited ORVIX_UNITS must go, or the child
        // would hold two entries of that name.
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("ORVIX_UNITS=", 0) == 0) continue;
        env.push_back(entry);
    }
    env.push_back("ORVIX_UNITS=nx");
    return env;
}

} // namespace

void reportUpdaterProgram(const std::string& reflash, DemoChecks& checks) {
    std::printf("\nFirmware updater (%s, headless, its own machine with one Orvix NX)\n", reflash.c_str());
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the dup2 action below gives it standard
    // error, a copy without that flag.
    if (pipe2(out, O_CLOEXEC) != 0) {
        std::printf("  could not make a pipe: %s\n", std::strerror(errno));
        checks.expect(false, "updater", std::string("could not make a pipe: ") + std::strerror(errno));
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env = childEnvironment();
    // These pointers reach into the strings of env, so env must stay unchanged until posix_spawn
    // has returned.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = reflash;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, reflash.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds this write end, read never reports the end of the pipe, even after
    // the child has gone.
    close(out[1]);
    // posix_spawn returns its error number instead of setting errno.
    if (spawned != 0) {
        std::printf("  could not start it: %s\n", std::strerror(spawned));
        checks.expect(false, "updater", "could not start " + reflash + ": " + std::strerror(spawned));
        close(out[0]);
        return;
    }
    // Its statuses, as it says them; a run that hangs is ended after two minutes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::string pending;
    char buffer[4096];
    for (;;) {
        // The 200 ms limit lets a silent child still reach the deadline test.
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 200) < 0 && errno != EINTR) break;
        if (p.revents) {
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, size_t(n));
            // A read may stop inside a line: "reflash: Wri" stays in pending until the read that
            // brings its newline.
            for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
                const std::string line = pending.substr(0, eol);
                if (line.rfind("reflash: ", 0) == 0 && line != "reflash: Status:") {
                    std::printf("  status: %s\n", line.c_str() + 9);
                    std::fflush(stdout);
                }
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            std::printf("  still running after two minutes: ended\n");
            // The child then counts as ended by signal 9 below, which fails the check.
            kill(pid, SIGKILL);
            break;
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        std::printf("  ended with %d\n", WEXITSTATUS(status));
        checks.expect(WEXITSTATUS(status) == 0, "updater", "reflash ended with " + std::to_string(WEXITSTATUS(status)));
    } else {
        std::printf("  ended by signal %d\n", WTERMSIG(status));
        checks.expect(false, "updater", "reflash ended by signal " + std::to_string(WTERMSIG(status)));
    }
}
