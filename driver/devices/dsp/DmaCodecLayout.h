// What each codec entry does, as data shared by every implementation path: the format, the channels
// and frames of a block, and for the bit-sliced encoders which host sample feeds each bit lane.
#pragma once

#include "driver/devices/dsp/DmaCodecs.h"

#include <array>
#include <cstdint>
#include <utility>

struct DmaCodecLayout {
    enum Kind : uint8_t { kDecodeD064, kEncodeD064, kDecodeSliced16, kDecodeSliced32, kEncodeSliced };
    static constexpr int8_t kNoLane = -1;
    static constexpr int8_t kPrevious = 0x40; // ORed into a lane: the channel of the previous frame
    static constexpr uint8_t kNoCarry = 0xFF;

    Kind kind;
    uint8_t channels; // host samples per frame
    uint8_t frames;   // frames per block
    // Encoders: lane v (bit v / 2 of the even group for even v, of the odd group for odd v) carries
    // host channel lanes[v], possibly of the previous frame, or nothing.
    int8_t lanes[16];
    uint8_t carryChannel; // the channel whose last sample the carry word keeps

    constexpr uint32_t samples() const { return uint32_t{channels} * frames; }
    constexpr uint32_t result() const {
        return kind == kEncodeD064 || kind == kEncodeSliced ? samples() * 4 : samples();
    }
};

namespace dmalayout {

constexpr DmaCodecLayout word(DmaCodecLayout::Kind kind, uint8_t channels, uint8_t frames) {
    DmaCodecLayout l{kind, channels, frames, {}, DmaCodecLayout::kNoCarry};
    for (auto& lane : l.lanes) lane = DmaCodecLayout::kNoLane;
    return l;
}

constexpr DmaCodecLayout sliced(uint8_t channels) {
    DmaCodecLayout l = word(channels <= 16 ? DmaCodecLayout::kDecodeSliced16 : DmaCodecLayout::kDecodeSliced32,
                            channels, channels <= 16 ? 8 : 4);
    return l;
}

constexpr DmaCodecLayout encoder(uint8_t channels) {
    DmaCodecLayout l = word(DmaCodecLayout::kEncodeSliced, channels, 10);
    for (uint8_t v = 0; v < channels; ++v) l.lanes[v] = static_cast<int8_t>(v);
    return l;
}

// Eight channels plus a fifth lane per group: odd lane 9 from channel `same` of this frame, even lane
// 8 from channel `previous` of the frame before (the carry word for the first frame).
constexpr DmaCodecLayout carryEncoder(uint8_t channels, uint8_t same, uint8_t previous) {
    DmaCodecLayout l = word(DmaCodecLayout::kEncodeSliced, channels, 10);
    for (uint8_t v = 0; v < 8; ++v) l.lanes[v] = static_cast<int8_t>(v);
    l.lanes[8] = static_cast<int8_t>(DmaCodecLayout::kPrevious | previous);
    l.lanes[9] = static_cast<int8_t>(same);
    l.carryChannel = previous;
    return l;
}

} // namespace dmalayout

inline constexpr DmaCodecLayout kDmaCodecLayouts[kDmaCodecCount] = {
    dmalayout::word(DmaCodecLayout::kDecodeD064, 8, 16),
    dmalayout::word(DmaCodecLayout::kDecodeD064, 16, 8),
    dmalayout::word(DmaCodecLayout::kDecodeD064, 32, 4),
    dmalayout::word(DmaCodecLayout::kEncodeD064, 8, 20),
    dmalayout::word(DmaCodecLayout::kEncodeD064, 16, 10),
    dmalayout::word(DmaCodecLayout::kEncodeD064, 32, 5),
    dmalayout::sliced(2),
    dmalayout::sliced(4),
    dmalayout::sliced(6),
    dmalayout::sliced(8),
    dmalayout::sliced(10),
    dmalayout::sliced(12),
    dmalayout::sliced(14),
    dmalayout::sliced(16),
    dmalayout::sliced(18),
    dmalayout::sliced(20),
    dmalayout::sliced(22),
    dmalayout::sliced(24),
    dmalayout::sliced(26),
    dmalayout::sliced(28),
    dmalayout::sliced(30),
    dmalayout::sliced(32),
    dmalayout::encoder(2),
    dmalayout::encoder(4),
    dmalayout::encoder(6),
    dmalayout::encoder(8),
    dmalayout::encoder(10),
    dmalayout::encoder(12),
    dmalayout::encoder(14),
    dmalayout::encoder(16),
    dmalayout::carryEncoder(8, 0, 1),
    dmalayout::carryEncoder(8, 2, 3),
    dmalayout::carryEncoder(8, 4, 5),
    dmalayout::carryEncoder(8, 6, 7),
    dmalayout::carryEncoder(10, 8, 9),
};

// Lane source of an encoder frame: this frame's channel, the previous frame's (the carry word for
// frame 0), or 0.
inline int32_t dmaLaneSample(const DmaCodecLayout& layout, uint32_t lane, const int32_t* frame, int32_t previous) {
    const int8_t l = layout.lanes[lane];
    if (l == DmaCodecLayout::kNoLane) return 0;
    if (l & DmaCodecLayout::kPrevious) return previous;
    return frame[l];
}

// The carry word an encoder starts from (none: 0).
inline int32_t dmaCarryIn(const DmaCodecArgs* args) {
    return args->carry ? *args->carry : 0;
}

// After a block: the carry word keeps the carried channel of the last frame.
inline void dmaCarryOut(const DmaCodecLayout& layout, DmaCodecArgs* args, const int32_t* source) {
    if (layout.carryChannel == DmaCodecLayout::kNoCarry || !args->carry) return;
    *args->carry = source[(layout.frames - 1u) * layout.channels + layout.carryChannel];
}

// The entries of each vector path (entries a path leaves out are the plain ones).
const DmaCodec* dmaCodecEntriesPlain();

// A path's 35 entries: Select<E>::codec for entry E, or the plain codec where that is null.
template <template <uint32_t> class Select> std::array<DmaCodec, kDmaCodecCount> dmaPathEntries() {
    return []<uint32_t... E>(std::integer_sequence<uint32_t, E...>) {
        std::array<DmaCodec, kDmaCodecCount> entries{Select<E>::codec...};
        const DmaCodec* plain = dmaCodecEntriesPlain();
        for (uint32_t e = 0; e < kDmaCodecCount; ++e) {
            if (!entries[e]) entries[e] = plain[e];
        }
        return entries;
    }(std::make_integer_sequence<uint32_t, kDmaCodecCount>{});
}
const DmaCodec* dmaCodecEntriesSse2();
const DmaCodec* dmaCodecEntriesAvx2();
const DmaCodec* dmaCodecEntriesAvx512();
