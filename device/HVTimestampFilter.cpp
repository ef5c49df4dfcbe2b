/*
 * Runs a small control loop around each wake-up: markFilter takes a measurement, advanceFilter
 * moves the prediction once per buffer, and updateFilter compares the two and sets the correction
 * for the steps that follow. These calls share plain fields and belong on one thread in that
 * order. Position and predicted time leave that thread through a sequence counter, which lets
 * readers detect a half-written pair.
 */
#include "device/HVTimestampFilter.h"

#include "device/DebugPrintf.h"
#include "platform/win32/Time.h"

#include <algorithm>
#include <cstring>

HVTimestampFilter::HVTimestampFilter(uint32_t timerPeriodMs) {
    mTimerPeriod = std::min(timerPeriodMs, kMaxTimerPeriodMs);
    // A refused request is stored as 0 so the destructor does not end a period that never began;
    // timeEndPeriod must match a successful timeBeginPeriod with the same value.
    if (mTimerPeriod != 0 && timeBeginPeriod(mTimerPeriod) != TIMERR_NOERROR) mTimerPeriod = 0;
    resetFilter(256, kDefaultRate, 256);
}

HVTimestampFilter::~HVTimestampFilter() {
    if (mTimerPeriod != 0) timeEndPeriod(mTimerPeriod);
}

void HVTimestampFilter::publish(uint64_t position, int64_t predicted) {
    const uint32_t s = mSequence.load(std::memory_order_relaxed);
    // An odd count marks a write in progress, for example 6, 7, then 8. The fence keeps the new
    // values from being seen without the odd count, and the last store releases both values
    // together.
    mSequence.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    mPosition.store(position, std::memory_order_relaxed);
    mPredicted.store(predicted, std::memory_order_relaxed);
    mSequence.store(s + 2, std::memory_order_release);
}

HVTimestampFilter::Snapshot HVTimestampFilter::snapshot() const {
    for (;;) {
        const uint32_t before = mSequence.load(std::memory_order_acquire);
        Snapshot s{mPosition.load(std::memory_order_relaxed), mPredicted.load(std::memory_order_relaxed)};
        // Keeps the two value loads ahead of the second look at the counter; without it a new
        // position could be paired with an old time.
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1) == 0 && mSequence.load(std::memory_order_relaxed) == before) return s;
    }
}

uint64_t HVTimestampFilter::samplePosition() const {
    return snapshot().position;
}

int64_t HVTimestampFilter::predictedTime() const {
    return snapshot().predicted;
}

uint32_t HVTimestampFilter::positionLow32() const {
    return static_cast<uint32_t>(snapshot().position);
}

void HVTimestampFilter::resetFilter(int64_t bufferSize, int64_t rate, int64_t latency) {
    mLocked = false;
    // Must come before the divisions below, which need a positive rate.
    if (rate <= 0) rate = kDefaultRate;
    rate = std::min(rate, kMaxRate);
    bufferSize = std::clamp<int64_t>(bufferSize, 1, kMaxBufferSize);
    mBufferSize = bufferSize;
    mRate.store(rate, std::memory_order_relaxed);
    mLatency = std::max(latency, bufferSize);
    publish(0, 0);
    mLastDeviation = 0;
    mSwitches = 0;
    mLatencyTime = mLatency * kNsPerSecond / rate;
    // 256 frames at 44,100 Hz give 5,804,988 ns, so the correction limit is 14,512 ns and the half
    // period 2,902,494 ns.
    mPeriod = bufferSize * kNsPerSecond / rate;
    mIntegral = 0;
    mCorrection = 0;
    mMaxCorrection = mPeriod / 400;
    mHalfPeriod = mPeriod / 2;
}

void HVTimestampFilter::markFilter(uint32_t available) {
    mSwitches = 0;
    // With 441 frames waiting at 44,100 Hz, the measurement is set 10 ms before now.
    mMeasuredTime = static_cast<int64_t>(timeGetTime()) * kNsPerMs -
                    static_cast<int64_t>(available) * kNsPerSecond / rate();
    if (!mLocked) {
        mIntegral = 0;
        mCorrection = 0;
        mLocked = true;
        publish(0, mMeasuredTime);
    }
}

int64_t HVTimestampFilter::advanceFilter() {
    ++mSwitches;
    const int64_t step = mPeriod + mCorrection;
    const Snapshot s = snapshot();
    publish(s.position + static_cast<uint64_t>(mBufferSize), s.predicted + step);
    return step;
}

void HVTimestampFilter::updateFilter(uint32_t) {
    const int64_t n = mSwitches;
    if (n == 0) return;
    // The measurement moves on by nominal periods, the prediction by corrected ones, so their
    // difference shows the drift. In the first round after locking both agree and d is 0.
    mMeasuredTime += n * mPeriod;
    mSwitches = 0;
    int64_t d = mMeasuredTime - predictedTime();
    if (d == 0) return;
    mLastDeviation = d;
    if (d > kUnlockDeviationNs) {
        // The correction below is still computed, but the next markFilter clears it along with the
        // integral.
        mLocked = false;
        debugPrintf("more than 100 ms behind\n");
    } else if (d < -kUnlockDeviationNs) {
        mLocked = false;
        debugPrintf("more than 100 ms ahead\n");
    }
    // Shares the deviation among the buffers of this wake-up. With d = 100,000, n = 2 and an empty
    // integral, d becomes 50,000 and the sum (400,000 + 100,000) / 10 = 50,000, which is cut to
    // 14,512 at 256 frames and 44,100 Hz. A positive d lengthens the coming steps.
    d /= n;
    mIntegral = std::clamp(mIntegral + d, -mHalfPeriod, mHalfPeriod);
    mCorrection = std::clamp((8 * d + 2 * mIntegral) / 10, -mMaxCorrection, mMaxCorrection);
}

void HVTimestampFilter::fillTimeInfo(ASIOTime& record, double& lastRate) const {
    const Snapshot s = snapshot();
    std::memset(&record, 0, sizeof record);
    AsioTimeInfo& info = record.timeInfo;
    info.speed = 1.0;
    info.sampleRate = static_cast<double>(rate());
    info.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    info.samplePosition = asioSamples(s.position);
    info.systemTime = asioTimeStamp(static_cast<uint64_t>(s.predicted));
    // The caller keeps lastRate between calls, so going from 44,100 to 48,000 is flagged once and
    // not again on the next call.
    if (lastRate != info.sampleRate) {
        debugPrintf("cASIOTimeLastSamplerate != pASIOTime->timeInfo.sampleRate\n");
        lastRate = info.sampleRate;
        info.flags |= kSampleRateChanged;
    }
}
