// The TEAC US-3xx output mixer's gains: row r holds the gains of hardware output r from software
// channels 0..7, as signed 64-bit values with unity 0x400000. A device keeps the target clients set
// and the gains in use, which follow the target in steps of a sixteenth so that outputs fade.
#pragma once

#include <cstdint>

struct GainMatrix8x8 {
    static constexpr int64_t kUnity = 0x400000;
    // Gains taken from outside stay within 128 x unity, so sums of products and steps never
    // overflow 64 bits.
    static constexpr int64_t kLimit = int64_t{1} << 29;

    int64_t gains[8][8];

    void clear();
    void setIdentity();
    // One entry of a target that an output path may be reading meanwhile.
    void setGain(int row, int column, int64_t gain);
    // Per entry: a differing gain moves by (target - gain) / 16, rounded toward zero; a step of 0
    // takes the target.
    void stepToward(const GainMatrix8x8& target);
    static int64_t clampGain(int64_t gain) { return gain > kLimit ? kLimit : gain < -kLimit ? -kLimit : gain; }
};
static_assert(sizeof(GainMatrix8x8) == 512);
