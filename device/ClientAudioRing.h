// The client's side of the shared audio rings. The driver writes the device's input into the AudioSM
// of its shared block and reads each client's output from the AudioSM inside the client's
// ClientAudioBuffer; both sides move position counters only, never a lock. Frames are interleaved
// 32-bit samples; positions count frames and wrap at the ring's maximum frames.
//
// The driver's block is outside input: its channel count and maximum frames are checked before any
// position is turned into an address (usableRing), so a damaged header reads as an empty ring.
#pragma once

#include "driver/core/DriverInterface.h"

#include <cstdint>

namespace ClientAudioSM {

// Channels (0 -> 2, above 32 -> 4), rate, maximum frames; counters, offsets and timing cleared.
void init(AudioSM& ring, uint32_t channels, uint32_t rate);
// Writes `frames` frames at (write count + offset); without samples only the write count moves.
void write(AudioSM& ring, const int32_t* samples, uint32_t frames, uint32_t offset);
// Copies `frames` frames from `position` (at most `room` samples) and moves the position on; `time`
// gets the ring's time of the position. Nothing is copied from a ring that is not usable.
void read(const AudioSM& ring, uint32_t& position, int32_t* destination, uint32_t frames, uint32_t room,
          int64_t* time);
// Reference time + (p - reference frame) x numerator / denominator of the selected record; 0
// without a denominator.
int64_t timeAtPosition(const AudioSM& ring, uint32_t position);
// Channels 1..32 and maximum frames 1..131072/channels.
bool usableRing(const AudioSM& ring);
inline uint64_t inputOwnerFile(const AudioSM& ring) {
    uint64_t v;
    __builtin_memcpy(&v, reinterpret_cast<const uint8_t*>(&ring) + kAudioSMInputOwnerFile, 8);
    return v;
}
inline uint64_t inputOwnerToken(const AudioSM& ring) {
    uint64_t v;
    __builtin_memcpy(&v, reinterpret_cast<const uint8_t*>(&ring) + kAudioSMInputOwnerToken, 8);
    return v;
}

} // namespace ClientAudioSM
