/*
 * Mixes one packet by moving the gains in use a single step toward the target, then running the
 * row kernel for n once per output, with output i starting at slot i and using gain row i.
 */
#include "driver/devices/Us366OutputMixer.h"

#include "driver/devices/dsp/Us366Matrix.h"

uint32_t us366MixerChannels(uint32_t softwareChannels) {
    return softwareChannels == 2 || softwareChannels == 4 ? softwareChannels : 6;
}

void us366Mix(uint32_t n, const int32_t* input, uint32_t frames, GainMatrix8x8& actual,
              const GainMatrix8x8& target, int32_t* output) {
    if (!input || !output || (n != 2 && n != 4 && n != 6)) return;
    actual.stepToward(target);
    void (*row)(Us366MatrixArgs*) = n == 2 ? us366MatrixRow2 : n == 4 ? us366MatrixRow4 : us366MatrixRow6;
    for (uint32_t i = 0; i < n; ++i) {
        Us366MatrixArgs args{output + i, input, frames, actual.gains[i]};
        row(&args);
    }
}
