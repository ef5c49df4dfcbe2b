// The waveforms the classic oscillator's shape display draws: 64 waveforms of 64 samples, one
// period each, within -1 to 1. Row 0 is a sine, row 1 a triangle, rows 2 to 63 the synthesizer's
// sampled waveforms. Written by tools/wavetable/generate.py.
#pragma once

inline constexpr int kWaveTableRows = 64;
inline constexpr int kWaveTableSamples = 64;

extern const float waveTable[kWaveTableRows][kWaveTableSamples];
