// The frame pattern: how many samples each (micro)frame's packet carries. Built from the rate, then
// rewritten by the device itself through received IN packets (implicit feedback) or an explicit
// feedback pipe; the OUT path sizes its packets from it.
#pragma once

#include "driver/core/DeviceIdentity.h"
#include "driver/core/Pool.h"
#include "driver/stream/DevIO.h"

#include <cstdint>

// Spreads total samples over n entries around the nominal count; answers the total, or 0 when the
// spread is impossible (the entries are then left as they stand).
int32_t distributeSamples(uint32_t n, uint32_t* values, uint32_t nominal, int32_t total);

struct IsocPacket {
    uint32_t length; // rewritten in place by the checks
    uint32_t offset;
};

// Received IN packets of one request: packet i lies at data + offset, within totalBytes.
struct IsocPacketList {
    uint8_t* data;
    uint32_t packetCount;
    uint32_t totalBytes;
    IsocPacket* packets;
};

// Feedback packets' first four bytes, one slot each; only the first byte of a slot (signed) counts.
struct FeedbackValueList {
    static constexpr uint32_t kMaxValues = 40;
    uint32_t values[kMaxValues];
    uint32_t count;
};

struct OutPacketInfo {
    uint32_t channels;
    uint32_t bytesPerSample;
    uint32_t bytesPerFrame;
    uint32_t samples;
};

class HVFramePatternObserver : public PoolObject {
public:
    static constexpr uint32_t kMaxPattern = 320;

    HVFramePatternObserver();
    virtual ~HVFramePatternObserver() = default;

    void InitFramePattern(uint32_t rate, uint32_t inBytesPerSample, uint32_t inChannels,
                          uint32_t outBytesPerSample, uint32_t outChannels, bool highSpeed,
                          const DeviceIdentity* device);
    // The same from the device's stream layout (bytes per sample and hardware channels each way).
    void initForDevice(uint32_t rate, const DeviceData& data, bool highSpeed, const DeviceIdentity* device);

    // The Elektron's IN packets open with this header (frame count, sample counter, the rest unused).
    static constexpr uint32_t kElektronHeader = 54;

    uint32_t isocReadComplete(IsocPacketList& packets, uint32_t errors);
    // Lengths become those of the audio behind each header: the header's count, believed only as far
    // as the frames that arrived behind it; a repair zero-fills behind the header.
    void isocReadCompleteElektron(IsocPacketList& packets, uint32_t& errors);
    bool feedbackPerMillisecond(FeedbackValueList& values);
    bool feedbackPerPacket(FeedbackValueList& values);
    void nextOutPacket(OutPacketInfo& record);

    uint32_t mOutPos = 0;
    uint32_t mPatternPos = 0;
    uint32_t mLockMark = 0;
    bool mbLocked = false;
    bool mbHighSpeed = false;
    uint32_t mNominal = 0;
    uint32_t mMinSamples = 0;
    uint32_t mMaxSamples = 0;
    uint32_t mSamplesPerMs = 0;
    uint32_t mTolerance = 0;
    uint32_t mInBytesPerFrame = 1;
    int32_t mFeedbackInPosToFix = -1;
    uint32_t mOutChannels = 0;
    uint32_t mOutBytesPerSample = 0;
    uint32_t mOutBytesPerFrame = 1;
    uint32_t mNominalOut = 0;
    uint32_t mPatternLength = 0;
    uint32_t mPattern[kMaxPattern] = {};
    uint32_t mReference[kMaxPattern] = {};
    uint32_t mSubPatterns[5][8] = {};

private:
    void storeInPacket(IsocPacketList& packets, uint32_t index, uint32_t frames, uint32_t& errors,
                       bool elektron);
    uint32_t slotEnd(const IsocPacketList& packets, uint32_t index) const;
    void copyEight(uint32_t position, const uint32_t* source);
};
