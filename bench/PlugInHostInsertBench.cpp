// The first insert of the plug-in as a host sees it, in a fresh process that links none of our
// code: the library loaded with dlopen (its dependencies and its static start-up), its entry, effOpen,
// the rate and block size, resume and the editor opened (headless), on the real clock. Each step's
// wall time, the host thread's CPU and page faults; the process's over all its threads beside them.
//
// The virtual unit is test equipment that a real host's machine does not run: the library's first
// entry makes its machine, whose own thread plugs the unit as a unit plugged in arrives. With
// HostFirstInsert the library makes it before the insert, through an entry call from a host that
// refuses (the entry makes the machine, then creates nothing), and the unit's start is given apart
// (unit_start_*: until the process has gone quiet, at most 3 s); HostFirstInsertUnitInside lets the
// first entry make it as a host's first insert would, the unit starting beside the insert. The
// units are those of ORVIX_UNITS (default "nx"; ORVIX_UNITS= for none). DPF's Kars
// (dpf-plugins-vst) goes through the same steps when installed.
//
// One benchmark per process: tools/insert-figures runs each in fresh processes and gives medians.
#include "platform/vst/AEffectX.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <sys/resource.h>
#include <time.h>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kKars = "/usr/lib/vst/Kars-vst.so";

VstIntPtr acceptingHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

// Answers no version: the library takes it for an unusable host and makes no instance.
VstIntPtr refusingHost(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) {
    return 0;
}

double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double processCpu() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

// Pages the process touched for the first time (minor faults, all threads): in a virtual machine
// each costs far more than on bare hardware, and they are much of a first insert's CPU.
double faults(int who) {
    rusage r{};
    getrusage(who, &r);
    return double(r.ru_minflt);
}

// Wall, host-thread CPU, process CPU, and the host thread's and the process's faults of the steps
// timed so far (times in ms).
struct Figures {
    double wall = 0, cpu = 0, processCpu = 0, faults = 0, processFaults = 0;
};

// The units arrive on the machine's own thread, which a process that links none of the library's
// code cannot watch: their start is over once the process has used less than a third of a core in
// each of three 10 ms windows in a row (it takes most of one while a unit starts).
void waitUntilQuiet() {
    const auto limit = Clock::now() + std::chrono::seconds(3);
    for (int quiet = 0; quiet < 3 && Clock::now() < limit;) {
        const double before = processCpu();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        quiet = (processCpu() - before) * 1000 < 3.3 ? quiet + 1 : 0;
    }
}

template <typename Call> Figures timed(Call call) {
    const auto start = Clock::now();
    const double cpu = threadCpu(), process = processCpu();
    const double threadFaults = faults(RUSAGE_THREAD), allFaults = faults(RUSAGE_SELF);
    call();
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), (threadCpu() - cpu) * 1000,
            (processCpu() - process) * 1000, faults(RUSAGE_THREAD) - threadFaults, faults(RUSAGE_SELF) - allFaults};
}

void add(Figures& sum, const Figures& step) {
    sum.wall += step.wall;
    sum.cpu += step.cpu;
    sum.processCpu += step.processCpu;
    sum.faults += step.faults;
    sum.processFaults += step.processFaults;
}

void report(benchmark::State& state, const std::string& name, const Figures& f) {
    state.counters[name + "_ms"] = f.wall;
    state.counters[name + "_cpu_ms"] = f.cpu;
    state.counters[name + "_process_cpu_ms"] = f.processCpu;
    state.counters[name + "_faults"] = f.faults;
    state.counters[name + "_process_faults"] = f.processFaults;
}

// The library built beside this program, or ORVIX_CONTROL_LIBRARY.
std::string orvixLibrary() {
    if (const char* path = std::getenv("ORVIX_CONTROL_LIBRARY"); path && *path) return path;
    return ORVIX_CONTROL_LIBRARY;
}

// A root of this process's own under the temporary folder, with the firmware package installed
// where the library looks for it; removed at the end of the process.
fs::path gRoot;

bool prepareRoot() {
    gRoot = fs::temp_directory_path() / ("orvix-bench-host-insert-" + std::to_string(getpid()));
    std::error_code ec;
    fs::remove_all(gRoot, ec);
    const fs::path common = gRoot / "Program Files" / "Ardent Derad" / "Orvix NX" / "Common";
    fs::create_directories(common, ec);
    if (ec) return false;
    fs::copy_file(ORVIX_FIRMWARE_PACKAGE, common / "firmware.bin", ec);
    if (ec) return false;
    setenv("ORVIX_ROOT", gRoot.c_str(), 1);
    if (!std::getenv("ORVIX_UNITS")) setenv("ORVIX_UNITS", "nx", 1);
    // Headless: the editor draws into images, as in the other plug-in benchmarks.
    unsetenv("DISPLAY");
    return true;
}

void firstInsert(benchmark::State& state, const std::string& library, bool ours, bool unitApart) {
    static bool loadedOnce = false;
    if (loadedOnce) {
        state.SkipWithError("one first insert per process: run it alone (--benchmark_filter)");
        return;
    }
    loadedOnce = true;
    if (ours && !prepareRoot()) {
        state.SkipWithError("no root for the library");
        return;
    }
    for (auto _ : state) {
        Figures insert, step;
        void* handle = nullptr;
        step = timed([&] { handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL); });
        if (!handle) {
            state.SkipWithError((std::string("dlopen: ") + dlerror()).c_str());
            return;
        }
        report(state, "load", step);
        add(insert, step);
        void* symbol = dlsym(handle, "VSTPluginMain");
        if (!symbol) symbol = dlsym(handle, "main");
        const auto entry = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(symbol);
        if (!entry) {
            state.SkipWithError("no entry point");
            return;
        }
        if (unitApart) {
            step = timed([&] {
                (void)entry(refusingHost);
                waitUntilQuiet();
            });
            report(state, "unit_start", step);
        }
        AEffect* effect = nullptr;
        step = timed([&] { effect = entry(acceptingHost); });
        if (!effect) {
            state.SkipWithError("no instance");
            return;
        }
        report(state, "entry", step);
        add(insert, step);
        step = timed([&] { effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f); });
        report(state, "open", step);
        add(insert, step);
        step = timed([&] {
            effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
            effect->dispatcher(effect, effSetBlockSize, 0, 512, nullptr, 0.0f);
            effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        });
        report(state, "rate_size_resume", step);
        add(insert, step);
        const bool hasEditor = effect->flags & effFlagsHasEditor;
        step = timed([&] {
            if (hasEditor) effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0.0f);
        });
        report(state, "editor", step);
        add(insert, step);
        report(state, "insert", insert);
        state.PauseTiming();
        // The close is not what this measures; the instance goes as a host removes it.
        if (hasEditor) effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        state.ResumeTiming();
    }
}

void hostFirstInsert(benchmark::State& state) {
    firstInsert(state, orvixLibrary(), true, true);
}

void hostFirstInsertUnitInside(benchmark::State& state) {
    firstInsert(state, orvixLibrary(), true, false);
}

void karsHostFirstInsert(benchmark::State& state) {
    firstInsert(state, kKars, false, false);
}

} // namespace

BENCHMARK(hostFirstInsert)->Name("HostFirstInsert")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(hostFirstInsertUnitInside)
    ->Name("HostFirstInsertUnitInside")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (fs::exists(kKars))
        benchmark::RegisterBenchmark("KarsHostFirstInsert", karsHostFirstInsert)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(nullptr);
    std::error_code ignored;
    // The library's machine may still make a folder in the root meanwhile: a few tries.
    for (int i = 0; i < 5 && !gRoot.empty() && fs::exists(gRoot, ignored); ++i)
        fs::remove_all(gRoot, ignored);
    // The library's threads are left to the end of the process, as a host leaves them.
    std::_Exit(0);
}
