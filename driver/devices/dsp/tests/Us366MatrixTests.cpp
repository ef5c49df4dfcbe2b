/*
 * Tests the matrix rows, each of which multiplies the N samples of a frame by N gains and writes
 * the sum as one saturated sample in the upper 24 bits of a word. The mix helper runs a single
 * frame and checks that its other output samples stay untouched; the last test covers the step
 * between frames.
 */
#include "driver/devices/dsp/Us366Matrix.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Unity is 2^22, so the row drops 22 bits of the sum and shifts the result up by 8. Two inputs of
// 0x100000 sum to 2^43, which becomes 0x200000 and then 0x20000000. Full scale is therefore
// reached at a sum of 2^45.
constexpr int64_t kUnity = 0x400000;
constexpr int32_t kUntouched = 0x5EEEEEEE;

using Row = void (*)(Us366MatrixArgs*);

// One frame of N inputs through a row; answers the output sample.
int32_t mix(Row row, std::vector<int32_t> input, std::vector<int64_t> gains) {
    std::vector<int32_t> output(input.size(), kUntouched);
    Us366MatrixArgs args{output.data(), input.data(), 1, gains.data()};
    row(&args);
    for (size_t i = 1; i < output.size(); ++i) EXPECT_EQ(output[i], kUntouched) << "only sample 0 of the frame";
    return output[0];
}

TEST(Us366Matrix, DotProductLeftJustifiedWithSaturation) {
    struct Case {
        const char* what;
        Row row;
        std::vector<int32_t> input;
        std::vector<int64_t> gains;
        uint32_t want;
    };
    const Case cases[] = {
        {"two halves at unity", us366MatrixRow2, {0x100000, 0x100000}, {kUnity, kUnity}, 0x20000000},
        {"unity passes a channel through", us366MatrixRow6, {1, 2, 0x123456, 4, 5, 6}, {0, 0, kUnity, 0, 0, 0},
         0x12345600},
        {"negative full scale", us366MatrixRow4, {0, -0x800000, 0, 0}, {0, kUnity, 0, 0}, 0x80000000},
        {"half gain drops the low bits", us366MatrixRow2, {0x7FFFFF, 0}, {kUnity / 2, 0}, 0x3FFFFF00},
        {"sum of six", us366MatrixRow6, {1, 2, 3, 4, 5, 6}, {kUnity, kUnity, kUnity, kUnity, kUnity, -kUnity}, 9u << 8},
        {"above 2^45 saturates high", us366MatrixRow2, {0x7FFFFF, 0}, {0x800000, 0}, 0x7FFFFF00},
        {"below -2^45 saturates low", us366MatrixRow2, {-0x800000, 0}, {0x800000, kUnity}, 0x80000000},
        // Products near 2^63 whose 64-bit sum would wrap negative still saturate high.
        {"huge gains", us366MatrixRow2, {0x7FFFFFFF, 0x7FFFFFFF}, {int64_t{1} << 32, int64_t{1} << 32}, 0x7FFFFF00},
        {"huge negative gains", us366MatrixRow4, {0x7FFFFFFF, 0x7FFFFFFF, 0, 0},
         {-(int64_t{1} << 32), -(int64_t{1} << 32), 0, 0}, 0x80000000},
    };
    // Compared as unsigned, so the expected values can be written as bit patterns.
    for (const Case& c : cases) EXPECT_EQ(static_cast<uint32_t>(mix(c.row, c.input, c.gains)), c.want) << c.what;
}

TEST(Us366Matrix, WalksFramesOfNSamples) {
    const int64_t gains[4] = {0, 0, 0, kUnity};
    std::vector<int32_t> input = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
    std::vector<int32_t> output(12, kUntouched);
    // The output pointer selects the channel: starting at index 1, the row writes 1, 5 and 9,
    // while the gains pick the fourth input of each frame.
    Us366MatrixArgs args{output.data() + 1, input.data(), 3, gains};
    us366MatrixRow4(&args);
    const std::vector<int32_t> want = {kUntouched, 0x100, kUntouched, kUntouched, kUntouched, 0x200, kUntouched,
                                       kUntouched, kUntouched, 0x300, kUntouched, kUntouched};
    EXPECT_EQ(output, want);
}

} // namespace
