// A VST 3 host's controller calls through the shell's wrapper into the real plug-in of the compact
// model: parameter infos of any index, texts for any id and value (NaN and infinities too), texts
// of any UTF-16 units to parse, normalized and plain values of any id, MIDI controller mappings of
// any bus, channel and number, units of any index. Every call returns; every text the wrapper
// hands back is terminated inside its 128 units; a valid index always has an info, another none;
// a normalized value read back is within 0-1 whatever the host set.
#include "fuzz/FuzzInput.h"
#include "model/DeviceObjectInterface.h"
#include "model/ModelDescriptor.h"
#include "platform/win32/Module.h"
#include "plugin/CVSTPlugIn.h"
#include "plugin/PlugInProcess.h"
#include "plugin/PlugInServices.h"
#include "shell/ShellModule.h"
#include "shell/VST3Wrapper.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Says which check failed: some depend on the plug-in's start, which runs on its own threads.
#define check(condition)                                                                                     \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition);                     \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

struct QuietDevice : CDeviceObjectInterface {
    bool initialize() override { return true; }
    void process(const float* const*, float**, int, bool, bool) override {}
    bool push(const uint8_t*, uint32_t, int, int) override { return true; }
};

struct Factory : CDeviceObjectFactory {
    CDeviceObjectInterface* createDeviceObject() override { return new QuietDevice(); }
};

AEffect* entry(audioMasterCallback host, VstInt32) {
    return (new CVSTPlugIn(host, &kModelTable[1]))->getAeffect();
}

VST3Wrapper& wrapper() {
    static VST3Wrapper* made = [] {
        PlugInDllMain(win32::thisModule(), DLL_PROCESS_ATTACH, nullptr);
        static Factory factory;
        setPlugInDeviceObjectFactory(&factory);
        ShellModuleState shell;
        shell.modelVariant = 1;
        shell.boundEntry = entry;
        SetShellModule(shell);
        auto* w = new VST3Wrapper(1);
        check(w->initialize(nullptr) == kResultOk);
        return w;
    }();
    return *made;
}

using fuzzing::Reader;

bool terminated(const String128 text) {
    for (int i = 0; i < 128; ++i)
        if (text[i] == 0) return true;
    return false;
}

// Ids mostly of the plug-in's parameters and the per-part ones, sometimes anything.
ParamID anyId(Reader& in, VST3Wrapper& w) {
    const uint8_t shape = in.take<uint8_t>();
    const uint32_t raw = in.take<uint32_t>();
    if (shape % 3 == 0) return raw;
    if (shape % 3 == 1) return raw % uint32_t(w.getParameterCount() + 2);
    return VST3Wrapper::kExtraParameterBase + raw % (6 * VST3Wrapper::kChannelStride);
}

ParamValue anyValue(Reader& in) {
    const uint8_t shape = in.take<uint8_t>();
    if (shape & 1) return in.take<double>();
    return double(in.take<int8_t>()) / 100.0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VST3Wrapper& w = wrapper();
    IEditController& controller = w;
    IMidiMapping& mapping = w;
    IUnitInfo& units = w;
    Reader in{data, size};
    for (int step = 0; step < 32 && in.more(); ++step) {
        switch (in.take<uint8_t>() % 9) {
        case 0: {
            const int32 index = (in.take<uint8_t>() & 1)
                                    ? in.take<int32>()
                                    : in.take<uint16_t>() % (w.getParameterCount() + 2) - 1;
            ParameterInfo info;
            std::memset(&info, 0xff, sizeof info);
            const tresult result = controller.getParameterInfo(index, info);
            const bool valid = index >= 0 && index < controller.getParameterCount();
            check((result == kResultOk) == valid);
            if (valid) check(terminated(info.title) && terminated(info.shortTitle) && terminated(info.units));
            break;
        }
        case 1: {
            String128 text;
            std::memset(text, 0xff, sizeof text);
            const ParamID id = anyId(in, w);
            if (controller.getParamStringByValue(id, anyValue(in), text) == kResultOk)
                check(terminated(text));
            break;
        }
        case 2: {
            // Any units, terminated somewhere inside the host's 128 or not at all before the end.
            String128 text{};
            const size_t length = in.take<uint8_t>() % 129;
            for (size_t i = 0; i < length && i < 128; ++i)
                text[i] = in.take<char16_t>();
            if (length < 128)
                text[length] = 0;
            else
                text[127] = 0;
            ParamValue value = 0;
            controller.getParamValueByString(anyId(in, w), text, value);
            break;
        }
        case 3: {
            const ParamID id = anyId(in, w);
            const ParamValue value = anyValue(in);
            controller.normalizedParamToPlain(id, value);
            controller.plainParamToNormalized(id, value);
            break;
        }
        case 4: {
            const ParamID id = anyId(in, w);
            controller.setParamNormalized(id, anyValue(in));
            const ParamValue now = controller.getParamNormalized(id);
            check(now >= 0.0 && now <= 1.0);
            break;
        }
        case 5: {
            ParamID id = 0xdeadbeef;
            const int32 bus = in.take<int8_t>();
            const int16 channel = in.take<int16_t>() % 20;
            const CtrlNumber number = in.take<int16_t>() % 140;
            if (mapping.getMidiControllerAssignment(bus, channel, number, id) == kResultOk) {
                // What is mapped is a parameter the controller knows.
                ParameterInfo info{};
                check(id >= VST3Wrapper::kExtraParameterBase ||
                      controller.getParameterInfo(int32(id), info) == kResultOk);
            }
            break;
        }
        case 6: {
            UnitInfo info;
            std::memset(&info, 0xff, sizeof info);
            const int32 index = in.take<int8_t>();
            if (units.getUnitInfo(index, info) == kResultOk) check(terminated(info.name));
            break;
        }
        case 7:
            units.selectUnit(in.take<int8_t>());
            check(units.getSelectedUnit() >= 0 && units.getSelectedUnit() <= units.getUnitCount());
            break;
        default: {
            UnitID unit = 0;
            units.getUnitByBus(in.take<int8_t>(), in.take<int8_t>(), in.take<int8_t>(), in.take<int8_t>(),
                               unit);
            w.setKnobMode(in.take<int8_t>());
            break;
        }
        }
    }
    return 0;
}
