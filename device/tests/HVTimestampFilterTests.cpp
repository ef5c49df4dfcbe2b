/*
 * Runs the filter on a virtual clock and compares its predicted frame times with worked-out or
 * simulated ones. A wake-up has a fixed order: markFilter with the frames waiting, advanceFilter
 * once per buffer consumed, then updateFilter with the frames left over, which measures the
 * deviation and sets the correction for later steps. While unlocked, a mark starts the prediction
 * at the current time less the duration of the waiting frames. The last test instead reads with
 * fillTimeInfo on one thread while another advances.
 */
#include "device/HVTimestampFilter.h"
#include "platform/clock/Clock.h"

#include "DebugCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace {

constexpr int64_t kMs = 1000000;

void advanceToMs(platform::Clock& clock, int64_t ms) {
    clock.advance(std::chrono::nanoseconds(ms * kMs - clock.nowNs()));
}

} // namespace

TEST(HVTimestampFilter, ResetDerivesItsTimesFromClampedValues) {
    struct Case {
        int64_t buffer, rate, latency;
        int64_t expectBuffer, expectRate, expectLatency;
        int64_t period, maxCorrection, halfPeriod, latencyTime;
    };
    // Times are whole nanoseconds, rounded down: 256 frames at 48000 Hz last 256 * 1e9 / 48000 =
    // 5333333, and a 400th of that is the maxCorrection of 13333. A rate of 0 becomes 44100, while
    // 900000 is cut to 768000. A latency below the buffer size is raised to it, as 100 is to 256
    // in the second row.
    const Case cases[] = {
        {256, 48000, 256, 256, 48000, 256, 5333333, 13333, 2666666, 5333333},
        {256, 0, 100, 256, 44100, 256, 5804988, 14512, 2902494, 5804988},
        {20000, 44100, 0, 16384, 44100, 16384, 371519274, 928798, 185759637, 371519274},
        {0, 900000, -5, 1, 768000, 1, 1302, 3, 651, 1302},
        {128, 96000, 1024, 128, 96000, 1024, 1333333, 3333, 666666, 10666666},
    };
    HVTimestampFilter filter(1);
    for (const auto& c : cases) {
        filter.resetFilter(c.buffer, c.rate, c.latency);
        EXPECT_EQ(filter.bufferSize(), c.expectBuffer) << c.buffer << "/" << c.rate;
        EXPECT_EQ(filter.rate(), c.expectRate) << c.buffer << "/" << c.rate;
        EXPECT_EQ(filter.latency(), c.expectLatency) << c.buffer << "/" << c.rate;
        EXPECT_EQ(filter.period(), c.period) << c.buffer << "/" << c.rate;
        EXPECT_EQ(filter.maxCorrection(), c.maxCorrection) << c.buffer << "/" << c.rate;
        EXPECT_EQ(filter.halfPeriod(), c.halfPeriod) << c.buffer << "/" << c.rate;
        EXPECT_EQ(filter.latencyTime(), c.latencyTime) << c.buffer << "/" << c.rate;
        EXPECT_FALSE(filter.isLocked());
        EXPECT_EQ(filter.samplePosition(), 0u);
    }
}

TEST(HVTimestampFilter, TimerPeriodIsCappedAtTwentyMilliseconds) {
    EXPECT_EQ(HVTimestampFilter(50).timerPeriod(), 20u);
    EXPECT_EQ(HVTimestampFilter(1).timerPeriod(), 1u);
    EXPECT_EQ(HVTimestampFilter(0).timerPeriod(), 0u);
    // Constructed but not reset: size and rate must already hold defaults.
    const HVTimestampFilter fresh(1);
    EXPECT_EQ(fresh.bufferSize(), 256);
    EXPECT_EQ(fresh.rate(), 44100);
}

// A device whose clock runs `ppm` fast, read by a thread that wakes 0..3 ms late: the predicted
// times follow the frames' real arrival within the multimedia timer's millisecond, with steps that
// never move more than period / 400 from the nominal period.
TEST(HVTimestampFilter, PredictionTracksAJitteryWakeUpAndADriftingDevice) {
    for (const double ppm : {0.0, 1000.0, -1000.0}) {
        platform::Clock::VirtualScope scope;
        HVTimestampFilter filter(1);
        filter.resetFilter(256, 48000, 256);
        const double deviceRate = 48000.0 * (1.0 + ppm * 1e-6);
        const int64_t startMs = 1000; // the device's frame 0 arrives here
        std::mt19937 rng(7);
        uint64_t consumed = 0;
        double worstError = 0;
        int64_t correctionSum = 0;
        int steps = 0;
        // Twenty simulated seconds. The first wake-up, 6 ms in, finds 288 frames at the nominal
        // rate: one buffer and 32 left over.
        for (int64_t nextWake = startMs + 6; nextWake < startMs + 20000;) {
            advanceToMs(scope.clock(), nextWake);
            const double elapsed = (nextWake - startMs) * 1e-3;
            const auto arrived = static_cast<uint64_t>(elapsed * deviceRate);
            auto available = static_cast<uint32_t>(arrived - consumed);
            if (available >= 256) {
                filter.markFilter(available);
                // One wake-up can find two buffers: 8 ms bring about 384 frames on top of up to
                // 255 left over.
                while (available >= 256) {
                    const int64_t step = filter.advanceFilter();
                    ASSERT_LE(std::llabs(step - filter.period()), filter.maxCorrection());
                    consumed += 256;
                    available -= 256;
                    if (nextWake > startMs + 5000) {
                        // The position is now `consumed`; its time is that frame's arrival.
                        const double truth = startMs * 1e6 + consumed / deviceRate * 1e9;
                        worstError = std::max(worstError, std::abs(filter.predictedTime() - truth));
                        correctionSum += filter.correction();
                        ++steps;
                    }
                }
                // The filter compares its prediction with the time of the oldest frame still
                // waiting, so it needs the count after consumption, not the one given to
                // markFilter.
                filter.updateFilter(available);
            }
            nextWake += 5 + static_cast<int64_t>(rng() % 4);
        }
        EXPECT_TRUE(filter.isLocked()) << ppm;
        EXPECT_LT(worstError, 1.5e6) << ppm;
        // The correction settles at the device's deviation from the nominal period.
        const double expectedCorrection = filter.period() * (1.0 / (1.0 + ppm * 1e-6) - 1.0);
        // At +1000 ppm the real period is 5333333 / 1.001, so the mean must lie near -5328 ns,
        // well inside the limit of 13333. Single corrections jitter with the wake-ups, hence the
        // average.
        EXPECT_NEAR(static_cast<double>(correctionSum) / steps, expectedCorrection, 1500.0) << ppm;
    }
}

TEST(HVTimestampFilter, ADeviationBeyondAHundredMillisecondsUnlocksButStillCorrects) {
    platform::Clock::VirtualScope scope;
    DebugCapture debug;
    HVTimestampFilter filter(1);
    filter.resetFilter(256, 48000, 256);
    advanceToMs(scope.clock(), 1000);
    filter.markFilter(256);
    ASSERT_TRUE(filter.isLocked());
    EXPECT_EQ(filter.predictedTime(), 1000 * kMs - 5333333);
    filter.advanceFilter();
    filter.updateFilter(0);
    // One step brings the prediction to 1000 ms, and with no frames left the measured time is 1000
    // ms too.
    EXPECT_EQ(filter.lastDeviation(), 0);

    // An update with no switch since the mark changes nothing.
    advanceToMs(scope.clock(), 1003);
    filter.markFilter(0);
    const int64_t predicted = filter.predictedTime();
    filter.updateFilter(0);
    EXPECT_EQ(filter.predictedTime(), predicted);
    EXPECT_EQ(filter.correction(), 0);
    EXPECT_EQ(filter.integral(), 0);

    // The device stalled: the next buffer's oldest frame came 120 ms after its predicted time.
    advanceToMs(scope.clock(), 1125);
    // The prediction still stands at 1000 ms. With 256 frames waiting at 1125 ms the oldest
    // arrived at 1119.67 ms, a deviation of 119.67 ms.
    filter.markFilter(256);
    filter.advanceFilter();
    filter.updateFilter(0);
    EXPECT_FALSE(filter.isLocked());
    EXPECT_TRUE(debug.contains("more than 100 ms behind\n"));
    // Both terms stop at their limits, so even this jump changes a step by no more than period /
    // 400.
    EXPECT_EQ(filter.integral(), filter.halfPeriod());
    EXPECT_EQ(filter.correction(), filter.maxCorrection());

    // The next mark starts the prediction again at the measured time.
    advanceToMs(scope.clock(), 1131);
    filter.markFilter(256);
    EXPECT_TRUE(filter.isLocked());
    EXPECT_EQ(filter.samplePosition(), 0u);
    EXPECT_EQ(filter.predictedTime(), 1131 * kMs - 5333333);
    EXPECT_EQ(filter.correction(), 0);

    // A backlog of 130 ms appears: the waiting frames arrived long before their predicted time.
    filter.advanceFilter();
    filter.updateFilter(0);
    advanceToMs(scope.clock(), 1137);
    filter.markFilter(256 + 6000);
    filter.advanceFilter();
    // The prediction stands at 1136.33 ms, while 6000 frames (125 ms) still waiting at 1137 ms put
    // the measured time at 1012 ms, which is 124.33 ms ahead.
    filter.updateFilter(6000);
    EXPECT_FALSE(filter.isLocked());
    EXPECT_TRUE(debug.contains("more than 100 ms ahead\n"));
    EXPECT_EQ(filter.correction(), -filter.maxCorrection());
}

TEST(HVTimestampFilter, TimeInfoCarriesPositionTimeAndRateChanges) {
    platform::Clock::VirtualScope scope;
    DebugCapture debug;
    HVTimestampFilter filter(1);
    filter.resetFilter(128, 96000, 128);
    advanceToMs(scope.clock(), 50);
    filter.markFilter(128);
    filter.advanceFilter();
    filter.advanceFilter();

    double lastRate = 44100.0;
    ASIOTime record;
    // A nonzero pattern first, so that a field fillTimeInfo leaves untouched fails the zero checks
    // below.
    std::memset(&record, 0xAB, sizeof record);
    filter.fillTimeInfo(record, lastRate);
    const AsioTimeInfo& info = record.timeInfo;
    EXPECT_EQ(info.speed, 1.0);
    EXPECT_EQ(info.sampleRate, 96000.0);
    EXPECT_EQ(asio64(info.samplePosition), 256u);
    EXPECT_EQ(asio64(info.systemTime), static_cast<uint64_t>(50 * kMs - 1333333 + 2 * 1333333));
    // The bit 0x10 on top of 7 reports that lastRate, 44100, differed from the filter's rate. The
    // call then stores 96000 there, so the second call below yields 7.
    EXPECT_EQ(info.flags, 0x17u);
    EXPECT_EQ(lastRate, 96000.0);
    EXPECT_TRUE(debug.contains("cASIOTimeLastSamplerate != pASIOTime->timeInfo.sampleRate\n"));
    // Everything else is zero: the reserved words and the whole time code.
    const ASIOTime zero{};
    EXPECT_EQ(std::memcmp(record.reserved, zero.reserved, sizeof zero.reserved), 0);
    EXPECT_EQ(std::memcmp(&record.timeCode, &zero.timeCode, sizeof zero.timeCode), 0);
    EXPECT_EQ(std::memcmp(info.reserved, zero.timeInfo.reserved, sizeof zero.timeInfo.reserved), 0);
    filter.fillTimeInfo(record, lastRate);
    EXPECT_EQ(info.flags, 7u);
    EXPECT_EQ(filter.positionLow32(), 256u);
}

// The host reads position and time on its own thread while the audio thread advances them: every
// pair it sees belongs together.
TEST(HVTimestampFilter, ReadersOnOtherThreadsSeeMatchingPositionAndTime) {
    platform::Clock::VirtualScope scope;
    HVTimestampFilter filter(1);
    filter.resetFilter(64, 48000, 64);
    advanceToMs(scope.clock(), 10);
    filter.markFilter(0);
    const int64_t base = filter.predictedTime();
    const int64_t period = filter.period();
    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0};
    std::thread reader([&] {
        double lastRate = 48000.0;
        ASIOTime record;
        while (!done.load()) {
            filter.fillTimeInfo(record, lastRate);
            const uint64_t position = asio64(record.timeInfo.samplePosition);
            // A position from one step paired with the time of another would be off by at least
            // one period, 1333333 ns.
            if (static_cast<int64_t>(asio64(record.timeInfo.systemTime)) !=
                base + static_cast<int64_t>(position / 64) * period)
                ++mismatches;
        }
    });
    for (int i = 0; i < 200000; ++i)
        filter.advanceFilter(); // no update: every step is one period
    done = true;
    // Joining first makes the mismatch count final and ends the reader before the locals it refers
    // to go away.
    reader.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(filter.samplePosition(), 200000u * 64);
}
