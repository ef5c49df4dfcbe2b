// One hardware output of the TEAC US-3xx output mixer: per frame, the dot product of the frame's N
// software channels with one row of the gain matrix (unity gain 0x400000 = 2^22), as a left-justified
// 24-bit sample with saturation. Integer arithmetic only; no state.
#pragma once

#include <cstdint>

struct Us366MatrixArgs {
    int32_t* output;      // first output sample; frames of N samples
    const int32_t* input; // frames of N samples (24-bit, right-justified)
    uint32_t frames;
    const int64_t* gains; // N gains: one row of the gain matrix
};

void us366MatrixRow2(Us366MatrixArgs* args);
void us366MatrixRow4(Us366MatrixArgs* args);
void us366MatrixRow6(Us366MatrixArgs* args);
