/*
 * Reorders the channels of each frame, masks their bits, or does both, writing back into the same
 * buffer. After init the mode is off, so apply has no effect until a buffer, the counts and a mode
 * are set.
 */
#include "driver/core/ChannelMap.h"

void ChannelMap::resetMasks() {
    for (uint32_t c = 0; c < kMaxChannels; ++c)
        masks[c] = 0xFFFFFFFFu;
}

// The buffer, the counts and the mode are kept; init clears those too.
void ChannelMap::reset() {
    for (uint32_t c = 0; c < kMaxChannels; ++c)
        map[c] = c;
    resetMasks();
}

void ChannelMap::init() {
    reset();
    channels = 0;
    frames = 0;
    buffer = nullptr;
    mode = kOff;
}

void ChannelMap::apply() {
    if (!buffer || mode == kOff) return;
    // Channel counts and entries come from descriptors and clients: never read outside the frame.
    if (channels == 0 || channels > kMaxChannels) return;
    // An entry outside the frame falls back to its own channel: with 2 channels, map {1, 5}
    // becomes {1, 1}.
    uint32_t source[kMaxChannels];
    for (uint32_t c = 0; c < channels; ++c)
        source[c] = map[c] < channels ? map[c] : c;
    int32_t work[kMaxChannels];
    int32_t* frame = buffer;
    for (uint32_t f = 0; f < frames; ++f, frame += channels) {
        // Works from a copy, as a swap would otherwise read a channel already overwritten: map {1,
        // 0} turns {10, 20} into {20, 10}.
        for (uint32_t c = 0; c < channels; ++c)
            work[c] = frame[c];
        if (mode == kPermute) {
            for (uint32_t c = 0; c < channels; ++c)
                frame[c] = work[source[c]];
        } else if (mode == kMask) {
            for (uint32_t c = 0; c < channels; ++c)
                frame[c] = static_cast<int32_t>(static_cast<uint32_t>(work[c]) & masks[c]);
        } else if (mode == kPermuteAndMask) {
            for (uint32_t c = 0; c < channels; ++c) {
                // The mask belongs to the source channel and travels with its sample: with map {1,
                // 0}, channel 0 gets sample 1 under masks[1].
                frame[c] = static_cast<int32_t>(static_cast<uint32_t>(work[source[c]]) & masks[source[c]]);
            }
        }
    }
}
