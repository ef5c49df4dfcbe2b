// The table in which parameter messages produced inside the host's processing call wait for the
// device object's MIDI fill: one entry per address (kind, channel, parameter), the latest value
// wins, and the waiting entries are linked through the table itself, so nothing is allocated on
// the audio path.
#pragma once

#include <cstddef>
#include <cstdint>

struct PendingParameterEntry {
    uint8_t kind;      // 0..4: SysEx page 0x6E, 0x6F, controller, poly pressure, SysEx page 0x72
    uint8_t channel;   // MIDI channel, or the part byte of a parameter SysEx
    uint8_t parameter; // controller, key or SysEx parameter number
    uint8_t value;
    int32_t port;
    uint32_t deadline; // tick (ms) before which the entry is not sent again; 0: none
    PendingParameterEntry* next;
    PendingParameterEntry* previous;
    bool dirty;  // a value waits to be sent
    bool listed; // on the pending list
};

inline constexpr size_t kPendingKinds = 5;
inline constexpr size_t kPendingChannels = 16;
inline constexpr size_t kPendingParameters = 128;
inline constexpr size_t kPendingEntries = kPendingKinds * kPendingChannels * kPendingParameters;
inline constexpr size_t kPendingOutputBytes = 1024;

// entry index = (kind * 16 + channel) * 128 + parameter
constexpr size_t pendingEntryIndex(size_t kind, size_t channel, size_t parameter) {
    return (kind * kPendingChannels + channel) * kPendingParameters + parameter;
}

static_assert(kPendingEntries == 10240, "five kinds of sixteen channels of 128 parameters");
static_assert(sizeof(void*) != 8 || sizeof(PendingParameterEntry) == 40, "40-byte entries on 64-bit");
static_assert(offsetof(PendingParameterEntry, port) == 4 && offsetof(PendingParameterEntry, deadline) == 8);
