// The TEAC US-3xx output mixer: N software channels (2, 4 or 6) through the gain matrix into as many
// hardware outputs. Each call moves the gains in use one step toward the target first, so a changed
// target (and every stream start, where the gains in use begin at zero) fades in. Integer arithmetic,
// no allocation: it runs for every OUT packet.
#pragma once

#include "driver/devices/GainMatrix8x8.h"

#include <cstdint>

// The mixer for a software channel count: 2 and 4 have their own, any other count uses 6.
uint32_t us366MixerChannels(uint32_t softwareChannels);

// `input`: frames of N 24-bit right-justified samples; `output`: frames of N left-justified samples.
void us366Mix(uint32_t n, const int32_t* input, uint32_t frames, GainMatrix8x8& actual,
              const GainMatrix8x8& target, int32_t* output);
