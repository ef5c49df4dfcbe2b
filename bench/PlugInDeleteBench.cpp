// What a host that deletes several instances at once waits for, on the real clock with one virtual
// unit (taken by the first instance): 2 or 4 instances inserted, left to connect and settle for 2 s,
// then deleted one after another as a JUCE host deletes them, with the editor opened at insert or
// never (the second argument). VST 2: editor closed, suspend, effClose. VST 3 through the shell's
// wrapper: the view removed and released, setActive(false), terminate, release. Counters: the
// slowest and the mean deletion, and the whole of them.
#include "bench/PlugInBenchHost.h"
#include "platform/vst/IPlugView.h"
#include "shell/ShellModule.h"
#include "shell/VST3Wrapper.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace Steinberg;
using namespace Steinberg::Vst;

void setUp() {
    static bool done = false;
    if (done) return;
    done = true;
    benchhost::startPlugInProcess(benchhost::ownRoot("delete"),
                                  getenv("ORVIX_UNITS") ? getenv("ORVIX_UNITS") : "nx");
    ShellModuleState shell;
    shell.modelVariant = 0;
    shell.boundEntry = createPlugIn;
    SetShellModule(shell);
}

double msSince(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// One instance as the host holds it: how it is deleted.
using Deletion = std::function<void()>;

Deletion insertVst2(bool editor) {
    AEffect* effect = createPlugIn(benchhost::host, 0);
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    effect->dispatcher(effect, effSetBlockSize, 0, 512, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    if (editor) effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0.0f);
    return [effect, editor] {
        if (editor) effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    };
}

Deletion insertVst3(bool editor) {
    auto* wrapper = new VST3Wrapper(0);
    wrapper->initialize(nullptr);
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    wrapper->setupProcessing(setup);
    wrapper->setActive(true);
    IPlugView* view = editor ? wrapper->createView("editor") : nullptr;
    // Headless: the view opens the editor without a window of its own.
    if (view) view->attached(reinterpret_cast<void*>(0x400001), "X11EmbedWindowID");
    return [wrapper, view] {
        if (view) {
            view->removed();
            view->release();
        }
        wrapper->setActive(false);
        wrapper->terminate();
        wrapper->release();
    };
}

void deleteSeveral(benchmark::State& state, Deletion (*insert)(bool)) {
    setUp();
    unsetenv("DISPLAY");
    const int count = int(state.range(0));
    const bool editor = state.range(1) != 0;
    double slowest = 0, total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Deletion> instances;
        for (int i = 0; i < count; ++i)
            instances.push_back(insert(editor));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        state.ResumeTiming();
        for (Deletion& remove : instances) {
            const auto start = Clock::now();
            remove();
            const double took = msSince(start);
            slowest = std::max(slowest, took);
            total += took;
        }
        // The unit is let go 350 ms after the last deletion: the next iteration finds it free.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        state.ResumeTiming();
    }
    const double deletions = double(state.iterations()) * count;
    state.counters["slowest_deletion_ms"] = slowest;
    state.counters["mean_deletion_ms"] = total / deletions;
    state.counters["all_deletions_ms"] = total / double(state.iterations());
}

} // namespace

BENCHMARK_CAPTURE(deleteSeveral, Vst2, insertVst2)
    ->ArgNames({"instances", "editor"})->ArgsProduct({{2, 4}, {0, 1}})->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(deleteSeveral, Vst3, insertVst3)
    ->ArgNames({"instances", "editor"})->ArgsProduct({{2, 4}, {0, 1}})->Iterations(2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchhost::endProcess();
}
