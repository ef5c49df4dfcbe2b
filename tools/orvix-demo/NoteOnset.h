// Where a note the virtual unit played shows in a host's output, for the demonstration: the fit of
// the unit's own rendering of the note (silence before, sound after) to the recorded output.
#pragma once

#include <cstdint>
#include <vector>

// The host frame, to a fraction, at which `note` at `velocity` starts in `output`, searched within
// +-`range` frames of `near`; -1 when the output holds nothing there.
double noteOnset(const std::vector<float>& output, uint8_t note, uint8_t velocity, uint32_t rate, int64_t near,
                 int range);
// The peak of `output` over [from, to), in dBFS (-200 for silence).
double peakDbfs(const std::vector<float>& output, int64_t from, int64_t to);
