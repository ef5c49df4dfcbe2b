// The plug-in's cost on the host's audio thread: one 128-frame block at 44.1 kHz (2.9 ms of audio)
// while the host plays, with 16 note events, through processEvents and processReplacing of the full
// model, no unit plugged. The counter "block_%" is the call's time as a share of the block's
// duration; it should stay under 1 %.
#include "bench/PlayingHost.h"
#include "model/ModelDescriptor.h"
#include "platform/vst/AEffectX.h"
#include "platform/win32/Module.h"
#include "plugin/PlugInEntry.h"
#include "plugin/PlugInProcess.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

constexpr VstInt32 kFrames = 128;
constexpr double kRate = 44100.0;

using benchhost::gTime;
using benchhost::playingHost;

void processBlock(benchmark::State& state) {
    const std::string root = (std::filesystem::temp_directory_path() / "orvix-bench-plugin").string();
    setenv("ORVIX_ROOT", root.c_str(), 1);
    PlugInDllMain(win32::thisModule(), DLL_PROCESS_ATTACH, nullptr);
    // Made on another thread: a block on the thread that made the plug-in is an offline render.
    AEffect* effect = nullptr;
    std::thread([&] {
        effect = createPlugIn(playingHost, 0);
        effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, float(kRate));
        effect->dispatcher(effect, effSetBlockSize, 0, kFrames, nullptr, 0.0f);
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    }).join();

    std::vector<std::vector<float>> channels(6, std::vector<float>(kFrames));
    std::vector<float*> outputs;
    for (auto& c : channels)
        outputs.push_back(c.data());
    std::vector<VstMidiEvent> notes;
    for (int i = 0; i < 16; ++i)
        notes.push_back(VstMidiEvent{kVstMidiType, sizeof(VstMidiEvent), i * 8, 0, 0, 0,
                                     {char(i % 2 ? 0x80 : 0x90), char(48 + i), char(i % 2 ? 0 : 100), 0}, 0, 0, 0,
                                     0});
    std::vector<uint8_t> storage(sizeof(VstEvents) + notes.size() * sizeof(VstEvent*));
    auto* events = reinterpret_cast<VstEvents*>(storage.data());
    events->numEvents = VstInt32(notes.size());
    VstEvent** slots = events->events; // room for every note beyond the declared two
    for (size_t i = 0; i < notes.size(); ++i)
        slots[i] = reinterpret_cast<VstEvent*>(&notes[i]);

    gTime.sampleRate = kRate;
    gTime.tempo = 120.0;
    gTime.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid;
    double position = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        gTime.samplePos = position;
        gTime.ppqPos = position / kRate * 2.0;
        effect->dispatcher(effect, effProcessEvents, 0, 0, events, 0.0f);
        effect->processReplacing(effect, nullptr, outputs.data(), kFrames);
        position += kFrames;
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["block_%"] = seconds / double(state.iterations()) / (kFrames / kRate) * 100.0;

    std::thread([&] { effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f); }).join();
}

} // namespace

BENCHMARK(processBlock);
