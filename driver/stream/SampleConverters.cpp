#include "driver/stream/SampleConverters.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVIX_SHUFFLES 1
#endif

namespace {

inline uint32_t u(int32_t v) {
    return static_cast<uint32_t>(v);
}
inline int32_t s(uint32_t v) {
    return static_cast<int32_t>(v);
}

// Wire byte orders of a 24-bit sample, as the engine bit ranges they carry (highest first = 24-31).
enum class Order24 { LMH, HML, HLM };

inline void put24(uint8_t* d, int32_t sample, Order24 order) {
    const uint32_t v = u(sample);
    const uint8_t hi = static_cast<uint8_t>(v >> 24), mid = static_cast<uint8_t>(v >> 16),
                  lo = static_cast<uint8_t>(v >> 8);
    switch (order) {
    case Order24::LMH:
        d[0] = lo, d[1] = mid, d[2] = hi;
        break;
    case Order24::HML:
        d[0] = hi, d[1] = mid, d[2] = lo;
        break;
    case Order24::HLM:
        d[0] = hi, d[1] = lo, d[2] = mid;
        break;
    }
}

inline int32_t get24(const uint8_t* p, Order24 order) {
    switch (order) {
    case Order24::LMH:
        return s(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
    case Order24::HML:
        return s(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8);
    case Order24::HLM:
        return s(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
    }
    return 0;
}

inline uint32_t samplesOf(const EncoderCall* call) {
    return call->count > 0 ? u(call->count) : 0;
}
inline bool active(const EncoderCall* call) {
    return call->destination && call->source;
}
inline bool active(const DecoderCall* call) {
    return call->destination && call->source;
}

std::atomic<ConverterPath> gPathLimit{ConverterPath::Avx512Vbmi};

#ifdef ORVIX_SHUFFLES
// The processor has the path and the limit allows it.
bool pathAllowed(ConverterPath path) {
    return path <= widestConverterPath() && path <= gPathLimit.load(std::memory_order_relaxed);
}
#endif

// ---- Byte shuffles ----------------------------------------------------------------------------------
//
// Most converters move bytes to fixed places: each block of the source (a few samples or one frame)
// becomes a block of the destination through one 16-byte shuffle. Where the processor has the
// shuffle (SSSE3) the blocks that can be read and written 16 bytes at a time, inside both buffers,
// go through it; the rest, and every block elsewhere, take the scalar loop, which gives the same bytes.

constexpr uint8_t Z = 0x80; // shuffle index: a zero byte

struct ShuffleShape {
    size_t srcStride, dstStride; // bytes per block
    size_t dstWrite;             // bytes a block writes (16, or 24 with the zero tail)
};

// Blocks [0, n) whose read (`read` bytes) and whole write stay inside the buffers.
size_t shuffleBlocks(size_t blocks, size_t srcBytes, size_t dstBytes, const ShuffleShape& shape, size_t read = 16) {
    if (srcBytes < read || dstBytes < shape.dstWrite) return 0;
    const size_t bySource = (srcBytes - read) / shape.srcStride + 1;
    const size_t byDestination = (dstBytes - shape.dstWrite) / shape.dstStride + 1;
    return std::min({blocks, bySource, byDestination});
}

#ifdef ORVIX_SHUFFLES
bool haveShuffles() {
    return pathAllowed(ConverterPath::Ssse3);
}

// dstWrite 24: the block's bytes 16-23 are zero (expanding decoders).
template <size_t SrcStride, size_t DstStride, bool ZeroTail>
__attribute__((target("ssse3"))) void shuffleRun(const uint8_t* src, uint8_t* dst, size_t blocks,
                                                 const uint8_t* mask) {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask));
    const __m128i zero = _mm_setzero_si128();
    for (size_t b = 0; b < blocks; ++b, src += SrcStride, dst += DstStride) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        if (ZeroTail) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(v, m));
    }
}

bool haveWideShuffles() {
    return pathAllowed(ConverterPath::Avx2);
}

// Two blocks at a time in the two 128-bit lanes: lane 1 takes the source block that follows, the
// shuffle works in each lane, and the destination blocks are put side by side.
template <size_t SrcStride, size_t DstStride, bool ZeroTail> struct WideShape {
    // Both source blocks inside the first 16 bytes: one load serves both lanes.
    static constexpr bool kBroadcast = 2 * SrcStride <= 16;
    static constexpr bool kPermuteIn = !kBroadcast && SrcStride % 4 == 0 && SrcStride < 16;
    static constexpr size_t kRead = SrcStride == 16 || kPermuteIn ? 32 : kBroadcast ? 16 : SrcStride + 16;
    static constexpr size_t kWrite = ZeroTail             ? DstStride + 24
                                     : DstStride >= 12    ? 32
                                     : DstStride == 8     ? 16
                                                          : DstStride + 16;
};

template <size_t SrcStride, size_t DstStride, bool ZeroTail>
__attribute__((target("avx2"))) void shuffleRunWide(const uint8_t* src, uint8_t* dst, size_t pairs,
                                                    const uint8_t* mask) {
    using Shape = WideShape<SrcStride, DstStride, ZeroTail>;
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask));
    __m256i m2 = _mm256_broadcastsi128_si256(m);
    if constexpr (Shape::kBroadcast) {
        // Lane 1 reads the next block from the same 16 bytes: its indices move by the stride.
        alignas(16) uint8_t shifted[16];
        for (int i = 0; i < 16; ++i)
            shifted[i] = mask[i] & Z ? Z : static_cast<uint8_t>(mask[i] + SrcStride);
        m2 = _mm256_inserti128_si256(m2, _mm_load_si128(reinterpret_cast<const __m128i*>(shifted)), 1);
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i inIndex = _mm256_setr_epi32(0, 1, 2, 3, SrcStride / 4, SrcStride / 4 + 1, SrcStride / 4 + 2,
                                              SrcStride / 4 + 3);
    const __m256i packTwelve = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
#pragma GCC unroll 4
    for (size_t p = 0; p < pairs; ++p, src += 2 * SrcStride, dst += 2 * DstStride) {
        __m256i v;
        if constexpr (SrcStride == 16)
            v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        else if constexpr (Shape::kBroadcast)
            v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
        else if constexpr (Shape::kPermuteIn)
            v = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), inIndex);
        else
            v = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + SrcStride)), 1);
        const __m256i r = _mm256_shuffle_epi8(v, m2);
        if constexpr (ZeroTail) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16), zero);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(r));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + DstStride), _mm256_extracti128_si256(r, 1));
        } else if constexpr (DstStride == 16) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), r);
        } else if constexpr (DstStride == 12) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_permutevar8x32_epi32(r, packTwelve));
        } else if constexpr (DstStride == 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(_mm256_permute4x64_epi64(r, 0x08)));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(r));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + DstStride), _mm256_extracti128_si256(r, 1));
        }
    }
}

// Two 32-byte source blocks to one 32-byte destination: each block's lanes are shuffled to their
// places in 16 bytes and merged (the 16-bit encoders).
__attribute__((target("avx2"))) void mergeLanePairs(const uint8_t* src, uint8_t* dst, size_t pairs,
                                                       const uint8_t* maskLow, const uint8_t* maskHigh) {
    const __m256i m = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(maskLow))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(maskHigh)), 1);
    for (size_t i = 0; i < pairs; ++i, src += 64, dst += 32) {
        const __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), m);
        const __m256i b = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32)), m);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                            _mm256_or_si256(_mm256_permute2x128_si256(a, b, 0x20), _mm256_permute2x128_si256(a, b, 0x31)));
    }
}

// Two source blocks to one 16-byte destination block (16-bit even/odd interleave).
__attribute__((target("ssse3"))) void shufflePairs(const uint8_t* src, uint8_t* dst, size_t blocks,
                                                   const uint8_t* maskA, const uint8_t* maskB) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(maskA));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(maskB));
    for (size_t i = 0; i < blocks; ++i, src += 32, dst += 16) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                         _mm_or_si128(_mm_shuffle_epi8(lo, a), _mm_shuffle_epi8(hi, b)));
    }
}
#endif

// ---- Byte maps over 64-byte registers ---------------------------------------------------------------
//
// Where the processor permutes bytes across a whole 64-byte register (AVX-512 VBMI), K frames go
// through at once: their source (at most 128 bytes, two registers) is permuted straight into `Regs`
// registers of destination, zeros by the mask. A frame's destination byte j takes source byte map[j]
// of its frame (Z: zero). The last register may write past the K frames' bytes; the next run (or the
// slower paths after it) writes those bytes again, and the run stops where such a write would leave
// the destination.

template <size_t Regs> struct ByteMapTable {
    uint8_t index[Regs][64];
    uint64_t keep[Regs];
};

template <size_t S, size_t D, size_t K, size_t Regs>
constexpr ByteMapTable<Regs> byteMapTable(const uint8_t (&map)[D]) {
    static_assert(K * S <= 128 && K * D <= 64 * Regs && K * D > 64 * (Regs - 1));
    ByteMapTable<Regs> t{};
    for (size_t p = 0; p < 64 * Regs; ++p) {
        const size_t frame = p / D, j = p % D;
        if (frame >= K || map[j] == Z) continue;
        t.index[p / 64][p % 64] = static_cast<uint8_t>(frame * S + map[j]);
        t.keep[p / 64] |= uint64_t{1} << (p % 64);
    }
    return t;
}

#ifdef ORVIX_SHUFFLES
bool haveByteMaps() {
    return pathAllowed(ConverterPath::Avx512Vbmi);
}

template <size_t S, size_t D, size_t K, size_t Regs>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void byteMapRun(const uint8_t* src, uint8_t* dst,
                                                                         size_t runs, const ByteMapTable<Regs>& t) {
    __m512i index[Regs];
    for (size_t r = 0; r < Regs; ++r)
        index[r] = _mm512_loadu_si512(t.index[r]);
#pragma GCC unroll 2
    for (size_t i = 0; i < runs; ++i, src += K * S, dst += K * D) {
        const __m512i a = _mm512_loadu_si512(src);
        if constexpr (K * S > 64) {
            const __m512i b = _mm512_loadu_si512(src + 64);
            for (size_t r = 0; r < Regs; ++r)
                _mm512_storeu_si512(dst + 64 * r, _mm512_maskz_permutex2var_epi8(t.keep[r], a, index[r], b));
        } else {
            for (size_t r = 0; r < Regs; ++r)
                _mm512_storeu_si512(dst + 64 * r, _mm512_maskz_permutexvar_epi8(t.keep[r], index[r], a));
        }
    }
}
#endif

// Frames through the byte map, in whole runs of K; answers how many frames it did.
template <size_t S, size_t D, size_t K, size_t Regs>
size_t byteMapped(const void* src, size_t srcBytes, void* dst, size_t dstBytes, size_t frames,
                  const ByteMapTable<Regs>& t) {
#ifdef ORVIX_SHUFFLES
    if (!haveByteMaps()) return 0;
    constexpr size_t kRead = K * S > 64 ? 128 : 64;
    auto* from = static_cast<const uint8_t*>(src);
    auto* to = static_cast<uint8_t*>(dst);
    const size_t runs = shuffleBlocks(frames / K, srcBytes, dstBytes, {K * S, K * D, 64 * Regs}, kRead);
    if (runs == 0) return 0;
    // An access that straddles two cache lines costs two. Where the wider side's accesses can all
    // start on lines (a narrowing run reads whole registers, an expanding one fills them), one run
    // at the start and the rest from the first frame whose bytes on that side start a line (the
    // frames between are written twice, the same bytes).
    constexpr bool kAlignSource = S > D && K * S % 64 == 0;
    constexpr bool kAlignDestination = !kAlignSource && K * D == 64 * Regs;
    if constexpr (kAlignSource || kAlignDestination) {
        constexpr size_t kStep = kAlignSource ? S : D;
        const size_t misalignment = reinterpret_cast<uintptr_t>(kAlignSource ? static_cast<const void*>(from) : to) % 64;
        size_t lead = 0;
        while (lead < K && (misalignment + lead * kStep) % 64 != 0)
            ++lead;
        if (misalignment != 0 && lead < K) {
            byteMapRun<S, D, K, Regs>(from, to, 1, t);
            const size_t aligned = shuffleBlocks((frames - lead) / K, srcBytes - lead * S, dstBytes - lead * D,
                                                 {K * S, K * D, 64 * Regs}, kRead);
            byteMapRun<S, D, K, Regs>(from + lead * S, to + lead * D, aligned, t);
            return std::max(K, lead + K * aligned);
        }
    }
    byteMapRun<S, D, K, Regs>(from, to, runs, t);
    return K * runs;
#else
    (void)src, (void)srcBytes, (void)dst, (void)dstBytes, (void)frames, (void)t;
    return 0;
#endif
}

// Runs the shuffle over the blocks it can take; answers how many it did.
template <size_t SrcStride, size_t DstStride, bool ZeroTail = false>
size_t shuffled(const void* src, size_t srcBytes, void* dst, size_t dstBytes, size_t blocks, const uint8_t* mask) {
#ifdef ORVIX_SHUFFLES
    if (!haveShuffles()) return 0;
    auto* from = static_cast<const uint8_t*>(src);
    auto* to = static_cast<uint8_t*>(dst);
    size_t done = 0;
    if (haveWideShuffles()) {
        using Shape = WideShape<SrcStride, DstStride, ZeroTail>;
        const size_t pairs = shuffleBlocks(blocks / 2, srcBytes, dstBytes,
                                           {2 * SrcStride, 2 * DstStride, Shape::kWrite}, Shape::kRead);
        shuffleRunWide<SrcStride, DstStride, ZeroTail>(from, to, pairs, mask);
        done = 2 * pairs;
    }
    const size_t n = shuffleBlocks(blocks - done, srcBytes - done * SrcStride, dstBytes - done * DstStride,
                                   {SrcStride, DstStride, ZeroTail ? 24u : 16u});
    shuffleRun<SrcStride, DstStride, ZeroTail>(from + done * SrcStride, to + done * DstStride, n, mask);
    return done + n;
#else
    (void)src, (void)srcBytes, (void)dst, (void)dstBytes, (void)blocks, (void)mask;
    return 0;
#endif
}

#ifdef ORVIX_SHUFFLES
// Sixteen samples per store: the top 16 bits of each (an arithmetic shift keeps them exact through the
// signed pack), packed, the lanes put in order, bytes swapped for the big-endian wire.
template <bool BigEndian>
__attribute__((target("avx2"))) void encode16Wide(const int32_t* src, uint8_t* dst, size_t blocks) {
    for (size_t i = 0; i < blocks; ++i, src += 16, dst += 32) {
        const __m256i a = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), 16);
        const __m256i b = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 8)), 16);
        __m256i w = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
        if constexpr (BigEndian) w = _mm256_or_si256(_mm256_slli_epi16(w, 8), _mm256_srli_epi16(w, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), w);
    }
}
#endif

template <bool BigEndian> uint32_t encode16(const EncoderCall* call) {
    if (!call) return 0;
    const uint32_t n = samplesOf(call);
    if (active(call)) {
        static constexpr uint8_t kLE[16] = {2, 3, 6, 7, 10, 11, 14, 15, Z, Z, Z, Z, Z, Z, Z, Z};
        static constexpr uint8_t kBE[16] = {3, 2, 7, 6, 11, 10, 15, 14, Z, Z, Z, Z, Z, Z, Z, Z};
        static constexpr uint8_t kMapLE[2] = {2, 3}, kMapBE[2] = {3, 2};
        static constexpr auto kTableLE = byteMapTable<4, 2, 32, 1>(kMapLE);
        static constexpr auto kTableBE = byteMapTable<4, 2, 32, 1>(kMapBE);
        uint32_t first = static_cast<uint32_t>(byteMapped<4, 2, 32, 1>(call->source, size_t{n} * 4, call->destination,
                                                                        size_t{n} * 2, n, BigEndian ? kTableBE : kTableLE));
#ifdef ORVIX_SHUFFLES
        if (haveShuffles() && haveWideShuffles()) {
            encode16Wide<BigEndian>(call->source + first, call->destination + 2 * first, (n - first) / 16);
            first += 16 * ((n - first) / 16);
        }
#endif
        first += 4 * static_cast<uint32_t>(shuffled<16, 8>(call->source + first, size_t{n - first} * 4,
                                                             call->destination + 2 * first, size_t{n - first} * 2,
                                                             (n - first) / 4, BigEndian ? kBE : kLE));
        for (uint32_t i = first; i < n; ++i) {
            const uint32_t v = u(call->source[i]);
            uint8_t* d = call->destination + 2 * i;
            d[BigEndian ? 1 : 0] = static_cast<uint8_t>(v >> 16);
            d[BigEndian ? 0 : 1] = static_cast<uint8_t>(v >> 24);
        }
    }
    return n * 2;
}

uint32_t encode24(const EncoderCall* call, Order24 order) {
    if (!call) return 0;
    const uint32_t n = samplesOf(call);
    if (active(call)) {
        static constexpr uint8_t kMasks[3][16] = {{1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, Z, Z, Z, Z},
                                                  {3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14, 13, Z, Z, Z, Z},
                                                  {3, 1, 2, 7, 5, 6, 11, 9, 10, 15, 13, 14, Z, Z, Z, Z}};
        const uint32_t first = 4 * static_cast<uint32_t>(shuffled<16, 12>(call->source, size_t{n} * 4, call->destination,
                                                                           size_t{n} * 3, n / 4,
                                                                           kMasks[static_cast<int>(order)]));
        for (uint32_t i = first; i < n; ++i)
            put24(call->destination + 3 * i, call->source[i], order);
    }
    return n * 3;
}

// The shuffle of one frame of a frame-structured 24-bit encoder: wire sample c takes bytes 1-3 of
// engine sample pick[c] (at most four wire samples, picks among the frame's first four).
struct FrameMask {
    uint8_t bytes[16];
};
constexpr FrameMask frameMask(uint32_t wire, const uint8_t* pick) {
    FrameMask m{};
    for (uint32_t i = 0; i < 16; ++i)
        m.bytes[i] = Z;
    for (uint32_t c = 0; c < wire && c < 4; ++c)
        for (uint32_t b = 0; b < 3; ++b)
            m.bytes[3 * c + b] = static_cast<uint8_t>(4 * pick[c] + 1 + b);
    return m;
}

#ifdef ORVIX_SHUFFLES
// Engine channels 0 and 1 of four frames at a time into 24 wire bytes: the eight samples are
// gathered into the two lanes, shuffled to 12 bytes each and put side by side (one store).
template <uint32_t Engine>
__attribute__((target("avx2"))) void encodeFirstTwoRun(const int32_t* src, uint8_t* dst, size_t groups) {
    static_assert(Engine + 1 < 8);
    const __m256i low = _mm256_setr_epi32(0, 1, Engine, Engine + 1, 0, 0, 0, 0);
    const __m256i high = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, Engine, Engine + 1);
    const __m256i mask = _mm256_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, Z, Z, Z, Z, 1, 2, 3, 5, 6, 7, 9, 10,
                                          11, 13, 14, 15, Z, Z, Z, Z);
    const __m256i packTwelve = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
#pragma GCC unroll 2
    for (size_t g = 0; g < groups; ++g, src += 4 * Engine, dst += 24) {
        const __m256i a = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), low);
        const __m256i b =
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * Engine)), high);
        const __m256i r = _mm256_shuffle_epi8(_mm256_blend_epi32(a, b, 0xF0), mask);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_permutevar8x32_epi32(r, packTwelve));
    }
}
#endif

// ---- Byte maps of narrowing runs ---------------------------------------------------------------------
//
// K frames whose destination fills whole 64-byte registers from a source of whole register pairs:
// each pair is permuted once, its frames' bytes landing where they fall in the destination registers
// (mod 64), and each destination register is blended from the pairs that reach it, then stored
// whole. Every frame's bytes lie within one pair. What decides the speed is the source (two to four
// times the bytes stored): its loads all start on cache lines.

template <size_t S, size_t D, size_t K> struct NarrowTable {
    static constexpr size_t kPairs = K * S / 128, kOut = K * D / 64;
    uint8_t index[kPairs][64];
    uint64_t blend[kOut][kPairs]; // bytes of destination register r that pair p gives
};

template <size_t S, size_t D, size_t K> constexpr NarrowTable<S, D, K> narrowTable(const uint8_t (&map)[D]) {
    static_assert(K * S % 128 == 0 && K * D % 64 == 0);
    NarrowTable<S, D, K> t{};
    for (size_t frame = 0; frame < K; ++frame) {
        for (size_t j = 0; j < D; ++j) {
            const size_t from = frame * S + map[j], to = frame * D + j;
            const size_t pair = frame * S / 128;
            t.index[pair][to % 64] = static_cast<uint8_t>(from - 128 * pair);
            t.blend[to / 64][pair] |= uint64_t{1} << (to % 64);
        }
    }
    return t;
}

#ifdef ORVIX_SHUFFLES
template <size_t S, size_t D, size_t K>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void narrowRuns(const uint8_t* src, uint8_t* dst, size_t runs,
                                                                         const NarrowTable<S, D, K>& t) {
    using Table = NarrowTable<S, D, K>;
    __m512i index[Table::kPairs];
    for (size_t p = 0; p < Table::kPairs; ++p)
        index[p] = _mm512_loadu_si512(t.index[p]);
    for (size_t i = 0; i < runs; ++i, src += K * S, dst += K * D) {
        __m512i pairs[Table::kPairs];
#pragma GCC unroll 8
        for (size_t p = 0; p < Table::kPairs; ++p)
            pairs[p] = _mm512_permutex2var_epi8(_mm512_loadu_si512(src + 128 * p), index[p],
                                                _mm512_loadu_si512(src + 128 * p + 64));
#pragma GCC unroll 8
        for (size_t r = 0; r < Table::kOut; ++r) {
            __m512i v = _mm512_setzero_si512();
#pragma GCC unroll 8
            for (size_t p = 0; p < Table::kPairs; ++p)
                if (t.blend[r][p]) v = _mm512_mask_blend_epi8(t.blend[r][p], v, pairs[p]);
            _mm512_storeu_si512(dst + 64 * r, v);
        }
    }
}
#endif

// Whole runs of K frames through narrowRuns; answers the frames done. Where the source is not on a
// line but can reach one, one run at the start and the rest from the first frame that starts a line
// (the frames between are written twice, the same bytes).
template <size_t S, size_t D, size_t K>
size_t narrowed(const void* src, void* dst, size_t frames, const NarrowTable<S, D, K>& t) {
#ifdef ORVIX_SHUFFLES
    if (!haveByteMaps() || frames < K) return 0;
    auto* from = static_cast<const uint8_t*>(src);
    auto* to = static_cast<uint8_t*>(dst);
    const size_t misalignment = reinterpret_cast<uintptr_t>(from) % 64;
    size_t lead = 0;
    while (lead < K && (misalignment + S * lead) % 64 != 0)
        ++lead;
    if (misalignment != 0 && lead < K && frames >= lead + K) {
        narrowRuns<S, D, K>(from, to, 1, t);
        const size_t aligned = (frames - lead) / K;
        narrowRuns<S, D, K>(from + lead * S, to + lead * D, aligned, t);
        return lead + K * aligned;
    }
    narrowRuns<S, D, K>(from, to, frames / K, t);
    return K * (frames / K);
#else
    (void)src, (void)dst, (void)frames, (void)t;
    return 0;
#endif
}

// Frames through the shuffle, for the engine and wire layouts the device tables use.
template <uint32_t Engine, uint32_t Wire>
size_t encodeFramesShuffled(const EncoderCall* call, uint32_t frames, const uint8_t* pick) {
    const FrameMask m = frameMask(Wire, pick);
    size_t done = 0;
    if constexpr (Wire == 2) {
        // 32 frames a run: three whole destination registers.
        static constexpr uint8_t kFirstTwo[6] = {1, 2, 3, 5, 6, 7};
        static constexpr auto kNarrow = narrowTable<Engine * 4, 6, 32>(kFirstTwo);
        if (pick[0] == 0 && pick[1] == 1) done = narrowed(call->source, call->destination, frames, kNarrow);
    }
    // As many frames as 128 source bytes and 64 destination bytes hold, through one byte map.
    constexpr size_t K = std::min<size_t>(128 / (Engine * 4), 64 / (Wire * 3));
    static constexpr uint8_t kIdentity[4] = {0, 1, 2, 3};
    if (std::equal(pick, pick + Wire, kIdentity)) {
        static constexpr auto kTable = [] {
            uint8_t map[Wire * 3] = {};
            for (uint32_t c = 0; c < Wire; ++c)
                for (uint32_t b = 0; b < 3; ++b)
                    map[3 * c + b] = static_cast<uint8_t>(4 * c + 1 + b);
            return byteMapTable<Engine * 4, Wire * 3, K, 1>(map);
        }();
        done += byteMapped<Engine * 4, Wire * 3, K, 1>(call->source + done * Engine, size_t{frames - done} * Engine * 4,
                                                       call->destination + done * Wire * 3,
                                                       size_t{frames - done} * Wire * 3, frames - done, kTable);
    }
#ifdef ORVIX_SHUFFLES
    if constexpr (Wire == 2) {
        // Four frames read 2 x 4 x Engine + 32 bytes from their first and write 32.
        if (pick[0] == 0 && pick[1] == 1 && haveWideShuffles()) {
            const size_t srcBytes = size_t{frames - done} * Engine * 4, dstBytes = size_t{frames - done} * Wire * 3;
            const size_t groups =
                shuffleBlocks((frames - done) / 4, srcBytes, dstBytes, {16 * Engine, 24, 32}, 8 * Engine + 32);
            encodeFirstTwoRun<Engine>(call->source + done * Engine, call->destination + done * Wire * 3, groups);
            done += 4 * groups;
        }
    }
#endif
    const EncoderCall rest{call->destination + done * Wire * 3, call->source + done * Engine, 0};
    return done + shuffled<4 * Engine, 3 * Wire>(rest.source, size_t{frames - done} * Engine * 4, rest.destination,
                                                 size_t{frames - done} * Wire * 3, frames - done, m.bytes);
}

// 24-bit encoders with frame structure: each wire frame of `wire` samples takes engine channels
// pick[0..wire-1] of an engine frame of `engine` samples. Whole frames only.
uint32_t encode24Frames(const EncoderCall* call, uint32_t engine, uint32_t wire, const uint8_t* pick) {
    if (!call) return 0;
    const uint32_t n = samplesOf(call);
    if (active(call)) {
        const uint32_t frames = n / wire;
        size_t first = 0;
        if (engine == 4 && wire == 4)
            first = encodeFramesShuffled<4, 4>(call, frames, pick);
        else if (engine == 6 && wire == 4)
            first = encodeFramesShuffled<6, 4>(call, frames, pick);
        else if (engine == 6 && wire == 2)
            first = encodeFramesShuffled<6, 2>(call, frames, pick);
        else if (engine == 4 && wire == 2)
            first = encodeFramesShuffled<4, 2>(call, frames, pick);
        for (uint32_t f = static_cast<uint32_t>(first); f < frames; ++f) {
            const int32_t* src = call->source + f * engine;
            uint8_t* d = call->destination + 3 * f * wire;
            for (uint32_t c = 0; c < wire; ++c)
                put24(d + 3 * c, src[pick[c]], Order24::LMH);
        }
    }
    return n * 3;
}

template <bool BigEndian> uint32_t decode16(const DecoderCall* call) {
    if (!call) return 0;
    const uint32_t n = call->count / 2;
    if (active(call)) {
        static constexpr uint8_t kLE[16] = {Z, Z, 0, 1, Z, Z, 2, 3, Z, Z, 4, 5, Z, Z, 6, 7};
        static constexpr uint8_t kBE[16] = {Z, Z, 1, 0, Z, Z, 3, 2, Z, Z, 5, 4, Z, Z, 7, 6};
        const uint32_t first = 4 * static_cast<uint32_t>(shuffled<8, 16>(call->source, size_t{n} * 2, call->destination,
                                                                          size_t{n} * 4, n / 4, BigEndian ? kBE : kLE));
        for (uint32_t i = first; i < n; ++i) {
            const uint8_t* p = call->source + 2 * i;
            const uint32_t v = BigEndian ? (uint32_t(p[0]) << 8 | p[1]) : (uint32_t(p[1]) << 8 | p[0]);
            call->destination[i] = s(v << 16);
        }
    }
    return n;
}

uint32_t decode24(const DecoderCall* call, Order24 order) {
    if (!call) return 0;
    const uint32_t n = call->count / 3;
    if (active(call)) {
        static constexpr uint8_t kMasks[3][16] = {{Z, 0, 1, 2, Z, 3, 4, 5, Z, 6, 7, 8, Z, 9, 10, 11},
                                                  {Z, 2, 1, 0, Z, 5, 4, 3, Z, 8, 7, 6, Z, 11, 10, 9},
                                                  {Z, 1, 2, 0, Z, 4, 5, 3, Z, 7, 8, 6, Z, 10, 11, 9}};
        const uint32_t first = 4 * static_cast<uint32_t>(shuffled<12, 16>(call->source, size_t{n} * 3, call->destination,
                                                                           size_t{n} * 4, n / 4,
                                                                           kMasks[static_cast<int>(order)]));
        for (uint32_t i = first; i < n; ++i)
            call->destination[i] = get24(call->source + 3 * i, order);
    }
    return n;
}

// 24-bit wire frames of `wire` channels into engine frames of `engine` channels, the rest zero.
uint32_t decode24Frames(const DecoderCall* call, uint32_t wire, uint32_t engine) {
    if (!call) return 0;
    const uint32_t frames = call->count / (3 * wire);
    if (active(call)) {
        static constexpr uint8_t kTwo[16] = {Z, 0, 1, 2, Z, 3, 4, 5, Z, Z, Z, Z, Z, Z, Z, Z};
        static constexpr uint8_t kFour[16] = {Z, 0, 1, 2, Z, 3, 4, 5, Z, 6, 7, 8, Z, 9, 10, 11};
        // Eight frames per run: their wire bytes in one or two registers, their samples in two or three.
        static constexpr uint8_t kMap2to4[16] = {Z, 0, 1, 2, Z, 3, 4, 5, Z, Z, Z, Z, Z, Z, Z, Z};
        static constexpr uint8_t kMap2to6[24] = {Z, 0, 1, 2, Z, 3, 4, 5, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z};
        static constexpr uint8_t kMap4to6[24] = {Z, 0, 1, 2, Z, 3, 4, 5, Z, 6, 7, 8, Z, 9, 10, 11,
                                                 Z, Z, Z, Z, Z, Z, Z, Z};
        static constexpr auto kTable2to4 = byteMapTable<6, 16, 8, 2>(kMap2to4);
        static constexpr auto kTable2to6 = byteMapTable<6, 24, 8, 3>(kMap2to6);
        static constexpr auto kTable4to6 = byteMapTable<12, 24, 8, 3>(kMap4to6);
        const size_t in = size_t{frames} * wire * 3, out = size_t{frames} * engine * 4;
        size_t first = 0;
        auto* to = call->destination;
        const auto* from = call->source;
        if (wire == 2 && engine == 6) {
            first = byteMapped<6, 24, 8, 3>(from, in, to, out, frames, kTable2to6);
            first += shuffled<6, 24, true>(from + 6 * first, in - 6 * first, to + 6 * first, out - 24 * first,
                                           frames - first, kTwo);
        } else if (wire == 2 && engine == 4) {
            first = byteMapped<6, 16, 8, 2>(from, in, to, out, frames, kTable2to4);
            first += shuffled<6, 16>(from + 6 * first, in - 6 * first, to + 4 * first, out - 16 * first, frames - first,
                                     kTwo);
        } else if (wire == 4 && engine == 6) {
            first = byteMapped<12, 24, 8, 3>(from, in, to, out, frames, kTable4to6);
            first += shuffled<12, 24, true>(from + 12 * first, in - 12 * first, to + 6 * first, out - 24 * first,
                                            frames - first, kFour);
        }
        for (uint32_t f = static_cast<uint32_t>(first); f < frames; ++f) {
            int32_t* d = call->destination + f * engine;
            const uint8_t* p = call->source + 3 * wire * f;
            for (uint32_t c = 0; c < wire; ++c)
                d[c] = get24(p + 3 * c, Order24::LMH);
            for (uint32_t c = wire; c < engine; ++c)
                d[c] = 0;
        }
    }
    return frames * engine;
}

} // namespace

ConverterPath widestConverterPath() {
    static const ConverterPath widest = [] {
#ifdef ORVIX_SHUFFLES
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vbmi"))
            return ConverterPath::Avx512Vbmi;
        if (__builtin_cpu_supports("avx2")) return ConverterPath::Avx2;
        if (__builtin_cpu_supports("ssse3")) return ConverterPath::Ssse3;
#endif
        return ConverterPath::Scalar;
    }();
    return widest;
}

ConverterPath limitConverterPath(ConverterPath widest) {
    return gPathLimit.exchange(widest, std::memory_order_relaxed);
}

uint32_t usbEncode16(const EncoderCall* call) {
    return encode16<false>(call);
}
uint32_t usbEncode16MSB(const EncoderCall* call) {
    return encode16<true>(call);
}

uint32_t usbEncode16_EvenOdd8(const EncoderCall* call) {
    if (!call) return 0;
    const uint32_t n = samplesOf(call);
    if (active(call)) {
        static constexpr uint8_t kOrder[8] = {0, 2, 4, 6, 1, 3, 5, 7};
        static constexpr uint8_t kMap[16] = {2, 3, 10, 11, 18, 19, 26, 27, 6, 7, 14, 15, 22, 23, 30, 31};
        static constexpr auto kTable = byteMapTable<32, 16, 4, 1>(kMap);
        uint32_t first = static_cast<uint32_t>(
            byteMapped<32, 16, 4, 1>(call->source, size_t{n} * 4, call->destination, size_t{n} * 2, n / 8, kTable));
#ifdef ORVIX_SHUFFLES
        if (haveShuffles() && first < n / 8) {
            // Samples 0-3 give wire channels 0, 4, 1, 5; samples 4-7 give 2, 6, 3, 7.
            static constexpr uint8_t kLow[16] = {2, 3, 10, 11, Z, Z, Z, Z, 6, 7, 14, 15, Z, Z, Z, Z};
            static constexpr uint8_t kHigh[16] = {Z, Z, Z, Z, 2, 3, 10, 11, Z, Z, Z, Z, 6, 7, 14, 15};
            const auto* source = reinterpret_cast<const uint8_t*>(call->source) + 32 * first;
            uint8_t* destination = call->destination + 16 * first;
            uint32_t pairsDone = 0;
            if (haveWideShuffles()) {
                pairsDone = (n / 8 - first) / 2;
                mergeLanePairs(source, destination, pairsDone, kLow, kHigh);
            }
            shufflePairs(source + 64 * pairsDone, destination + 32 * pairsDone, n / 8 - first - 2 * pairsDone, kLow,
                         kHigh);
            first = n / 8;
        }
#endif
        for (uint32_t f = first; f < n / 8; ++f) {
            for (uint32_t c = 0; c < 8; ++c) {
                const uint32_t v = u(call->source[8 * f + kOrder[c]]);
                uint8_t* d = call->destination + 2 * (8 * f + c);
                d[0] = static_cast<uint8_t>(v >> 16);
                d[1] = static_cast<uint8_t>(v >> 24);
            }
        }
    }
    return n * 2;
}

uint32_t usbEncode24(const EncoderCall* call) {
    return encode24(call, Order24::LMH);
}
uint32_t usbEncode24_HML(const EncoderCall* call) {
    return encode24(call, Order24::HML);
}
uint32_t usbEncode24_HLM(const EncoderCall* call) {
    return encode24(call, Order24::HLM);
}

uint32_t usbEncode24STD_Swap(const EncoderCall* call) {
    if (!call) return 0;
    const uint32_t n = samplesOf(call);
    if (active(call)) {
        static constexpr uint8_t kMask[16] = {5, 6, 7, 1, 2, 3, 13, 14, 15, 9, 10, 11, Z, Z, Z, Z};
        uint32_t i = 4 * static_cast<uint32_t>(
                             shuffled<16, 12>(call->source, size_t{n} * 4, call->destination, size_t{n} * 3, n / 4, kMask));
        for (; i + 1 < n; i += 2) {
            put24(call->destination + 3 * i, call->source[i + 1], Order24::LMH);
            put24(call->destination + 3 * (i + 1), call->source[i], Order24::LMH);
        }
        if (i < n) put24(call->destination + 3 * i, call->source[i], Order24::LMH); // odd last sample
    }
    return n * 3;
}

uint32_t usbEncode32(const EncoderCall* call) {
    if (!call) return 0;
    const uint32_t n = samplesOf(call);
    if (active(call)) {
        // The wire's byte order is the engine's on a little-endian processor.
        uint32_t first = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(call->destination, call->source, size_t{n} * 4);
            first = n;
        }
        for (uint32_t i = first; i < n; ++i) {
            const uint32_t v = u(call->source[i]);
            uint8_t* d = call->destination + 4 * i;
            d[0] = static_cast<uint8_t>(v), d[1] = static_cast<uint8_t>(v >> 8);
            d[2] = static_cast<uint8_t>(v >> 16), d[3] = static_cast<uint8_t>(v >> 24);
        }
    }
    return n * 4;
}

// Engine channels are numbered from 0 here: "wire 1, 2, 1, 2" is {0, 1, 0, 1}.
uint32_t usbEncode24_Dup12(const EncoderCall* call) {
    static constexpr uint8_t kPick[4] = {0, 1, 0, 1};
    return encode24Frames(call, 4, 4, kPick);
}
uint32_t usbEncode24_SwapPairs(const EncoderCall* call) {
    static constexpr uint8_t kPick[4] = {2, 3, 0, 1};
    return encode24Frames(call, 4, 4, kPick);
}
uint32_t usbEncode24_Dup34(const EncoderCall* call) {
    static constexpr uint8_t kPick[4] = {2, 3, 2, 3};
    return encode24Frames(call, 4, 4, kPick);
}
uint32_t usbEncode24_6to4(const EncoderCall* call) {
    static constexpr uint8_t kPick[4] = {0, 1, 2, 3};
    return encode24Frames(call, 6, 4, kPick);
}
uint32_t usbEncode24_6to2(const EncoderCall* call) {
    static constexpr uint8_t kPick[2] = {0, 1};
    return encode24Frames(call, 6, 2, kPick);
}
uint32_t usbEncode24_4to2(const EncoderCall* call) {
    static constexpr uint8_t kPick[2] = {0, 1};
    return encode24Frames(call, 4, 2, kPick);
}

uint32_t usbDecode16(const DecoderCall* call) {
    return decode16<false>(call);
}
uint32_t usbDecode16MSB(const DecoderCall* call) {
    return decode16<true>(call);
}

uint32_t usbDecode16MonoToStereo(const DecoderCall* call) {
    if (!call) return 0;
    const uint32_t n = call->count / 2;
    if (active(call)) {
        static constexpr uint8_t kMask[16] = {Z, Z, 0, 1, Z, Z, 0, 1, Z, Z, 2, 3, Z, Z, 2, 3};
        // 32 samples per run: one register of wire bytes into four of frames.
        static constexpr uint8_t kMap[8] = {Z, Z, 0, 1, Z, Z, 0, 1};
        static constexpr auto kTable = byteMapTable<2, 8, 32, 4>(kMap);
        uint32_t first = static_cast<uint32_t>(
            byteMapped<2, 8, 32, 4>(call->source, size_t{n} * 2, call->destination, size_t{n} * 8, n, kTable));
        first += 2 * static_cast<uint32_t>(shuffled<4, 16>(call->source + 2 * first, size_t{n - first} * 2,
                                                            call->destination + 2 * first, size_t{n - first} * 8,
                                                            (n - first) / 2, kMask));
        for (uint32_t i = first; i < n; ++i) {
            const uint8_t* p = call->source + 2 * i;
            const int32_t v = s((uint32_t(p[1]) << 8 | p[0]) << 16);
            call->destination[2 * i] = v;
            call->destination[2 * i + 1] = v;
        }
    }
    return 2 * n;
}

uint32_t usbDecode24(const DecoderCall* call) {
    return decode24(call, Order24::LMH);
}
uint32_t usbDecode24_HML(const DecoderCall* call) {
    return decode24(call, Order24::HML);
}
uint32_t usbDecode24_HLM(const DecoderCall* call) {
    return decode24(call, Order24::HLM);
}
uint32_t usbDecode24_2to6(const DecoderCall* call) {
    return decode24Frames(call, 2, 6);
}
uint32_t usbDecode24_2to4(const DecoderCall* call) {
    return decode24Frames(call, 2, 4);
}
uint32_t usbDecode24_4to6(const DecoderCall* call) {
    return decode24Frames(call, 4, 6);
}

uint32_t usbDecode32(const DecoderCall* call) {
    if (!call) return 0;
    const uint32_t n = call->count / 4;
    if (active(call)) std::memcpy(call->destination, call->source, n * 4);
    return n;
}

uint32_t copySamples(int32_t* destination, const int32_t* source, uint32_t count) {
    if (destination && source) std::memcpy(destination, source, count * sizeof(int32_t));
    return count * 4;
}

uint32_t shiftSamples24To32(int32_t* destination, const int32_t* source, uint32_t count) {
    if (destination && source) {
        for (uint32_t i = 0; i < count; ++i)
            destination[i] = s(u(source[i]) << 8);
    }
    return count * 4;
}

uint32_t accumulateSamples(int32_t* destination, const int32_t* source, uint32_t count) {
    if (destination && source) {
        for (uint32_t i = 0; i < count; ++i)
            destination[i] = s(u(destination[i]) + u(source[i]));
    }
    return count * 4;
}

void clampAndShiftSamples24(int32_t* buffer, uint32_t count) {
    if (!buffer) return;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t v = buffer[i];
        if (v < -8388608) {
            buffer[i] = s(0x80000000u);
        } else if (v > 8388607) {
            buffer[i] = 0x7FFFFF00;
        } else {
            buffer[i] = s(u(v) << 8);
        }
    }
}
