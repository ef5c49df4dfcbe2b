// What a host's thread waits for when it removes the plug-in right after inserting it (a user who
// picked the wrong instrument), on the real clock with one virtual unit (ORVIX_UNITS, default "nx"):
// entry, effOpen, rate, block size and resume, then suspend and effClose, timed: at once (the
// argument 0: the poll claims the unit 20 ms after the open), while the unit connects (1: the poll
// opened it and its stream is starting, which waits on the unit for a few hundred milliseconds), or
// once it is connected (2). Beside them DPF's Kars (skipped where dpf-plugins-vst is not installed). Each run
// is one insert and close; counters: the median and the slowest of the runs in milliseconds, wall and CPU of
// the host's thread. Between runs the unit is left to be let go. Only a process's first insert reads its
// editor's description ahead: closeAfterFirstInsert is that insert alone, for tools/insert-figures to run in
// fresh processes.
#include "bench/PlugInBenchHost.h"
#include "model/DeviceObjectInterface.h"
#include "model/DeviceRetirement.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 7;

void setUp() {
    static bool done = false;
    if (done) return;
    done = true;
    benchhost::startPlugInProcess(benchhost::ownRoot("close"), getenv("ORVIX_UNITS") ? getenv("ORVIX_UNITS") : "nx");
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

AEffect* insert(AEffect* effect) {
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    effect->dispatcher(effect, effSetBlockSize, 0, 512, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    return effect;
}

struct Took {
    double wallMs = 0, cpuMs = 0;
};

Took removeTimed(AEffect* effect) {
    const double cpu = threadCpuMs();
    const auto start = Clock::now();
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), threadCpuMs() - cpu};
}

void report(benchmark::State& state, std::vector<Took> runs) {
    for (auto _ : state) {
    }
    if (runs.empty()) return;
    auto median = [&](double Took::*field) {
        std::vector<double> v;
        for (const Took& t : runs)
            v.push_back(t.*field);
        std::sort(v.begin(), v.end());
        return std::pair(v[v.size() / 2], v.back());
    };
    const auto [wall, worstWall] = median(&Took::wallMs);
    const auto [cpu, worstCpu] = median(&Took::cpuMs);
    state.counters["median_ms"] = wall;
    state.counters["slowest_ms"] = worstWall;
    state.counters["median_cpu_ms"] = cpu;
    state.counters["slowest_cpu_ms"] = worstCpu;
    state.counters["runs"] = double(runs.size());
}

// The unit of the last instance is let go off the host's thread; the next run finds it free.
void letGo() {
    for (int i = 0; i < 200 && !DeviceRetirement::idle(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

void closeAfterInserts(benchmark::State& state, int count) {
    setUp();
    unsetenv("DISPLAY");
    const int when = int(state.range(0));
    std::vector<Took> runs;
    for (int run = 0; run < count; ++run) {
        AEffect* effect = insert(createPlugIn(benchhost::host, 0));
        CRemoteDevice* model = benchhost::modelOf(effect);
        if (when == 1) {
            // The unit opened: its stream's start is under way.
            for (int i = 0; i < 50000; ++i) {
                CDeviceObjectInterface* device = model->getDeviceObject();
                if (device && device->isOpen()) break;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        } else if (when == 2) {
            for (int i = 0; i < 500 && !model->isCommunicating(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        runs.push_back(removeTimed(effect));
        letGo();
    }
    report(state, runs);
}

void closeAfterInsert(benchmark::State& state) {
    closeAfterInserts(state, kRuns);
}

// A process's first insert, whose editor description is still being read ahead when the close
// comes: one run, alone in its process (tools/insert-figures runs it in fresh processes).
void closeAfterFirstInsert(benchmark::State& state) {
    static bool ranOnce = false;
    if (ranOnce) {
        for (auto _ : state) {
        }
        state.SkipWithError("one first insert per process: run it alone (--benchmark_filter)");
        return;
    }
    ranOnce = true;
    closeAfterInserts(state, 1);
}

void karsCloseAfterInsert(benchmark::State& state) {
    void* library = dlopen("/usr/lib/vst/Kars-vst.so", RTLD_NOW | RTLD_LOCAL);
    using Entry = AEffect* (*)(audioMasterCallback);
    auto entry = library ? reinterpret_cast<Entry>(dlsym(library, "VSTPluginMain")) : nullptr;
    if (library && !entry) entry = reinterpret_cast<Entry>(dlsym(library, "main"));
    if (!entry) {
        for (auto _ : state) {
        }
        state.SkipWithError("Kars not loaded (/usr/lib/vst/Kars-vst.so)");
        return;
    }
    std::vector<Took> runs;
    for (int run = 0; run < kRuns; ++run) {
        AEffect* effect = entry(benchhost::host);
        if (!effect) break;
        runs.push_back(removeTimed(insert(effect)));
    }
    report(state, runs);
}

} // namespace

BENCHMARK(closeAfterInsert)->ArgName("when")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(closeAfterFirstInsert)
    ->ArgName("when")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(karsCloseAfterInsert)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchhost::endProcess();
}
