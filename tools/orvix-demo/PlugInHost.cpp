#include "tools/orvix-demo/PlugInHost.h"

#include "platform/vst/AEffectX.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using PluginMain = AEffect* (*)(audioMasterCallback);
using GlimmerMain = AEffect* (*)(audioMasterCallback, int);

VstTimeInfo gTime{};
std::mutex gMutex;
std::map<VstInt32, int> gCalls;

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    {
        std::lock_guard<std::mutex> lk(gMutex);
        ++gCalls[opcode];
    }
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&gTime);
    case audioMasterGetCurrentProcessLevel:
        return kVstProcessLevelRealtime;
    case audioMasterGetVendorString:
        std::snprintf(static_cast<char*>(ptr), kVstMaxVendorStrLen, "Orvix");
        return 1;
    case audioMasterGetProductString:
        std::snprintf(static_cast<char*>(ptr), kVstMaxProductStrLen, "orvix-demo");
        return 1;
    default:
        return 0;
    }
}

VstIntPtr call(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
               float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

std::string text(AEffect* e, VstInt32 opcode, VstInt32 index = 0) {
    char buffer[256] = {};
    call(e, opcode, index, 0, buffer);
    return buffer;
}

std::string fourChars(VstInt32 id) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>((id >> shift) & 0xFF);
    return s;
}

} // namespace

void reportPlugInHost(const std::string& libraryPath, const std::string& outDir) {
    std::printf("\nPlug-in library (%s)\n", libraryPath.c_str());
    void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::printf("  could not be loaded: %s\n", dlerror());
        return;
    }
    auto entry = reinterpret_cast<PluginMain>(dlsym(library, "VSTPluginMain"));
    auto glimmer = reinterpret_cast<GlimmerMain>(dlsym(library, "VSTPluginMainGlimmer"));
    std::printf("  exports: VSTPluginMain %s, main %s, VSTPluginMainGlimmer %s\n", entry ? "yes" : "no",
                dlsym(library, "main") == reinterpret_cast<void*>(entry) ? "(the same routine)" : "missing",
                glimmer ? "yes" : "no");
    if (!entry || !glimmer) return;
    for (int index = 0; index < 3; ++index) {
        AEffect* variant = glimmer(host, index);
        if (!variant) continue;
        std::printf("  model %d: \"%s\", %ld MIDI channels\n", index, text(variant, effGetEffectName).c_str(),
                    long(call(variant, effGetNumMidiInputChannels)));
        call(variant, effClose);
    }

    // Made on a thread of its own, like a host's user-interface thread; the demonstration plays.
    AEffect* e = nullptr;
    std::thread([&] {
        e = entry(host);
        if (!e) return;
        call(e, effOpen);
        call(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        call(e, effSetBlockSize, 0, 512);
        call(e, effMainsChanged, 0, 1);
    }).join();
    if (!e) {
        std::printf("  VSTPluginMain gave no plug-in\n");
        return;
    }
    std::printf("  \"%s\" by %s, version %ld.%ld.%ld.%ld, unique id '%s'\n", text(e, effGetEffectName).c_str(),
                text(e, effGetVendorString).c_str(), long(call(e, effGetVendorVersion) >> 24),
                long(call(e, effGetVendorVersion) >> 16 & 0xFF), long(call(e, effGetVendorVersion) >> 8 & 0xFF),
                long(call(e, effGetVendorVersion) & 0xFF), fourChars(e->uniqueID).c_str());
    std::printf("  %d host parameters, %d inputs, %d outputs, flags:%s%s%s%s\n", e->numParams, e->numInputs,
                e->numOutputs, e->flags & effFlagsIsSynth ? " synth" : "",
                e->flags & effFlagsCanReplacing ? " replacing" : "", e->flags & effFlagsProgramChunks ? " chunks" : "",
                e->flags & effFlagsHasEditor ? " editor" : "");
    std::printf("  latency reported: %d samples\n", e->initialDelay);
    for (VstInt32 pin = 0; pin < e->numOutputs; pin += 2) {
        VstPinProperties properties{};
        call(e, effGetOutputProperties, pin, 0, &properties);
        std::printf("  output pins %d-%d: \"%s\" (%s)\n", pin + 1, pin + 2, properties.label, properties.shortLabel);
    }
    std::printf("  host parameter 0 is \"%s\" = %s\n", text(e, effGetParamName, 0).c_str(),
                text(e, effGetParamDisplay, 0).c_str());

    // One second at 120 bpm, the host playing and sending notes.
    std::vector<std::vector<float>> out(size_t(e->numOutputs), std::vector<float>(512));
    std::vector<float*> outputs;
    for (auto& c : out)
        outputs.push_back(c.data());
    VstMidiEvent note{kVstMidiType, sizeof(VstMidiEvent), 100, 0, 0, 0, {char(0x90), 60, 100, 0}, 0, 0, 0, 0};
    VstEvents events{1, 0, {reinterpret_cast<VstEvent*>(&note), nullptr}};
    double peak = 0;
    int blocks = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread([&] {
        for (; blocks < 94; ++blocks) {
            gTime.samplePos = blocks * 512.0;
            gTime.ppqPos = gTime.samplePos / 48000.0 * 2.0;
            gTime.tempo = 120.0;
            gTime.sampleRate = 48000.0;
            gTime.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | (blocks ? 0 : kVstTransportChanged);
            note.midiData[0] = char(blocks % 2 ? 0x80 : 0x90);
            call(e, effProcessEvents, 0, 0, &events);
            e->processReplacing(e, nullptr, outputs.data(), 512);
            for (auto& c : out)
                for (float v : c)
                    peak = std::max(peak, double(v < 0 ? -v : v));
        }
    }).join();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("  played %d blocks of 512 frames at 48 kHz (%.2f s of audio) in %.1f ms; output peak %.3f\n", blocks,
                blocks * 512 / 48000.0, ms, peak);

    void* chunk = nullptr;
    const VstIntPtr size = call(e, effGetChunk, 0, 0, &chunk);
    const std::string path = outDir + "/plugin-host-state.chunk";
    if (size > 0) std::ofstream(path, std::ios::binary).write(static_cast<const char*>(chunk), size);
    std::printf("  state chunk: %ld bytes, saved to %s\n", long(size), path.c_str());
    {
        std::lock_guard<std::mutex> lk(gMutex);
        std::printf("  host calls seen: %d time requests, %d automation reports, %d vendor calls\n",
                    gCalls[audioMasterGetTime], gCalls[audioMasterAutomate], gCalls[audioMasterVendorSpecific]);
    }
    std::printf("  the unit: %s\n",
                e->initialDelay > 0 ? "connected, its latency reported"
                                    : "not reached: this build makes no device object for the plug-in yet");
    std::thread([&] {
        call(e, effMainsChanged, 0, 0);
        call(e, effClose);
    }).join();
}
