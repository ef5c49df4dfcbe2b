/*
 * Checks ChannelMap::apply, which rewrites interleaved frames in place: bit 0 of the mode reorders
 * channels through the map, bit 1 ANDs samples with the masks, and 0 leaves them alone. mapOver
 * builds a map on a test's own vector, the test changes entries, and apply is then judged by the
 * samples left in that vector. Bad entries, counts and buffers must leave the samples as they
 * were.
 */
#include "driver/core/ChannelMap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The map points into the caller's vector, which must therefore outlive it and keep its size.
// Frames are whole ones: 8 samples over 4 channels make 2.
ChannelMap mapOver(std::vector<int32_t>& samples, uint32_t channels, uint32_t mode) {
    ChannelMap map;
    map.init();
    map.buffer = samples.data();
    map.channels = channels;
    map.frames = static_cast<uint32_t>(samples.size() / channels);
    map.mode = mode;
    return map;
}

TEST(ChannelMap, PermuteMaskAndOff) {
    struct Case {
        const char* what;
        uint32_t channels;
        uint32_t mode;
        std::vector<uint32_t> map;                        // first entries, rest identity
        std::vector<std::pair<uint32_t, uint32_t>> masks; // channel, mask
        std::vector<int32_t> in, want;
    };
    // In the mode 3 case output 0 takes channel 1, whose mask 0x0000FFFF turns 0x33334444 into
    // 0x00004444; output 1 takes channel 0, whose mask is still full.
    const Case cases[] = {
        {"swap stereo", 2, 1, {1, 0}, {}, {1, 2, 3, 4}, {2, 1, 4, 3}},
        {"silence 3 and 4", 4, 2, {}, {{2, 0}, {3, 0}}, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 0, 0, 5, 6, 0, 0}},
        {"off", 2, 0, {1, 0}, {{0, 0}}, {1, 2}, {1, 2}},
        // Mode 3: the mask belongs to the source channel.
        {"permute and mask",
         2,
         3,
         {1, 0},
         {{1, 0x0000FFFF}},
         {0x11112222, 0x33334444},
         {0x00004444, 0x11112222}},
        {"fan out", 3, 1, {0, 0, 0}, {}, {7, 8, 9}, {7, 7, 7}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> samples = c.in;
        ChannelMap map = mapOver(samples, c.channels, c.mode);
        for (size_t i = 0; i < c.map.size(); ++i)
            map.map[i] = c.map[i];
        for (auto [channel, mask] : c.masks)
            map.masks[channel] = mask;
        map.apply();
        EXPECT_EQ(samples, c.want) << c.what;
    }
}

TEST(ChannelMap, EntriesAndCountsFromOutsideAreChecked) {
    std::vector<int32_t> samples = {1, 2, 3, 4};
    ChannelMap map = mapOver(samples, 2, 1);
    map.map[0] = 7;    // beyond the frame: the channel keeps its own sample
    map.map[1] = 1000; // beyond the work frame
    map.apply();
    EXPECT_EQ(samples, (std::vector<int32_t>{1, 2, 3, 4}));

    map.channels = 40; // more than a frame can hold: nothing is touched
    // A valid entry that would change sample 0 if applied, so the unchanged samples show that the
    // channel count alone stops the call.
    map.map[0] = 1;
    map.apply();
    EXPECT_EQ(samples, (std::vector<int32_t>{1, 2, 3, 4}));
    map.channels = 0;
    map.apply();
    map.buffer = nullptr;
    map.channels = 2;
    map.apply(); // no buffer: nothing
}

TEST(ChannelMap, ResetRestoresIdentityAndMasks) {
    ChannelMap map;
    map.init();
    map.map[3] = 9;
    map.masks[3] = 0;
    map.reset();
    EXPECT_EQ(map.map[3], 3u);
    EXPECT_EQ(map.masks[3], 0xFFFFFFFFu);
    EXPECT_EQ(map.mode, 0u);
    EXPECT_EQ(map.buffer, nullptr);
}

} // namespace
