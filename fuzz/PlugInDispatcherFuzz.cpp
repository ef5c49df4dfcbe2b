// Every host-to-plug-in opcode with any index, value and opt, as a host may send them: texts out
// go into buffers of exactly the size the ABI gives (parameter texts: the 64 hosts give), texts in are any
// bytes (terminated), chunks are any bytes of any length, and a chunk the plug-in hands out is fed back
// mutated. The editor's window opcodes are left out (no window system here). Every call must return; every
// text the plug-in writes is terminated inside the host's buffer, and a chunk it answers is readable.
#include "fuzz/FuzzInput.h"
#include "model/DeviceObjectInterface.h"
#include "model/IssueRecorder.h"
#include "model/ModelDescriptor.h"
#include "platform/vst/AEffectX.h"
#include "platform/vst/HostText.h"
#include "platform/win32/Module.h"
#include "plugin/CVSTPlugIn.h"
#include "plugin/PlugInProcess.h"
#include "plugin/PlugInServices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

struct QuietDevice : CDeviceObjectInterface {
    bool initialize() override { return true; }
    void process(const float* const*, float**, int, bool, bool) override {}
    bool push(const uint8_t*, uint32_t, int, int) override { return true; }
};

struct Factory : CDeviceObjectFactory {
    CDeviceObjectInterface* createDeviceObject() override { return new QuietDevice(); }
};

using fuzzing::Reader;

AEffect* plugIn() {
    static AEffect* effect = [] {
        PlugInDllMain(win32::thisModule(), DLL_PROCESS_ATTACH, nullptr);
        static Factory factory;
        setPlugInDeviceObjectFactory(&factory);
        AEffect* e = nullptr;
        std::thread([&] {
            e = (new CVSTPlugIn(host, &kModelTable[1]))->getAeffect();
            e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
            e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
        }).join();
        return e;
    }();
    return effect;
}

// A text the plug-in writes into a host buffer of size bytes, checked for its terminator.
VstIntPtr textOut(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, size_t size) {
    std::vector<char> text(size, '\x7f');
    const VstIntPtr result = e->dispatcher(e, opcode, index, value, text.data(), 0.0f);
    if (text[0] != '\x7f' && !std::memchr(text.data(), 0, size)) std::abort();
    return result;
}

// A text from the host: any bytes, terminated.
std::vector<char> textIn(Reader& in, size_t max) {
    const std::vector<uint8_t> raw = in.bytes(max);
    std::vector<char> text(raw.begin(), raw.end());
    text.push_back(0);
    return text;
}

void chunkRoundTrip(AEffect* e, Reader& in, VstInt32 preset) {
    void* data = nullptr;
    const VstIntPtr size = e->dispatcher(e, effGetChunk, preset, 0, &data, 0.0f);
    if (size < 0 || (size > 0 && !data)) std::abort();
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // Flip a few bytes and cut or keep the length, as a damaged project file would.
    for (int flips = in.take<uint8_t>() % 8; flips > 0 && !copy.empty(); --flips)
        copy[in.take<uint32_t>() % copy.size()] ^= in.take<uint8_t>();
    if (in.take<uint8_t>() & 1) copy.resize(copy.empty() ? 0 : in.take<uint32_t>() % copy.size());
    e->dispatcher(e, effSetChunk, preset, static_cast<VstIntPtr>(copy.size()),
                  copy.empty() ? nullptr : copy.data(), 0.0f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AEffect* e = plugIn();
    Reader in{data, size};
    for (int step = 0; step < 24 && in.more(); ++step) {
        const VstInt32 opcode = in.take<uint8_t>() % (effGetNumMidiOutputChannels + 4);
        // Indexes mostly near the real ranges, sometimes anything.
        const uint8_t shape = in.take<uint8_t>();
        VstInt32 index = in.take<int16_t>();
        if (shape & 1)
            index = in.take<int32_t>();
        else if (shape & 2)
            index = index % (e->numParams + 2);
        VstIntPtr value = in.take<int16_t>();
        if (shape & 4) value = in.take<int64_t>();
        const float opt = (shape & 8) ? in.take<float>() : float(in.take<int8_t>()) / 64.0f;
        switch (opcode) {
        case effOpen:
        case effClose:
        case effEditOpen:
        case effEditClose:
        case effEditIdle:
        case effEditKeyDown:
        case effEditKeyUp:
        case effProcessEvents: // fuzz_plugin_host_input sends events
            break;
        case effGetProgramName:
        case effGetProgramNameIndexed:
            textOut(e, opcode, index, value, kVstMaxProgNameLen);
            break;
        case effGetParamLabel:
        case effGetParamDisplay:
        case effGetParamName:
            // The ABI's 8 is too short for the part and set names; the plug-in's layer writes at
            // most the 64 that hosts give.
            textOut(e, opcode, index, value, vsthost::kParamTextSize);
            break;
        case effGetEffectName:
            textOut(e, opcode, index, value, kVstMaxEffectNameLen);
            break;
        case effGetVendorString:
            textOut(e, opcode, index, value, kVstMaxVendorStrLen);
            break;
        case effGetProductString:
        case effShellGetNextPlugin:
            textOut(e, opcode, index, value, kVstMaxProductStrLen);
            break;
        case effSetProgramName:
        case effString2Parameter:
        case effCanDo: {
            std::vector<char> text = textIn(in, 600);
            e->dispatcher(e, opcode, index, value, text.data(), opt);
            break;
        }
        case effVendorSpecific: {
            static const VstInt32 kinds[] = {0, fourCharCode("ardn"), fourCharCode("stCA"),
                                             fourCharCode("FXPN")};
            static const VstInt32 calls[] = {0, fourCharCode("iosz"), fourCharCode("gpfs"),
                                             fourCharCode("Whee"), fourCharCode("OffY")};
            std::vector<char> text = textIn(in, 300);
            text.resize(std::max<size_t>(text.size(), sizeof(int32_t)));
            e->dispatcher(e, opcode, kinds[unsigned(index) % 4], calls[unsigned(value) % 5],
                          (shape & 16) ? nullptr : text.data(), opt);
            break;
        }
        case effGetChunk:
        case effSetChunk:
            if (shape & 16) {
                chunkRoundTrip(e, in, index & 1);
            } else {
                std::vector<uint8_t> chunk = in.bytes(4096);
                e->dispatcher(e, effSetChunk, index & 1, static_cast<VstIntPtr>(chunk.size()),
                              chunk.empty() ? nullptr : chunk.data(), opt);
            }
            break;
        case effGetInputProperties:
        case effGetOutputProperties: {
            VstPinProperties pin;
            std::memset(&pin, 0x7f, sizeof pin);
            if (e->dispatcher(e, opcode, index, value, &pin, opt) &&
                (!std::memchr(pin.label, 0, sizeof pin.label) ||
                 !std::memchr(pin.shortLabel, 0, sizeof pin.shortLabel)))
                std::abort();
            break;
        }
        case effGetParameterProperties: {
            VstParameterProperties properties;
            std::memset(&properties, 0x7f, sizeof properties);
            if (e->dispatcher(e, opcode, index, value, &properties, opt) &&
                (!std::memchr(properties.label, 0, sizeof properties.label) ||
                 !std::memchr(properties.shortLabel, 0, sizeof properties.shortLabel)))
                std::abort();
            break;
        }
        case effEditGetRect: {
            ERect* rect = nullptr;
            e->dispatcher(e, opcode, index, value, &rect, opt);
            break;
        }
        case effGetSpeakerArrangement: {
            void* inputs = nullptr;
            void* outputs = nullptr;
            e->dispatcher(e, opcode, index, reinterpret_cast<VstIntPtr>(&inputs), &outputs, opt);
            break;
        }
        case effSetSpeakerArrangement:
        case effOfflineNotify:
        case effOfflinePrepare:
        case effOfflineRun:
        case effProcessVarIo:
        case effGetMidiProgramName:
        case effGetCurrentMidiProgram:
        case effGetMidiProgramCategory:
        case effGetMidiKeyName:
        case effBeginLoadBank:
        case effBeginLoadProgram: {
            // Structures this plug-in does not read; room for the largest of them.
            std::vector<uint8_t> block(1024);
            const std::vector<uint8_t> head = in.bytes(64);
            std::copy(head.begin(), head.end(), block.begin());
            e->dispatcher(e, opcode, index,
                          opcode == effSetSpeakerArrangement ? reinterpret_cast<VstIntPtr>(block.data())
                                                             : value,
                          (shape & 16) ? nullptr : block.data(), opt);
            break;
        }
        default:
            e->dispatcher(e, opcode, index, value, nullptr, opt);
            break;
        }
        // Parameter calls between the opcodes, as a host's automation does.
        if (shape & 32) {
            e->setParameter(e, index, opt);
            e->getParameter(e, index);
        }
    }
    return 0;
}
