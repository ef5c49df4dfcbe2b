/*
 * Answers the opcodes a VST 2 plug-in sends to its host, in one switch. Two pointers are looked up
 * first and decide what a case can do: the wrapper from the effect, then the component handler
 * from the wrapper, so a handler that is not null implies a wrapper. Automation, edit gestures,
 * time and latency go through the wrapper, while the vendor name, the language and the parameter
 * limit are fixed here. An opcode without a case answers 0.
 */
#include "shell/Vst3HostCallback.h"

#include "platform/vst/AudioEffect.h"
#include "shell/HostVersion.h"
#include "shell/VST3Wrapper.h"

#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

// A new entry goes above the null text, where the search stops. A text that is not listed gets 0,
// which in VST 2 means "don't know" and not "no" (-1).
const HostCanDo HostCanDoTable[] = {
    {"sendVstTimeInfo", 1},
    {"sendVstMidiEventFlagIsRealtime", 1},
    {"acceptIOChanges", 1},
    {nullptr, 0},
};

VstIntPtr FindHostCanDo(const char* text) {
    if (!text) return 0;
    for (const HostCanDo* entry = HostCanDoTable; entry->text; ++entry)
        if (std::strcmp(entry->text, text) == 0) return entry->answer;
    return 0;
}

namespace {

VstIntPtr copyText(void* ptr, const char* text) {
    if (!ptr) return 0;
    vst_strncpy(static_cast<char*>(ptr), text, kVstMaxVendorStrLen);
    return 1;
}

// The two standards number their modes differently, so a cast would not do: realtime is 0 in VST 3
// but 2 in VST 2, where 0 means unknown.
VstIntPtr processLevel(int32 processMode) {
    switch (processMode) {
    case kRealtime:
        return kVstProcessLevelRealtime;
    case kPrefetch:
        return kVstProcessLevelPrefetch;
    case kOffline:
        return kVstProcessLevelOffline;
    default:
        return kVstProcessLevelUnknown;
    }
}

} // namespace

VstIntPtr Vst3HostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                           float opt) {
    VST3Wrapper* wrapper = effect ? static_cast<VST3Wrapper*>(effect->user) : nullptr;
    IComponentHandler* handler = wrapper ? wrapper->getComponentHandler() : nullptr;
    switch (opcode) {
    case audioMasterAutomate:
        if (handler) wrapper->reportValue(static_cast<ParamID>(index), static_cast<double>(opt));
        return 0;
    case audioMasterVersion:
        return 0x2400;
    case audioMasterGetTime:
        // The time record goes back as a pointer inside the integer answer; value holds the
        // plug-in's mask of the time fields it wants.
        return wrapper ? reinterpret_cast<VstIntPtr>(wrapper->UpdateTimeInfo(static_cast<int32>(value))) : 0;
    case audioMasterGetNumAutomatableParameters:
        return 16384;
    case audioMasterIOChanged:
        if (handler) wrapper->restart(kLatencyChanged);
        return 0;
    case audioMasterNeedIdle:
        if (wrapper) wrapper->idle();
        return 0;
    case audioMasterGetOutputLatency:
        return wrapper ? wrapper->getPresentationLatency() : 0;
    case audioMasterGetCurrentProcessLevel:
        return wrapper ? processLevel(wrapper->getProcessMode()) : 0;
    case audioMasterGetVendorString:
        return copyText(ptr, "Ardent");
    case audioMasterGetProductString:
        return copyText(ptr, VST3Wrapper::hostName());
    case audioMasterGetVendorVersion:
        return GetHostVersion();
    case audioMasterVendorSpecific:
        // Both codes have to match. The first pair triggers a call and still answers 0; the second
        // answers 1 without using the wrapper, so it also works during the plug-in's construction.
        if (index == CCONST('a', 'r', 'd', 'n') && value == CCONST('N', 't', 'P', 'C')) {
            if (wrapper) wrapper->NotifyCurrentPart();
            return 0;
        }
        return index == CCONST('a', 'r', 'd', 'n') && value == CCONST('V', 'S', 'T', '3') ? 1 : 0;
    case audioMasterCanDo:
        // The table is fixed, yet without a wrapper each text gets 0.
        return wrapper ? FindHostCanDo(static_cast<const char*>(ptr)) : 0;
    case audioMasterGetLanguage:
        return kVstLangEnglish;
    // The plug-in's values changed (a loaded state, a whole sound): the host re-reads them all, and
    // their texts.
    case audioMasterUpdateDisplay:
        if (!handler) return 0;
        wrapper->valuesChanged();
        return 1;
    // An edit's gesture belongs to the host's thread; one begun off it waits there with its value.
    case audioMasterBeginEdit:
        return wrapper && wrapper->beginOwnEdit(static_cast<ParamID>(index)) ? 1 : 0;
    case audioMasterEndEdit:
        return wrapper && wrapper->endOwnEdit(static_cast<ParamID>(index)) ? 1 : 0;
    default:
        return 0;
    }
}
