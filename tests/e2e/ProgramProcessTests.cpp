// The programs as a user starts them, headless: child processes on their own real clock, each on
// a root of its own, whose exit code and standard error are all a caller gets. Every bound here is
// generous: the processes run under the sanitizers beside other tests.
#include "platform/win32/Named.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestSupport.h"
#include "tools/firmware/GeneratedPackage.h"

#include <gtest/gtest.h>

#include <algorithm>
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
#include <sys/stat.h>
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

// A program started headless with `env` added (an empty value unsets the variable) and `args`, in
// the folder `cwd` when one is given; standard error goes to `errFile`, standard output to
// `outFile` (nowhere without one).
pid_t start(const char* program, const std::map<std::string, std::string>& env, const std::string& errFile,
            const std::vector<std::string>& args = {}, const std::string& cwd = {}, const std::string& outFile = {}) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    unsetenv("DISPLAY");
    for (const auto& [name, value] : env)
        value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int out = open(outFile.empty() ? "/dev/null" : outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    dup2(out, STDOUT_FILENO);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv = {const_cast<char*>(program)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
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

Ended runOnce(const char* program, const std::map<std::string, std::string>& env, std::chrono::seconds limit,
              const std::vector<std::string>& args = {}, const std::string& cwd = {}) {
    const std::string errFile = testsupport::root() + "/stderr.txt";
    return finish(start(program, env, errFile, args, cwd), errFile, std::chrono::steady_clock::now() + limit);
}

// Every file and folder below `folder`, as paths relative to it.
std::vector<std::string> contentsOf(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        names.push_back(std::filesystem::relative(it->path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Program {
    const char* path;
    const char* name;
};
const Program kPrograms[] = {{ORVIX_REFLASH, "reflash"}, {ORVIX_CONTROL_CENTER, "orvix-control-center"},
                             {ORVIX_DEMO, "orvix-demo"}, {ORVIX_CC_SNAPSHOT, "orvix-cc-snapshot"}};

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
        // The generated units already run the package's system: the console names them once, as
        // up to date, never as switched to Update Mode, updated or finished. Five runs at once on a
        // busy machine may rest long enough to say they are still at work.
        std::vector<std::string> lines = run.lines();
        std::erase(lines, "reflash: still at work");
        // One unit reads as one ("left as it was"), several as several.
        EXPECT_EQ(lines, (std::vector<std::string>{"reflash: Scanning for Orvix NX",
                                                   "reflash: " + std::to_string(count) +
                                                       " Orvix NX found up to date: left as " +
                                                       (count == 1 ? "it was" : "they were")}));
    }
}

INSTANTIATE_TEST_SUITE_P(MixedModels, ReflashWithUnits,
                         testing::Values(std::make_pair("nx", 1), std::make_pair("nx,brio,nx2", 3),
                                         std::make_pair("nx2,nx,hub,brio,nx", 4)),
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
    std::filesystem::create_directories(root);
    for (const auto& [program, name] : {std::pair{ORVIX_REFLASH, "reflash"}, {ORVIX_CONTROL_CENTER, "orvix-control-center"}}) {
        const Ended run = runOnce(program, {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", "nx"}}, 60s);
        EXPECT_EQ(run.code, 1) << name;
        EXPECT_EQ(run.err, std::string(name) + ": firmware package " + installedPackage(root) + ": No such file or directory\n");
    }
}

// An empty or damaged package: each program names what is wrong in one line and ends with 1 before
// it touches a unit (an empty one was read as missing, a damaged one let the device manager run on).
TEST(ProgramErrors, AnEmptyOrDamagedPackageEndsEitherProgramNamingWhatIsWrong) {
    const std::string root = rootWithPackage("damaged");
    std::ifstream in(installedPackage(root), std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(whole.size(), 16u);
    std::string wrongHeader = whole;
    wrongHeader[3] = 'X';
    const struct {
        const char* name;
        std::string bytes;
        std::string says;
    } cases[] = {{"empty", "", "the file is empty"},
                 {"wrong header", wrongHeader, "damaged: the file is not a firmware package"},
                 {"cut short", whole.substr(0, whole.size() - 1000), "damaged: a chunk runs past the end of the file"}};
    for (const auto& c : cases) {
        std::ofstream(installedPackage(root), std::ios::binary | std::ios::trunc) << c.bytes;
        for (const auto& [program, name] : {std::pair{ORVIX_REFLASH, "reflash"}, {ORVIX_CONTROL_CENTER, "orvix-control-center"}}) {
            SCOPED_TRACE(std::string(name) + ", " + c.name);
            const Ended run = runOnce(program, {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", "nx"}}, 60s);
            EXPECT_EQ(run.code, 1);
            EXPECT_EQ(run.err, std::string(name) + ": firmware package " + installedPackage(root) + ": " + c.says + "\n");
        }
    }
}

// Without a unit the updater says it found none and ends with 1: it ended with 0 after "Scanning
// for Orvix NX", as if it had updated something.
TEST(ProgramErrors, ReflashWithoutAUnitSaysItFoundNoneAndEndsWith1) {
    const std::string root = rootWithPackage("nounit");
    const Ended run = runOnce(ORVIX_REFLASH, {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", ""}}, 60s);
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("reflash: No Orvix NX can be found.\n"), std::string::npos) << run.err;
    ASSERT_FALSE(run.lines().empty());
    EXPECT_EQ(run.lines().back(), "reflash: found no unit to update (ORVIX_UNITS names none: e.g. ORVIX_UNITS=nx plugs one in)");
}

// A FIFO where the updater appends its program log neither holds the run (it hung after its last
// status) nor goes unsaid: the run ends with 1, the last line names the log, and the FIFO stays.
TEST(ProgramErrors, ReflashWithAFifoForItsLogEndsAndSaysSo) {
    const std::string root = rootWithPackage("fifolog");
    const std::string folder = root + "/user/Documents/Ardent Derad/Orvix NX";
    std::filesystem::create_directories(folder);
    const std::string log = folder + "/Updater Plugin Log.txt";
    ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
    const Ended run = runOnce(ORVIX_REFLASH, {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", ""}}, 60s);
    EXPECT_EQ(run.code, 1) << run.err;
    ASSERT_FALSE(run.lines().empty());
    EXPECT_EQ(run.lines().back(),
              "reflash: the log \"" + log + "\" could not be written: it is not a regular file");
    EXPECT_TRUE(std::filesystem::is_fifo(log));
}

// A mistyped root is not made into a tree of folders: the programs name it and end before they act.
TEST(ProgramErrors, ARootThatDoesNotExistIsAnErrorAndStaysAbsent) {
    const std::string root = testsupport::root() + "/no/such/root";
    for (const auto& [program, name] : {std::pair{ORVIX_REFLASH, "reflash"}, {ORVIX_CONTROL_CENTER, "orvix-control-center"}}) {
        const Ended run = runOnce(program, {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", "nx"}}, 60s);
        EXPECT_EQ(run.code, 1) << name;
        EXPECT_EQ(run.err, std::string(name) + ": " + root + ": No such file or directory\n");
        EXPECT_FALSE(std::filesystem::exists(testsupport::root() + "/no")) << name;
    }
}

// ---- what a program does not understand: refused with its usage, before it acts ----

// An unknown option ends every program with 2 and its usage on standard error, with nothing made in
// the root or the current folder; -h/--help prints the usage and ends with 0.
TEST(ProgramArguments, EachProgramRefusesWhatItDoesNotUnderstandAndActsOnNothing) {
    const std::string root = testsupport::root() + "/root";
    const std::string here = testsupport::root() + "/here";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(here);
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const std::map<std::string, std::string> env = {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", "nx"}, {"ORVIX_DEMO_OUT", ""}};
        const Ended bogus = runOnce(p.path, env, 60s, {"--bogus"}, here);
        EXPECT_EQ(bogus.code, 2);
        EXPECT_EQ(bogus.err.rfind(std::string(p.name) + ": unknown option \"--bogus\"\nusage: " + p.name, 0), 0u)
            << bogus.err;
        const std::string outFile = testsupport::root() + "/stdout.txt";
        const std::string errFile = testsupport::root() + "/stderr.txt";
        const Ended help = finish(start(p.path, env, errFile, {"--help"}, here, outFile), errFile,
                                  std::chrono::steady_clock::now() + 60s);
        EXPECT_EQ(help.code, 0);
        EXPECT_EQ(help.err, "");
        std::ifstream out(outFile);
        const std::string usage((std::istreambuf_iterator<char>(out)), {});
        EXPECT_EQ(usage.rfind(std::string("usage: ") + p.name + " [-h | --help]", 0), 0u) << usage;
        std::filesystem::remove(outFile);
        EXPECT_EQ(contentsOf(root), std::vector<std::string>{});
        EXPECT_EQ(contentsOf(here), std::vector<std::string>{});
    }
}

// The shell staging script: a bad option or argument is named before the usage; -h is the usage.
TEST(ProgramArguments, TheStagingScriptNamesWhatItDoesNotUnderstand) {
    const std::string script = std::string(ORVIX_SOURCE_DIR) + "/tools/stage-shell";
    const std::string here = testsupport::root() + "/stage";
    std::filesystem::create_directories(here);
    const struct {
        std::vector<std::string> args;
        int code;
        std::string first;
    } cases[] = {
        {{"--bogus"}, 2, "stage-shell: unknown option \"--bogus\""},
        {{"stray"}, 2, "stage-shell: unexpected argument \"stray\""},
        {{"--vst"}, 2, "stage-shell: option \"--vst\" needs a value"},
        {{}, 2, "stage-shell: nothing to stage: give --base, --vst or --vst3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::vector<std::string> args = {script};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Ended run = runOnce("/bin/bash", {{"ORVIX_ROOT", here}}, 60s, args, here);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.err.rfind(c.first + "\nusage: tools/stage-shell ", 0), 0u) << run.err;
        EXPECT_EQ(contentsOf(here), std::vector<std::string>{});
    }
}

// The staging script run from a folder outside its tree takes the shell libraries of its own tree's
// build, not of the current folder (it said "build/release/shell/Orvix NX.so: no such file").
TEST(ProgramArguments, TheStagingScriptFindsItsBuildFromAnyFolder) {
    const std::string tree = testsupport::root() + "/clone";
    const std::string shellDir = tree + "/build/release/shell";
    std::filesystem::create_directories(tree + "/tools");
    std::filesystem::create_directories(shellDir);
    std::filesystem::copy_file(std::string(ORVIX_SOURCE_DIR) + "/tools/stage-shell",
                               tree + "/tools/stage-shell");
    for (const char* name : {"Orvix NX.so", "Orvix NX Brio.so"})
        std::ofstream(shellDir + "/" + name) << name;
    const std::string elsewhere = testsupport::root() + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    const std::string vst = testsupport::root() + "/home/.vst";
    const Ended run = runOnce("/bin/bash", {}, 60s, {tree + "/tools/stage-shell", "--vst", vst}, elsewhere);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(contentsOf(vst), (std::vector<std::string>{"Orvix NX Brio.so", "Orvix NX.so"}));
    std::ifstream staged(vst + "/Orvix NX.so");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(staged), {}), "Orvix NX.so");
    EXPECT_EQ(contentsOf(elsewhere), std::vector<std::string>{});
}

// The picture tool without a folder writes into demo-output, as the demonstration does, not loose
// files into the current folder.
TEST(ProgramArguments, ThePictureToolWithoutAFolderWritesIntoDemoOutput) {
    const std::string here = testsupport::root() + "/pictures";
    std::filesystem::create_directories(here);
    const Ended run = runOnce(ORVIX_CC_SNAPSHOT, {{"ORVIX_DEMO_OUT", ""}}, 120s, {}, here);
    EXPECT_EQ(run.code, 0) << run.err;
    const std::vector<std::string> made = contentsOf(here);
    ASSERT_FALSE(made.empty());
    for (const std::string& name : made)
        EXPECT_EQ(name.rfind("demo-output", 0), 0u) << name;
    EXPECT_NE(std::find(made.begin(), made.end(), "demo-output/control-center-no-unit.png"), made.end());
}

// A unit setting that cannot be read is a mistake to name, not a machine without units: in every
// program, the picture tool too (it plugs no unit, and took a mistyped setting without a word).
TEST(ProgramArguments, AnOrvixUnitsSettingThatCannotBeReadEndsWith2) {
    const std::string root = rootWithPackage("units");
    struct Case {
        const char* setting;
        const char* why;
    };
    const Case cases[] = {{"nxx", "unknown unit kind \"nxx\""},
                          {"nx,foo", "unknown unit kind \"foo\""},
                          {"nx:serail=DR000000001", "option \"serail=DR000000001\" not understood for \"nx\""}};
    for (const Program& p : kPrograms)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p.name) + " " + c.setting);
            const Ended run = runOnce(p.path, {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", c.setting}}, 60s);
            EXPECT_EQ(run.code, 2);
            EXPECT_EQ(run.err, std::string(p.name) + ": ORVIX_UNITS: " + c.why + "\n");
        }
}

// A run that does not end with its updates finished ends with 1 (here a unit in its boot loader
// without an information block needs service); a unit that cannot start is reported with its reason.
TEST(ProgramErrors, ReflashNotFinishingEndsWith1AndNamesTheUnitThatDidNotStart) {
    const std::string root = rootWithPackage("service");
    const std::string outFile = testsupport::root() + "/stdout.txt";
    const std::string errFile = testsupport::root() + "/stderr.txt";
    const Ended run = finish(start(ORVIX_REFLASH, {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", "uac:id=1234:5678,nx:mode=boot:info=none"}},
                                   errFile, {}, {}, outFile),
                             errFile, std::chrono::steady_clock::now() + 120s);
    EXPECT_EQ(run.code, 1);
    // Its log lines are traces: without ORVIX_DEBUG_OUTPUT nothing reaches standard output.
    EXPECT_EQ(std::filesystem::file_size(outFile), 0u);
    const std::vector<std::string> lines = run.lines();
    ASSERT_FALSE(lines.empty());
    // Named by the program, as its every line is.
    EXPECT_EQ(lines.front(),
              "reflash: ORVIX_UNITS: unit \"uac:id=1234:5678\" did not start: no driver serves it");
    EXPECT_EQ(run.err.find("Updates finished"), std::string::npos) << run.err;
}

// The driver's flags and results cannot be kept on a full registry disk: the run ends with 1 and says
// why, though the unit was seen to and found up to date.
TEST(ProgramErrors, ReflashWhoseRegistryWritesFailEndsWith1AndSaysSo) {
    const std::string root = rootWithPackage("fullregistry");
    testsupport::SmallDisk disk(root + "/registry", 64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "no file system of its own can be mounted for the registry";
    disk.fill();
    const Ended run = runOnce(ORVIX_REFLASH, {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", "nx"}}, 240s);
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("reflash: 1 Orvix NX found up to date: left as it was\n"), std::string::npos);
    EXPECT_EQ(run.lines().back(), "reflash: the registry could not be written: No space left on device");
}

// ---- the device manager headless: standard error is its window ----

// A fresh root has no patch folder: importing the demonstration's kind of bank makes it.
TEST(ControlCenterHeadless, ImportsABankIntoAFreshRoot) {
    const std::string root = testsupport::root() + "/fresh";
    std::filesystem::create_directories(root);
    const std::string bank = testsupport::root() + "/Demo Patches.mid";
    // A whole library of one bank: its one track holds a text event and its end.
    const std::string library("MThd\0\0\0\x06\0\0\0\x01\x01\xE0MTrk\0\0\0\x0C\0\xFF\x01\x04" "bank\0\xFF\x2F\0", 34);
    std::ofstream(bank, std::ios::binary) << library;
    const Ended run = runOnce(ORVIX_CONTROL_CENTER, {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", ""}}, 60s, {bank});
    EXPECT_EQ(run.code, 0) << run.err;
    std::ifstream installed(root + "/user/Documents/Ardent Derad/Orvix NX/Patches/Demo Patches.mid", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(installed)), {}), library);
}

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
                   "orvix-control-center: Please attach your Orvix NX to the computer\n"
                   "orvix-control-center: no virtual unit is plugged: ORVIX_UNITS names them (e.g. ORVIX_UNITS=nx "
                   "orvix-control-center)\n" + last);

    std::ofstream(installedPackage(root), std::ios::trunc) << "not a package";
    const Ended damaged = runOnce(ORVIX_CONTROL_CENTER, {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", ""}}, 60s);
    EXPECT_EQ(damaged.code, 1);
    EXPECT_EQ(damaged.err, "orvix-control-center: firmware package " + installedPackage(root) +
                               ": damaged: the file is not a firmware package\n");
}

// With a unit plugged, the unit as its window lists it: model, system and status, in one line.
// Ctrl-C then ends it as its window's close does, with 130.
TEST(ControlCenterHeadless, SaysTheUnitItFindsAndEndsOnCtrlC) {
    const std::string root = rootWithPackage("cc-unit");
    const std::string errFile = testsupport::root() + "/cc-unit.stderr";
    const pid_t pid = start(ORVIX_CONTROL_CENTER, {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", "nx"}}, errFile);
    const std::string unit = "orvix-control-center: Orvix NX, OS 5.1.7.00, Status OK\n";
    std::string err;
    for (auto until = std::chrono::steady_clock::now() + 120s;
         err.find(unit) == std::string::npos && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        std::ifstream in(errFile, std::ios::binary);
        err.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(err, "orvix-control-center: Looking for devices\n" + unit);
    kill(pid, SIGINT);
    const Ended ended = finish(pid, errFile, std::chrono::steady_clock::now() + 60s);
    EXPECT_EQ(ended.code, 130) << ended.err;
    EXPECT_EQ(ended.lines().back(),
              "orvix-control-center: interrupted: its window closes as its close button closes "
              "it (Ctrl-C again ends it at once)");
}

// Ctrl-C while the updater scans ends the run as Cancel does: the manager stops and appends the
// program log, and the program ends with 130.
TEST(ProgramErrors, ReflashEndsOnCtrlCAsCancelDoesAndKeepsItsLog) {
    const std::string root = rootWithPackage("interrupted");
    const std::string folder = root + "/user/Documents/Ardent Derad/Orvix NX";
    std::filesystem::create_directories(folder);
    const std::string errFile = testsupport::root() + "/reflash.stderr";
    const pid_t pid = start(ORVIX_REFLASH, {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", ""}}, errFile);
    std::string err;
    for (auto until = std::chrono::steady_clock::now() + 60s;
         err.find("reflash: Scanning for Orvix NX\n") == std::string::npos &&
         std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(20ms);
        std::ifstream in(errFile, std::ios::binary);
        err.assign(std::istreambuf_iterator<char>(in), {});
    }
    kill(pid, SIGINT);
    const Ended ended = finish(pid, errFile, std::chrono::steady_clock::now() + 60s);
    EXPECT_EQ(ended.code, 130) << ended.err;
    EXPECT_NE(ended.err.find("reflash: interrupted\n"), std::string::npos) << ended.err;
    std::ifstream log(folder + "/Updater Plugin Log.txt", std::ios::binary);
    const std::string lines((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(lines.find("---- start ----"), std::string::npos) << lines;
    EXPECT_NE(lines.find("done\r\n"), std::string::npos) << lines;
}

// ---- the demonstration checks what it shows ----

// With only a unit of another model plugged, the plug-in never connects: the run ends with 1 and
// names that section, however well the rest of it reads.
TEST(Demonstration, EndsNonZeroNamingTheSectionWhenTheUnitNeverConnects) {
    const std::string root = testsupport::root() + "/demo";
    std::filesystem::create_directories(root);
    const Ended run = runOnce(ORVIX_DEMO, {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", "brio"}, {"ORVIX_DEMO_OUT", root + "/out"}},
                              280s);
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("orvix-demo: unit failed: the plug-in did not connect to its unit after 30 s (status "),
              std::string::npos)
        << run.err;
    // It drew the pictures it could all the same, and listed the failed section beside them.
    std::ifstream failed(root + "/out/failed-sections.txt");
    const std::string listed((std::istreambuf_iterator<char>(failed)), {});
    EXPECT_NE(listed.find("orvix-demo: unit failed: "), std::string::npos) << listed;
    const std::vector<std::string> made = contentsOf(root + "/out");
    EXPECT_TRUE(std::any_of(made.begin(), made.end(), [](const std::string& n) { return n.rfind("editor-0-", 0) == 0; }))
        << "no editor page drawn without the unit";
}

// A root that is a file: no machine can start, here nor in the plug-in's library. The run ends at
// once naming that, instead of waiting out the plug-in's unit (30 s) and every section after it.
TEST(Demonstration, EndsAtOnceNamingTheCauseWhenNoMachineCanStart) {
    const std::string root = testsupport::root() + "/a-file";
    std::ofstream(root) << "not a folder";
    const std::string out = testsupport::root() + "/out";
    const auto started = std::chrono::steady_clock::now();
    const Ended run =
        runOnce(ORVIX_DEMO, {{"ORVIX_ROOT", root}, {"ORVIX_UNITS", "nx"}, {"ORVIX_DEMO_OUT", out}}, 120s);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_EQ(run.lines().back().rfind("orvix-demo: machine failed: no machine can start: " + root, 0), 0u)
        << run.err;
    EXPECT_LT(took, 20s) << "it waited for what could not come";
    std::ifstream failed(out + "/failed-sections.txt");
    const std::string listed((std::istreambuf_iterator<char>(failed)), {});
    EXPECT_NE(listed.find("orvix-demo: machine failed: "), std::string::npos) << listed;
}

// ---- the tests' own leftovers ----

// The helpers of TestRoots: "run" starts a "hold" helper of this program and ends once the helper
// was killed; "hold" makes a named mapping, says its shared-memory object and waits to be killed.
TEST(TestRoots, DISABLED_Helper) {
    const std::string mode = std::getenv("ORVIX_TEST_ROOTS_MODE");
    const int report = std::atoi(std::getenv("ORVIX_TEST_ROOTS_REPORT"));
    if (mode == "hold") {
        HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1024, "TestRootsBlock");
        ASSERT_NE(mapping, nullptr);
        const std::string said = "/dev/shm" + win32::namedMappingObjectName("TestRootsBlock") + "\n";
        ASSERT_EQ(write(report, said.data(), said.size()), ssize_t(said.size()));
        pause();
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("ORVIX_TEST_ROOTS_MODE", "hold", 1);
        setenv("ORVIX_TEST_ROOTS_REPORT", std::to_string(fds[1]).c_str(), 1);
        execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=TestRoots.DISABLED_Helper",
              "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string said;
    for (char c; read(fds[0], &c, 1) == 1;) {
        said += c;
        if (c == '\n') break;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    ASSERT_EQ(write(report, said.data(), said.size()), ssize_t(said.size()));
}

// A test whose helper process is killed before its test ends leaves no orvix-test-* folder and no
// shared memory behind.
TEST(TestRoots, AHelperKilledBeforeItsEndLeavesNothingBehind) {
    const std::string scratch = testsupport::root() + "/tmp";
    std::filesystem::create_directories(scratch);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        setenv("TMPDIR", scratch.c_str(), 1);
        unsetenv("ORVIX_TEST_PARENT_ROOT"); // a test run of its own, as ctest starts it
        setenv("ORVIX_TEST_ROOTS_MODE", "run", 1);
        setenv("ORVIX_TEST_ROOTS_REPORT", std::to_string(fds[1]).c_str(), 1);
        execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=TestRoots.DISABLED_Helper",
              "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string shm;
    for (char c; read(fds[0], &c, 1) == 1 && c != '\n';)
        shm += c;
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(shm.rfind("/dev/shm/orvix-", 0), 0u) << shm;
    EXPECT_FALSE(std::filesystem::exists(shm));
    EXPECT_EQ(contentsOf(scratch), std::vector<std::string>{});
}

} // namespace
