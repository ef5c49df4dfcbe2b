// The audioMaster the VST 3 wrapper gives the plug-in it creates: the plug-in's host calls are
// answered from the wrapper (found in the AEffect's `user` field) and the VST 3 host's interfaces.
// Calls that need the wrapper answer 0 while there is none (during the plug-in's construction,
// before initialize has set `user`); those that need the host's component handler answer 0
// without one.
#pragma once

#include "platform/vst/AEffectX.h"

// A can-do text the wrapper answers and its answer.
struct HostCanDo {
    const char* text;
    VstIntPtr answer;
};
// Ends with a null text.
extern const HostCanDo HostCanDoTable[];

// The answer of the first entry of HostCanDoTable whose text equals `text` exactly (letter case
// counts); 0 for any other text or null.
VstIntPtr FindHostCanDo(const char* text);

VstIntPtr Vst3HostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                           float opt);
