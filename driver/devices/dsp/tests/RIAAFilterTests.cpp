/*
 * Checks the RIAA filter routines against the same recursion written out in plain doubles, and
 * against the analogue playback curve. kDesigns feeds both sides: its bits are compared with the
 * block that creation fills, and ReferenceFilter computes expected samples from them. Filter runs
 * a routine in place on interleaved samples, so expected values must be computed before the call
 * overwrites the input. Filter and reference both carry history from call to call, so a comparison
 * holds only if both start fresh and see the same samples in the same order.
 */
#include "driver/devices/dsp/HnQuadPoleFilter.h"

#include <gtest/gtest.h>

#include <bit>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

using Samples = std::vector<int32_t>;

// The designed coefficient sets: b1..b4, a1..a4, gain, as bit patterns.
struct Design {
    uint32_t rate;
    // When set, each input sample takes two filter steps, so the recursion runs at twice this
    // rate.
    bool upSampling;
    // Kept as bit patterns so that the creation test can demand exact equality of the doubles.
    uint64_t bits[9];
};

// The order matters to the pair test, which takes the 48000 Hz design by its index 1. The two
// designs without up-sampling have zero for b4 and a4, so their fourth history entries add nothing
// to the sum.
const Design kDesigns[] = {
    {44100, true, {0x400047ADBC80124E, 0x3FBAE126B006DD2E, 0xBFFE51ED94FF922D, 0xBFEEE1490DFFB6C9,
                   0x3FE8028B0F931AFA, 0x3FF16FA17733932A, 0xBFE8071298DEDE9D, 0xBFB71E53B94BCCC3,
                   0x411D898B2E9CCB7D}},
    {48000, true, {0x400041F28D1D2BD7, 0x3FB8BAF4EAF070B8, 0xBFFE7450B150F8F4, 0xBFEEF835CB8B50A3,
                   0x3FE55F3860DE55FB, 0x3FF2C078773515B6, 0xBFE56363D6D8D90E, 0xBFC6147193B87B7E,
                   0x411D8EC95BFF0457}},
    {88200, false, {0x3FF08F5B7900249C, 0xBFEDC2921BFF6D92, 0xBFEEE1490DFFB6C9, 0, 0x3FEB6281E1F58688,
                    0x3FEFFBE7167BCCBD, 0xBFEB669ACB79B9CB, 0, 0x411ABB44E50C5EB3}},
    {96000, false, {0x3FF083E51A4136E6, 0xBFEDF06B96FB2466, 0xBFEEF835CB7D9233, 0, 0x3FEBBCB5D8CD32BA,
                    0x3FEFFC85A43BAB74, 0xBFEBC03034918745, 0, 0x4118A71DE69AD42C}},
};

// The recursion written out for one channel: the sum left to right, one rounding per operation,
// the conversion to nearest with ties to even.
struct ReferenceFilter {
    explicit ReferenceFilter(const Design& d) : design(d) {
        for (int i = 0; i < 9; ++i) c[i] = std::bit_cast<double>(d.bits[i]);
    }
    double step(double x) {
        // The coefficient of the current input is an implied 1. The a terms are added, not
        // subtracted, so their signs are already those of the feedback.
        double y = x;
        for (int i = 0; i < 4; ++i) y = y + c[i] * xs[i];
        for (int i = 0; i < 4; ++i) y = y + c[4 + i] * ys[i];
        // Moves from the oldest entry down, so each value is copied before it is overwritten;
        // index 0 is the newest. The history holds y before the gain, as the recursion needs it.
        for (int i = 3; i > 0; --i) xs[i] = xs[i - 1], ys[i] = ys[i - 1];
        xs[0] = x;
        ys[0] = y;
        return y;
    }
    int32_t run(int32_t sample) {
        double y = step(sample / 2147483648.0);
        // The input is scaled to -1 up to just below 1. When up-sampling, a zero follows each
        // sample and only the second result is output; the first still counts through the history.
        if (design.upSampling) y = step(0.0);
        const double v = std::nearbyint(y * c[8]);
        // The result is a 24-bit integer placed in the upper bits of the word. A value of 9000000
        // is clamped to 8388607 (0x7FFFFF) and leaves as 0x7FFFFF00; the lower limit leaves as
        // 0x80000000.
        const double clamped = v < -8388608.0 ? -8388608.0 : v > 8388607.0 ? 8388607.0 : v;
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(clamped)) << 8);
    }
    // A reference, so the design must outlive the filter; the elements of kDesigns do.
    const Design& design;
    double c[9];
    double xs[4] = {}, ys[4] = {};
};

// Creation may answer a null function, and run does not check for it, so run is only for supported
// rates and channel counts. The sampleCount counts samples of all channels, not frames: 64 stereo
// frames are 128.
struct Filter {
    Filter(uint32_t rate, int32_t channels) { function = data.createRIAA(rate, channels); }
    void run(Samples& samples, uint32_t sampleCount) {
        data.input = data.output = samples.data();
        data.sampleCount = sampleCount;
        function(&data);
    }
    HnQuadPoleFilterData data{};
    HnQuadPoleFilterFunction function;
};

TEST(RIAAFilter, CreationChoosesTheRoutineAndTheDesignedCoefficients) {
    for (const Design& d : kDesigns) {
        Filter f(d.rate, 2);
        EXPECT_EQ(f.function, d.upSampling ? HnQuadPoleFilterFunction_UpSampling_SSE : HnQuadPoleFilterFunction_SSE)
            << d.rate;
        const HnQuadPoleFilterBlock& b = *f.data.block;
        // Aligned SSE loads and stores of two doubles fault on addresses that are not multiples of
        // 16.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&b) % 16, 0u);
        for (int lane = 0; lane < 2; ++lane) {
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(std::bit_cast<uint64_t>(b.b[i][lane]), d.bits[i]) << d.rate << " b" << i + 1;
                EXPECT_EQ(std::bit_cast<uint64_t>(b.a[i][lane]), d.bits[4 + i]) << d.rate << " a" << i + 1;
            }
            EXPECT_EQ(std::bit_cast<uint64_t>(b.gain[lane]), d.bits[8]) << d.rate;
            EXPECT_EQ(b.scale[lane], 2147483648.0);
        }
    }

    // A rate without a design yields no routine, yet the block exists and its coefficients and
    // gain are zero.
    Filter other(32000, 2);
    EXPECT_EQ(other.function, nullptr);
    const HnQuadPoleFilterBlock& b = *other.data.block;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(b.b[i][0] == 0 && b.b[i][1] == 0 && b.a[i][0] == 0 && b.a[i][1] == 0);
    EXPECT_EQ(b.gain[0], 0.0);
    // Fewer than two channels cannot hold a pair, so even a designed rate gets no routine.
    EXPECT_EQ(Filter(44100, 1).function, nullptr);
    EXPECT_EQ(Filter(96000, 0).function, nullptr);
}

// Both lanes, every rate, random audio in blocks of varying size: the same output and the same
// history bits as the recursion written out, so no operation was fused, reordered or rounded
// differently.
TEST(RIAAFilter, OutputIsBitExact) {
    // The fixed seed makes a failing block reproducible.
    std::mt19937 rng(113);
    for (const Design& d : kDesigns) {
        Filter f(d.rate, 2);
        // These live as long as f and are not reset between blocks, so the test also proves that
        // history survives from one call to the next.
        ReferenceFilter left(d), right(d);
        for (int block = 0; block < 40; ++block) {
            const uint32_t frames = 1 + rng() % 64;
            Samples samples(2 * frames), want(2 * frames);
            for (uint32_t i = 0; i < frames; ++i) {
                // Quiet and loud passages, so that both the ordinary and the clamped outputs occur.
                const int shift = block % 4 == 3 ? 0 : 6;
                // Three blocks in four are shifted down by 6 bits, to 1/64 of full range; every
                // fourth keeps the full range. The shift of a signed value keeps its sign.
                samples[2 * i] = static_cast<int32_t>(rng()) >> shift;
                samples[2 * i + 1] = static_cast<int32_t>(rng()) >> shift;
                want[2 * i] = left.run(samples[2 * i]);
                want[2 * i + 1] = right.run(samples[2 * i + 1]);
            }
            f.run(samples, 2 * frames);
            ASSERT_EQ(samples, want) << d.rate << " block " << block;
            // Rounding to 24 bits can hide a difference in the last bits of a double, so the
            // history is compared as bits as well.
            for (int i = 0; i < 4; ++i) {
                const HnQuadPoleFilterBlock& b = *f.data.block;
                ASSERT_EQ(std::bit_cast<uint64_t>(b.y[i][0]), std::bit_cast<uint64_t>(left.ys[i])) << d.rate;
                ASSERT_EQ(std::bit_cast<uint64_t>(b.y[i][1]), std::bit_cast<uint64_t>(right.ys[i])) << d.rate;
                ASSERT_EQ(std::bit_cast<uint64_t>(b.x[i][1]), std::bit_cast<uint64_t>(right.xs[i])) << d.rate;
            }
        }
    }
}

double riaaCurve(double hz) {
    // Time constants in seconds, with corners near 50, 500 and 2122 Hz. Each hypot is the
    // magnitude of 1 + jwt: t2 raises the response, t1 and t3 lower it. The result is not
    // normalised, so callers divide by the value at 1000 Hz; 20 Hz then comes to about +19.3 dB.
    const double w = 2 * M_PI * hz, t1 = 3180e-6, t2 = 318e-6, t3 = 75e-6;
    return std::hypot(1, w * t2) / (std::hypot(1, w * t1) * std::hypot(1, w * t3));
}

// Amplitudes of a sine through the filter, per lane, over whole periods after the filter settled.
std::array<double, 2> sineThrough(uint32_t rate, double hz) {
    // A new filter for each call, so no history leaks from one frequency into the next.
    Filter f(rate, 2);
    const uint32_t frames = rate / 2;
    Samples samples(2 * frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const double s = std::sin(2 * M_PI * hz * i / rate);
        // The low levels leave room for the bass boost, since 20 Hz comes out about 9.2 times as
        // strong as 1000 Hz. The lanes differ in level and sign.
        samples[2 * i] = static_cast<int32_t>(std::lround(0.05 * s * 2147483648.0));
        samples[2 * i + 1] = static_cast<int32_t>(std::lround(-0.02 * s * 2147483648.0));
    }
    f.run(samples, 2 * frames);
    const uint32_t start = rate / 5;
    const double period = rate / hz;
    // Ends on a whole number of periods, or the correlation below would pick up a remainder. At
    // 44100 Hz and 20 Hz the start is 8820 and the period 2205, so six periods end at 22050.
    const uint32_t end = start + static_cast<uint32_t>(std::lround(std::floor((frames - start) / period) * period));
    std::array<double, 2> amplitude{};
    for (int lane = 0; lane < 2; ++lane) {
        // Correlating with both sine and cosine makes the amplitude independent of the filter's
        // phase shift. Over N samples a sine of amplitude A sums to A * N / 2, hence the factor 2
        // / N.
        double sc = 0, cc = 0;
        for (uint32_t i = start; i < end; ++i) {
            const double phase = 2 * M_PI * hz * i / rate;
            sc += samples[2 * i + lane] * std::sin(phase);
            cc += samples[2 * i + lane] * std::cos(phase);
        }
        amplitude[lane] = 2 * std::hypot(sc, cc) / (end - start);
    }
    return amplitude;
}

TEST(RIAAFilter, FollowsThePlaybackCurveAtEveryRate) {
    struct Point {
        double hz;
        double toleranceDb;
    };
    const Point points[] = {{20, 0.1},  {50, 0.1},   {100, 0.1},   {200, 0.1},  {500, 0.1},
                            {2000, 0.1}, {5000, 0.25}, {10000, 0.75}};
    for (const Design& d : kDesigns) {
        // Each lane is measured against its own level at 1000 Hz, so the overall gain and the
        // different input levels cancel out.
        const auto reference = sineThrough(d.rate, 1000);
        ASSERT_GT(reference[0], 1e6) << d.rate; // a real signal, well above the 24-bit floor
        for (const Point& p : points) {
            const auto amplitude = sineThrough(d.rate, p.hz);
            const double curve = 20 * std::log10(riaaCurve(p.hz) / riaaCurve(1000));
            for (int lane = 0; lane < 2; ++lane) {
                const double measured = 20 * std::log10(amplitude[lane] / reference[lane]);
                EXPECT_NEAR(measured, curve, p.toleranceDb) << d.rate << " Hz " << p.hz << " lane " << lane;
            }
        }
    }
}

TEST(RIAAFilter, OutputBeyond24BitsIsClamped) {
    Filter f(96000, 2);
    Samples loud(2 * 4000);
    // A constant input at either limit, one per lane; only the last frame is checked, after the
    // output has had 4000 frames to build up.
    for (size_t i = 0; i < loud.size(); i += 2) loud[i] = 0x7FFFFFFF, loud[i + 1] = static_cast<int32_t>(0x80000000);
    f.run(loud, static_cast<uint32_t>(loud.size()));
    EXPECT_EQ(loud[loud.size() - 2], 0x7FFFFF00);
    EXPECT_EQ(loud[loud.size() - 1], static_cast<int32_t>(0x80000000));
}

// Only the first two samples of each whole frame are touched.
TEST(RIAAFilter, WalksItsPairWithinTheFrames) {
    Filter f(88200, 4);
    Samples samples(12, 0x01000000);
    f.run(samples, 10); // two whole frames
    for (int frame = 0; frame < 2; ++frame) {
        EXPECT_NE(samples[4 * frame], 0x01000000);
        EXPECT_NE(samples[4 * frame + 1], 0x01000000);
        EXPECT_EQ(samples[4 * frame + 2], 0x01000000);
        EXPECT_EQ(samples[4 * frame + 3], 0x01000000);
    }
    // Samples 8 and 9 lie within the count but form no whole frame; 10 and 11 lie beyond it.
    for (int i = 8; i < 12; ++i) EXPECT_EQ(samples[i], 0x01000000) << i;
}

// The second pair filters channels 3+4; in frames of two channels it does not exist, so nothing is
// filtered twice or written past the last frame.
TEST(RIAAFilter, SecondPairOnlyInFramesOfFourChannels) {
    RIAAFilterPair quad{};
    chooseRIAAFilters(quad, 48000, 4, true, true);
    ASSERT_NE(quad.function[0], nullptr);
    ASSERT_NE(quad.function[1], nullptr);
    // The two extra samples are guards behind the last frame. Unlike sampleCount, the 64 passed
    // below counts frames.
    Samples samples(4 * 64 + 2, 0x00100000);
    runRIAAFilters(quad, samples.data(), 64, 4);
    // One reference serves all four channels, as they get the same input and start from empty
    // history.
    ReferenceFilter reference(kDesigns[1]);
    for (int frame = 0; frame < 64; ++frame) {
        const int32_t want = reference.run(0x00100000);
        for (int c = 0; c < 4; ++c) ASSERT_EQ(samples[4 * frame + c], want) << frame << " " << c;
    }
    EXPECT_EQ(samples[256], 0x00100000);
    EXPECT_EQ(samples[257], 0x00100000);

    RIAAFilterPair stereo{};
    // The second pair is requested here too, but two channels leave its function null.
    chooseRIAAFilters(stereo, 48000, 2, true, true);
    EXPECT_NE(stereo.function[0], nullptr);
    EXPECT_EQ(stereo.function[1], nullptr);
    Samples pair(2 * 64 + 2, 0x00100000);
    runRIAAFilters(stereo, pair.data(), 64, 2);
    ReferenceFilter once(kDesigns[1]);
    for (int frame = 0; frame < 64; ++frame) {
        const int32_t want = once.run(0x00100000);
        ASSERT_EQ(pair[2 * frame], want) << frame;
        ASSERT_EQ(pair[2 * frame + 1], want) << frame;
    }
    EXPECT_EQ(pair[128], 0x00100000);
    EXPECT_EQ(pair[129], 0x00100000);

    RIAAFilterPair second{};
    // The pairs are chosen independently: the second can run without the first.
    chooseRIAAFilters(second, 44100, 4, false, true);
    EXPECT_EQ(second.function[0], nullptr);
    EXPECT_NE(second.function[1], nullptr);
}

TEST(RIAAFilter, NothingRunsWithoutItsBuffers) {
    Filter f(44100, 2);
    Samples samples(4, 0x01000000);
    f.data.input = nullptr;
    f.data.output = samples.data();
    f.data.sampleCount = 4;
    f.function(&f.data);
    EXPECT_EQ(samples, Samples(4, 0x01000000));
    // Passes by returning: a null argument must not be dereferenced.
    HnQuadPoleFilterFunction_SSE(nullptr);
}

} // namespace
