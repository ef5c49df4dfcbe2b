// The SSE2 path of the bit-sliced codecs. Decoding turns a group's 24 rows around so that the first
// row lands in the top lane, then each move-mask of the sign bits yields one channel's sample, and
// doubling the bytes brings the next channel's bit up. Encoding packs one byte of every lane's
// sample into a vector and move-masks it the same way, one output byte per bit.
#include "driver/devices/dsp/DmaCodecLayout.h"

#include <emmintrin.h>


namespace {

__m128i reverseBytes(__m128i v) {
    v = _mm_shufflelo_epi16(v, 0x1B);
    v = _mm_shufflehi_epi16(v, 0x1B);
    v = _mm_shuffle_epi32(v, 0x4E);
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// `rows` holds a group's 24 rows as bytes 0..23. Emits lanes 0..lanes-1 (bit i = channel first + 2i).
inline void emitGroup(__m128i low16, __m128i high16, uint32_t lanes, int32_t* out, uint32_t first) {
    // a: rows 23..8 in lanes 0..15 (sample bits 0..15); b: rows 7..0 in lanes 8..15 (bits 16..23).
    __m128i a = reverseBytes(high16);
    __m128i b = _mm_and_si128(reverseBytes(low16), _mm_set_epi32(-1, -1, 0, 0));
    const int shift = static_cast<int>(8 - lanes);
    a = _mm_sll_epi16(a, _mm_cvtsi32_si128(shift));
    b = _mm_sll_epi16(b, _mm_cvtsi32_si128(shift));
    for (int i = static_cast<int>(lanes) - 1; i >= 0; --i) {
        const uint32_t ma = static_cast<uint32_t>(_mm_movemask_epi8(a));
        const uint32_t mb = static_cast<uint32_t>(_mm_movemask_epi8(b));
        out[first + 2 * i] = static_cast<int32_t>(ma << 8 | mb << 16);
        a = _mm_add_epi8(a, a);
        b = _mm_add_epi8(b, b);
    }
}

template <uint32_t Entry> uint32_t decode16(DmaCodecArgs* args) {
    constexpr const DmaCodecLayout& l = kDmaCodecLayouts[Entry];
    if (!args) return l.result();
    const auto* in = static_cast<const uint8_t*>(args->source);
    auto* out = static_cast<int32_t*>(args->destination);
    for (uint32_t f = 0; f < l.frames; ++f, in += 64, out += l.channels) {
        for (uint32_t g = 0; g < 2; ++g) {
            const uint8_t* group = in + 32 * g;
            const __m128i rows0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group));
            const __m128i rows8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group + 8));
            emitGroup(rows0, rows8, l.channels / 2, out, g);
        }
    }
    return l.result();
}

// 32-channel frames: each 16-bit row splits into a low byte (channels 0..15) and a high byte
// (channels 16..31), each a 24-row byte group of its own.
template <uint32_t Entry> uint32_t decode32(DmaCodecArgs* args) {
    constexpr const DmaCodecLayout& l = kDmaCodecLayouts[Entry];
    if (!args) return l.result();
    const auto* in = static_cast<const uint8_t*>(args->source);
    auto* out = static_cast<int32_t*>(args->destination);
    const __m128i lowMask = _mm_set1_epi16(0xFF);
    for (uint32_t f = 0; f < l.frames; ++f, in += 128, out += l.channels) {
        for (uint32_t g = 0; g < 2; ++g) {
            const auto* group = reinterpret_cast<const __m128i*>(in + 64 * g);
            const __m128i w0 = _mm_loadu_si128(group), w1 = _mm_loadu_si128(group + 1);
            const __m128i w2 = _mm_loadu_si128(group + 2);
            // Rows 0-15 in lo0/hi0; rows 16-23 in the upper half of lo1/hi1.
            const __m128i lo0 = _mm_packus_epi16(_mm_and_si128(w0, lowMask), _mm_and_si128(w1, lowMask));
            const __m128i lo1 = _mm_packus_epi16(_mm_setzero_si128(), _mm_and_si128(w2, lowMask));
            const __m128i hi0 = _mm_packus_epi16(_mm_srli_epi16(w0, 8), _mm_srli_epi16(w1, 8));
            const __m128i hi1 = _mm_packus_epi16(_mm_setzero_si128(), _mm_srli_epi16(w2, 8));
            emitGroup(lo0, _mm_unpackhi_epi64(lo0, lo1), 8, out, g);
            emitGroup(hi0, _mm_unpackhi_epi64(hi0, hi1), (l.channels - 16) / 2, out, 16 + g);
        }
    }
    return l.result();
}

// The 16 lanes of one encoder frame in four registers.
template <uint32_t Entry> inline void frameLanes(const int32_t* frame, int32_t previous, __m128i (&x)[4]) {
    constexpr const DmaCodecLayout& l = kDmaCodecLayouts[Entry];
    if constexpr (l.carryChannel != DmaCodecLayout::kNoCarry) {
        x[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame));
        x[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + 4));
        x[2] = _mm_setr_epi32(previous, frame[l.lanes[9]], 0, 0);
        x[3] = _mm_setzero_si128();
    } else {
        for (uint32_t k = 0; k < 4; ++k) {
            if (4 * k + 4 <= l.channels) x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + 4 * k));
            else if (4 * k + 2 == l.channels) x[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame + 4 * k));
            else x[k] = _mm_setzero_si128();
        }
    }
}

// One frame -> 48 bytes. Each move-mask of a byte plane yields byte j of the even and the odd group.
inline void encodeFrame(const __m128i (&x)[4], uint8_t* out) {
    const auto ps = [](__m128i v) { return _mm_castsi128_ps(v); };
    const __m128i e0 = _mm_castps_si128(_mm_shuffle_ps(ps(x[0]), ps(x[1]), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i e1 = _mm_castps_si128(_mm_shuffle_ps(ps(x[2]), ps(x[3]), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i o0 = _mm_castps_si128(_mm_shuffle_ps(ps(x[0]), ps(x[1]), _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i o1 = _mm_castps_si128(_mm_shuffle_ps(ps(x[2]), ps(x[3]), _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i byteMask = _mm_set1_epi32(0xFF), lowBytes = _mm_set1_epi16(0xFF);
    for (int b = 3; b >= 1; --b) {
        const __m128i count = _mm_cvtsi32_si128(8 * b);
        const __m128i e = _mm_packs_epi32(_mm_and_si128(_mm_srl_epi32(e0, count), byteMask),
                                          _mm_and_si128(_mm_srl_epi32(e1, count), byteMask));
        const __m128i o = _mm_packs_epi32(_mm_and_si128(_mm_srl_epi32(o0, count), byteMask),
                                          _mm_and_si128(_mm_srl_epi32(o1, count), byteMask));
        __m128i plane = _mm_packus_epi16(e, o); // even lanes' byte b, then odd lanes'
        short m[8];
        for (int t = 0; t < 8; ++t) {
            m[t] = static_cast<short>(_mm_movemask_epi8(plane));
            plane = _mm_add_epi8(plane, plane);
        }
        const __m128i masks = _mm_setr_epi16(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7]);
        const __m128i groups = _mm_packus_epi16(_mm_and_si128(masks, lowBytes), _mm_srli_epi16(masks, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * (3 - b)), groups);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 24 + 8 * (3 - b)), _mm_unpackhi_epi64(groups, groups));
    }
}

template <uint32_t Entry> uint32_t encode(DmaCodecArgs* args) {
    constexpr const DmaCodecLayout& l = kDmaCodecLayouts[Entry];
    if (!args) return l.result();
    const auto* in = static_cast<const int32_t*>(args->source);
    auto* out = static_cast<uint8_t*>(args->destination);
    int32_t previous = dmaCarryIn(args);
    for (uint32_t f = 0; f < l.frames; ++f) {
        const int32_t* frame = in + f * l.channels;
        __m128i x[4];
        frameLanes<Entry>(frame, previous, x);
        encodeFrame(x, out + 48 * f);
        if constexpr (l.carryChannel != DmaCodecLayout::kNoCarry) previous = frame[l.carryChannel];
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

const DmaCodec* dmaCodecEntriesSse2() {
    static const auto entries = dmaPathEntries<Select>();
    return entries.data();
}
