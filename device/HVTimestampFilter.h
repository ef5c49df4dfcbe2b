// Gives every buffer switch a sample position and a system time that advance smoothly although the
// audio thread wakes at uneven moments. The time of each buffer is predicted from the nominal
// period; a mark fixes where the prediction starts (the arrival of the oldest waiting frame), and
// after each wake-up the prediction is corrected against the measurement by a proportional-integral
// step limited to period / 400 per buffer. A deviation beyond 100 ms unlocks the filter and the
// next mark starts it again. Times are nanoseconds on timeGetTime's base (milliseconds x 10^6).
//
// The audio thread marks, advances and updates; other threads read the position and the time
// through positionLow32 and fillTimeInfo, which see a consistent pair without a lock.
#pragma once

#include "platform/vst/Asio.h"

#include <atomic>
#include <cstdint>

class HVTimestampFilter {
public:
    static constexpr int64_t kNsPerMs = 1000000;
    static constexpr int64_t kNsPerSecond = 1000000000;
    static constexpr int64_t kUnlockDeviationNs = 100 * kNsPerMs;
    static constexpr uint32_t kMaxTimerPeriodMs = 20;
    static constexpr int64_t kDefaultRate = 44100;
    static constexpr int64_t kMaxRate = 768000;
    static constexpr int64_t kMaxBufferSize = 16384;

    // A period above 20 ms is taken as 20; a non-zero period is requested from the multimedia
    // timer (0 when refused). Starts reset for 256 frames at 44,100 Hz.
    explicit HVTimestampFilter(uint32_t timerPeriodMs);
    ~HVTimestampFilter();
    HVTimestampFilter(const HVTimestampFilter&) = delete;
    HVTimestampFilter& operator=(const HVTimestampFilter&) = delete;

    // Unlocks and restarts at position 0. Rate 0 (or less) is 44,100 and at most 768,000; buffer
    // 1..16,384; latency at least the buffer.
    void resetFilter(int64_t bufferSize, int64_t rate, int64_t latency);
    // A wake-up found `available` frames waiting: the oldest arrived available / rate ago. The first
    // mark after a reset or an unlock starts the prediction there.
    void markFilter(uint32_t available);
    // One buffer handed to the host: the position and the predicted time move on. Returns the step.
    int64_t advanceFilter();
    // After the switches of one wake-up: corrects the prediction. Without a switch since the mark
    // nothing changes.
    void updateFilter(uint32_t available);
    // A zeroed time record with speed 1, rate, position and predicted time (flagged valid); a rate
    // that differs from `lastRate` is flagged as a change (and traced) and becomes `lastRate`.
    void fillTimeInfo(ASIOTime& record, double& lastRate) const;
    uint32_t positionLow32() const;

    uint32_t timerPeriod() const { return mTimerPeriod; }
    bool isLocked() const { return mLocked; }
    int64_t latency() const { return mLatency; }
    int64_t bufferSize() const { return mBufferSize; }
    int64_t rate() const { return mRate.load(std::memory_order_relaxed); }
    int64_t latencyTime() const { return mLatencyTime; }
    int64_t period() const { return mPeriod; }
    int64_t maxCorrection() const { return mMaxCorrection; }
    int64_t halfPeriod() const { return mHalfPeriod; }
    int64_t correction() const { return mCorrection; }
    int64_t integral() const { return mIntegral; }
    int64_t lastDeviation() const { return mLastDeviation; }
    int64_t measuredTime() const { return mMeasuredTime; }
    // Buffers handed over since the mark (until the update).
    uint32_t switches() const { return mSwitches; }
    uint64_t samplePosition() const;
    int64_t predictedTime() const;

private:
    struct Snapshot {
        uint64_t position;
        int64_t predicted;
    };
    // Written by the filter's own thread only; readers retry while a write is under way.
    void publish(uint64_t position, int64_t predicted);
    Snapshot snapshot() const;

    uint32_t mTimerPeriod = 0;
    bool mLocked = false;
    int64_t mLatency = 0;
    int64_t mBufferSize = 0;
    std::atomic<int64_t> mRate{kDefaultRate};
    int64_t mLatencyTime = 0;
    int64_t mPeriod = 0;
    int64_t mMeasuredTime = 0;
    int64_t mLastDeviation = 0;
    uint32_t mSwitches = 0;
    int64_t mIntegral = 0;
    int64_t mMaxCorrection = 0;
    int64_t mHalfPeriod = 0;
    int64_t mCorrection = 0;

    std::atomic<uint32_t> mSequence{0};
    std::atomic<uint64_t> mPosition{0};
    std::atomic<int64_t> mPredicted{0};
};
