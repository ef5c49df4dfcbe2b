// The host's side of one direction of the audio path: planar double buffers (A and B) of 32-bit
// samples, channel c at c x frames, plus the interleaved scratch the ring is copied through. The
// output set has a spare buffer that channels beyond its count write into. Buffers grow only.
#pragma once

#include <cstdint>

class ChannelBufferSet {
public:
    explicit ChannelBufferSet(bool withSpare) : mSpare(withSpare ? 1 : 0) {}
    ~ChannelBufferSet() { release(); }
    ChannelBufferSet(const ChannelBufferSet&) = delete;
    ChannelBufferSet& operator=(const ChannelBufferSet&) = delete;

    // Sizes the set for channels x frames (reallocating only to grow) and zeroes every buffer.
    bool configureBuffers(uint32_t channels, uint32_t frames, bool withB);
    // Buffer `which` (0 A, 1 B) of `channel`; beyond the count: channel 0 with wrap, else the spare
    // buffer (or null).
    int32_t* channelBuffer(uint32_t which, uint32_t channel, bool wrap) const;
    // Scratch (interleaved) -> A (even index) or B (odd).
    void deinterleave(uint32_t index);
    // A or B -> scratch, each sample shifted right by 8 (the ring carries 24 bits right-justified).
    int32_t* interleaveShifted(uint32_t index, uint32_t& count);
    void release();

    uint32_t channels() const { return mChannels; }
    uint32_t frames() const { return mFrames; }
    uint32_t samples() const { return mSamples; }
    uint32_t capacityBytes() const { return mCapacity; }
    int32_t* scratch() const { return mScratch; }

private:
    uint32_t mChannels = 0;
    uint32_t mFrames = 0;
    uint32_t mSamples = 0;
    uint32_t mCapacity = 0;
    int32_t* mA = nullptr;
    int32_t* mB = nullptr;
    int32_t* mScratch = nullptr;
    int32_t* mSpareBuffer = nullptr;
    uint32_t mSpare;
};
