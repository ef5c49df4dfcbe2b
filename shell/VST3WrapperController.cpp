// The edit-controller side of VST3Wrapper: the plug-in's parameters as VST 3 parameters, a
// channel-pressure and a pitch-bend parameter per part, the host's MIDI controller mapping onto the
// synthesizer's parameters by name (a controller whose parameter has no host index onto a hidden
// control change parameter of its own), and one unit per part kept in step with the part the
// plug-in's panel shows. All of it runs on the host's user-interface thread, but for the controller
// mapping, which a host may look up on its audio thread (Ardour): a table made at initialize.
#include "model/MidiCcParameterPaths.h"
#include "model/ParameterInstance.h"
#include "platform/vst/IUnitInfo.h"
#include "plugin/CVSTPlugInBase.h"
#include "shell/VST3Wrapper.h"
#include "shell/VST3WrapperEditor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The plug-in's texts are 8-bit: each byte becomes one UTF-16 unit, at most 127 and a terminator.
void widen(String128 out, const char* text, size_t length = 127) {
    size_t i = 0;
    for (; i < length && i < 127 && text[i]; ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    out[i] = 0;
}

// Room for the plug-in's texts (it is given 128 bytes and may write them all unterminated).
struct PlugInText {
    char text[512] = {};
    char* get() { return text; }
    const char* cut() {
        text[127] = 0;
        return text;
    }
};

// The host parameter index bound to a parameter instance of the base library, through its virtual
// table: the shell links none of the model's code, so its type information is not here to check
// the object's type against.
__attribute__((no_sanitize("vptr"))) int automationIndexOf(const CParameterInstance* instance) {
    return instance->getAutomationIndex();
}

// The controller value that gives a parameter instance the value it holds: a control change sets
// its parameter to the controller's value.
__attribute__((no_sanitize("vptr"))) int controllerValueOf(const CParameterInstance* instance) {
    return std::clamp(instance->getValue(), 0, 127);
}

} // namespace

void VST3Wrapper::mapControllers() {
    std::fill(&controllerIds_[0][0], &controllerIds_[0][0] + 16 * kControllers, kNoParamId);
    std::fill(&ownControllerInstances_[0][0], &ownControllerInstances_[0][0] + 16 * kControllers, nullptr);
    ownControllers_.clear();
    if (!plugIn_) return;
    const int32 parameters = pluginParameterCount();
    for (int32 channel = 0; channel < partCount(); ++channel) {
        for (int32 cc = 0; cc < kControllers; ++cc) {
            const char* path = MidiCcParameterPaths[cc];
            if (!path[0]) continue;
            char name[128] = {};
            std::strncpy(name, path, sizeof name - 1);
            const VstIntPtr answer =
                plugIn_->vendorSpecific(CCONST('a', 'r', 'd', 'n'), CCONST('g', 'p', 'f', 's'), name,
                                        static_cast<float>(channel) + 0.1f);
            const auto* instance = reinterpret_cast<const CParameterInstance*>(answer);
            if (!instance) continue;
            const int index = automationIndexOf(instance);
            if (index >= 0 && index < parameters) {
                controllerIds_[channel][cc] = static_cast<ParamID>(index);
                continue;
            }
            // No host parameter: the controller itself becomes one, which the unit's map turns into
            // this instance's value as it does with a VST 2 host's controller.
            controllerIds_[channel][cc] = extraParameterId(channel, cc);
            ownControllerInstances_[channel][cc] = instance;
            ownControllers_.push_back(extraParameterId(channel, cc));
        }
    }
}

const CParameterInstance* VST3Wrapper::ownControllerInstance(ParamID id) const {
    if (id < kExtraParameterBase) return nullptr;
    const ParamID channel = (id - kExtraParameterBase) / kChannelStride;
    const ParamID kind = (id - kExtraParameterBase) % kChannelStride;
    if (channel >= 16 || kind >= static_cast<ParamID>(kControllers)) return nullptr;
    return ownControllerInstances_[channel][kind];
}

int32 PLUGIN_API VST3Wrapper::getParameterCount() {
    return fixedParameterCount() + static_cast<int32>(ownControllers_.size());
}

tresult PLUGIN_API VST3Wrapper::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    if (paramIndex < 0 || paramIndex >= getParameterCount()) return kInvalidArgument;
    info = ParameterInfo{};
    info.id = static_cast<ParamID>(paramIndex);
    const int32 parameters = pluginParameterCount();
    if (paramIndex >= fixedParameterCount()) {
        // Hidden and not automatable: a host lists it nowhere and keeps no value of it (Ardour
        // lists neither, and leaves out titles with "MIDI CC " as JUCE's controller parameters).
        info.id = ownControllers_[static_cast<size_t>(paramIndex - fixedParameterCount())];
        const int32 channel = static_cast<int32>((info.id - kExtraParameterBase) / kChannelStride);
        const int32 cc = static_cast<int32>((info.id - kExtraParameterBase) % kChannelStride);
        char title[32];
        std::snprintf(title, sizeof title, "MIDI CC %d", static_cast<int>(cc));
        widen(info.title, title);
        std::snprintf(title, sizeof title, "CC %d", static_cast<int>(cc));
        widen(info.shortTitle, title);
        info.unitId = channel + 1;
        info.flags = ParameterInfo::kIsHidden;
        info.defaultNormalizedValue = controllerValueOf(ownControllerInstances_[channel][cc]) / 127.0;
        return kResultOk;
    }
    if (paramIndex >= parameters) {
        const int32 channel = (paramIndex - parameters) / 2;
        const int32 kind = kChannelPressure + (paramIndex - parameters) % 2;
        const char* title = kind == kChannelPressure ? "Aftertouch" : "Pitchbend";
        info.id = extraParameterId(channel, kind);
        info.unitId = channel + 1;
        info.flags = ParameterInfo::kCanAutomate;
        info.defaultNormalizedValue = kind == kChannelPressure ? 0.0 : 0.5;
        widen(info.title, title);
        widen(info.shortTitle, title);
        return kResultOk;
    }

    PlugInText label;
    plugIn_->getParameterLabel(paramIndex, label.get());
    widen(info.units, label.cut());
    VstParameterProperties properties{};
    if (plugIn_->getParameterProperties(paramIndex, &properties)) {
        info.unitId = properties.category;
        PlugInText name;
        plugIn_->getParameterName(paramIndex, name.get());
        const char* title = name.cut();
        // A per-part parameter is named by its bracketed suffix, when it has one.
        if (const char* bracket = std::strchr(title, '['); bracket && properties.category > 0)
            title = bracket;
        widen(info.title, title);
        widen(info.shortTitle, properties.shortLabel, sizeof properties.shortLabel);
        info.stepCount = properties.flags & kVstParameterIsSwitch ? 1 : 0;
    }
    // A host starts its own copy of the values from the defaults (Ardour keeps it as the value
    // until the plug-in tells otherwise): a fresh instance's own value, not 0, which would turn every
    // part's volume down.
    info.defaultNormalizedValue = plugIn_->getParameter(paramIndex);
    noteHostDefault(info.id, static_cast<float>(info.defaultNormalizedValue));
    if (plugIn_->canParameterBeAutomated(paramIndex)) info.flags = ParameterInfo::kCanAutomate;
    return kResultOk;
}

tresult PLUGIN_API VST3Wrapper::getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                                      String128 string) {
    if (!string || id >= static_cast<ParamID>(pluginParameterCount())) return kResultFalse;
    PlugInText text;
    plugIn_->getParameterTextForValue(static_cast<VstInt32>(id), static_cast<float>(valueNormalized),
                                      text.get());
    widen(string, text.cut());
    return kResultOk;
}

tresult PLUGIN_API VST3Wrapper::getParamValueByString(ParamID id, TChar* string,
                                                      ParamValue& valueNormalized) {
    if (!string || id >= static_cast<ParamID>(pluginParameterCount())) return kResultFalse;
    char text[128] = {};
    for (size_t i = 0; i < 127 && string[i]; ++i)
        text[i] = static_cast<char>(string[i] & 0xFF);
    return plugIn_->string2parameter(static_cast<VstInt32>(id), text) ? kResultOk : kResultFalse;
}

ParamValue PLUGIN_API VST3Wrapper::getParamNormalized(ParamID id) {
    const InHostCall inHostCall;
    // A host that lends its run loop hears of what waits there; one that does not at its next call,
    // which may be this read.
    if (!hasRunLoop_.load(std::memory_order_relaxed)) takeWaitingRestart();
    if (id < static_cast<ParamID>(pluginParameterCount())) {
        const float value = plugIn_->getParameter(static_cast<VstInt32>(id));
        noteHostHolds(id, value);
        return value;
    }
    if (id < kExtraParameterBase) return 0.0;
    const ParamID channel = (id - kExtraParameterBase) / kChannelStride;
    const ParamID kind = (id - kExtraParameterBase) % kChannelStride;
    if (channel >= static_cast<ParamID>(partCount())) return 0.0;
    if (kind == kChannelPressure) return channelPressure_[channel];
    if (kind == kPitchBend) return pitchBend_[channel];
    // The controller value that gives its parameter the value it holds now: a host that writes back
    // what it read sends nothing that changes the sound.
    if (const CParameterInstance* instance = ownControllerInstance(id))
        return controllerValueOf(instance) / 127.0;
    return 0.0;
}

tresult PLUGIN_API VST3Wrapper::setParamNormalized(ParamID id, ParamValue value) {
    const InHostCall inHostCall;
    if (onHostThread()) loadOver();
    // Nothing of the host is called from in here (waiting edits, restarts): a host writes what it is
    // told back into the controller (JUCE), over the value it is setting.
    if (id < static_cast<ParamID>(pluginParameterCount())) {
        // As from the audio thread: NaN is dropped, the rest held to 0-1, so a host's stray value
        // never reaches the plug-in (which echoes it while its model is busy).
        if (std::isnan(value)) return kResultOk;
        const float v = static_cast<float>(std::clamp(value, 0.0, 1.0));
        // A host that pushes its copy back (Ardour at its first read and at every save) gives the
        // value it holds, from before it heard of an own change still waiting to be told: the change
        // stays, and the host hears of it at its next call. Any other value is the host's newer word.
        if ((editsWaiting_.isWaiting(id) || reportedValues_.isWaiting(id)) && hostHolds(id, v)) return kResultOk;
        editsWaiting_.cancel(id);
        reportedValues_.cancel(id);
        noteHostHolds(id, v);
        // What the plug-in tells of it meanwhile (a linked parameter) waits as its own edit does.
        const bool hostThread = onHostThread();
        const bool outer = hostThread && std::exchange(inHostSet_, true);
        plugIn_->setParameter(static_cast<VstInt32>(id), v);
        if (hostThread) inHostSet_ = outer;
        return kResultOk;
    }
    if (id < kExtraParameterBase) return kResultOk;
    const ParamID channel = (id - kExtraParameterBase) / kChannelStride;
    const ParamID kind = (id - kExtraParameterBase) % kChannelStride;
    const CParameterInstance* controller = ownControllerInstance(id);
    if (channel >= static_cast<ParamID>(partCount()) ||
        (kind != kChannelPressure && kind != kPitchBend && !controller))
        return kResultOk;
    if (std::isnan(value)) return kResultOk;
    value = std::clamp(value, 0.0, 1.0);
    uint8_t bytes[3] = {};
    int count = 0;
    if (!extraParameterMidi(id, value, bytes, count)) return kResultOk;
    if (controller) {
        // A host that writes back the value a process call brought (JUCE) gives the one the
        // parameter holds already: the unit has that controller.
        if (bytes[2] == controllerValueOf(controller)) return kResultOk;
    } else {
        (kind == kChannelPressure ? channelPressure_ : pitchBend_)[channel] = static_cast<float>(value);
    }
    // The audio thread moves it into the event list at its next process call.
    controllerMidi_.push(bytes, count);
    return kResultOk;
}

IPlugView* PLUGIN_API VST3Wrapper::createView(FIDString name) {
    if (onHostThread()) loadOver();
    if (!name || std::strcmp(name, ViewType::kEditor) != 0) return nullptr;
    auto* view = new (std::nothrow) VST3WrapperEditor(this);
    if (!view) return nullptr;
    views_.push_back(view);
    return view;
}

tresult PLUGIN_API VST3Wrapper::setKnobMode(KnobMode mode) {
    knobMode_ = mode;
    if (AEffEditor* editor = plugIn_ ? plugIn_->getEditor() : nullptr) editor->setKnobMode(mode);
    return kResultOk;
}

tresult PLUGIN_API VST3Wrapper::getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                            CtrlNumber midiControllerNumber, ParamID& id) {
    if (channel < 0 || channel >= partCount()) return kResultFalse;
    if (midiControllerNumber == kAfterTouch || midiControllerNumber == kPitchBend) {
        id = extraParameterId(channel, midiControllerNumber);
        return kResultOk;
    }
    if (midiControllerNumber < 0 || midiControllerNumber >= kControllers) return kResultFalse;
    const ParamID mapped = controllerIds_[channel][midiControllerNumber];
    if (mapped == kNoParamId) return kResultFalse;
    id = mapped;
    return kResultOk;
}

tresult PLUGIN_API VST3Wrapper::getUnitInfo(int32 unitIndex, UnitInfo& info) {
    if (unitIndex < 0 || unitIndex >= getUnitCount()) return kInvalidArgument;
    info = UnitInfo{};
    info.id = unitIndex;
    info.programListId = kNoProgramListId;
    char name[32];
    if (unitIndex == 0) {
        info.parentUnitId = kNoParentUnitId;
        std::snprintf(name, sizeof name, "Global");
    } else {
        info.parentUnitId = kRootUnitId;
        std::snprintf(name, sizeof name, "Part %d", static_cast<int>(unitIndex));
    }
    widen(info.name, name);
    return kResultOk;
}

UnitID PLUGIN_API VST3Wrapper::getSelectedUnit() {
    return plugIn_ ? plugIn_->getPanelPart() + 1 : kRootUnitId;
}

tresult PLUGIN_API VST3Wrapper::selectUnit(UnitID unitId) {
    if (!plugIn_) return kResultFalse;
    if (unitId <= 0 || unitId > partCount() || unitSelectionGuard_) return kResultOk;
    unitSelectionGuard_ = true;
    plugIn_->setPanelPart(unitId - 1);
    lastNotifiedPart_ = unitId - 1;
    unitSelectionGuard_ = false;
    return kResultOk;
}

tresult PLUGIN_API VST3Wrapper::getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                             UnitID& unitId) {
    if (type != kEvent || dir != kInput) return kResultFalse;
    unitId = channel + 1;
    return kResultOk;
}

void VST3Wrapper::NotifyCurrentPart() {
    if (!plugIn_ || unitSelectionGuard_) return;
    const int32 part = plugIn_->getPanelPart();
    if (part == lastNotifiedPart_) return;
    lastNotifiedPart_ = part;
    FUnknownPtr<IUnitHandler> unitHandler(getComponentHandler());
    if (!unitHandler) return;
    unitSelectionGuard_ = true;
    unitHandler->notifyUnitSelection(part + 1);
    unitSelectionGuard_ = false;
}
