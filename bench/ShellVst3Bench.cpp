// The VST 3 wrapper's own share of a process call: 128 frames at 44.1 kHz (2.9 ms of audio) with
// 16 notes and 8 parameter changes, into a plug-in that does nothing. The counter "block_%" is the
// call's time as a share of the block's duration; the wrapper should stay under 0.1 %. The second
// case runs the same calls into the real plug-in object of the full model (no unit plugged), which
// should stay under 1 %.
#include "platform/win32/Module.h"
#include "plugin/PlugInEntry.h"
#include "plugin/PlugInProcess.h"
#include "shell/ShellModule.h"
#include "shell/VST3Wrapper.h"
#include "shell/tests/fake/FakeVst3Host.h"
#include "shell/tests/fake/NullPlugIn.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr int32 kFrames = 128;
constexpr double kRate = 44100.0;

AEffect* idleEntry(audioMasterCallback host, VstInt32) {
    return (new NullPlugIn(host, 10372))->getAeffect();
}

void run(benchmark::State& state, AEffect* (*entry)(audioMasterCallback, VstInt32)) {
    ShellModuleState shell;
    shell.modelVariant = 0;
    shell.boundEntry = entry;
    SetShellModule(shell);
    auto wrapper = IPtr<VST3Wrapper>::adopt(new VST3Wrapper(0));
    // Set up on another thread: a plug-in processing on the thread that made it renders offline.
    std::thread([&] {
        wrapper->initialize(nullptr);
        ProcessSetup setup{kRealtime, kSample32, kFrames, kRate};
        wrapper->setupProcessing(setup);
        wrapper->setActive(true);
    }).join();

    std::vector<std::vector<float>> channels(10, std::vector<float>(kFrames));
    std::vector<float*> pointers;
    for (auto& c : channels)
        pointers.push_back(c.data());
    AudioBusBuffers outputs[3] = {{2, 0, {&pointers[0]}}, {2, 0, {&pointers[2]}}, {2, 0, {&pointers[4]}}};
    AudioBusBuffers inputs[2] = {{2, 0, {&pointers[6]}}, {2, 0, {&pointers[8]}}};
    fakehost::EventList events;
    for (int i = 0; i < 16; ++i)
        events.events.push_back(i % 2 ? fakehost::noteOff(i * 8, 0, int16(48 + i), 0.5f)
                                      : fakehost::noteOn(i * 8, 0, int16(48 + i), 0.8f));
    fakehost::ParameterChanges changes;
    for (int i = 0; i < 4; ++i)
        changes.add(ParamID(i * 100), {{0, 0.2}, {64, 0.3}});
    for (int i = 0; i < 4; ++i)
        changes.add(VST3Wrapper::extraParameterId(i, i % 2 ? 129 : 74), {{i * 10, 0.6}});
    ProcessContext context{};
    context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid;
    context.sampleRate = kRate;
    context.tempo = 120.0;
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = kFrames;
    data.numInputs = 2;
    data.numOutputs = 3;
    data.inputs = inputs;
    data.outputs = outputs;
    data.inputParameterChanges = &changes;
    data.inputEvents = &events;
    data.processContext = &context;

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        wrapper->process(data);
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double blockSeconds = kFrames / kRate;
    state.counters["block_%"] = seconds / double(state.iterations()) / blockSeconds * 100.0;
    std::thread([&] {
        wrapper->setActive(false);
        wrapper->terminate();
    }).join();
}

void processBlock(benchmark::State& state) {
    run(state, idleEntry);
}

AEffect* realEntry(audioMasterCallback host, VstInt32 model) {
    return createPlugIn(host, model);
}

void processBlockRealPlugIn(benchmark::State& state) {
    const std::string root = (std::filesystem::temp_directory_path() / "orvix-bench-shell-plugin").string();
    setenv("ORVIX_ROOT", root.c_str(), 1);
    PlugInDllMain(win32::thisModule(), DLL_PROCESS_ATTACH, nullptr);
    run(state, realEntry);
}

// What a host asks of a new instance's controller, as Ardour's does when it inserts one: every
// parameter's description and value, the MIDI controller mapping of every channel, the units and
// the component's state (the real plug-in of the full model, no unit plugged).
void describeParametersRealPlugIn(benchmark::State& state) {
    const std::string root = (std::filesystem::temp_directory_path() / "orvix-bench-shell-describe").string();
    setenv("ORVIX_ROOT", root.c_str(), 1);
    PlugInDllMain(win32::thisModule(), DLL_PROCESS_ATTACH, nullptr);
    ShellModuleState shell;
    shell.modelVariant = 0;
    shell.boundEntry = realEntry;
    SetShellModule(shell);
    auto wrapper = IPtr<VST3Wrapper>::adopt(new VST3Wrapper(0));
    std::thread([&] { wrapper->initialize(nullptr); }).join();
    double sum = 0;
    for (auto _ : state) {
        const int32 count = wrapper->getParameterCount();
        for (int32 i = 0; i < count; ++i) {
            ParameterInfo info{};
            wrapper->getParameterInfo(i, info);
            sum += wrapper->getParamNormalized(info.id);
        }
        for (int16 channel = 0; channel < 16; ++channel)
            for (CtrlNumber cc = 0; cc < kCountCtrlNumber; ++cc) {
                ParamID id = 0;
                if (wrapper->getMidiControllerAssignment(0, channel, cc, id) == kResultOk) sum += id;
            }
        for (int32 u = 0; u < wrapper->getUnitCount(); ++u) {
            UnitInfo unit{};
            wrapper->getUnitInfo(u, unit);
        }
        fakehost::MemoryStream stream;
        static_cast<IComponent*>(wrapper.get())->getState(&stream);
        benchmark::DoNotOptimize(sum);
    }
    std::thread([&] { wrapper->terminate(); }).join();
    std::filesystem::remove_all(root);
}

} // namespace

BENCHMARK(describeParametersRealPlugIn)->Unit(benchmark::kMillisecond);
BENCHMARK(processBlock);
BENCHMARK(processBlockRealPlugIn);
