/*
 * Applies a recursive phono (RIAA) filter in place to interleaved 32-bit samples, two neighbouring
 * channels at a time, one in each lane of an SSE2 double register. createRIAA has to come first:
 * it places the aligned working block, loads the coefficients for the sample rate, clears the
 * histories and returns the function to run, or null when there is nothing to run.
 * chooseRIAAFilters does this for up to two channel pairs, and runRIAAFilters then filters each
 * block of samples. The histories stay in the block between calls, so consecutive buffers join
 * without a break.
 */
#include "driver/devices/dsp/HnQuadPoleFilter.h"

#include "driver/core/Trace.h"
#include "driver/devices/dsp/DmaCodecs.h"

#include <emmintrin.h>

#include <bit>
#include <cstring>

namespace {

// b1..b4, a1..a4, gain as bit patterns (the decimal values of the design convert to exactly these).
struct RIAACoefficients {
    uint32_t rate;
    bool upSampling;
    uint64_t b[4];
    uint64_t a[4];
    uint64_t gain;
};

// Coefficients hold only for the rate at which step() runs, so the upsampling sets belong to twice
// the listed rate. The two higher rates have a zero fourth term in both b and a.
constexpr RIAACoefficients kRIAASets[] = {
    {44100, true,
     {0x400047ADBC80124E, 0x3FBAE126B006DD2E, 0xBFFE51ED94FF922D, 0xBFEEE1490DFFB6C9},
     {0x3FE8028B0F931AFA, 0x3FF16FA17733932A, 0xBFE8071298DEDE9D, 0xBFB71E53B94BCCC3},
     0x411D898B2E9CCB7D},
    {48000, true,
     {0x400041F28D1D2BD7, 0x3FB8BAF4EAF070B8, 0xBFFE7450B150F8F4, 0xBFEEF835CB8B50A3},
     {0x3FE55F3860DE55FB, 0x3FF2C078773515B6, 0xBFE56363D6D8D90E, 0xBFC6147193B87B7E},
     0x411D8EC95BFF0457},
    {88200, false,
     {0x3FF08F5B7900249C, 0xBFEDC2921BFF6D92, 0xBFEEE1490DFFB6C9, 0},
     {0x3FEB6281E1F58688, 0x3FEFFBE7167BCCBD, 0xBFEB669ACB79B9CB, 0},
     0x411ABB44E50C5EB3},
    {96000, false,
     {0x3FF083E51A4136E6, 0xBFEDF06B96FB2466, 0xBFEEF835CB7D9233, 0},
     {0x3FEBBCB5D8CD32BA, 0x3FEFFC85A43BAB74, 0xBFEBC03034918745, 0},
     0x4118A71DE69AD42C},
};

// Both lanes get the same value, so the two channels of a pair are filtered alike.
void setPair(double (&pair)[2], uint64_t bits) {
    pair[0] = pair[1] = std::bit_cast<double>(bits);
}

// The aligned loads and stores in step() fault on a block that is not 16-byte aligned. Requiring
// two channels also keeps run() from dividing by zero.
bool runnable(const HnQuadPoleFilterData* d) {
    return d && d->input && d->output && d->block &&
           (reinterpret_cast<uintptr_t>(d->block) & 15) == 0 && d->block->channels >= 2;
}

// One step of the recursion on both lanes: y = x + b1 x0 + ... + b4 x3 + a1 y0 + ... + a4 y3, summed
// left to right; then the histories move on.
inline __m128d step(HnQuadPoleFilterBlock& f, __m128d x) {
    const auto at = [](const double (&pair)[2]) { return _mm_load_pd(pair); };
    __m128d y = x;
    // The terms are added in a fixed order because floating-point sums depend on it; regrouping
    // them can change the last bits of the output.
    for (int i = 0; i < 4; ++i) y = _mm_add_pd(y, _mm_mul_pd(at(f.b[i]), at(f.x[i])));
    for (int i = 0; i < 4; ++i) y = _mm_add_pd(y, _mm_mul_pd(at(f.a[i]), at(f.y[i])));
    // Goes from oldest to newest so that each value is copied before it is overwritten. Counting
    // upwards would spread entry 0 through the whole history.
    for (int i = 3; i > 0; --i) {
        _mm_store_pd(f.x[i], at(f.x[i - 1]));
        _mm_store_pd(f.y[i], at(f.y[i - 1]));
    }
    _mm_store_pd(f.x[0], x);
    _mm_store_pd(f.y[0], y);
    return y;
}

inline __m128d load(const HnQuadPoleFilterBlock& f, const int32_t* samples) {
    // Reads exactly two samples, 8 bytes, so nothing beyond the pair is touched. Dividing by 2^31
    // maps them to -1 up to just under 1: 0x40000000 becomes 0.5.
    const __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples));
    return _mm_div_pd(_mm_cvtepi32_pd(pair), _mm_load_pd(f.scale));
}

// To 24-bit units with the current rounding (half to even), clamped, left-justified.
inline void store(const HnQuadPoleFilterBlock& f, __m128d y, int32_t* samples) {
    const __m128i v = _mm_cvtpd_epi32(_mm_mul_pd(y, _mm_load_pd(f.gain)));
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    for (int i = 0; i < 2; ++i) {
        // Clamping has to precede the shift: 8388608 shifted left by 8 would be 0x80000000,
        // turning a positive peak into the most negative sample.
        const int32_t clamped = lanes[i] < -8388608 ? -8388608 : lanes[i] > 8388607 ? 8388607 : lanes[i];
        samples[i] = static_cast<int32_t>(static_cast<uint32_t>(clamped) << 8);
    }
}

template <bool UpSampling> void run(HnQuadPoleFilterData* d) {
    if (!runnable(d)) return;
    HnQuadPoleFilterBlock& f = *d->block;
    const int32_t channels = f.channels;
    // sampleCount counts the samples of all channels, so 384 with 8 channels makes 48 frames. An
    // incomplete last frame is ignored.
    const int32_t frames = static_cast<int32_t>(d->sampleCount) / channels;
    const int32_t* in = d->input;
    int32_t* out = d->output;
    for (int32_t i = 0; i < frames; ++i, in += channels, out += channels) {
        __m128d y = step(f, load(f, in));
        // A zero sample is inserted after each real one, so the recursion runs at twice the rate.
        // Only the second result is kept, but the first step still matters because it moves the
        // histories on.
        if (UpSampling) y = step(f, _mm_setzero_pd());
        store(f, y, out);
    }
}

} // namespace

HnQuadPoleFilterFunction HnQuadPoleFilterData::createRIAA(uint32_t rate, int32_t channels) {
    driverTrace("HnQuadPoleFilterData::createRIAA freq:%d chan:%d\n", static_cast<int>(rate), channels);
    // Rounds up to the next multiple of 16, for example 0x1008 to 0x1010, so storage needs up to
    // 15 bytes beyond the block's size.
    auto aligned = (reinterpret_cast<uintptr_t>(storage) + 15) & ~uintptr_t{15};
    block = reinterpret_cast<HnQuadPoleFilterBlock*>(aligned);
    HnQuadPoleFilterBlock& f = *block;
    f.scale[0] = f.scale[1] = 2147483648.0;
    f.channels = channels;
    if (channels <= 1) return nullptr;

    const RIAACoefficients* set = nullptr;
    for (const auto& s : kRIAASets) {
        // Only an exact match counts; other rates end in the null return below.
        if (s.rate == rate) set = &s;
    }
    if (!set) {
        std::memset(f.b, 0, sizeof f.b);
        std::memset(f.a, 0, sizeof f.a);
        f.gain[0] = f.gain[1] = 0.0;
        return nullptr;
    }
    // Old outputs feed back into new ones, so leftovers from an earlier stream would be heard in
    // this one.
    std::memset(f.x, 0, sizeof f.x);
    std::memset(f.y, 0, sizeof f.y);
    for (int i = 0; i < 4; ++i) {
        setPair(f.b[i], set->b[i]);
        setPair(f.a[i], set->a[i]);
    }
    setPair(f.gain, set->gain);
    if (!cpuHasLevel(4)) {
        driverTrace("NO SSE2\n");
        return nullptr;
    }
    if (set->upSampling) {
        driverTrace("HnQuadPoleFilterFunction_UpSampling_SSE\n");
        return HnQuadPoleFilterFunction_UpSampling_SSE;
    }
    driverTrace("HnQuadPoleFilterFunction_SSE\n");
    return HnQuadPoleFilterFunction_SSE;
}

void HnQuadPoleFilterFunction_SSE(HnQuadPoleFilterData* data) {
    run<false>(data);
}

void HnQuadPoleFilterFunction_UpSampling_SSE(HnQuadPoleFilterData* data) {
    run<true>(data);
}

void chooseRIAAFilters(RIAAFilterPair& filters, uint32_t rate, int32_t channels, bool firstPairPhono,
                       bool secondPairPhono) {
    // Clearing both first means a pair that is no longer wanted, or cannot be filtered, is skipped
    // by runRIAAFilters.
    filters.function[0] = filters.function[1] = nullptr;
    if (firstPairPhono) {
        filters.function[0] = filters.data[0].createRIAA(rate, channels);
        driverTrace("RIAA filter channel 1+2\n");
    }
    // The second pair starts two samples into each frame: with fewer than four channels it would
    // filter the next frame's first channels and write past the last frame.
    if (secondPairPhono && channels >= 4) {
        filters.function[1] = filters.data[1].createRIAA(rate, channels);
        driverTrace("RIAA filter channel 3+4\n");
    }
}

void runRIAAFilters(RIAAFilterPair& filters, int32_t* samples, uint32_t frames, uint32_t channels) {
    for (uint32_t i = 0; i < 2; ++i) {
        if (!filters.function[i]) continue;
        HnQuadPoleFilterData& d = filters.data[i];
        // Pair i starts at sample 2 * i of each frame, so the two filters work in place on
        // separate channels. The channel count must equal the one given to createRIAA, which run()
        // uses as its stride.
        d.input = d.output = samples + 2 * i;
        d.sampleCount = frames * channels;
        filters.function[i](&d);
    }
}
