/*
 * Turns ShellExecuteA calls into ShellRequest values and hands each to the service held in one
 * atomic pointer, or to a default DesktopShell when that is null. The service's integer comes back
 * to the caller cast to an HINSTANCE.
 */
#include "platform/win32/Shell.h"

#include "platform/win32/Console.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace win32 {
namespace {

// Not owned: whoever installs a service must keep it alive until it is replaced and no call is
// still running in it.
std::atomic<ShellService*> gShell{nullptr};

ShellService& shell() {
    static DesktopShell* d = new DesktopShell;
    ShellService* s = gShell.load();
    return s ? *s : *d;
}

bool isUrl(const std::string& target) {
    return target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0;
}

bool hasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Starts `xdg-open target` without waiting for it (the grandchild is reparented).
bool spawnOpener(const std::string& target) {
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // The middle child exits at once and is reaped below, so no zombie stays behind. A failed
        // exec ends only the grandchild, and its code 127 is not seen here.
        if (fork() == 0) {
            execlp("xdg-open", "xdg-open", target.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

void setShellService(ShellService* service) {
    gShell.store(service);
}

int DesktopShell::execute(const ShellRequest& r) {
    std::string target = r.file;
    if (!isUrl(target)) {
        std::replace(target.begin(), target.end(), '\\', '/');
        if (!r.directory.empty() && !target.empty() && target[0] != '/') target = r.directory + "/" + target;
        struct stat st {};
        // Checked before the verb, so a missing file gives SE_ERR_FNF for any verb. File
        // "docs\a.txt" with directory "/srv" is looked up as "/srv/docs/a.txt".
        if (stat(target.c_str(), &st) != 0) return SE_ERR_FNF;
    }
    if (r.verb != "open") return SE_ERR_NOASSOC;
    if (hasDisplay() && onPath("xdg-open")) return spawnOpener(target) ? 42 : SE_ERR_NOASSOC;
    sayOnConsole("shell " + r.verb + ": " + target + " (no application here)");
    return SE_ERR_NOASSOC;
}

// Remembers the service it displaces, so nested instances must be destroyed in reverse order for
// the right one to be restored.
ScriptedShell::ScriptedShell() : previous_(gShell.exchange(this)) {}
ScriptedShell::~ScriptedShell() {
    gShell.store(previous_);
}

void ScriptedShell::answer(int result) {
    std::lock_guard<std::mutex> lk(m_);
    answers_.push_back(result);
}

std::vector<ShellRequest> ScriptedShell::requests() const {
    // The copy is made under the lock, so a test can read it while other threads add requests.
    std::lock_guard<std::mutex> lk(m_);
    return requests_;
}

int ScriptedShell::execute(const ShellRequest& request) {
    std::lock_guard<std::mutex> lk(m_);
    requests_.push_back(request);
    if (answers_.empty()) return 42;
    int a = answers_.front();
    answers_.pop_front();
    return a;
}

} // namespace win32

HINSTANCE ShellExecuteA(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show) {
    // Fails before any service is asked, so a ScriptedShell neither records the call nor uses up
    // an answer.
    if (!file || !*file) return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(SE_ERR_FNF));
    win32::ShellRequest r{operation && *operation ? operation : "open", file, parameters ? parameters : "",
                          directory ? directory : "", show};
    return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(win32::shell().execute(r)));
}
