// The RIAA phono filter: a four-pole, four-zero recursive filter run in place on one channel pair of
// decoded input frames (the first two samples of every frame the data points at), in double
// precision, both channels of the pair in the two lanes of one vector. At 44.1 and 48 kHz it runs
// at twice the rate with a zero between samples and keeps every second output.
//
// The results are bit-exact: coefficients are fixed bit patterns, every step is one IEEE operation
// in a fixed order (no fused multiply-add), and the conversion to integers rounds half to even.
// The routines use vector registers: callers bracket them with the codec table's hooks.
#pragma once

#include <cstddef>
#include <cstdint>

// The 16-byte-aligned filter block: every entry a pair of doubles (lane 0: first channel of the
// pair), then the samples per frame.
struct HnQuadPoleFilterBlock {
    double x[4][2]; // the last four inputs, x[0] newest, normalised to +-1.0
    double y[4][2]; // the last four outputs
    double b[4][2]; // feed-forward coefficients b1..b4
    double a[4][2]; // feedback coefficients a1..a4 (added)
    double gain[2]; // output scale to 24-bit units
    double scale[2]; // input normalisation, 2^31
    int32_t channels;
};
static_assert(offsetof(HnQuadPoleFilterBlock, b) == 128 && offsetof(HnQuadPoleFilterBlock, gain) == 256);
static_assert(offsetof(HnQuadPoleFilterBlock, channels) == 288);

struct HnQuadPoleFilterData;
using HnQuadPoleFilterFunction = void (*)(HnQuadPoleFilterData* data);

struct HnQuadPoleFilterData {
    HnQuadPoleFilterBlock* block; // inside storage, 16-byte aligned
    int32_t* input;
    int32_t* output; // the same as input for in-place use
    uint32_t sampleCount; // samples (not frames) of one run
    alignas(8) uint8_t storage[sizeof(HnQuadPoleFilterBlock) + 15];

    // Sets the filter up for a rate and a frame size and answers the routine to run, or none: fewer
    // than two channels, or a rate other than 44100, 48000, 88200 and 96000 (then gain and
    // coefficients are 0). Histories start at zero.
    HnQuadPoleFilterFunction createRIAA(uint32_t rate, int32_t channels);
};

// Runs over sampleCount / channels frames; nothing without data, input, output or an aligned block.
void HnQuadPoleFilterFunction_SSE(HnQuadPoleFilterData* data);
void HnQuadPoleFilterFunction_UpSampling_SSE(HnQuadPoleFilterData* data);

// A device's two phono filters: inputs 1+2 and 3+4.
struct RIAAFilterPair {
    HnQuadPoleFilterData data[2];
    HnQuadPoleFilterFunction function[2];
};

// Sets up the pairs whose phono input is on; the second pair exists only in frames of four channels
// or more. The routines of pairs that are off, or that cannot be made, are none.
void chooseRIAAFilters(RIAAFilterPair& filters, uint32_t rate, int32_t channels, bool firstPairPhono,
                       bool secondPairPhono);

// Runs the chosen filters in place over `frames` frames: the second one two samples in.
void runRIAAFilters(RIAAFilterPair& filters, int32_t* samples, uint32_t frames, uint32_t channels);
