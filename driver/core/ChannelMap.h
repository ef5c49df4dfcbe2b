// Permutes and masks the channels of interleaved engine samples in place.
#pragma once

#include <cstdint>

struct ChannelMap {
    static constexpr uint32_t kMaxChannels = 32;
    enum Mode : uint32_t { kOff = 0, kPermute = 1, kMask = 2, kPermuteAndMask = 3 };

    uint32_t map[kMaxChannels];   // map[c]: source channel of channel c
    uint32_t masks[kMaxChannels]; // mask of source channel c
    uint32_t channels;
    uint32_t frames;
    int32_t* buffer;
    uint32_t mode;

    void resetMasks();
    void reset();
    void init();
    void apply();
};
