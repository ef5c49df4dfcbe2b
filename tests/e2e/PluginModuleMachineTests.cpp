// OrvixControl.so loaded as a host loads it, in a process of its own: with ORVIX_UNITS set the
// library is its own machine (kernel stand-in, driver, bus, virtual unit, all hidden inside it), so
// the plug-in finds the unit, connects and plays its audio; without it no unit and no machine. The
// library's clock is its own real clock, as in any host: the host here waits in short bounded polls.
//
// Each case starts this program again as the host (PluginModuleHost.DISABLED_Run), because the
// library is loaded once per process and never unloaded; the host reports one line of facts and
// then ends the way a host's process ends, with the library's threads still there.
#include "model/ParameterInstance.h"
#include "platform/vst/AEffectX.h"
#include "platform/win32/Named.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <dlfcn.h>
#include <map>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// ---- the host, in the child process ----

VstTimeInfo gTime{};
// The plug-in told the host its latency or outputs changed (from any thread).
std::atomic<int> gIoChanged{0};

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterIOChanged:
        gIoChanged.fetch_add(1);
        return 1;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&gTime);
    case audioMasterGetVendorString:
        std::snprintf(static_cast<char*>(ptr), kVstMaxVendorStrLen, "Orvix");
        return 1;
    case audioMasterGetProductString:
        std::snprintf(static_cast<char*>(ptr), kVstMaxProductStrLen, "module test host");
        return 1;
    default:
        return 0;
    }
}

VstIntPtr call(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
               float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// The latency field, read on the host's thread while the plug-in's poll may change it.
VstInt32 latencyOf(AEffect* e) {
    return std::atomic_ref<VstInt32>(e->initialDelay).load(std::memory_order_relaxed);
}

int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(d))
            n += entry->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// What the host saw, as "key=value" words on one line.
struct Report {
    std::map<std::string, std::string> facts;
    template <class T>
    void set(const std::string& key, const T& value) {
        std::ostringstream s;
        s << value;
        facts[key] = s.str();
    }
    void send(int fd) const {
        std::string line;
        for (const auto& [k, v] : facts)
            line += k + "=" + v + " ";
        line += "\n";
        (void)!write(fd, line.data(), line.size());
    }
};

// Blocks of 512 frames at 48 kHz on an audio thread, paced like a sound card, until the unit's
// signal comes out of the plug-in or `most` blocks have run. The blocks run and the peak.
std::pair<int, double> play(AEffect* e, int most) {
    std::vector<std::vector<float>> out(size_t(e->numOutputs), std::vector<float>(512));
    std::vector<float*> outputs;
    for (auto& c : out)
        outputs.push_back(c.data());
    int blocks = 0;
    double peak = 0;
    std::thread([&] {
        auto next = std::chrono::steady_clock::now();
        for (; blocks < most && peak == 0; ++blocks) {
            gTime.samplePos = blocks * 512.0;
            gTime.sampleRate = 48000.0;
            gTime.tempo = 120.0;
            gTime.ppqPos = gTime.samplePos / 48000.0 * 2.0;
            gTime.flags = kVstPpqPosValid | kVstTempoValid;
            e->processReplacing(e, nullptr, outputs.data(), 512);
            for (auto& c : out)
                for (float v : c)
                    peak = std::max(peak, double(std::fabs(v)));
            next += std::chrono::microseconds(10667);
            std::this_thread::sleep_until(next);
        }
    }).join();
    return {blocks, peak};
}

// The device manager's registration block of the current root ("DeArdentOrvixDevMgr"), which
// the library's plug-in registers while it lives.
bool registrationBlockExists() {
    return std::filesystem::exists("/dev/shm" + win32::namedMappingObjectName("DeArdentOrvixDevMgr"));
}

void runHost(const std::string& mode, int reportFd) {
    Report report;
    const int before = threadCount();
    void* library = dlopen(ORVIX_CONTROL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        report.set("loaded", 0);
        report.send(reportFd);
        return;
    }
    report.set("loaded", 1);
    // Loading alone starts nothing: a host's scanner stays quick.
    report.set("threadsAtLoad", threadCount() - before);
    auto entry = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(library, "VSTPluginMain"));
    AEffect* e = nullptr;
    std::thread([&] {
        e = entry(host);
        if (!e) return;
        call(e, effOpen);
        call(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        call(e, effSetBlockSize, 0, 512);
        call(e, effMainsChanged, 0, 1);
    }).join();
    report.set("made", e ? 1 : 0);
    if (!e) {
        // A host asks again (a second insert): still nothing, and nothing said twice.
        std::thread([&] { report.set("madeAgain", entry(host) ? 1 : 0); }).join();
        report.send(reportFd);
        return;
    }
    char name[kVstMaxEffectNameLen + 1] = {};
    call(e, effGetEffectName, 0, 0, name);
    std::string model = name;
    std::replace(model.begin(), model.end(), ' ', '_');
    report.set("model", model);
    const VstInt32 latencyAtResume = latencyOf(e);
    report.set("latencyAtResume", latencyAtResume);
    auto [blocks, peak] = play(e, mode == "none" || mode == "bad-root" ? 30 : 300);
    // Read once the unit is heard and the host told: the plug-in's poll starts the unit's stream,
    // then tells the host its latency, so on a busy machine the first sound can come a little
    // before the change.
    for (int more = 0; more < 500 && peak > 0 && latencyOf(e) == latencyAtResume; ++more)
        blocks += play(e, 10).first;
    report.set("latency", latencyOf(e));
    report.set("ioChanged", gIoChanged.load());
    report.set("blocks", blocks);
    report.set("signal", peak > 0 ? 1 : 0);
    // The plug-in's status parameter, found through its own vendor call; its poll sets it.
    constexpr VstInt32 kArdn = 'a' << 24 | 'r' << 16 | 'd' << 8 | 'n', kGpfs = 'g' << 24 | 'p' << 16 | 'f' << 8 | 's';
    const auto* status = reinterpret_cast<const CParameterInstance*>(
        call(e, effVendorSpecific, kArdn, kGpfs, const_cast<char*>("SystemStatus/Error")));
    const int wanted = mode == "old-os" ? 6 : 0;
    for (int i = 0; status && i < 100 && status->getValue() != wanted; ++i)
        std::this_thread::sleep_for(20ms);
    report.set("status", status ? status->getValue() : -1);
    void* chunk = nullptr;
    const VstIntPtr size = call(e, effGetChunk, 0, 0, &chunk);
    std::vector<char> saved(static_cast<const char*>(chunk), static_cast<const char*>(chunk) + (size > 0 ? size : 0));
    report.set("chunk", size);
    std::thread([&] {
        report.set("restored", call(e, effSetChunk, 0, VstIntPtr(saved.size()), saved.data()));
    }).join();
    report.set("threadsAtEnd", threadCount() - before);
    report.set("registrationBlock", registrationBlockExists() ? 1 : 0);
    // A second copy of the library (as a shell next to the plug-in brings): a machine of its own,
    // with its own unit, connected and closed again before the process ends.
    AEffect* other = nullptr;
    if (mode == "two-copies") {
        const std::string copy = std::string(std::getenv("ORVIX_ROOT")) + "/OrvixControl-copy.so";
        std::filesystem::copy_file(ORVIX_CONTROL_LIBRARY, copy, std::filesystem::copy_options::overwrite_existing);
        void* second = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto secondEntry =
            second ? reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(second, "VSTPluginMain")) : nullptr;
        std::thread([&] {
            other = secondEntry ? secondEntry(host) : nullptr;
            if (!other) return;
            call(other, effOpen);
            call(other, effSetSampleRate, 0, 0, nullptr, 48000.0f);
            call(other, effSetBlockSize, 0, 512);
            call(other, effMainsChanged, 0, 1);
        }).join();
        report.set("secondMade", other && other != e ? 1 : 0);
        if (other) play(other, 300); // its unit connects meanwhile
    }
    if (mode != "open-at-exit") {
        std::thread([&] {
            for (AEffect* plugIn : {other, e}) {
                if (!plugIn) continue;
                call(plugIn, effMainsChanged, 0, 0);
                call(plugIn, effClose);
            }
        }).join();
    }
    report.send(reportFd);
}

// ---- the test side ----

struct HostRun {
    std::map<std::string, std::string> facts;
    bool reported = false; // its report came within the bound
    bool ended = false;    // and then it ended within the bound for ending
    int status = -1;       // its wait status
    int get(const std::string& key) const {
        auto it = facts.find(key);
        return it == facts.end() ? -1 : std::atoi(it->second.c_str());
    }
    bool exitedWithZero() const { return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs the host as a child process in `mode` ("units", "none", "open-at-exit", "old-os": a unit with
// the release before the plug-in's, "bad-root": units on a root whose registry folder is a file,
// "missing-root" and "missing-root-none": a root that does not exist, with and without units): its
// report must come within `bound`, and the process must end within `ending` after it. A child that overstays
// is killed. Its standard error goes to `errFile` when given.
HostRun runChild(const std::string& mode, std::chrono::seconds bound, std::chrono::seconds ending,
                 const std::string& errFile = {}) {
    HostRun run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setenv("ORVIX_MODULE_HOST", mode.c_str(), 1);
        setenv("ORVIX_MODULE_HOST_REPORT", std::to_string(fds[1]).c_str(), 1);
        setenv("ORVIX_MODULE_HOST_ROOT", std::getenv("ORVIX_ROOT"), 1);
        if (mode == "missing-root" || mode == "missing-root-none")
            setenv("ORVIX_MODULE_HOST_ROOT", (std::string(std::getenv("ORVIX_ROOT")) + "/typo").c_str(), 1);
        if (!errFile.empty()) {
            const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, STDERR_FILENO);
        }
        if (mode == "none" || mode == "missing-root-none")
            unsetenv("ORVIX_UNITS");
        else
            setenv("ORVIX_UNITS", mode == "old-os" ? "nx:os=old:signal=ramp" : "nx:signal=ramp", 1);
        // A host that never closed its plug-in leaves it behind on purpose.
        if (mode == "open-at-exit") {
            setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
            // Its finished worker threads too, which only closing the plug-in joins.
            const char* tsan = getenv("TSAN_OPTIONS");
            setenv("TSAN_OPTIONS", (std::string(tsan ? tsan : "") + ":report_thread_leaks=0").c_str(), 1);
        }
        execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=PluginModuleHost.DISABLED_Run",
              "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    auto deadline = std::chrono::steady_clock::now() + bound;
    std::string text;
    char c;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0 || read(fds[0], &c, 1) != 1) break;
        if (c == '\n') {
            run.reported = true;
            break;
        }
        text += c;
    }
    close(fds[0]);
    deadline = std::chrono::steady_clock::now() + ending;
    while (run.reported && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &run.status, WNOHANG) == pid) {
            run.ended = true;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    if (!run.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::istringstream words(text);
    for (std::string word; words >> word;)
        if (const size_t eq = word.find('='); eq != std::string::npos) run.facts[word.substr(0, eq)] = word.substr(eq + 1);
    return run;
}

TEST(PluginModuleHost, DISABLED_Run) {
    const char* mode = std::getenv("ORVIX_MODULE_HOST");
    ASSERT_NE(mode, nullptr);
    setenv("ORVIX_ROOT", std::getenv("ORVIX_MODULE_HOST_ROOT"), 1);
    runHost(mode, std::atoi(std::getenv("ORVIX_MODULE_HOST_REPORT")));
}

TEST(PluginModuleMachine, WithUnitsTheLibraryConnectsToItsOwnUnitAndPlaysItsAudio) {
    const HostRun run = runChild("units", 60s, 10s);
    ASSERT_TRUE(run.reported) << "no report from the host in time";
    EXPECT_TRUE(run.exitedWithZero()) << "the host's process did not end cleanly in time, wait status " << run.status;
    ASSERT_EQ(run.get("made"), 1);
    EXPECT_EQ(run.get("threadsAtLoad"), 0);
    EXPECT_EQ(run.facts.at("model"), "Orvix_NX");
    // The unit's latency at 48 kHz in 512-frame blocks, and its input signal on the outputs. A unit
    // that connected after the resume changed the latency the host was told then: the host heard of it.
    EXPECT_EQ(run.get("latency"), 4096);
    if (run.get("latencyAtResume") != 4096) EXPECT_GT(run.get("ioChanged"), 0);
    EXPECT_EQ(run.get("signal"), 1) << run.get("blocks") << " blocks played";
    EXPECT_GT(run.get("chunk"), 0);
    EXPECT_EQ(run.get("restored"), run.get("chunk"));
    EXPECT_EQ(run.get("status"), 0) << "the unit runs the operating system the plug-in asks for";
    EXPECT_EQ(run.get("registrationBlock"), 1);
    EXPECT_FALSE(registrationBlockExists()) << "the ended host left its registration block";
}

TEST(PluginModuleMachine, AUnitWithTheReleaseBeforeGivesStatus6) {
    const HostRun run = runChild("old-os", 60s, 10s);
    ASSERT_TRUE(run.reported) << "no report from the host in time";
    EXPECT_EQ(run.get("signal"), 1);
    EXPECT_EQ(run.get("status"), 6);
}

TEST(PluginModuleMachine, WithoutUnitsThereIsNoUnitAndNoMachine) {
    const HostRun run = runChild("none", 60s, 10s);
    ASSERT_TRUE(run.reported) << "no report from the host in time";
    EXPECT_TRUE(run.exitedWithZero()) << "the host's process did not end cleanly in time, wait status " << run.status;
    ASSERT_EQ(run.get("made"), 1);
    EXPECT_EQ(run.get("threadsAtLoad"), 0);
    EXPECT_NE(run.get("latency"), 4096);
    EXPECT_EQ(run.get("signal"), 0);
    // The plug-in's message thread and the clock's timer (and ThreadSanitizer's own thread, where
    // it runs); a machine would add eight: its kernel's, bus's, driver's and device object's.
    EXPECT_LE(run.get("threadsAtEnd"), 3);
}

// Two copies of the library in one process each end their own machine at exit without waiting for
// files their device managers kept open (20 s each before). The bound sits between a loaded
// machine's slowest clean exit and the 40 s the two waits took.
TEST(PluginModuleMachine, TwoCopiesOfTheLibraryEndTheProcessAtOnce) {
    const HostRun run = runChild("two-copies", 60s, 30s);
    ASSERT_TRUE(run.reported) << "no report from the host in time";
    EXPECT_EQ(run.get("signal"), 1);
    EXPECT_EQ(run.get("secondMade"), 1);
    EXPECT_TRUE(run.exitedWithZero()) << "the host's process did not end within 30 s, wait status " << run.status;
}

TEST(PluginModuleMachine, ProcessEndsCleanlyWithThePlugInStillOpen) {
    const HostRun run = runChild("open-at-exit", 60s, 10s);
    ASSERT_TRUE(run.reported) << "no report from the host in time";
    EXPECT_TRUE(run.exitedWithZero()) << "the host's process did not end cleanly in time, wait status " << run.status;
    EXPECT_EQ(run.get("signal"), 1);
    EXPECT_EQ(run.get("registrationBlock"), 1);
    EXPECT_FALSE(registrationBlockExists()) << "the ended host left its registration block";
}

// A root that exists but cannot be used (its registry folder a file): the library's machine cannot
// start, one line says why, and the host still gets a plug-in that has no unit.
TEST(PluginModuleMachine, ARootThatCannotBeUsedIsSaidInOneLine) {
    const std::string root = std::getenv("ORVIX_ROOT");
    std::ofstream(root + "/registry") << "not a folder";
    const HostRun run = runChild("bad-root", 60s, 10s, root + "/host-stderr.txt");
    ASSERT_TRUE(run.reported) << "no report from the host in time";
    EXPECT_EQ(run.get("made"), 1);
    EXPECT_EQ(run.get("signal"), 0);
    std::ifstream in(root + "/host-stderr.txt");
    const std::string err((std::istreambuf_iterator<char>(in)), {});
    const std::string line = "Orvix Control: no machine started: " + root + "/registry: ";
    const size_t at = err.find(line);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "said more than once:\n" << err;
    EXPECT_EQ(err.find("ORVIX_UNITS"), std::string::npos) << err;
}

// A root that does not exist (a mistyped ORVIX_ROOT) is refused as the programs refuse it, with
// units or without: no plug-in, one line naming it, and nothing made there.
TEST(PluginModuleMachine, ARootThatDoesNotExistMakesNoPlugInAndNothingThere) {
    const std::string root = std::getenv("ORVIX_ROOT");
    for (const std::string mode : {"missing-root", "missing-root-none"}) {
        SCOPED_TRACE(mode);
        const HostRun run = runChild(mode, 60s, 10s, root + "/host-stderr.txt");
        ASSERT_TRUE(run.reported) << "no report from the host in time";
        EXPECT_TRUE(run.exitedWithZero()) << "wait status " << run.status;
        EXPECT_EQ(run.get("loaded"), 1);
        EXPECT_EQ(run.get("made"), 0);
        EXPECT_EQ(run.get("madeAgain"), 0);
        EXPECT_FALSE(std::filesystem::exists(root + "/typo")) << "the mistyped root was made";
        std::ifstream in(root + "/host-stderr.txt");
        const std::string err((std::istreambuf_iterator<char>(in)), {});
        const std::string line =
            "Orvix Control: no plug-in made: " + root + "/typo: No such file or directory\n";
        const size_t at = err.find(line);
        ASSERT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.find("Orvix Control", at + 1), std::string::npos) << "said more than once:\n" << err;
    }
}

} // namespace
