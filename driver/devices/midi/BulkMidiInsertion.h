// MIDI bytes in the bulk audio OUT stream of devices without a MIDI OUT pipe: one byte may go into
// byte 480 of an OUT block, in the blocks the bulk pattern marks, about 500 bytes a second. The
// driver cannot see where the device is reading, so it estimates it from the last OUT completion
// (its request number and bus frame) and the device's block rate, and writes 5 to 8 ms of blocks
// ahead of that estimate; a block may be written while the transfer holding it is already moving.
#pragma once

#include "driver/core/ByteFifo.h"
#include "driver/devices/midi/AudioBulkIRP.h"
#include "driver/devices/midi/USBMidiPattern.h"

#include <cstdint>

struct BulkOutMidiClock {
    int32_t lastSequence;      // request number of the last OUT completion; 0: none yet
    int32_t lastFrame;         // bus frame of that completion
    int32_t currentFrame;      // bus frame now
    uint32_t blocksPerSecond;  // OUT blocks the device takes a second
};

// Writes the MIDI bytes due now into the OUT `blocks` (`count` of them) from `port1`.
void insertBulkOutMidi(AudioBulkIRP* blocks, uint32_t count, const BulkOutMidiClock& clock, USBMidiPattern& pattern,
                       ByteFifo2048& port1);
