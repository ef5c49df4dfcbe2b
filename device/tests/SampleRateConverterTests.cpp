#include "device/CSampleRateConversionFactor.h"
#include "device/CSampleRateConverter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kCapacity = CSampleRateConverter::kCapacity;
const double kPi = std::acos(-1.0);

std::unique_ptr<CSampleRateConverter> makeConverter(bool interpolate, int32_t delay) {
    auto c = std::make_unique<CSampleRateConverter>();
    c->setInterpolate(interpolate);
    c->setDelay(delay);
    c->resync();
    return c;
}

std::vector<float> ramp(int32_t n, float start = 1.0f) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = start + static_cast<float>(i);
    return v;
}

} // namespace

TEST(SampleRateConverter, InterpolationTableIsAWindowedSincPerPhase) {
    const auto& t = CSampleRateConverter::interpolationTable();
    // Phase 0 is the centre tap alone; phase 512 the same one sample later.
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(t[0][i], i == 3 ? 1.0f : 0.0f, 1e-6f) << i;
        EXPECT_NEAR(t[512][i], i == 4 ? 1.0f : 0.0f, 1e-6f) << i;
    }
    for (int j = 0; j <= 512; ++j) {
        EXPECT_EQ(t[j][8], t[j][0]) << j;
        float sum = 0;
        for (int i = 0; i < 8; ++i)
            sum += t[j][i];
        EXPECT_NEAR(sum, 1.0f, 0.005f) << j; // close to unity gain at every phase
    }
    // Half way the taps are symmetric around 3.5.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(t[256][i], t[256][7 - i], 1e-6f) << i;
    EXPECT_NEAR(t[256][3], 0.6366f * 0.9694f, 0.01f); // sinc(1/2) x the window there

    CSampleRateConverter c;
    const float x[8] = {0.3f, -0.2f, 0.9f, 0.5f, -0.7f, 0.1f, 0.25f, -0.4f};
    for (const double f : {0.0, 0.25, 0.5, 1.0 - 1.0 / 512}) {
        EXPECT_NEAR(c.interpolate(x, f), c.interpolateLoop(x, f), 1e-6f) << f;
    }
    EXPECT_NEAR(c.interpolate(x, 0.0), 0.5f, 1e-6f);
    float row511 = 0;
    for (int i = 0; i < 8; ++i)
        row511 += t[511][i] * x[i];
    EXPECT_NEAR(c.interpolate(x, 1.0 - 1.0 / 512), row511, 1e-6f);
    EXPECT_NEAR(c.interpolate(x, 1.0 - 1e-9), row511, 1e-6f); // never row 512 below 1
}

TEST(SampleRateConverter, WithoutInterpolationItIsAPlainDelay) {
    auto c = makeConverter(false, 100);
    EXPECT_EQ(c->fill(), 100.0);
    const auto in = ramp(1000, 0.0f);
    c->writeFloat(in.data(), 1000);
    std::vector<float> out(1000);
    EXPECT_EQ(c->readFloat(out.data(), 1000), 1000.0);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(out[i], i < 100 ? 0.0f : static_cast<float>(i - 100)) << i;
    EXPECT_EQ(c->getReadPos(), 900.0);
    EXPECT_EQ(c->fill(), 100.0);
}

// Ratio 1, interpolating: a full-scale sine comes back delay - 3 samples later, within float
// rounding and without wrapping at the positive peak.
TEST(SampleRateConverter, FullScaleSineReturnsDelayedByDelayMinusThree) {
    const int32_t delay = 64;
    auto c = makeConverter(true, delay);
    const int32_t n = 4410;
    std::vector<int32_t> in(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        in[static_cast<size_t>(i)] =
            static_cast<int32_t>(std::lround(std::sin(2 * kPi * 1000.0 * i / 44100.0) * INT32_MAX));
    in[1000] = INT32_MAX;
    in[1001] = INT32_MIN;
    c->writeInt(in.data(), n);
    std::vector<int32_t> out(static_cast<size_t>(n));
    const double relative = c->readInt(out.data(), n);
    EXPECT_EQ(relative, 0.0); // written n, read n at ratio 1: on target
    const int32_t lag = delay - 3;
    int64_t worst = 0;
    for (int32_t i = lag; i < n; ++i)
        worst = std::max<int64_t>(worst, std::llabs(static_cast<int64_t>(out[i]) - in[i - lag]));
    EXPECT_LT(worst, 3000); // 1.4e-6 of full scale
    EXPECT_EQ(out[1000 + lag], INT32_MAX);
    EXPECT_EQ(out[1001 + lag], INT32_MIN);
    for (int32_t i = 0; i < lag; ++i)
        EXPECT_NEAR(out[i], 0, 3000) << i; // the cleared ring before the signal
}

// One call may carry more than the scratch buffers hold.
TEST(SampleRateConverter, IntegerCallsOfAnyLengthGoInChunks) {
    for (const bool interpolate : {false, true}) {
        auto c = makeConverter(interpolate, 3);
        const int32_t n = 20000;
        std::vector<int32_t> in(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            in[static_cast<size_t>(i)] = (i - 10000) * 65536;
        c->writeInt(in.data(), n);
        EXPECT_EQ(c->getWritePos(), n);
        std::vector<int32_t> out(static_cast<size_t>(n), 12345);
        const double result = c->readInt(out.data(), n);
        EXPECT_EQ(result, interpolate ? 0.0 : static_cast<double>(n));
        const int32_t lag = interpolate ? 0 : 3;
        for (int32_t i = 3; i < n; ++i)
            ASSERT_NEAR(out[i], in[i - lag], 256.0) << i << (interpolate ? " interpolated" : "");
    }
}

// Irregular writes, one ending exactly at the end of the ring: reads across the end see the new
// samples, because the mirror is refreshed by the write after the wrap.
TEST(SampleRateConverter, ReadsAcrossTheRingEndSeeTheMirror) {
    auto c = makeConverter(true, 40);
    const int32_t total = kCapacity + 3000;
    const auto in = ramp(total);
    int32_t written = 0;
    std::vector<float> out;
    std::vector<float> block(4096);
    const int32_t sizes[] = {4096, 1000, 3, 777};
    int k = 0;
    while (written < total) {
        int32_t n = sizes[k++ % 4];
        if (written < kCapacity - 100 && written + n > kCapacity - 100) n = kCapacity - 100 - written;
        if (written < kCapacity && written + n > kCapacity)
            n = kCapacity - written; // ends exactly at the end
        n = std::min(n, total - written);
        c->writeFloat(in.data() + written, n);
        written += n;
        if (written == kCapacity) {
            EXPECT_EQ(c->getWritePos(), 0);
        }
        c->readFloat(block.data(), n);
        out.insert(out.end(), block.begin(), block.begin() + n);
    }
    const int32_t lag = 40 - 3;
    for (int32_t i = lag; i < total; ++i)
        ASSERT_NEAR(out[static_cast<size_t>(i)], in[static_cast<size_t>(i - lag)], 1e-2f * in[i - lag]) << i;
}

// At a drifting ratio the reader consumes `ratio` ring samples per output sample, and what it
// outputs is the written signal reconstructed between the samples.
TEST(SampleRateConverter, FractionalReadingFollowsTheRatio) {
    const int32_t delay = 1000;
    auto c = makeConverter(true, delay);
    const double ratio = 1.0 / 1.0001;
    c->setRatio(ratio);
    const double f = 1000.0 / 44100.0;
    std::vector<float> in(128), out(128);
    int64_t written = 0, read = 0;
    double worst = 0;
    for (int block = 0; block < 3000; ++block) {
        for (int i = 0; i < 128; ++i)
            in[static_cast<size_t>(i)] =
                static_cast<float>(0.5 * std::sin(2 * kPi * f * static_cast<double>(written + i)));
        c->writeFloat(in.data(), 128);
        written += 128;
        const double relative = c->readFloat(out.data(), 128);
        read += 128;
        // Target fill minus what the reader consumed beyond what was written.
        ASSERT_NEAR(relative, static_cast<double>(written) - static_cast<double>(read) * ratio, 1e-6)
            << block;
        if (block < 20) continue;
        for (int i = 0; i < 128; ++i) {
            // Output k shows input position k x ratio - (delay - 3).
            const double position = static_cast<double>(read - 128 + i) * ratio - (delay - 3);
            worst = std::max(worst,
                             std::abs(out[static_cast<size_t>(i)] - 0.5 * std::sin(2 * kPi * f * position)));
        }
    }
    // The 8 taps' gain dips by 0.35 % between phases: the error stays below -48 dB of the signal.
    EXPECT_LT(worst, 0.5 * 4e-3);
    EXPECT_NEAR(c->fill(), delay + 3000 * 128 * (1 - ratio), 1e-6);
}

TEST(SampleRateConverter, FillAfterResyncSkipAndAdvance) {
    auto c = makeConverter(true, 500);
    EXPECT_EQ(c->fill(), 500.0); // read position one lap back
    EXPECT_EQ(c->fillRelative(), 0.0);
    const auto in = ramp(1000);
    c->writeFloat(in.data(), 1000);
    c->resync();
    EXPECT_EQ(c->getReadPos(), 500.0);
    EXPECT_EQ(c->fill(), 500.0);

    // Skipping a whole ring clears it; the write index still moves.
    c->skipWrite(70000);
    EXPECT_EQ(c->getWritePos(), (1000 + 70000) % kCapacity);
    c->resync();
    std::vector<float> out(600);
    c->readFloat(out.data(), 600);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    c->skipWrite(-5);
    EXPECT_EQ(c->getWritePos(), (1000 + 70000) % kCapacity);

    // Skipping part of a ring writes zeros over what was there, across the end.
    auto plain = makeConverter(false, 0);
    const auto big = ramp(kCapacity - 10);
    plain->writeFloat(big.data(), kCapacity - 10);
    plain->skipWrite(20);
    EXPECT_EQ(plain->getWritePos(), 10);
    plain->advanceRead(kCapacity - 20);
    std::vector<float> around(30);
    plain->readPlain(around.data(), 30);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(around[i], i < 10 ? big[static_cast<size_t>(kCapacity - 20 + i)] : 0.0f) << i;

    // The reference ring only counts.
    auto reference = makeConverter(true, 256);
    reference->advanceWrite(128);
    reference->advanceReadBy(128);
    EXPECT_EQ(reference->fill(), 256.0);
    reference->setRatio(1.5);
    EXPECT_EQ(reference->advanceReadBy(100), -150.0); // 150 consumed, nothing written
}

// A reader that overtakes the writer, or a writer that laps the reader, leaves fill() far outside
// any target until the next resync.
TEST(SampleRateConverter, PassesAreCountedUntilResync) {
    auto c = makeConverter(true, 16);
    const auto in = ramp(128);
    std::vector<float> out(256);
    c->writeFloat(in.data(), 128);
    c->readFloat(out.data(), 256); // 240 samples more than the writer had
    EXPECT_EQ(c->readerPassed(), 1);
    EXPECT_GT(c->fill(), 16384.0);
    c->resync();
    EXPECT_EQ(c->fill(), 16.0);

    auto w = makeConverter(true, 1000);
    const auto chunk = ramp(8192);
    for (int i = 0; i < 8; ++i)
        w->writeFloat(chunk.data(), 8192); // 65,536 more than read: lapped
    EXPECT_EQ(w->writerPassed(), 1);
    EXPECT_LT(w->fill(), 0.0);
    w->resync();
    EXPECT_EQ(w->writerPassed(), 0);
    EXPECT_EQ(w->fill(), 1000.0);
}

// Steps and positions that would take the reader out of the ring are refused or wrapped.
TEST(SampleRateConverter, ReadPositionStaysInsideTheRing) {
    auto c = makeConverter(true, 8);
    for (const double bad : {std::nan(""), -1.0, 0.0, 1e9, static_cast<double>(INFINITY)}) {
        c->setRatio(bad);
        EXPECT_EQ(c->getRatio(), 1.0) << bad;
    }
    c->setRatio(2.0);
    EXPECT_EQ(c->getRatio(), 2.0);
    std::vector<float> out(5000);
    for (const int32_t delay : {200000, -5, kCapacity, INT32_MIN + 1}) {
        c->setDelay(delay);
        c->resync();
        EXPECT_GE(c->getReadPos(), 0.0) << delay;
        EXPECT_LT(c->getReadPos(), kCapacity) << delay;
        c->readFloat(out.data(), 5000);
    }
    for (const double x : {-1e12, 3.5e6, -0.25, std::nan("")}) {
        c->advanceRead(x);
        EXPECT_GE(c->getReadPos(), 0.0) << x;
        EXPECT_LT(c->getReadPos(), kCapacity) << x;
    }
    for (const int32_t n : {-100, 200000, INT32_MIN}) {
        c->advanceWrite(n);
        EXPECT_GE(c->getWritePos(), 0) << n;
        EXPECT_LT(c->getWritePos(), kCapacity) << n;
        c->writeFloat(out.data(), 5000);
        c->readFloat(out.data(), 5000);
    }
    c->resetRatio();
    EXPECT_EQ(c->getRatio(), 1.0);
    EXPECT_EQ(c->getWritePos(), 0);
}

TEST(SampleRateConversionFactor, RatesGiveTheNominalStepAndResetClearsTheController) {
    CSampleRateConversionFactor f;
    EXPECT_EQ(f.nominalRatio, 1.0);
    EXPECT_EQ(f.fromRate, 44100.0);
    f.integral = 0.3;
    f.previousFill = 12;
    f.setRates(48000.0, 44100.0);
    EXPECT_DOUBLE_EQ(f.nominalRatio, 44100.0 / 48000.0);
    EXPECT_EQ(f.ratio, f.nominalRatio);
    EXPECT_EQ(f.integral, 0.0);
    EXPECT_EQ(f.previousFill, 0.0);
    f.setRates(0.0, 44100.0);
    f.setRates(48000.0, std::nan(""));
    EXPECT_DOUBLE_EQ(f.nominalRatio, 44100.0 / 48000.0);
}
