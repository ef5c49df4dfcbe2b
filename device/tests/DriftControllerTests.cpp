#include "device/CSampleRateConversionFactor.h"
#include "device/CSampleRateConverter.h"
#include "device/DriftController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Both directions of one unit against one host, on scripted clocks: the unit's periods come at
// its own rate (nominal x (1 + drift)), the host's blocks at the host's. The input ring is written
// by the unit and read by the host, the output ring the other way; each reader steers its ring as
// the device object does. Only positions move: the rings carry no audio.
struct TwoClockLoop {
    static constexpr double kRate = 44100.0;
    static constexpr int32_t kPeriod = 128;

    TwoClockLoop(double drift, int32_t hostBlock)
        : drift(drift), hostBlock(hostBlock), inputControl(inputFactor), outputControl(outputFactor) {
        inputTarget = hostBlock + 2 * kPeriod + 256;
        outputTarget = std::max({6 * kPeriod + 64, 256, hostBlock + kPeriod});
        inputFactor.setRates(kRate, kRate);
        outputFactor.setRates(kRate, kRate);
        inputControl.setFramesPerStep(hostBlock);
        outputControl.setFramesPerStep(kPeriod);
        for (auto* c : {&input, &output}) c->setInterpolate(true);
        input.setDelay(inputTarget);
        output.setDelay(outputTarget);
        input.resync();
        output.resync();
    }

    // Runs until `seconds` of host time; `check` sees every control step after `from` seconds.
    template <typename Check>
    void run(double seconds, double from, Check check) {
        const double unitRate = kRate * (1.0 + drift);
        while (true) {
            const double unitTime = (periods + 1) * kPeriod / unitRate;
            const double hostTime = (blocks + 1) * static_cast<double>(hostBlock) / kRate;
            const double now = std::min(unitTime, hostTime);
            if (now > seconds) return;
            if (unitTime <= hostTime) {
                ++periods;
                input.advanceWrite(kPeriod);
                const double before = outputFactor.ratio;
                const double fill = output.advanceReadBy(kPeriod);
                output.setRatio(outputControl.step(fill));
                noteLimits(output, fill, before, outputFactor.ratio, now >= from, check);
            } else {
                ++blocks;
                output.advanceWrite(hostBlock);
                const double before = inputFactor.ratio;
                const double fill = input.advanceReadBy(hostBlock);
                input.setRatio(inputControl.step(fill));
                noteLimits(input, fill, before, inputFactor.ratio, now >= from, check);
            }
        }
    }

    template <typename Check>
    void noteLimits(const CSampleRateConverter& ring, double fill, double before, double after, bool late,
                    Check check) {
        // The device object resynchronises a ring whose fill leaves 16 .. 2 x the input target.
        const double absolute = ring.fill();
        if (absolute < 16 || absolute > 2.0 * inputTarget) ++resyncs;
        maxStepChange = std::max(maxStepChange, std::fabs(after - before) / before);
        if (late) check(fill);
    }

    double drift;
    int32_t hostBlock;
    int32_t inputTarget = 0;
    int32_t outputTarget = 0;
    CSampleRateConversionFactor inputFactor;
    CSampleRateConversionFactor outputFactor;
    DriftController inputControl;
    DriftController outputControl;
    CSampleRateConverter input;
    CSampleRateConverter output;
    int64_t periods = 0;
    int64_t blocks = 0;
    int resyncs = 0;
    double maxStepChange = 0;
};

} // namespace

TEST(DriftController, TenMinutesOfDriftStayNearTargetWithoutResync) {
    for (const int32_t block : {128, 512}) {
        for (const double ppm : {-1000.0, -200.0, -50.0, 50.0, 200.0, 1000.0}) {
            TwoClockLoop loop(ppm * 1e-6, block);
            double worst = 0;
            loop.run(600.0, 60.0, [&](double fill) { worst = std::max(worst, std::fabs(fill)); });
            SCOPED_TRACE(testing::Message() << "host block " << block << ", " << ppm << " ppm");
            EXPECT_EQ(loop.resyncs, 0);
            EXPECT_LE(worst, block + TwoClockLoop::kPeriod);
            EXPECT_LT(loop.maxStepChange, 10e-6);
        }
    }
}

// A continuous writer (no block grid) against a reader stepping n frames at a time: the loop must
// settle in about the same time whatever n, and without ringing.
TEST(DriftController, SettlesInAboutTenSecondsWhateverTheBlockSize) {
    constexpr double kRate = 48000.0;
    constexpr double kDrift = 500e-6;
    for (const int32_t frames : {32, 128, 512, 4096}) {
        CSampleRateConversionFactor factor;
        factor.setRates(kRate, kRate);
        DriftController control(factor);
        control.setFramesPerStep(frames);
        double read = 0, settledAt = 0, peak = 0;
        const double stepSeconds = frames / kRate;
        for (int64_t k = 1; k * stepSeconds <= 60.0; ++k) {
            read += frames * factor.ratio;
            const double written = k * frames * (1.0 + kDrift);
            control.step(written - read);
            const double error = (factor.ratio - 1.0) / kDrift - 1.0;
            peak = std::max(peak, error);
            if (std::fabs(error) > 0.02) settledAt = k * stepSeconds;
        }
        SCOPED_TRACE(frames);
        EXPECT_GT(settledAt, 5.0);
        EXPECT_LT(settledAt, 15.0);
        EXPECT_LT(peak, 0.7); // one overshoot, no ringing build-up
    }
}

TEST(DriftController, FrozenRatioStaysAndFreezingResets) {
    CSampleRateConversionFactor factor;
    factor.setRates(44100.0, 48000.0);
    DriftController control(factor);
    control.setFramesPerStep(512);
    for (int i = 0; i < 50; ++i) control.step(300.0);
    const double running = factor.ratio;
    EXPECT_GT(running, factor.nominalRatio);

    control.freeze(false); // not frozen before: nothing changes
    EXPECT_EQ(factor.ratio, running);
    control.freeze(true);
    EXPECT_EQ(factor.ratio, factor.nominalRatio);
    EXPECT_EQ(factor.integral, 0.0);
    EXPECT_EQ(control.step(5000.0), factor.nominalRatio);
    control.freeze(true); // already frozen: no second reset needed, the ratio is kept
    control.freeze(false);
    EXPECT_GT(control.step(300.0), factor.nominalRatio);
    // A fill that is not a number leaves the ratio alone.
    const double before = factor.ratio;
    EXPECT_EQ(control.step(std::nan("")), before);
}
