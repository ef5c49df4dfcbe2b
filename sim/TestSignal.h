// The signal the unit sends on its audio input stream: a ramp per channel that a test can predict
// sample by sample, and the unit's sample clock, which may run a few ppm off the bus.
#pragma once

#include <cstdint>

namespace sim {

struct TestSignal {
    // Sample `index` (counted from the stream's start) of `channel`, left-justified in 32 bits; the
    // wire carries its top 16 or 24 bits.
    static uint32_t sample32(uint32_t channel, uint64_t index) {
        return static_cast<uint32_t>(index * 0x00040000u + channel * 0x10000000u);
    }
    static int16_t sample16(uint32_t channel, uint64_t index) {
        return static_cast<int16_t>(sample32(channel, index) >> 16);
    }
    static int32_t sample24(uint32_t channel, uint64_t index) {  // sign-extended
        return static_cast<int32_t>(sample32(channel, index)) >> 8;
    }
};

// Samples produced before packet slot `slot` of a stream at `rate` with `slotsPerSecond` slots (1000
// at full speed, 8000 at high speed) by a clock `ppm` parts per million fast.
inline uint64_t samplesBeforeSlot(uint64_t slot, uint32_t rate, int32_t ppm, uint32_t slotsPerSecond) {
    const unsigned __int128 num = static_cast<unsigned __int128>(slot) * rate * static_cast<uint64_t>(1000000 + ppm);
    return static_cast<uint64_t>(num / (static_cast<uint64_t>(slotsPerSecond) * 1000000u));
}

}  // namespace sim
