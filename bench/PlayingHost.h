// A VST 2 host playing in real time, for the benches that time the audio thread.
#pragma once

#include "platform/vst/AEffectX.h"

namespace benchhost {

// The time a playing host gives; the bench moves it block by block.
inline VstTimeInfo gTime{};

// A host that plays in real time and answers its time.
inline VstIntPtr playingHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&gTime);
    case audioMasterGetCurrentProcessLevel:
        return kVstProcessLevelRealtime;
    default:
        return 0;
    }
}

} // namespace benchhost
