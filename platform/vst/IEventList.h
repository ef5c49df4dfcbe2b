// Events on a VST 3 event bus: one 48-byte record per event (its kind in `type`, the kind's data
// in a union at byte 24) and the list a host hands in ProcessData.
#pragma once

#include "platform/vst/VstTypes.h"

#include <cstddef>

namespace Steinberg::Vst {

struct NoteOnEvent {
    int16 channel;
    int16 pitch;    // 0 .. 127
    float tuning;   // cents
    float velocity; // 0 .. 1
    int32 length;   // samples, 0 when unknown
    int32 noteId;   // -1 when none
};

struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};

struct DataEvent {
    enum DataTypes : uint32 { kMidiSysEx = 0 };

    uint32 size;
    uint32 type;        // DataTypes
    const uint8* bytes; // owned by the sender, valid during the call
};

struct PolyPressureEvent {
    int16 channel;
    int16 pitch;
    float pressure; // 0 .. 1
    int32 noteId;
};

struct NoteExpressionValueEvent {
    NoteExpressionTypeID typeId;
    int32 noteId;
    NoteExpressionValue value;
};

struct NoteExpressionTextEvent {
    NoteExpressionTypeID typeId;
    int32 noteId;
    uint32 textLen;
    const TChar* text;
};

struct ChordEvent {
    int16 root;
    int16 bassNote;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};

struct ScaleEvent {
    int16 root;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};

// A MIDI controller the host could not map to a parameter (type kLegacyMIDICCOutEvent).
// controlNumber 0..127 control change, 128 channel pressure, 129 pitch bend, 130 program change,
// 131 poly pressure.
struct LegacyMIDICCOutEvent {
    uint8 controlNumber;
    int8 channel;
    int8 value;
    int8 value2;
};

struct Event {
    enum EventFlags : uint16 {
        kIsLive = 1 << 0, // played live; equals VST 2's kVstMidiEventIsRealtime
        kUserReserved1 = 1 << 14,
        kUserReserved2 = 1 << 15,
    };
    enum EventTypes : uint16 {
        kNoteOnEvent = 0,
        kNoteOffEvent,
        kDataEvent,
        kPolyPressureEvent,
        kNoteExpressionValueEvent,
        kNoteExpressionTextEvent,
        kChordEvent,
        kScaleEvent,
        kLegacyMIDICCOutEvent = 65535,
    };

    int32 busIndex;
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    uint16 type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionTextEvent noteExpressionText;
        ChordEvent chord;
        ScaleEvent scale;
        LegacyMIDICCOutEvent midiCCOut;
    };
};

static_assert(sizeof(NoteOnEvent) == 20);
static_assert(sizeof(DataEvent) == 16);
static_assert(sizeof(NoteExpressionTextEvent) == 24);
static_assert(sizeof(Event) == 48);
static_assert(offsetof(Event, flags) == 16);
static_assert(offsetof(Event, type) == 18);
static_assert(offsetof(Event, noteOn) == 24);

class IEventList : public FUnknown {
public:
    virtual int32 PLUGIN_API getEventCount() = 0;
    virtual tresult PLUGIN_API getEvent(int32 index, Event& e) = 0;
    virtual tresult PLUGIN_API addEvent(Event& e) = 0;

    static constexpr FUID iid{0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44};
};

} // namespace Steinberg::Vst
