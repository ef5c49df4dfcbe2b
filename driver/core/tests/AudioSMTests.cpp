/*
 * Checks the sample ring of AudioSM: the layout init gives it, the split of a copy at its end, the
 * conversion of a position to a time, and its conduct when header fields hold impossible values.
 * Each test takes a ring full of junk bytes from newRing and runs init before it writes, reads or
 * converts. Positions and writeCount run on past the end of the ring; only the sample index wraps.
 */
#include "driver/core/DriverInterface.h"
#include "driver/core/tests/TraceCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<AudioSM> newRing() {
    auto ring = std::make_unique<AudioSM>();
    std::memset(ring.get(), 0xA5, sizeof(AudioSM)); // the ring never relies on zeroed memory
    return ring;
}

TEST(AudioSM, InitFixesChannelCountsAndHeader) {
    struct Case {
        uint32_t channels;
        uint32_t wantChannels;
        uint32_t wantMaxFrames;
        const char* trace; // expected trace, or null
    };
    // The frame count is 131072 samples divided by the channels: 32 channels give 4096 frames. Six
    // give 21845, which uses only 131070 samples, hence the trace. A count of 0 falls back to 2
    // channels and 33 to 4, each with a trace.
    const Case cases[] = {
        {2, 2, 65536, nullptr},
        {32, 32, 4096, nullptr},
        {6, 6, 21845, "nUsedSamples != nMaxSamples"},
        {0, 2, 65536, "AudioSM::init nChannels is 0"},
        {33, 4, 32768, "AudioSM::init nChannels is 33"},
    };
    for (const Case& c : cases) {
        auto ring = newRing();
        TraceCapture trace;
        ring->init(c.channels, 44100);
        EXPECT_EQ(ring->mChannelsPerFrame, c.wantChannels) << c.channels;
        EXPECT_EQ(ring->mMaxFrames, c.wantMaxFrames) << c.channels;
        if (c.trace) {
            EXPECT_TRUE(trace.contains(c.trace)) << c.channels;
        }
        EXPECT_EQ(ring->writeCount, 0u);
        EXPECT_EQ(ring->writeOffset, 0u);
        EXPECT_EQ(ring->sampleRate, 44100u);
        EXPECT_EQ(ring->sampleRateQuarter, 11025u);
        EXPECT_EQ(ring->timingSelector, 1u);
        EXPECT_EQ(ring->timing[2].frameSpan, 0);
        EXPECT_EQ(ring->reserved0[2], 0u);
    }
}

// Scenario: a write and a read that straddle the end of the ring.
TEST(AudioSM, WriteAndReadWrapAtTheEnd) {
    auto ring = newRing();
    ring->clearSamples();
    ring->init(2, 48000);
    const uint32_t maxFrames = ring->mMaxFrames;
    ring->write(nullptr, maxFrames - 8, 0); // advance without copying
    EXPECT_EQ(ring->writeCount, maxFrames - 8);

    std::vector<int32_t> frames(20);
    for (int i = 0; i < 20; ++i)
        frames[i] = 100 + i;
    // The copy starts at frame 65528 + 4 = 65532, so 4 frames (8 samples, 100 to 107) fit and the
    // other 6 go to the start. writeCount grows by the 10 frames alone, to 65538; the 4 are kept
    // in writeOffset.
    ring->write(frames.data(), 10, 4); // starts 4 frames before the end
    EXPECT_EQ(ring->writeOffset, 4u);
    EXPECT_EQ(ring->writeCount, maxFrames + 2);
    EXPECT_EQ(ring->samples[(maxFrames - 4) * 2], 100);
    EXPECT_EQ(ring->samples[maxFrames * 2 - 1], 107);
    EXPECT_EQ(ring->samples[0], 108); // frames 5..10 at the start
    EXPECT_EQ(ring->samples[11], 119);

    struct Call {
        uint32_t offset;
        uint32_t samples;
    };
    // Static, so that the copy routine below can record its calls without a capture.
    static std::vector<Call> calls;
    static const int32_t* base;
    calls.clear();
    base = ring->samples;
    std::vector<int32_t> out(20, -1);
    uint32_t position = maxFrames - 4;
    uint64_t time = 99;
    // The routine is called once for each side of the end and is given samples, not frames: 4 * 2
    // = 8, then 6 * 2 = 12.
    ring->read(position, out.data(), 10, &time, [](int32_t* d, const int32_t* s, uint32_t n) -> uint32_t {
        calls.push_back({static_cast<uint32_t>(s - base), n});
        std::memcpy(d, s, n * 4);
        return n * 4;
    });
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].samples, 8u);
    EXPECT_EQ(calls[1].offset, 0u);
    EXPECT_EQ(calls[1].samples, 12u);
    EXPECT_EQ(out, frames);
    EXPECT_EQ(position, maxFrames + 6);
    EXPECT_EQ(time, 0u); // records unset

    // Without a routine nothing is copied but the position still moves.
    uint32_t p2 = 0;
    ring->read(p2, out.data(), 3, nullptr, nullptr);
    EXPECT_EQ(p2, 3u);
}

TEST(AudioSM, PositionToTimeUsesTheSelectedRecord) {
    auto ring = newRing();
    ring->init(2, 48000);
    ring->timing[0] = AudioSMTiming{1000, 0, 5000000, 0, 1000000, 48000};
    ring->timing[1] = AudioSMTiming{0, 0, 7, 0, 10, 0};
    // The selector is 1 after init and the result follows timing[0]: 4800 frames past its frame
    // 1000, at 1000000 time units per 48000 frames, add 100000.
    EXPECT_EQ(ring->timeOfPosition(1000 + 4800), 5000000u + 100000u);
    EXPECT_EQ(ring->timeOfPosition(1000 - 480), 5000000u - 10000u); // before the reference
    ring->timingSelector = 0;
    EXPECT_EQ(ring->timeOfPosition(123), 0u); // record 2 has frame span 0
}

TEST(AudioSM, HeaderChangedByAClientNeverMovesCopiesOutside) {
    auto ring = newRing();
    ring->init(2, 48000);
    std::vector<int32_t> frames(64, 7);
    ring->mMaxFrames = 0xFFFFFFF0u; // as a client could write it
    // No expectation follows: the write passes by returning without a fault, although the frame
    // count is far larger than the sample array.
    ring->write(frames.data(), 32, 0);
    ring->mMaxFrames = 65536;
    // The frame count is valid again, so the 40 channels are the only damage; the read must skip
    // the copy and still move the position by 8.
    ring->mChannelsPerFrame = 40;
    uint32_t position = 0;
    ring->read(position, frames.data(), 8, nullptr, [](int32_t*, const int32_t*, uint32_t) -> uint32_t {
        ADD_FAILURE() << "copied from a damaged ring";
        return 0;
    });
    EXPECT_EQ(position, 8u);
}

} // namespace
