// What a host hands the plug-in object, from arbitrary bytes: time information of any bit pattern
// (NaN, infinities, huge and negative positions and tempi, any flags), event lists with MIDI and
// SysEx events of any content, null entries and any offsets, blocks of any length, rates, block
// sizes, vendor calls and parameter indexes. Every call must return; what reaches the unit must be
// well-formed: a status byte first, no channel message for a part the model lacks, clocks and
// sensing at a time of at least 1.
#include "fuzz/FuzzInput.h"
#include "model/DeviceObjectInterface.h"
#include "model/IssueRecorder.h"
#include "model/ModelDescriptor.h"
#include "model/RemoteDevice.h"
#include "platform/vst/AEffectX.h"
#include "platform/win32/Module.h"
#include "plugin/CVSTPlugIn.h"
#include "plugin/PlugInProcess.h"
#include "plugin/PlugInServices.h"

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

VstTimeInfo gTime{};

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&gTime);
    case audioMasterGetCurrentProcessLevel:
        return (gTime.flags & 0x80000000) ? kVstProcessLevelOffline : kVstProcessLevelRealtime;
    default:
        return 0;
    }
}

// Checks every message the plug-in sends the unit.
struct CheckingDevice : CDeviceObjectInterface {
    bool initialize() override { return true; }
    void process(const float* const*, float**, int, bool, bool) override {}
    bool push(const uint8_t* data, uint32_t length, int time, int) override {
        if (!data || length == 0 || data[0] < 0x80) std::abort();
        const uint8_t status = data[0];
        // A mute's All Notes Off goes to all sixteen channels; anything else only to the parts'.
        const bool allNotesOff = (status & 0xF0) == 0xB0 && length == 3 && data[1] == 0x7B && data[2] == 0;
        if (status >= 0x80 && status < 0xF0 && (status & 0x0F) >= parts && !allNotesOff) std::abort();
        if ((status == 0xF8 || status == 0xFE) && time < 1) std::abort();
        return true;
    }
    int parts = 16;
};

struct Factory : CDeviceObjectFactory {
    CDeviceObjectInterface* createDeviceObject() override { return new CheckingDevice(); }
};

using fuzzing::Reader;

AEffect* plugIn() {
    static AEffect* effect = [] {
        PlugInDllMain(win32::thisModule(), DLL_PROCESS_ATTACH, nullptr);
        static Factory factory;
        setPlugInDeviceObjectFactory(&factory);
        AEffect* e = nullptr;
        // Made on another thread: the fuzzer's thread is then the host's audio thread.
        std::thread([&] {
            e = (new CVSTPlugIn(host, &kModelTable[1]))->getAeffect();
            e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
            e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
        }).join();
        if (auto* device = dynamic_cast<CheckingDevice*>(
                static_cast<CVSTPlugIn*>(e->object)->getRemoteDevice()->getDeviceObject()))
            device->parts = kModelTable[1].partCount;
        return e;
    }();
    return effect;
}

VstIntPtr call(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
               float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

void events(AEffect* e, Reader& in) {
    const int count = in.take<uint8_t>() % 24;
    std::vector<VstMidiEvent> midi(static_cast<size_t>(count));
    std::vector<VstMidiSysexEvent> sysex(static_cast<size_t>(count));
    std::vector<std::vector<char>> dumps(static_cast<size_t>(count));
    std::vector<uint8_t> block(sizeof(VstEvents) + size_t(count) * sizeof(VstEvent*));
    auto* list = reinterpret_cast<VstEvents*>(block.data());
    list->numEvents = count;
    VstEvent** slots = list->events; // room for count pointers beyond the declared two
    for (int i = 0; i < count; ++i) {
        const uint8_t kind = in.take<uint8_t>() % 4;
        const VstInt32 delta = in.take<int16_t>();
        const VstInt32 flags = in.take<uint8_t>() & 1;
        if (kind == 0) {
            slots[i] = nullptr;
        } else if (kind == 1 || kind == 3) {
            VstMidiEvent& m = midi[size_t(i)];
            m = VstMidiEvent{kind == 1 ? kVstMidiType : 99, sizeof(VstMidiEvent), delta, flags, 0, 0, {}, 0, 0, 0, 0};
            for (char& b : m.midiData)
                b = static_cast<char>(in.take<uint8_t>());
            slots[i] = reinterpret_cast<VstEvent*>(&m);
        } else {
            const size_t length = in.take<uint8_t>() % 40;
            dumps[size_t(i)].resize(length);
            for (char& b : dumps[size_t(i)])
                b = static_cast<char>(in.take<uint8_t>());
            sysex[size_t(i)] = VstMidiSysexEvent{kVstSysExType, sizeof(VstMidiSysexEvent), delta, flags,
                                                 VstInt32(length), 0, length ? dumps[size_t(i)].data() : nullptr, 0};
            slots[i] = reinterpret_cast<VstEvent*>(&sysex[size_t(i)]);
        }
    }
    call(e, effProcessEvents, 0, 0, list);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AEffect* e = plugIn();
    Reader in{data, size};
    std::vector<std::vector<float>> channels(6, std::vector<float>(1024));
    std::vector<float*> outputs;
    for (auto& c : channels)
        outputs.push_back(c.data());
    for (int step = 0; step < 32 && in.more(); ++step) {
        switch (in.take<uint8_t>() % 8) {
        case 0:
            gTime.samplePos = in.take<double>();
            gTime.ppqPos = in.take<double>();
            gTime.tempo = in.take<double>();
            gTime.flags = in.take<int32_t>();
            break;
        case 1:
            events(e, in);
            break;
        case 2:
            e->processReplacing(e, nullptr, outputs.data(), in.take<uint16_t>() % 1025);
            break;
        case 3:
            call(e, effSetSampleRate, 0, 0, nullptr, in.take<float>());
            call(e, effSetBlockSize, 0, in.take<int16_t>());
            break;
        case 4: {
            int32_t ioSize = in.take<int16_t>();
            call(e, effVendorSpecific, fourCharCode("ardn"), fourCharCode("iosz"), &ioSize);
            char path[24] = {};
            for (size_t i = 0; i + 1 < sizeof path; ++i)
                path[i] = static_cast<char>(in.take<uint8_t>() & 0x7F);
            call(e, effVendorSpecific, fourCharCode("ardn"), fourCharCode("gpfs"), path, in.take<float>());
            break;
        }
        case 5: {
            const VstInt32 index = in.take<int16_t>();
            e->setParameter(e, index, in.take<float>());
            e->getParameter(e, index);
            VstParameterProperties properties{};
            call(e, effGetParameterProperties, index, 0, &properties);
            break;
        }
        case 6:
            call(e, effMainsChanged, 0, in.take<uint8_t>() & 1);
            break;
        default: {
            VstPinProperties pin{};
            call(e, effGetOutputProperties, in.take<int8_t>(), 0, &pin);
            static_cast<CVSTPlugIn*>(e->object)->getInputPinProperties(in.take<int8_t>(), &pin);
            break;
        }
        }
    }
    return 0;
}
