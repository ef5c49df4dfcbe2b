// The memory each further instance adds, as a host that opens a session of several instances meets
// it, on the real clock with one virtual unit taken by the first instance. Each instance is
// inserted as a host inserts it (effOpen, rate, block size, resume; VST 3 through the shell's
// wrapper: initialize, setupProcessing, setActive) and left 1 s to settle; the first is left until
// its unit's banks are read. Counters per further instance: the resident memory
// (further_instance_mb) and the heap in use (further_heap_mb), over `count` further instances; DPF's
// Kars beside it when installed. The virtual unit records what it moves (a test's equipment, not
// the product): its records are dropped, and the heap's free pages given back, before each reading,
// so the figures are what the instances hold. Run each case in a fresh process
// (tools/insert-figures does): memory one case freed is reused by the next.
#include "bench/PlugInBenchHost.h"
#include "platform/win32/Window.h"
#include "sim/SynthBrain.h"
#include "sim/Synthesizer.h"
#include "sim/Unit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using benchhost::insertVst3;
using benchhost::Instance;
using benchhost::modelOf;

constexpr const char* kKars = "/usr/lib/vst/Kars-vst.so";

std::shared_ptr<sim::Synthesizer> unit;

void setUp() {
    if (unit) return;
    benchhost::startPlugInProcess(benchhost::ownRoot("memory"), nullptr);
    sim::UnitConfig config;
    config.serial = sim::defaultSerial(sim::Model::Nx, 300);
    config.inputSignal = sim::InputSignal::Voice;
    unit = std::make_shared<sim::Synthesizer>(
        config, std::make_shared<sim::SynthBrain>(sim::modelInfo(sim::Model::Nx).packageModel));
    platform::Machine::get().bus().plug(unit);
}

double residentMb() {
    if (unit) unit->clearCapturedOutput();
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double heapMb() {
    if (unit) unit->clearCapturedOutput();
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

void pumpFor(std::chrono::milliseconds d) {
    const auto until = Clock::now() + d;
    while (Clock::now() < until) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

AEffect* openVst2(AEffect* effect) {
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    effect->dispatcher(effect, effSetBlockSize, 0, 512, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    return effect;
}

void closeVst2(AEffect* effect) {
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

Instance insertVst2() {
    AEffect* effect = openVst2(createPlugIn(benchhost::host, 0));
    return {modelOf(effect), [effect] { closeVst2(effect); }};
}

Instance insertKars() {
    static void* library = dlopen(kKars, RTLD_NOW | RTLD_LOCAL);
    if (!library) return {};
    void* entry = dlsym(library, "VSTPluginMain");
    if (!entry) entry = dlsym(library, "main");
    auto* main = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(entry);
    AEffect* effect = main ? main(benchhost::host) : nullptr;
    if (!effect) return {};
    openVst2(effect);
    return {nullptr, [effect] { closeVst2(effect); }};
}

void furtherInstances(benchmark::State& state, Instance (*insert)()) {
    if (insert != insertKars) setUp();
    const int count = int(state.range(0));
    double first = 0, resident = 0, heap = 0;
    for (auto _ : state) {
        const double before = residentMb();
        std::vector<Instance> instances{insert()};
        if (!instances[0].remove) {
            state.SkipWithError("no instance");
            return;
        }
        // The first instance is measured once its unit's banks are in: the later ones find the
        // process as a session finds it.
        if (CRemoteDevice* model = instances[0].model) {
            const auto until = Clock::now() + std::chrono::seconds(60);
            while (Clock::now() < until && !(model->isCommunicating() && !model->getSendImmediately()))
                pumpFor(std::chrono::milliseconds(10));
        }
        pumpFor(std::chrono::seconds(1));
        const double afterFirst = residentMb(), heapAfterFirst = heapMb();
        for (int i = 0; i < count; ++i) {
            instances.push_back(insert());
            pumpFor(std::chrono::seconds(1));
        }
        first += afterFirst - before;
        resident += (residentMb() - afterFirst) / count;
        heap += (heapMb() - heapAfterFirst) / count;
        state.PauseTiming();
        for (auto it = instances.rbegin(); it != instances.rend(); ++it)
            it->remove();
        pumpFor(std::chrono::seconds(1));
        state.ResumeTiming();
    }
    using benchmark::Counter;
    state.counters["first_instance_mb"] = Counter(first, Counter::kAvgIterations);
    state.counters["further_instance_mb"] = Counter(resident, Counter::kAvgIterations);
    state.counters["further_heap_mb"] = Counter(heap, Counter::kAvgIterations);
}

} // namespace

BENCHMARK_CAPTURE(furtherInstances, Vst2, insertVst2)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(furtherInstances, Vst3, insertVst3)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (std::filesystem::exists(kKars))
        benchmark::RegisterBenchmark("furtherInstances/Kars", furtherInstances, insertKars)
            ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchhost::endProcess();
}
