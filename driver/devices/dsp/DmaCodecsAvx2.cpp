// The AVX2 path of the bit-sliced codecs. Only the functions marked AVX2 use it, so nothing shared
// with other files is built for it; they run only when the processor and the system offer it. Decoding: one 32-byte register holds a group turned around
// with its filler cleared, so that each move-mask is a whole host sample. Encoding: two frames at a
// time, one per 128-bit half.
#include "driver/devices/dsp/DmaCodecLayout.h"

#include <immintrin.h>


namespace {

#define AVX2 __attribute__((target("avx2")))

// After the qwords were put in the order filler, rows 16-23, rows 8-15, rows 0-7: reverse each qword
// and clear the filler, so that byte 31 - j holds row j and bytes 0-7 are zero.
AVX2 __m256i reverseRows(__m256i v) {
    const __m256i index = _mm256_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, 15, 14, 13, 12, 11,
                                           10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    return _mm256_shuffle_epi8(v, index);
}

AVX2 inline void emitGroup(__m256i rows, uint32_t lanes, int32_t* out, uint32_t first) {
    rows = _mm256_sll_epi16(rows, _mm_cvtsi32_si128(static_cast<int>(8 - lanes)));
    for (int i = static_cast<int>(lanes) - 1; i >= 0; --i) {
        out[first + 2 * i] = _mm256_movemask_epi8(rows);
        rows = _mm256_add_epi8(rows, rows);
    }
}

template <uint32_t Entry> AVX2 uint32_t decode16(DmaCodecArgs* args) {
    constexpr const DmaCodecLayout& l = kDmaCodecLayouts[Entry];
    if (!args) return l.result();
    const auto* in = static_cast<const uint8_t*>(args->source);
    auto* out = static_cast<int32_t*>(args->destination);
    for (uint32_t f = 0; f < l.frames; ++f, in += 64, out += l.channels) {
        for (uint32_t g = 0; g < 2; ++g) {
            const __m256i group = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * g));
            emitGroup(reverseRows(_mm256_permute4x64_epi64(group, 0x1B)), l.channels / 2, out, g);
        }
    }
    return l.result();
}

template <uint32_t Entry> AVX2 uint32_t decode32(DmaCodecArgs* args) {
    constexpr const DmaCodecLayout& l = kDmaCodecLayouts[Entry];
    if (!args) return l.result();
    const auto* in = static_cast<const uint8_t*>(args->source);
    auto* out = static_cast<int32_t*>(args->destination);
    const __m256i lowMask = _mm256_set1_epi16(0xFF);
    for (uint32_t f = 0; f < l.frames; ++f, in += 128, out += l.channels) {
        for (uint32_t g = 0; g < 2; ++g) {
            const auto* group = reinterpret_cast<const __m256i*>(in + 64 * g);
            const __m256i w0 = _mm256_loadu_si256(group), w1 = _mm256_loadu_si256(group + 1);
            // Packing works per 128-bit half: qwords come out as rows 0-7, 16-23, 8-15, filler.
            const __m256i lo = _mm256_packus_epi16(_mm256_and_si256(w0, lowMask), _mm256_and_si256(w1, lowMask));
            const __m256i hi = _mm256_packus_epi16(_mm256_srli_epi16(w0, 8), _mm256_srli_epi16(w1, 8));
            emitGroup(reverseRows(_mm256_permute4x64_epi64(lo, 0x27)), 8, out, g);
            emitGroup(reverseRows(_mm256_permute4x64_epi64(hi, 0x27)), (l.channels - 16) / 2, out, 16 + g);
        }
    }
    return l.result();
}

// The 16 lanes of one encoder frame in two registers (lanes 0-7, 8-15).
template <uint32_t Entry> AVX2 inline void frameLanes(const int32_t* frame, int32_t previous, __m256i& low, __m256i& high) {
    constexpr const DmaCodecLayout& l = kDmaCodecLayouts[Entry];
    if constexpr (l.carryChannel != DmaCodecLayout::kNoCarry) {
        low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(frame));
        high = _mm256_setr_epi32(previous, frame[l.lanes[9]], 0, 0, 0, 0, 0, 0);
    } else {
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256i lowMask = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(l.channels)), lane);
        const __m256i highMask = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(l.channels) - 8), lane);
        low = _mm256_maskload_epi32(frame, lowMask);
        high = l.channels > 8 ? _mm256_maskload_epi32(frame + 8, highMask) : _mm256_setzero_si256();
    }
}

// Two frames (a: lanes 0-7, 8-15 of the first; b: of the second) -> 96 bytes. Each move-mask of a
// byte plane yields byte j of four groups: the first frame's even and odd group, then the second's.
AVX2 inline void encodeFramePair(__m256i a0, __m256i a1, __m256i b0, __m256i b1, uint8_t* out) {
    const __m256 x0 = _mm256_castsi256_ps(_mm256_permute2x128_si256(a0, b0, 0x20));
    const __m256 x1 = _mm256_castsi256_ps(_mm256_permute2x128_si256(a0, b0, 0x31));
    const __m256 x2 = _mm256_castsi256_ps(_mm256_permute2x128_si256(a1, b1, 0x20));
    const __m256 x3 = _mm256_castsi256_ps(_mm256_permute2x128_si256(a1, b1, 0x31));
    const __m256i e0 = _mm256_castps_si256(_mm256_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i e1 = _mm256_castps_si256(_mm256_shuffle_ps(x2, x3, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i o0 = _mm256_castps_si256(_mm256_shuffle_ps(x0, x1, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256i o1 = _mm256_castps_si256(_mm256_shuffle_ps(x2, x3, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    // Eight masks of four bytes -> four runs of eight bytes (one per group).
    const __m256i gather = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1,
                                            5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i runs = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int byte = 3; byte >= 1; --byte) {
        const __m128i count = _mm_cvtsi32_si128(8 * byte);
        const __m256i e = _mm256_packs_epi32(_mm256_and_si256(_mm256_srl_epi32(e0, count), byteMask),
                                             _mm256_and_si256(_mm256_srl_epi32(e1, count), byteMask));
        const __m256i o = _mm256_packs_epi32(_mm256_and_si256(_mm256_srl_epi32(o0, count), byteMask),
                                             _mm256_and_si256(_mm256_srl_epi32(o1, count), byteMask));
        __m256i plane = _mm256_packus_epi16(e, o);
        int m[8];
        for (int t = 0; t < 8; ++t) {
            m[t] = _mm256_movemask_epi8(plane);
            plane = _mm256_add_epi8(plane, plane);
        }
        const __m256i masks = _mm256_setr_epi32(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7]);
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(masks, gather), runs);
        const int at = 8 * (3 - byte);
        const __m128i first = _mm256_castsi256_si128(bytes), second = _mm256_extracti128_si256(bytes, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at), first);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 24 + at), _mm_unpackhi_epi64(first, first));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 48 + at), second);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 72 + at), _mm_unpackhi_epi64(second, second));
    }
}

template <uint32_t Entry> AVX2 uint32_t encode(DmaCodecArgs* args) {
    constexpr const DmaCodecLayout& l = kDmaCodecLayouts[Entry];
    static_assert(l.frames % 2 == 0);
    if (!args) return l.result();
    const auto* in = static_cast<const int32_t*>(args->source);
    auto* out = static_cast<uint8_t*>(args->destination);
    int32_t previous = dmaCarryIn(args);
    for (uint32_t f = 0; f < l.frames; f += 2) {
        const int32_t* frame = in + f * l.channels;
        __m256i a0, a1, b0, b1;
        frameLanes<Entry>(frame, previous, a0, a1);
        if constexpr (l.carryChannel != DmaCodecLayout::kNoCarry) previous = frame[l.carryChannel];
        frameLanes<Entry>(frame + l.channels, previous, b0, b1);
        if constexpr (l.carryChannel != DmaCodecLayout::kNoCarry) previous = frame[l.channels + l.carryChannel];
        encodeFramePair(a0, a1, b0, b1, out + 48 * f);
    }
    dmaCarryOut(l, args, in);
    return l.result();
}

template <uint32_t Entry> constexpr DmaCodec entry() {
    constexpr DmaCodecLayout::Kind kind = kDmaCodecLayouts[Entry].kind;
    if constexpr (kind == DmaCodecLayout::kDecodeSliced16) return &decode16<Entry>;
    else if constexpr (kind == DmaCodecLayout::kDecodeSliced32) return &decode32<Entry>;
    else if constexpr (kind == DmaCodecLayout::kEncodeSliced) return &encode<Entry>;
    else return nullptr;
}

template <uint32_t Entry> struct Select {
    static constexpr DmaCodec codec = entry<Entry>();
};

} // namespace

const DmaCodec* dmaCodecEntriesAvx2() {
    static const auto entries = dmaPathEntries<Select>();
    return entries.data();
}
