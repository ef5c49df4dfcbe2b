// The scalar types, speaker bits and fixed identifiers the VST 3 audio interfaces share.
#pragma once

#include "platform/vst/FUnknown.h"

namespace Steinberg::Vst {

using TChar = char16;
using String128 = TChar[128];
using CString = const char8*;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using ProgramListID = int32;
using ParamID = uint32;
using ParamValue = double;
using CtrlNumber = int16;
using KnobMode = int32;
using TQuarterNotes = double;
using TSamples = int64;
using Sample32 = float;
using Sample64 = double;
using SampleRate = double;
using Speaker = uint64;
using SpeakerArrangement = uint64;
using NoteExpressionTypeID = uint32;
using NoteExpressionValue = double;

// ParamID is unsigned, so the marker is its largest value, not -1 as for the signed ids below.
inline constexpr ParamID kNoParamId = 0xFFFFFFFF;
inline constexpr UnitID kRootUnitId = 0;
// 0 already names the root unit, so "none" has to be a value outside the valid ids.
inline constexpr UnitID kNoParentUnitId = -1;
inline constexpr ProgramListID kNoProgramListId = -1;
inline constexpr uint32 kNoTail = 0;

// The class category of audio components and the SDK version text of 3.5.
inline constexpr char8 kVstAudioEffectClass[] = "Audio Module Class";
inline constexpr char8 kVstVersionString[] = "VST 3.5.0";

namespace PlugType {
// Categories are joined by "|" in one string, so a test for instruments has to look at the parts,
// not compare the whole text with kInstrument.
inline constexpr CString kFx = "Fx";
inline constexpr CString kInstrument = "Instrument";
inline constexpr CString kInstrumentExternal = "Instrument|External";
inline constexpr CString kInstrumentSynth = "Instrument|Synth";
} // namespace PlugType

// The shifts are done in int and then widened to 64 bits. That serves the positions used here; a
// speaker at bit 31 or above needs a 64-bit left operand.
inline constexpr Speaker kSpeakerL = 1 << 0;
inline constexpr Speaker kSpeakerR = 1 << 1;
inline constexpr Speaker kSpeakerC = 1 << 2;
inline constexpr Speaker kSpeakerLfe = 1 << 3;
inline constexpr Speaker kSpeakerLs = 1 << 4;
inline constexpr Speaker kSpeakerRs = 1 << 5;
inline constexpr Speaker kSpeakerM = 1 << 19;

namespace SpeakerArr {
inline constexpr SpeakerArrangement kEmpty = 0;
// Mono has its own bit, 19, and so differs from an arrangement holding only the centre speaker,
// though both count one channel.
inline constexpr SpeakerArrangement kMono = kSpeakerM;
inline constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;

// One channel per speaker bit.
constexpr int32 getChannelCount(SpeakerArrangement arr) {
    int32 count = 0;
    // Each pass clears the lowest set bit, so the loop runs once per speaker: kStereo goes 3, 2, 0
    // and counts 2, and kEmpty counts 0.
    for (; arr; arr &= arr - 1)
        ++count;
    return count;
}
} // namespace SpeakerArr

} // namespace Steinberg::Vst
