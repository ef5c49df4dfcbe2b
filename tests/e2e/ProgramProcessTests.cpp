// The programs as a user starts them, headless: child processes on their own real clock, each on
// a root of its own, whose exit code and standard error are all a caller gets. Every bound here is
// generous: the processes run under the sanitizers beside other tests.
#include "tests/support/TestSupport.h"
#include "tools/firmware/GeneratedPackage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Ended {
    int code = -1; // exit code; -1 when it did not end by itself in time
    std::string err;
    // The lines of standard error.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
};

// A program started headless with `env` added (an empty value unsets the variable); standard error
// goes to `errFile`, standard output nowhere.
pid_t start(const char* program, const std::map<std::string, std::string>& env, const std::string& errFile) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    unsetenv("DISPLAY");
    for (const auto& [name, value] : env)
        value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_WRONLY);
    dup2(err, STDERR_FILENO);
    dup2(null, STDOUT_FILENO);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
}

// Waits for `pid` until `deadline`; kills it when it overstays.
Ended finish(pid_t pid, const std::string& errFile, std::chrono::steady_clock::time_point deadline) {
    Ended ended;
    int status = 0;
    bool done = false;
    while (!(done = waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    if (!done) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    } else if (WIFEXITED(status)) {
        ended.code = WEXITSTATUS(status);
    }
    std::ifstream in(errFile, std::ios::binary);
    ended.err.assign(std::istreambuf_iterator<char>(in), {});
    return ended;
}

Ended runOnce(const char* program, const std::map<std::string, std::string>& env, std::chrono::seconds limit) {
    const std::string errFile = testsupport::root() + "/stderr.txt";
    return finish(start(program, env, errFile), errFile, std::chrono::steady_clock::now() + limit);
}

// A fresh root below the test's own with the generated package installed as a user installs it.
std::string rootWithPackage(const std::string& name) {
    const std::string testRoot = testsupport::root();
    const std::string root = testRoot + "/" + name;
    setenv("ORVIX_ROOT", root.c_str(), 1);
    const bool installed = firmware_package::installGenerated();
    setenv("ORVIX_ROOT", testRoot.c_str(), 1);
    EXPECT_TRUE(installed) << root;
    return root;
}

std::string installedPackage(const std::string& root) {
    return root + "/Program Files/Ardent Derad/Orvix NX/Common/firmware.bin";
}

// ---- the updater with several units, as its process starts its machine ----

class ReflashWithUnits : public testing::TestWithParam<std::pair<const char*, int>> {};

TEST_P(ReflashWithUnits, EveryRunFindsEveryUnitUpdatesItAndEndsWith0) {
    const auto [units, count] = GetParam();
    constexpr int kRuns = 5;
    std::vector<pid_t> pids;
    std::vector<std::string> errFiles;
    for (int i = 0; i < kRuns; ++i) {
        const std::string root = rootWithPackage("run" + std::to_string(i));
        errFiles.push_back(root + ".stderr");
        pids.push_back(start(ORVIX_REFLASH, {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", units}}, errFiles.back()));
    }
    const auto deadline = std::chrono::steady_clock::now() + 280s;
    for (int i = 0; i < kRuns; ++i) {
        const Ended run = finish(pids[size_t(i)], errFiles[size_t(i)], deadline);
        SCOPED_TRACE("run " + std::to_string(i) + ":\n" + run.err);
        EXPECT_EQ(run.code, 0);
        EXPECT_NE(run.err.find("reflash: Found " + std::to_string(count) + " Orvix NX, switching to Update Mode\n"),
                  std::string::npos);
        EXPECT_EQ(run.lines().back(), "reflash: Updates finished");
    }
}

INSTANTIATE_TEST_SUITE_P(MixedModels, ReflashWithUnits,
                         testing::Values(std::make_pair("nx,brio,nx2", 3), std::make_pair("nx2,nx,hub,brio,nx", 4)),
                         [](const auto& info) { return std::to_string(info.param.second) + "Units"; });

// ---- what ends a program with an error: the exit code and one line that says why ----

TEST(ProgramErrors, ARootOrRegistryThatCannotBeUsedEndsEitherProgramWithOneLine) {
    const std::string base = testsupport::root();
    std::ofstream(base + "/file") << "not a folder";
    const std::string badRoot = base + "/file/root";
    const std::string registryIsAFile = base + "/reg";
    std::filesystem::create_directories(registryIsAFile);
    std::ofstream(registryIsAFile + "/registry") << "not a folder";
    struct Case {
        const char* program;
        const char* name;
        std::string root;
        std::string line; // the start of the one line
    };
    const Case cases[] = {
        {ORVIX_REFLASH, "reflash", badRoot, "reflash: " + badRoot + ": "},
        {ORVIX_REFLASH, "reflash", registryIsAFile, "reflash: " + registryIsAFile + "/registry: "},
        {ORVIX_CONTROL_CENTER, "orvix-control-center", badRoot, "orvix-control-center: " + badRoot + ": "},
        {ORVIX_CONTROL_CENTER, "orvix-control-center", registryIsAFile,
         "orvix-control-center: " + registryIsAFile + "/registry: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " on " + c.root);
        const Ended run = runOnce(c.program, {{"ORVIX_ROOT", c.root}, {"ORVIX_UNITS", "nx"}}, 60s);
        EXPECT_EQ(run.code, 1);
        ASSERT_EQ(run.lines().size(), 1u) << run.err;
        EXPECT_EQ(run.lines()[0].rfind(c.line, 0), 0u) << run.err;
        EXPECT_GT(run.lines()[0].size(), c.line.size()) << "no system error";
    }
}

TEST(ProgramErrors, WithoutAnInstalledPackageEitherProgramSaysWhereItBelongs) {
    const std::string root = testsupport::root() + "/fresh";
    for (const auto& [program, name] : {std::pair{ORVIX_REFLASH, "reflash"}, {ORVIX_CONTROL_CENTER, "orvix-control-center"}}) {
        const Ended run = runOnce(program, {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", "nx"}}, 60s);
        EXPECT_EQ(run.code, 1) << name;
        EXPECT_EQ(run.err, std::string(name) + ": firmware package " + installedPackage(root) + ": No such file or directory\n");
    }
}

// A run that does not end with its updates finished ends with 1 (here a unit in its boot loader
// without an information block needs service); a unit that cannot start is reported with its reason.
TEST(ProgramErrors, ReflashNotFinishingEndsWith1AndNamesTheUnitThatDidNotStart) {
    const std::string root = rootWithPackage("service");
    const Ended run =
        runOnce(ORVIX_REFLASH, {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", "uac:id=1234:5678,nx:mode=boot:info=none"}}, 120s);
    EXPECT_EQ(run.code, 1);
    const std::vector<std::string> lines = run.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "ORVIX_UNITS: unit \"uac:id=1234:5678\" did not start: no driver serves it");
    EXPECT_EQ(run.err.find("Updates finished"), std::string::npos) << run.err;
}

// ---- the device manager headless: standard error is its window ----

// Its status lines as they change, then (with a package it cannot read) the message box with the
// answer it took.
TEST(ControlCenterHeadless, SaysWhatItsWindowShows) {
    const std::string root = rootWithPackage("cc");
    const std::string errFile = testsupport::root() + "/cc.stderr";
    const pid_t pid = start(ORVIX_CONTROL_CENTER, {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", ""}}, errFile);
    const std::string last = "orvix-control-center: Scanning for devices ...\n";
    std::string err;
    for (auto until = std::chrono::steady_clock::now() + 120s;
         err.find(last) == std::string::npos && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        std::ifstream in(errFile, std::ios::binary);
        err.assign(std::istreambuf_iterator<char>(in), {});
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(err, "orvix-control-center: Looking for devices\n"
                   "orvix-control-center: Please attach your Orvix NX to the computer\n" + last);

    std::ofstream(installedPackage(root), std::ios::trunc) << "not a package";
    const Ended damaged = runOnce(ORVIX_CONTROL_CENTER, {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", ""}}, 60s);
    EXPECT_NE(damaged.code, 0);
    EXPECT_EQ(damaged.err.rfind("message box \"Corrupt firmware payload\" (error): Some files could not be read.\n", 0), 0u)
        << damaged.err;
    EXPECT_NE(damaged.err.find("[OK] -> OK\n"), std::string::npos) << damaged.err;
}

} // namespace
