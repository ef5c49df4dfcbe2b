// The VST 2.4 plug-in ABI, second half: the 2.x opcodes of both directions, the event records
// handed to processEvents, the host's time information, pin and parameter properties, the editor
// rectangle, the enumerations and the text sizes hosts size their buffers by. x86-64 Linux layout.
#pragma once

#include "platform/vst/AEffect.h"

// The key record and key codes are shared with the view layer, which defines them once.
#include "platform/gui/VstKeyCode.h"

// ---- text sizes, terminator included ----
inline constexpr VstInt32 kVstMaxProgNameLen = 24;   // effGetProgramName, effGetProgramNameIndexed
inline constexpr VstInt32 kVstMaxParamStrLen = 8;    // param label, display, name (hosts give more)
inline constexpr VstInt32 kVstMaxVendorStrLen = 64;  // effGetVendorString, audioMasterGetVendorString
inline constexpr VstInt32 kVstMaxProductStrLen = 64; // effGetProductString, audioMasterGetProductString
inline constexpr VstInt32 kVstMaxEffectNameLen = 32; // effGetEffectName
inline constexpr VstInt32 kVstMaxNameLen = 64;
inline constexpr VstInt32 kVstMaxLabelLen = 64;
inline constexpr VstInt32 kVstMaxShortLabelLen = 8;
inline constexpr VstInt32 kVstMaxCategLabelLen = 24;
inline constexpr VstInt32 kVstMaxFileNameLen = 100;

// ---- opcodes added by 2.x (host to plug-in, continuing AEffectOpcodes) ----
enum AEffectXOpcodes : VstInt32 {
    effProcessEvents = effSetChunk + 1, // 25, ptr: VstEvents*
    effCanBeAutomated,                  // index
    effString2Parameter,                // index, ptr: text
    effGetNumProgramCategories,         // deprecated
    effGetProgramNameIndexed,           // index: program, value: category, ptr: text out
    effCopyProgram,                     // deprecated
    effConnectInput,                    // deprecated
    effConnectOutput,                   // deprecated
    effGetInputProperties,              // index, ptr: VstPinProperties* out
    effGetOutputProperties,             // index, ptr: VstPinProperties* out
    effGetPlugCategory,
    effGetCurrentPosition,   // deprecated
    effGetDestinationBuffer, // deprecated
    effOfflineNotify,
    effOfflinePrepare,
    effOfflineRun,
    effProcessVarIo,
    effSetSpeakerArrangement,     // value: input arrangement, ptr: output arrangement
    effSetBlockSizeAndSampleRate, // deprecated: value frames, opt rate
    effSetBypass,                 // value
    effGetEffectName,             // ptr: text out, kVstMaxEffectNameLen
    effGetErrorText,              // deprecated
    effGetVendorString,           // ptr: text out, kVstMaxVendorStrLen
    effGetProductString,          // ptr: text out, kVstMaxProductStrLen
    effGetVendorVersion,
    effVendorSpecific, // index, value, ptr, opt: passed on
    effCanDo,          // ptr: text; answers 1, -1 or 0
    effGetTailSize,
    effIdle,                   // deprecated
    effGetIcon,                // deprecated
    effSetViewPosition,        // deprecated
    effGetParameterProperties, // index, ptr: VstParameterProperties* out
    effKeysRequired,           // deprecated
    effGetVstVersion,
    effEditKeyDown, // index: character, value: virtual key, opt: modifiers
    effEditKeyUp,
    effSetEditKnobMode, // value: 0 circular, 1 relative circular, 2 linear
    effGetMidiProgramName,
    effGetCurrentMidiProgram,
    effGetMidiProgramCategory,
    effHasMidiProgramsChanged,
    effGetMidiKeyName,
    effBeginSetProgram,
    effEndSetProgram,
    effGetSpeakerArrangement,
    effShellGetNextPlugin,
    effStartProcess,
    effStopProcess,
    effSetTotalSampleToProcess,
    effSetPanLaw,
    effBeginLoadBank,
    effBeginLoadProgram,
    effSetProcessPrecision, // value: VstProcessPrecision
    effGetNumMidiInputChannels,
    effGetNumMidiOutputChannels, // 79
};

// ---- opcodes added by 2.x (plug-in to host) ----
enum AudioMasterOpcodesX : VstInt32 {
    audioMasterWantMidi = audioMasterPinConnected + 2, // 6, deprecated
    audioMasterGetTime,                     // 7, value: VstTimeInfoFlags filter; answers VstTimeInfo*
    audioMasterProcessEvents,               // ptr: VstEvents*
    audioMasterSetTime,                     // deprecated
    audioMasterTempoAt,                     // deprecated
    audioMasterGetNumAutomatableParameters, // deprecated
    audioMasterGetParameterQuantization,    // deprecated
    audioMasterIOChanged,                   // 13
    audioMasterNeedIdle,                    // deprecated
    audioMasterSizeWindow,                  // index width, value height
    audioMasterGetSampleRate,
    audioMasterGetBlockSize,
    audioMasterGetInputLatency,
    audioMasterGetOutputLatency,        // 19
    audioMasterGetPreviousPlug,         // deprecated
    audioMasterGetNextPlug,             // deprecated
    audioMasterWillReplaceOrAccumulate, // deprecated
    audioMasterGetCurrentProcessLevel,  // 23, answers VstProcessLevels
    audioMasterGetAutomationState,
    audioMasterOfflineStart,
    audioMasterOfflineRead,
    audioMasterOfflineWrite,
    audioMasterOfflineGetCurrentPass,
    audioMasterOfflineGetCurrentMetaPass,
    audioMasterSetOutputSampleRate,         // deprecated
    audioMasterGetOutputSpeakerArrangement, // deprecated
    audioMasterGetVendorString,             // 32, ptr: text out, kVstMaxVendorStrLen
    audioMasterGetProductString,            // 33, ptr: text out, kVstMaxProductStrLen
    audioMasterGetVendorVersion,            // 34
    audioMasterVendorSpecific,              // 35
    audioMasterSetIcon,                     // deprecated
    audioMasterCanDo,                       // 37, ptr: text
    audioMasterGetLanguage,                 // 38, answers VstHostLanguage
    audioMasterOpenWindow,                  // deprecated
    audioMasterCloseWindow,                 // deprecated
    audioMasterGetDirectory,
    audioMasterUpdateDisplay, // 42
    audioMasterBeginEdit,     // 43, index: parameter
    audioMasterEndEdit,       // 44, index: parameter
    audioMasterOpenFileSelector,
    audioMasterCloseFileSelector,
    audioMasterEditFile,                   // deprecated
    audioMasterGetChunkFile,               // deprecated
    audioMasterGetInputSpeakerArrangement, // deprecated
};

// ---- events ----
enum VstEventTypes : VstInt32 {
    kVstMidiType = 1,
    kVstAudioType,     // deprecated
    kVstVideoType,     // deprecated
    kVstParameterType, // deprecated
    kVstTriggerType,   // deprecated
    kVstSysExType,
};

// The common head of every event. `byteSize` is informational: senders put the record's size.
struct VstEvent {
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames; // sample offset in the current block
    VstInt32 flags;
    char data[16];
};

enum VstMidiEventFlags : VstInt32 {
    kVstMidiEventIsRealtime = 1 << 0, // played live, not from a sequencer track
};

struct VstMidiEvent {
    VstInt32 type; // kVstMidiType
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;      // VstMidiEventFlags
    VstInt32 noteLength; // frames, 0 when unknown
    VstInt32 noteOffset; // frames into the note
    char midiData[4];    // 1 to 3 MIDI bytes, the rest 0
    char detune;         // -64 .. 63 cents
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

struct VstMidiSysexEvent {
    VstInt32 type; // kVstSysExType
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;     // 0
    VstInt32 dumpBytes; // bytes at sysexDump
    VstIntPtr resvd1;   // 0
    char* sysexDump;
    VstIntPtr resvd2; // 0
};

// A block of events: the count, then that many pointers (the record declares two; senders
// allocate as many as they hold).
struct VstEvents {
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[2];
};

// The sender allocates room for numEvents pointers beyond the two declared; read them through this,
// since subscripting the declared array past its end is undefined.
inline VstEvent* vstEventAt(const VstEvents* list, VstInt32 index) {
    VstEvent* const* first = list->events;
    return first[index];
}

static_assert(sizeof(VstEvent) == 32);
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(offsetof(VstMidiEvent, detune) == 28);
static_assert(sizeof(VstMidiSysexEvent) == 48);
static_assert(offsetof(VstMidiSysexEvent, dumpBytes) == 16);
static_assert(offsetof(VstMidiSysexEvent, sysexDump) == 32);
static_assert(offsetof(VstEvents, events) == 16);

// Bytes of a VstEvents block holding `count` event pointers.
constexpr size_t vstEventsBlockSize(size_t count) {
    return offsetof(VstEvents, events) + count * sizeof(VstEvent*);
}

// ---- time information (audioMasterGetTime) ----
enum VstTimeInfoFlags : VstInt32 {
    kVstTransportChanged = 1,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstAutomationWriting = 1 << 6,
    kVstAutomationReading = 1 << 7,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

enum VstSmpteFrameRate : VstInt32 {
    kVstSmpte24fps = 0,
    kVstSmpte25fps = 1,
    kVstSmpte2997fps = 2,
    kVstSmpte30fps = 3,
    kVstSmpte2997dfps = 4,
    kVstSmpte30dfps = 5,
    kVstSmpteFilm16mm = 6,
    kVstSmpteFilm35mm = 7,
    kVstSmpte239fps = 10,
    kVstSmpte249fps = 11,
    kVstSmpte599fps = 12,
    kVstSmpte60fps = 13,
};

struct VstTimeInfo {
    double samplePos;          // always valid
    double sampleRate;         // always valid
    double nanoSeconds;        // kVstNanosValid
    double ppqPos;             // kVstPpqPosValid, quarter notes
    double tempo;              // kVstTempoValid, bpm
    double barStartPos;        // kVstBarsValid, quarter notes
    double cycleStartPos;      // kVstCyclePosValid
    double cycleEndPos;        // kVstCyclePosValid
    VstInt32 timeSigNumerator; // kVstTimeSigValid
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;        // kVstSmpteValid, 1/80 frame
    VstInt32 smpteFrameRate;     // VstSmpteFrameRate
    VstInt32 samplesToNextClock; // kVstClockValid
    VstInt32 flags;              // VstTimeInfoFlags
};

static_assert(sizeof(VstTimeInfo) == 88);
static_assert(offsetof(VstTimeInfo, tempo) == 32);
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(VstTimeInfo, flags) == 84);

// ---- pins ----
enum VstPinPropertiesFlags : VstInt32 {
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1, // the pin and the next form a pair
    kVstPinUseSpeaker = 1 << 2,
};

enum VstSpeakerArrangementType : VstInt32 {
    kSpeakerArrUserDefined = -2,
    kSpeakerArrEmpty = -1,
    kSpeakerArrMono = 0,
    kSpeakerArrStereo = 1,
};

struct VstPinProperties {
    char label[kVstMaxLabelLen];
    VstInt32 flags;           // VstPinPropertiesFlags
    VstInt32 arrangementType; // VstSpeakerArrangementType
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};

static_assert(sizeof(VstPinProperties) == 128);
static_assert(offsetof(VstPinProperties, shortLabel) == 72);

// ---- parameter properties ----
enum VstParameterFlags : VstInt32 {
    kVstParameterIsSwitch = 1 << 0,
    kVstParameterUsesIntegerMinMax = 1 << 1,
    kVstParameterUsesFloatStep = 1 << 2,
    kVstParameterUsesIntStep = 1 << 3,
    kVstParameterSupportsDisplayIndex = 1 << 4,
    kVstParameterSupportsDisplayCategory = 1 << 5,
    kVstParameterCanRamp = 1 << 6,
};

struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[kVstMaxLabelLen];
    VstInt32 flags; // VstParameterFlags
    VstInt32 minInteger;
    VstInt32 maxInteger;
    VstInt32 stepInteger;
    VstInt32 largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];
    VstInt16 displayIndex;
    VstInt16 category; // 1-based, 0 for none
    VstInt16 numParametersInCategory;
    VstInt16 reserved;
    char categoryLabel[kVstMaxCategLabelLen];
    char future[16];
};

static_assert(sizeof(VstParameterProperties) == 152);
static_assert(offsetof(VstParameterProperties, flags) == 76);
static_assert(offsetof(VstParameterProperties, shortLabel) == 96);
static_assert(offsetof(VstParameterProperties, category) == 106);
static_assert(offsetof(VstParameterProperties, categoryLabel) == 112);

// ---- editor ----
struct ERect {
    VstInt16 top;
    VstInt16 left;
    VstInt16 bottom;
    VstInt16 right;
};

static_assert(sizeof(ERect) == 8);
static_assert(sizeof(VstKeyCode) == 8);

// ---- enumerations answered or asked by opcodes ----
enum VstPlugCategory : VstInt32 {
    kPlugCategUnknown = 0,
    kPlugCategEffect,
    kPlugCategSynth,
    kPlugCategAnalysis,
    kPlugCategMastering,
    kPlugCategSpacializer,
    kPlugCategRoomFx,
    kPlugSurroundFx,
    kPlugCategRestoration,
    kPlugCategOfflineProcess,
    kPlugCategShell,
    kPlugCategGenerator,
    kPlugCategMaxCount
};

enum VstProcessLevels : VstInt32 {
    kVstProcessLevelUnknown = 0,
    kVstProcessLevelUser,
    kVstProcessLevelRealtime,
    kVstProcessLevelPrefetch,
    kVstProcessLevelOffline,
};

enum VstAutomationStates : VstInt32 {
    kVstAutomationUnsupported = 0,
    kVstAutomationOff,
    kVstAutomationRead,
    kVstAutomationWrite,
    kVstAutomationReadWrite,
};

enum VstHostLanguage : VstInt32 {
    kVstLangEnglish = 1,
    kVstLangGerman,
    kVstLangFrench,
    kVstLangItalian,
    kVstLangSpanish,
    kVstLangJapanese,
};

enum VstProcessPrecision : VstInt32 {
    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64,
};

// Records of opcodes this project routes but never fills; their layouts are not declared here.
struct VstSpeakerArrangement;
struct VstPatchChunkInfo;
struct VstVariableIo;
struct VstOfflineTask;
struct VstAudioFile;
struct MidiProgramName;
struct MidiProgramCategory;
struct MidiKeyName;
