// The AVX-512 path of the bit-sliced codecs, for processors with BW, VL, VBMI and GFNI. Only the
// functions marked AVX512 use them; they run only when the processor and the system offer them.
// A group's 24 rows are three 8x8 bit matrices; one affine instruction transposes all eight matrices
// of a register, and byte permutations move rows and sample bytes into place, so a frame takes a
// handful of instructions whatever its channel count.
#include "driver/devices/dsp/DmaCodecLayout.h"

#include <immintrin.h>


namespace {

#define AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,gfni")))

// Affine matrices (as the "x" operand) that transpose each 8x8 bit matrix: byte c selects bit c
// (decoding) or bit 7 - c (encoding).
constexpr long long kSelectBit = 0x8040201008040201LL;
constexpr long long kSelectBitReversed = 0x0102040810204080LL;

using Index = std::array<uint8_t, 64>;

AVX512 __m512i load(const Index& index) {
    return _mm512_loadu_si512(index.data());
}

// 16-channel frames: after the transpose, byte 8q + c of qword q = 4g + k holds byte 2 - k of the
// 24-bit sample of channel 2c + g. Host sample bytes 1, 2, 3 take k = 2, 1, 0; byte 0 stays zero.
constexpr Index decode16Index() {
    Index index{};
    for (uint32_t ch = 0; ch < 16; ++ch) {
        const uint32_t g = ch & 1, c = ch >> 1;
        for (uint32_t k = 0; k < 3; ++k) index[4 * ch + 3 - k] = static_cast<uint8_t>(8 * (4 * g + k) + c);
    }
    return index;
}

// 32-channel frames, per half: low bytes of rows 8k..8k+7 into qword k, high bytes into qword 3 + k.
constexpr Index gatherWordBytes() {
    Index index{};
    for (uint32_t k = 0; k < 3; ++k) {
        for (uint32_t r = 0; r < 8; ++r) {
            index[8 * k + r] = static_cast<uint8_t>(16 * k + 2 * r);
            index[8 * (3 + k) + r] = static_cast<uint8_t>(16 * k + 2 * r + 1);
        }
    }
    return index;
}

// 32-channel frames: host channels first..first+15 from the two transposed halves (index bit 6 picks
// the odd half).
constexpr Index decode32Index(uint32_t first) {
    Index index{};
    for (uint32_t n = 0; n < 16; ++n) {
        const uint32_t ch = first + n, g = ch & 1, lane = ch >> 1;
        const uint32_t part = lane < 8 ? 0 : 3, c = lane & 7;
        for (uint32_t k = 0; k < 3; ++k)
            index[4 * n + 3 - k] = static_cast<uint8_t>(64 * g + 8 * (part + k) + c);
    }
    return index;
}

constexpr __mmask64 kSampleBytes = 0xEEEEEEEEEEEEEEEEULL; // bytes 1-3 of every dword

template <uint32_t Entry> AVX512 uint32_t decode16(DmaCodecArgs* args) {
    constexpr const DmaCodecLayout& l = kDmaCodecLayouts[Entry];
    static constexpr Index kIndex = decode16Index();
    if (!args) return l.result();
    const auto* in = static_cast<const uint8_t*>(args->source);
    auto* out = static_cast<int32_t*>(args->destination);
    const __m512i select = _mm512_set1_epi64(kSelectBit), index = load(kIndex);
    const __mmask16 channels = static_cast<__mmask16>((1u << l.channels) - 1);
    for (uint32_t f = 0; f < l.frames; ++f, in += 64, out += l.channels) {
        const __m512i t = _mm512_gf2p8affine_epi64_epi8(select, _mm512_loadu_si512(in), 0);
        _mm512_mask_storeu_epi32(out, channels, _mm512_maskz_permutexvar_epi8(kSampleBytes, index, t));
    }
    return l.result();
}

template <uint32_t Entry> AVX512 uint32_t decode32(DmaCodecArgs* args) {
    constexpr const DmaCodecLayout& l = kDmaCodecLayouts[Entry];
    static constexpr Index kGather = gatherWordBytes(), kLow = decode32Index(0), kHigh = decode32Index(16);
    if (!args) return l.result();
    const auto* in = static_cast<const uint8_t*>(args->source);
    auto* out = static_cast<int32_t*>(args->destination);
    const __m512i select = _mm512_set1_epi64(kSelectBit), gather = load(kGather);
    const __m512i low = load(kLow), high = load(kHigh);
    const __mmask16 upper = static_cast<__mmask16>((1u << (l.channels - 16)) - 1);
    for (uint32_t f = 0; f < l.frames; ++f, in += 128, out += l.channels) {
        // (The zero-masking form: the plain one trips GCC 12's uninitialised-value warning.)
        const __m512i even = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, gather, _mm512_loadu_si512(in));
        const __m512i odd = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, gather, _mm512_loadu_si512(in + 64));
        const __m512i te = _mm512_gf2p8affine_epi64_epi8(select, even, 0);
        const __m512i to = _mm512_gf2p8affine_epi64_epi8(select, odd, 0);
        _mm512_storeu_si512(out, _mm512_maskz_permutex2var_epi8(kSampleBytes, te, low, to));
        _mm512_mask_storeu_epi32(out + 16, upper, _mm512_maskz_permutex2var_epi8(kSampleBytes, te, high, to));
    }
    return l.result();
}

// Encoders: qword 3g + k is the matrix whose row r is byte 3 - k of lane 2(7 - r) + g; lanes of the
// previous frame read dword 15, where the previous sample is put.
constexpr Index encodeIndex(const DmaCodecLayout& l) {
    Index index{};
    for (uint32_t g = 0; g < 2; ++g) {
        for (uint32_t k = 0; k < 3; ++k) {
            for (uint32_t r = 0; r < 8; ++r) {
                const int8_t lane = l.lanes[2 * (7 - r) + g];
                const uint32_t dword = lane & DmaCodecLayout::kPrevious ? 15 : static_cast<uint32_t>(lane);
                index[8 * (3 * g + k) + r] = lane == DmaCodecLayout::kNoLane ? 0 : static_cast<uint8_t>(4 * dword + 3 - k);
            }
        }
    }
    return index;
}

constexpr uint64_t encodeMask(const DmaCodecLayout& l) {
    uint64_t mask = 0;
    for (uint32_t g = 0; g < 2; ++g) {
        for (uint32_t k = 0; k < 3; ++k) {
            for (uint32_t r = 0; r < 8; ++r) {
                if (l.lanes[2 * (7 - r) + g] != DmaCodecLayout::kNoLane) mask |= uint64_t{1} << (8 * (3 * g + k) + r);
            }
        }
    }
    return mask;
}

template <uint32_t Entry> AVX512 uint32_t encode(DmaCodecArgs* args) {
    constexpr const DmaCodecLayout& l = kDmaCodecLayouts[Entry];
    static constexpr Index kIndex = encodeIndex(l);
    constexpr __mmask64 kRows = encodeMask(l);
    constexpr bool kCarry = l.carryChannel != DmaCodecLayout::kNoCarry;
    if (!args) return l.result();
    const auto* in = static_cast<const int32_t*>(args->source);
    auto* out = static_cast<uint8_t*>(args->destination);
    const __m512i select = _mm512_set1_epi64(kSelectBitReversed), index = load(kIndex);
    const __mmask16 channels = static_cast<__mmask16>((1u << l.channels) - 1);
    constexpr __mmask64 kFrameBytes = (uint64_t{1} << 48) - 1;
    int32_t previous = dmaCarryIn(args);
    for (uint32_t f = 0; f < l.frames; ++f) {
        const int32_t* frame = in + f * l.channels;
        __m512i samples = _mm512_maskz_loadu_epi32(channels, frame);
        if constexpr (kCarry) {
            samples = _mm512_mask_set1_epi32(samples, 0x8000, previous);
            previous = frame[l.carryChannel];
        }
        const __m512i rows = _mm512_maskz_permutexvar_epi8(kRows, index, samples);
        _mm512_mask_storeu_epi8(out + 48 * f, kFrameBytes, _mm512_gf2p8affine_epi64_epi8(select, rows, 0));
    }
    dmaCarryOut(l, args, in);
    return l.result();
}

// D064 words: a group of 32 words (IN) or 32 host samples (OUT) is one pair of registers.
// IN: host dword n * f + c of the group takes word (32 / n) * c + f.
constexpr Index d064DecodeIndex(const DmaCodecLayout& l, uint32_t half) {
    Index index{};
    const uint32_t perGroup = 32u / l.channels;
    for (uint32_t o = 0; o < 16; ++o) {
        const uint32_t dword = 16 * half + o, f = dword / l.channels, c = dword % l.channels;
        const uint32_t word = perGroup * c + f;
        for (uint32_t b = 0; b < 4; ++b) index[4 * o + b] = static_cast<uint8_t>(4 * word + b);
    }
    return index;
}

// OUT: 3-byte slot s = (32 / n) * c + f of the group takes bytes 1-3 of host dword n * f + c.
constexpr Index d064EncodeIndex(const DmaCodecLayout& l, uint32_t half) {
    Index index{};
    const uint32_t perGroup = 32u / l.channels;
    for (uint32_t o = 0; o < 64 && 64 * half + o < 96; ++o) {
        const uint32_t byte = 64 * half + o, s = byte / 3, k = byte % 3;
        const uint32_t c = s / perGroup, f = s % perGroup;
        index[o] = static_cast<uint8_t>(4 * (l.channels * f + c) + 1 + k);
    }
    return index;
}

template <uint32_t Entry> AVX512 uint32_t decodeD064(DmaCodecArgs* args) {
    constexpr const DmaCodecLayout& l = kDmaCodecLayouts[Entry];
    static constexpr Index kLow = d064DecodeIndex(l, 0), kHigh = d064DecodeIndex(l, 1);
    if (!args) return l.result();
    const auto* in = static_cast<const uint8_t*>(args->source);
    auto* out = static_cast<uint8_t*>(args->destination);
    const __m512i low = load(kLow), high = load(kHigh);
    for (uint32_t g = 0; g < 4; ++g, in += 128, out += 128) {
        const __m512i a = _mm512_loadu_si512(in), b = _mm512_loadu_si512(in + 64);
        _mm512_storeu_si512(out, _mm512_permutex2var_epi8(a, low, b));
        _mm512_storeu_si512(out + 64, _mm512_permutex2var_epi8(a, high, b));
    }
    return l.result();
}

template <uint32_t Entry> AVX512 uint32_t encodeD064(DmaCodecArgs* args) {
    constexpr const DmaCodecLayout& l = kDmaCodecLayouts[Entry];
    static constexpr Index kLow = d064EncodeIndex(l, 0), kHigh = d064EncodeIndex(l, 1);
    if (!args) return l.result();
    const auto* in = static_cast<const uint8_t*>(args->source);
    auto* out = static_cast<uint8_t*>(args->destination);
    const __m512i low = load(kLow), high = load(kHigh);
    constexpr __mmask64 kTail = (uint64_t{1} << 32) - 1; // group bytes 64-95; byte 480 is never touched
    for (uint32_t g = 0; g < 5; ++g, in += 128, out += 96) {
        const __m512i a = _mm512_loadu_si512(in), b = _mm512_loadu_si512(in + 64);
        _mm512_storeu_si512(out, _mm512_permutex2var_epi8(a, low, b));
        _mm512_mask_storeu_epi8(out + 64, kTail, _mm512_permutex2var_epi8(a, high, b));
    }
    return l.result();
}

template <uint32_t Entry> constexpr DmaCodec entry() {
    constexpr DmaCodecLayout::Kind kind = kDmaCodecLayouts[Entry].kind;
    // 32-channel D064 IN words are already in host order: the plain copy is as fast.
    if constexpr (kind == DmaCodecLayout::kDecodeD064 && kDmaCodecLayouts[Entry].channels != 32)
        return &decodeD064<Entry>;
    else if constexpr (kind == DmaCodecLayout::kEncodeD064) return &encodeD064<Entry>;
    else if constexpr (kind == DmaCodecLayout::kDecodeSliced16) return &decode16<Entry>;
    else if constexpr (kind == DmaCodecLayout::kDecodeSliced32) return &decode32<Entry>;
    else if constexpr (kind == DmaCodecLayout::kEncodeSliced) return &encode<Entry>;
    else return nullptr;
}

template <uint32_t Entry> struct Select {
    static constexpr DmaCodec codec = entry<Entry>();
};

} // namespace

const DmaCodec* dmaCodecEntriesAvx512() {
    static const auto entries = dmaPathEntries<Select>();
    return entries.data();
}
