#include "tools/orvix-demo/PlugInHost.h"

#include "tools/orvix-demo/DemoChecks.h"
#include "tools/orvix-demo/EditorPages.h"

#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/ValueList.h"
#include "platform/vst/AEffectX.h"
#include "tools/orvix-demo/NoteOnset.h"
#include "tools/orvix-demo/UnitWait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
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

VstInt32 fourCharCode(const char* c) {
    return VstInt32(uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
                    uint32_t(uint8_t(c[3])));
}

// A parameter of the plug-in's model, found by its path through the plug-in's own vendor call (the
// one the maker's shell uses); its getters are virtual, so the library's own code answers.
const CParameterInstance* parameter(AEffect* e, const char* path) {
    return reinterpret_cast<const CParameterInstance*>(call(e, effVendorSpecific, fourCharCode("ardn"),
                                                            fourCharCode("gpfs"), const_cast<char*>(path), 0.0f));
}

int valueOf(AEffect* e, const char* path) {
    const CParameterInstance* p = parameter(e, path);
    return p ? p->getValue() : -1;
}

std::string textOf(AEffect* e, const char* path) {
    const CParameterInstance* p = parameter(e, path);
    return p ? p->getValueText() : std::string("-");
}

// The NXOS the plug-in asks for: its parameter shows it (entry 1) only while the unit's differs.
std::string requiredOs(AEffect* e) {
    const CParameterInstance* p = parameter(e, "Internal System Info/NXOS Version Required");
    const CValueListInstance* list = p && p->getParameter() ? p->getParameter()->getValueList(0) : nullptr;
    return list ? list->textAt(1) : std::string("-");
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Waits (at most 5 s) until a pending state of the plug-in has gone to the unit: its recall
// progress drops and runs up to the top again. After the first one the unit's banks are read,
// which shows that recall finished too. The milliseconds it took, or -1.
double waitForRecall(AEffect* e, bool first) {
    const auto start = std::chrono::steady_clock::now();
    bool running = false;
    while (msSince(start) < 5000) {
        const int recall = valueOf(e, "OrvixControl/RecallProgress");
        running = running || recall < 127;
        if ((running && recall == 127) || (first && valueOf(e, "OrvixControl/InitialSyncProgress") < 127))
            return msSince(start);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

// The plug-in's status codes ("SystemStatus/Error"), as its editor words them.
const char* statusText(int code) {
    static const char* const kTexts[] = {"no error",
                                         "driver versions do not match",
                                         "another program is the units' master",
                                         "no unit",
                                         "no unit of this model",
                                         "no unit of this model free",
                                         "the unit's NXOS is not the one this plug-in asks for",
                                         "audio failed",
                                         "MIDI failed",
                                         "USB failed"};
    return code >= 0 && code < 10 ? kTexts[code] : "unknown";
}

std::string fourChars(VstInt32 id) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>((id >> shift) & 0xFF);
    return s;
}

} // namespace

void reportPlugInHost(const std::string& libraryPath, const std::string& outDir, DemoChecks& checks) {
    std::printf("\nPlug-in library (%s)\n", libraryPath.c_str());
    void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const std::string why = dlerror();
        std::printf("  could not be loaded: %s\n", why.c_str());
        checks.expect(false, "unit", "the plug-in library could not be loaded: " + why);
        return;
    }
    auto entry = reinterpret_cast<PluginMain>(dlsym(library, "VSTPluginMain"));
    auto glimmer = reinterpret_cast<GlimmerMain>(dlsym(library, "VSTPluginMainGlimmer"));
    std::printf("  exports: VSTPluginMain %s, main %s, VSTPluginMainGlimmer %s\n", entry ? "yes" : "no",
                dlsym(library, "main") == reinterpret_cast<void*>(entry) ? "(the same routine)" : "missing",
                glimmer ? "yes" : "no");
    if (!checks.expect(entry && glimmer, "unit", "the plug-in library's entry points are missing")) return;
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
    const auto opened = std::chrono::steady_clock::now();
    if (!e) {
        std::printf("  VSTPluginMain gave no plug-in\n");
        checks.expect(false, "unit", "VSTPluginMain gave no plug-in");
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
    for (VstInt32 pin = 0; pin < e->numOutputs; pin += 2) {
        VstPinProperties properties{};
        call(e, effGetOutputProperties, pin, 0, &properties);
        std::printf("  output pins %d-%d: \"%s\" (%s)\n", pin + 1, pin + 2, properties.label, properties.shortLabel);
    }
    std::printf("  host parameter 0 is \"%s\" = %s\n", text(e, effGetParamName, 0).c_str(),
                text(e, effGetParamDisplay, 0).c_str());

    // The unit, as the plug-in's own status parameters show it.
    const char* units = std::getenv("ORVIX_UNITS");
    std::printf("  machine: the library's own (ORVIX_UNITS=%s), made at its first entry call\n", units ? units : "");
    // The plug-in reaches its unit on its own timer after resume, later on a busy machine: a host
    // gives it time, and so does this run.
    const UnitWait wait = waitForUnit(
        [e] { return PlugInLink{valueOf(e, "Hardware/Connected") == 1, valueOf(e, "SystemStatus/Error")}; },
        kUnitWaitLimit, stdout);
    const bool connected = wait.last.connected;
    std::printf("  the unit: %s\n", connected ? "connected through the library's driver" : "not connected");
    {
        const int status = wait.last.status;
        char waited[64] = "";
        if (wait.waited) std::snprintf(waited, sizeof waited, " after %.0f s", wait.waitedMs / 1000.0);
        checks.expect(connected, "unit",
                      "the plug-in did not connect to its unit" + std::string(waited) + " (status " +
                          std::to_string(status) + ": " + statusText(status) + ")");
    }
    if (connected) {
        std::printf("    communication: audio %s, MIDI %s, USB %s; status %d (%s)\n",
                    textOf(e, "Internal System Info/Audio Communication").c_str(),
                    textOf(e, "Internal System Info/MIDI Communication").c_str(),
                    textOf(e, "Internal System Info/USB Communication").c_str(), valueOf(e, "SystemStatus/Error"),
                    statusText(valueOf(e, "SystemStatus/Error")));
        std::printf("    its NXOS \"%s\" (this plug-in asks for \"%s\"), audio driver \"%s\"\n",
                    textOf(e, "Internal System Info/NXOS Version String").c_str(),
                    requiredOs(e).c_str(),
                    textOf(e, "Internal System Info/Audio Driver Version String").c_str());
    }
    if (connected) {
        const bool recalled = waitForRecall(e, true) >= 0;
        if (!recalled)
            std::printf("  patches: the plug-in's parts had not all gone to the unit after 5 s\n");
        else
            std::printf("  patches synchronised: the plug-in's parts went to the unit (recall done %.0f ms after the "
                        "plug-in opened)\n", msSince(opened));
    }

    // The model holds notes back while it reads the unit's banks: the note waits for that.
    if (connected) {
        const auto reading = std::chrono::steady_clock::now();
        while (valueOf(e, "OrvixControl/InitialSyncProgress") < 127 && msSince(reading) < 60000)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::printf("  the unit's banks: read (%d of 127) %.1f s after the plug-in opened\n",
                    valueOf(e, "OrvixControl/InitialSyncProgress"), msSince(opened) / 1000.0);
    }

    // As a user does in the editor: part 0 to the first USB pair, its volume up. Each part listens
    // on a MIDI channel of its own: the note on channel 1 is part 0's alone.
    for (const char* path : {"Multi Part Parameter/Output Select Control2", "Multi Part Parameter/Output Select Control3"})
        if (auto* p = const_cast<CParameterInstance*>(parameter(e, path))) p->setValueFromText("USB1 L+R", true);
    if (auto* p = const_cast<CParameterInstance*>(parameter(e, "Internal MIDI Standard Parameters/07 Volume")))
        p->setValue(127, true);

    // On an audio thread paced like a sound card, 512 frames at 48 kHz: two seconds stopped (the
    // unit's clock is synchronised), then the transport plays at 120 bpm and a C4 at full velocity
    // goes in 100 frames into a block, held for half a second.
    constexpr int kStopped = 188, kNoteBlock = kStopped + 24, kOffBlock = kNoteBlock + 47, kBlocks = kOffBlock + 47;
    constexpr int kOffset = 100;
    std::vector<std::vector<float>> out(size_t(e->numOutputs), std::vector<float>(512));
    std::vector<std::vector<float>> heard(out.size());
    // Room for the whole run before it starts: a recording that grew on the audio thread copied
    // itself whole at 2^17 frames, and the next block came 45-80 ms late on a busy core, two blocks
    // before the note's release.
    for (auto& c : heard)
        c.reserve(size_t(kBlocks) * 512);
    std::vector<float*> outputs;
    for (auto& c : out)
        outputs.push_back(c.data());
    VstMidiEvent note{kVstMidiType, sizeof(VstMidiEvent), kOffset, 0, 0, 0, {char(0x90), 60, 127, 0}, 0, 0, 0, 0};
    VstEvents events{1, 0, {reinterpret_cast<VstEvent*>(&note), nullptr}};
    // One figure: the latency the plug-in reports as the host starts playing, once it has its unit.
    const int latency = e->initialDelay;
    std::printf("  latency reported: %d samples\n", latency);
    int blocks = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread([&] {
        auto next = start;
        for (; blocks < kBlocks; ++blocks) {
            const bool playing = blocks >= kStopped;
            gTime.samplePos = blocks * 512.0;
            gTime.ppqPos = gTime.samplePos / 48000.0 * 2.0;
            gTime.tempo = 120.0;
            gTime.sampleRate = 48000.0;
            gTime.flags = kVstPpqPosValid | kVstTempoValid | (playing ? kVstTransportPlaying : 0) |
                          (blocks == kStopped ? kVstTransportChanged : 0);
            if (blocks == kNoteBlock || blocks == kOffBlock) {
                note.deltaFrames = blocks == kNoteBlock ? kOffset : 0;
                note.midiData[0] = char(blocks == kNoteBlock ? 0x90 : 0x80);
                call(e, effProcessEvents, 0, 0, &events);
            }
            e->processReplacing(e, nullptr, outputs.data(), 512);
            for (size_t c = 0; c < out.size(); ++c) heard[c].insert(heard[c].end(), out[c].begin(), out[c].end());
            next += std::chrono::microseconds(10667);
            std::this_thread::sleep_until(next);
        }
    }).join();
    std::printf("  played %d audio periods of 512 frames at 48 kHz in %.0f ms\n", blocks, msSince(start));
    if (!heard.empty()) {
        auto loudest = [&](size_t from, size_t to, int64_t a, int64_t b) {
            double db = -200;
            for (size_t c = from; c < to && c < heard.size(); ++c) db = std::max(db, peakDbfs(heard[c], a, b));
            return db;
        };
        const int64_t noteAt = int64_t(kNoteBlock) * 512 + kOffset;
        const int64_t expected = noteAt + latency;
        const int64_t offAt = int64_t(kOffBlock) * 512;
        std::printf("  before the note: outputs peak at %.1f dBFS (after the first period)\n",
                    loudest(0, heard.size(), 512, noteAt));
        std::printf("  a note through the plug-in: C4 at velocity 127, host frame %lld (offset %d of its block)\n",
                    static_cast<long long>(noteAt), kOffset);
        std::printf("    expected onset: frame %lld (the note + the reported latency %d)\n",
                    static_cast<long long>(expected), latency);
        const double onset = noteOnset(heard[0], 60, 127, 48000, expected, 8000);
        const double afterRelease = loudest(0, heard.size(), offAt + latency + 960, int64_t(heard[0].size()));
        // Without its unit the plug-in plays nothing: that section has failed already.
        if (connected) checks.expectNote(onset, double(expected), afterRelease);
        if (onset < 0)
            std::printf("    heard: nothing on output 1\n");
        else
            std::printf("    heard: onset at frame %.1f (%+.1f frames), peak %.1f dBFS on outputs 1-2, %.1f dBFS on "
                        "the others\n",
                        onset, onset - double(expected), loudest(0, 2, noteAt, offAt + latency),
                        loudest(2, heard.size(), noteAt, offAt + latency));
        std::printf("    after its release: outputs peak at %.1f dBFS\n", afterRelease);
    }
    // The banks were read before the note; the editor shows them. Without its unit the pages are
    // drawn all the same (without the unit's patch names): a failed section takes no picture away.
    if (!connected) std::printf("  the plug-in's editor, drawn without its unit:\n");
    std::thread([&] { reportConnectedEditorPages(e, outDir); }).join();

    void* chunk = nullptr;
    const VstIntPtr size = call(e, effGetChunk, 0, 0, &chunk);
    const std::string path = outDir + "/plugin-host-state.chunk";
    std::vector<char> saved(static_cast<const char*>(chunk), static_cast<const char*>(chunk) + (size > 0 ? size : 0));
    if (size > 0) std::ofstream(path, std::ios::binary).write(saved.data(), std::streamsize(saved.size()));
    std::printf("  state saved: %ld bytes, to %s\n", long(size), path.c_str());
    VstIntPtr taken = 0;
    std::thread([&] { taken = call(e, effSetChunk, 0, VstIntPtr(saved.size()), saved.data()); }).join();
    std::printf("  state restored: %ld bytes taken back", long(taken));
    if (connected) {
        const double recall = waitForRecall(e, false);
        if (recall >= 0)
            std::printf(", its parts sent to the unit again in %.0f ms\n", recall);
        else
            std::printf(", its parts not yet at the unit after 5 s\n");
    } else {
        std::printf("\n");
    }
    {
        std::lock_guard<std::mutex> lk(gMutex);
        std::printf("  host calls seen: %d time requests, %d automation reports, %d vendor calls\n",
                    gCalls[audioMasterGetTime], gCalls[audioMasterAutomate], gCalls[audioMasterVendorSpecific]);
    }
    std::thread([&] {
        call(e, effMainsChanged, 0, 0);
        call(e, effClose);
    }).join();
}
