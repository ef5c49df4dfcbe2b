// The VST 2.4 plug-in ABI, first half: the AEffect record a plug-in hands to its host, the two
// callback signatures (host to plug-in dispatcher, plug-in to host audioMaster), the 1.0 opcodes
// of both directions and the effect flags. Declared from the published binary interface with the
// x86-64 Linux layout (natural alignment, 8-byte pointers); hosts built against any SDK read the
// same bytes. The 2.x additions are in AEffectX.h.
#pragma once

#include <cstddef>
#include <cstdint>

using VstInt16 = int16_t;
using VstInt32 = int32_t;
using VstInt64 = int64_t;
using VstIntPtr = intptr_t;

// Four-character codes: the first character in the most significant byte ('VstP' = 0x56737450).
constexpr VstInt32 CCONST(char a, char b, char c, char d) {
    return static_cast<VstInt32>((static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
                                 (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
                                 (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
                                 static_cast<uint32_t>(static_cast<uint8_t>(d)));
}

inline constexpr VstInt32 kEffectMagic = CCONST('V', 's', 't', 'P');
inline constexpr VstInt32 kVstVersion = 2400;

struct AEffect;

using audioMasterCallback = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                          void* ptr, float opt);
using AEffectDispatcherProc = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                            void* ptr, float opt);
using AEffectProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames);
using AEffectProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                          VstInt32 sampleFrames);
using AEffectSetParameterProc = void (*)(AEffect* effect, VstInt32 index, float parameter);
using AEffectGetParameterProc = float (*)(AEffect* effect, VstInt32 index);

// The plug-in's face to the host. `object` is the plug-in's own object, `user` is the host's.
struct AEffect {
    VstInt32 magic;                       // kEffectMagic
    AEffectDispatcherProc dispatcher;     // host to plug-in opcodes
    AEffectProcessProc process;           // accumulating process (deprecated in 2.4)
    AEffectSetParameterProc setParameter; // index 0 .. numParams-1, value 0..1
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;         // VstAEffectFlags
    VstIntPtr resvd1;       // reserved for the host, 0
    VstIntPtr resvd2;       // reserved for the host, 0
    VstInt32 initialDelay;  // latency in samples
    VstInt32 realQualities; // deprecated
    VstInt32 offQualities;  // deprecated
    float ioRatio;          // deprecated
    void* object;           // the AudioEffect
    void* user;             // free for the host
    VstInt32 uniqueID;      // registered four-character code
    VstInt32 version;       // plug-in version
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    char future[56]; // reserved, zero
};

static_assert(sizeof(void*) == 8, "the declared layouts are those of a 64-bit process");
static_assert(sizeof(AEffect) == 192);
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, numParams) == 44);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, user) == 104);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);

enum VstAEffectFlags : VstInt32 {
    effFlagsHasEditor = 1 << 0,
    effFlagsHasClip = 1 << 1, // deprecated
    effFlagsHasVu = 1 << 2,   // deprecated
    effFlagsCanMono = 1 << 3, // deprecated
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsExtIsAsync = 1 << 10,   // deprecated
    effFlagsExtHasBuffer = 1 << 11, // deprecated
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Host to plug-in opcodes of VST 1.0 (the dispatcher's first 25).
enum AEffectOpcodes : VstInt32 {
    effOpen = 0,
    effClose,
    effSetProgram, // value: program
    effGetProgram,
    effSetProgramName,  // ptr: text
    effGetProgramName,  // ptr: text out, kVstMaxProgNameLen
    effGetParamLabel,   // ptr: text out
    effGetParamDisplay, // ptr: text out
    effGetParamName,    // ptr: text out
    effGetVu,           // deprecated
    effSetSampleRate,   // opt: rate
    effSetBlockSize,    // value: frames
    effMainsChanged,    // value: 0 suspend, 1 resume
    effEditGetRect,     // ptr: ERect** out
    effEditOpen,        // ptr: parent window
    effEditClose,
    effEditDraw,  // deprecated
    effEditMouse, // deprecated
    effEditKey,   // deprecated
    effEditIdle,
    effEditTop,   // deprecated
    effEditSleep, // deprecated
    effIdentify,  // deprecated: answers 'NvEf'
    effGetChunk,  // ptr: void** out, index: 1 preset; answers the size
    effSetChunk,  // ptr: data, value: size, index: 1 preset
    effNumOpcodes
};

// Plug-in to host opcodes of VST 1.0.
enum AudioMasterOpcodes : VstInt32 {
    audioMasterAutomate = 0, // index: parameter, opt: value
    audioMasterVersion,      // answers the host's VST version (2400), 0 for an unusable host
    audioMasterCurrentId,
    audioMasterIdle,
    audioMasterPinConnected, // deprecated
};
