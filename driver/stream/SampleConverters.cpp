#include "driver/stream/SampleConverters.h"

#include <cstring>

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

template <bool BigEndian> uint32_t encode16(const EncoderCall* call) {
    if (!call) return 0;
    const uint32_t n = samplesOf(call);
    if (active(call)) {
        for (uint32_t i = 0; i < n; ++i) {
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
        for (uint32_t i = 0; i < n; ++i)
            put24(call->destination + 3 * i, call->source[i], order);
    }
    return n * 3;
}

// 24-bit encoders with frame structure: each wire frame of `wire` samples takes engine channels
// pick[0..wire-1] of an engine frame of `engine` samples. Whole frames only.
uint32_t encode24Frames(const EncoderCall* call, uint32_t engine, uint32_t wire, const uint8_t* pick) {
    if (!call) return 0;
    const uint32_t n = samplesOf(call);
    if (active(call)) {
        const uint32_t frames = n / wire;
        for (uint32_t f = 0; f < frames; ++f) {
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
        for (uint32_t i = 0; i < n; ++i) {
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
        for (uint32_t i = 0; i < n; ++i)
            call->destination[i] = get24(call->source + 3 * i, order);
    }
    return n;
}

// 24-bit wire frames of `wire` channels into engine frames of `engine` channels, the rest zero.
uint32_t decode24Frames(const DecoderCall* call, uint32_t wire, uint32_t engine) {
    if (!call) return 0;
    const uint32_t frames = call->count / (3 * wire);
    if (active(call)) {
        for (uint32_t f = 0; f < frames; ++f) {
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
        for (uint32_t f = 0; f < n / 8; ++f) {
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
        uint32_t i = 0;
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
        for (uint32_t i = 0; i < n; ++i) {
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
        for (uint32_t i = 0; i < n; ++i) {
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
