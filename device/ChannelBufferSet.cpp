/*
 * Keeps the planar buffers and the interleaved scratch at one common size, so a layout that fits
 * the current capacity needs only new counts. configureBuffers() comes first; deinterleave() and
 * interleaveShifted() then move a whole period between the scratch and A or B, chosen by the
 * parity of the index. release() returns the set to its empty state.
 */
#include "device/ChannelBufferSet.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>

namespace {
int32_t* allocate(uint32_t bytes) {
    return static_cast<int32_t*>(std::calloc(bytes / 4 + 1, 4));
}
} // namespace

bool ChannelBufferSet::configureBuffers(uint32_t channels, uint32_t frames, bool withB) {
    const uint64_t needed64 = uint64_t{channels} * frames * 4;
    if (needed64 > 0x7FFFFFFF) return false;
    const uint32_t needed = static_cast<uint32_t>(needed64);
    bool reallocated = false;
    if (mCapacity < needed) {
        // release() also zeroes the capacity, so it must run before the new value is stored.
        release();
        mCapacity = needed;
        reallocated = true;
    }
    mChannels = channels;
    mFrames = frames;
    mSamples = channels * frames;
    if (reallocated && mSamples != 0) {
        mScratch = allocate(mCapacity);
        mA = allocate(mCapacity);
        if (withB && mA) mB = allocate(mCapacity);
        if (mSpare && mA) mSpareBuffer = allocate(mCapacity);
    }
    for (int32_t* b : {mScratch, mA, mB, mSpareBuffer})
        if (b) std::memset(b, 0, mCapacity);
    return mSamples == 0 || mA != nullptr;
}

int32_t* ChannelBufferSet::channelBuffer(uint32_t which, uint32_t channel, bool wrap) const {
    if (channel >= mChannels && wrap) channel = 0;
    // Also reached with wrap when the set has no channels, since channel 0 is then out of range
    // too.
    if (channel >= mChannels) return mSpareBuffer;
    int32_t* base = which == 0 ? mA : which == 1 ? mB : nullptr;
    return base ? base + size_t{channel} * mFrames : nullptr;
}

void ChannelBufferSet::deinterleave(uint32_t index) {
    int32_t* to = index % 2 == 0 ? mA : mB;
    if (!to || !mScratch) return;
    // With 2 channels and 4 frames, scratch sample 5 (frame 2, channel 1) lands at index 6.
    for (uint32_t f = 0; f < mFrames; ++f)
        for (uint32_t c = 0; c < mChannels; ++c)
            to[size_t{c} * mFrames + f] = mScratch[size_t{f} * mChannels + c];
}

int32_t* ChannelBufferSet::interleaveShifted(uint32_t index, uint32_t& count) {
    count = mSamples;
    const int32_t* from = index % 2 == 0 ? mA : mB;
    if (!from || !mScratch) return mScratch;
    // The shift keeps the sign: 0x7FFFFF00 becomes 0x007FFFFF and -256 becomes -1.
    for (uint32_t f = 0; f < mFrames; ++f)
        for (uint32_t c = 0; c < mChannels; ++c)
            mScratch[size_t{f} * mChannels + c] = from[size_t{c} * mFrames + f] >> 8;
    return mScratch;
}

void ChannelBufferSet::release() {
    for (int32_t** b : {&mScratch, &mA, &mB, &mSpareBuffer}) {
        std::free(*b);
        *b = nullptr;
    }
    mChannels = mFrames = mSamples = mCapacity = 0;
}
