// The reference codecs, straight from the formats: the yardstick of the vector paths, and the codecs
// of processors without one. The bit-sliced ones go bit by bit.
#include "driver/devices/dsp/DmaCodecLayout.h"

#include <array>
#include <cstring>
#include <utility>

namespace {

// D064 IN: 32-word group g holds, per channel c, `perGroup` consecutive frames. Host and wire are
// both little-endian, so words move unchanged.
template <uint32_t Entry> uint32_t decodeD064(DmaCodecArgs* args) {
    constexpr const DmaCodecLayout& l = kDmaCodecLayouts[Entry];
    // A null argument block is a query: no buffer is touched, and the caller gets the same
    // l.result() that a full run returns. The other codecs here keep to this too.
    if (!args) return l.result();
    const auto* in = static_cast<const uint8_t*>(args->source);
    auto* out = static_cast<int32_t*>(args->destination);
    // Gives 4, 2 or 1 frames for 8, 16 or 32 channels, so a group is 32 samples at each of these
    // counts.
    constexpr uint32_t perGroup = 32u / l.channels;
    for (uint32_t g = 0; g < 4; ++g) {
        for (uint32_t f = 0; f < perGroup; ++f) {
            int32_t* frame = out + (perGroup * g + f) * l.channels;
            // With 8 channels, g = 1, f = 2 and c = 3 read word 32 + 12 + 2 = 46 and write sample
            // 6 * 8 + 3 = 51. Copying with memcpy puts no alignment demand on the source.
            for (uint32_t c = 0; c < l.channels; ++c) std::memcpy(frame + c, in + 4 * (32 * g + perGroup * c + f), 4);
        }
    }
    return l.result();
}

// D064 OUT: 96-byte group g holds, per channel c, `perGroup` consecutive frames as 3-byte samples.
// Each slot is written with one 4-byte store whose fourth byte the next slot overwrites; the last
// one reaches byte 480, which belongs to the bulk path and is put back.
template <uint32_t Entry> uint32_t encodeD064(DmaCodecArgs* args) {
    constexpr const DmaCodecLayout& l = kDmaCodecLayouts[Entry];
    if (!args) return l.result();
    const auto* in = static_cast<const int32_t*>(args->source);
    auto* out = static_cast<uint8_t*>(args->destination);
    // Has to be read before the loop: the last slot starts at byte 96 * 4 + 31 * 3 = 477, so its
    // 4-byte store covers 477 to 480.
    const uint8_t byte480 = out[kDmaOutAudioBytes];
    constexpr uint32_t perGroup = 32u / l.channels;
    for (uint32_t g = 0; g < 5; ++g) {
        uint8_t* slot = out + 96 * g;
        // Channels form the outer loop because the wire keeps one channel's frames together. Slots
        // must also be written in ascending order, or the spare fourth byte of a store would wipe
        // the first byte of a finished neighbour.
        for (uint32_t c = 0; c < l.channels; ++c) {
            for (uint32_t f = 0; f < perGroup; ++f, slot += 3) {
                // The shift drops the low 8 bits, which the wire has no room for: 0x12345678
                // becomes 0x00123456 and is stored as 56 34 12, then a 00 that the next slot
                // covers.
                const uint32_t v = static_cast<uint32_t>(in[(perGroup * g + f) * l.channels + c]) >> 8;
                std::memcpy(slot, &v, 4);
            }
        }
    }
    out[kDmaOutAudioBytes] = byte480;
    return l.result();
}

// Bit-sliced IN: channel c lives in bit c / 2 of the group c % 2; 24 rows, most significant first.
// Rows are bytes (16-channel frames) or little-endian words (32-channel frames).
uint32_t decodeSliced(const DmaCodecLayout& l, DmaCodecArgs* args) {
    if (!args) return l.result();
    const auto* in = static_cast<const uint8_t*>(args->source);
    auto* out = static_cast<int32_t*>(args->destination);
    const bool words = l.kind == DmaCodecLayout::kDecodeSliced32;
    // Each frame is two halves of 32 rows, of which only the first 24 carry sample bits. The
    // remaining 8 rows of a half are stepped over.
    const uint32_t frameBytes = words ? 128 : 64;
    for (uint32_t f = 0; f < l.frames; ++f) {
        const uint8_t* frame = in + f * frameBytes;
        for (uint32_t c = 0; c < l.channels; ++c) {
            const uint8_t* group = frame + (c & 1) * frameBytes / 2;
            const uint32_t bit = c >> 1;
            uint32_t value = 0;
            for (uint32_t j = 0; j < 24; ++j) {
                // In a 32-channel frame, channel 21 is in group 1 at bit 10, which is bit 2 of the
                // high byte group[2 * j + 1]. In a 16-channel frame, channel 5 is in group 1 at
                // bit 2 of the single row byte.
                const uint32_t row = words ? group[2 * j] | uint32_t{group[2 * j + 1]} << 8 : group[j];
                // Row 0 is shifted in first and so ends up as bit 23 of the finished value.
                value = value << 1 | (row >> bit & 1);
            }
            // Left-justifies the 24 bits: the sample's top bit moves from 23 to 31, so the sign
            // comes out right without a separate extension, and the low byte is zero.
            out[f * l.channels + c] = static_cast<int32_t>(value << 8);
        }
    }
    return l.result();
}

// Bit-sliced OUT: byte j of group g gathers bit 31 - j of the samples in the group's lanes.
uint32_t encodeSliced(const DmaCodecLayout& l, DmaCodecArgs* args) {
    if (!args) return l.result();
    const auto* in = static_cast<const int32_t*>(args->source);
    auto* out = static_cast<uint8_t*>(args->destination);
    // Fetched once per call, before the first frame, so that a carried lane continues from the
    // block before.
    int32_t previous = dmaCarryIn(args);
    for (uint32_t f = 0; f < l.frames; ++f) {
        const int32_t* frame = in + f * l.channels;
        uint32_t lane[16];
        // All 16 lanes are gathered before any bit is sliced, since each output byte needs one bit
        // from eight different lanes. The layout decides which sample, if any, a lane takes.
        for (uint32_t v = 0; v < 16; ++v)
            lane[v] = static_cast<uint32_t>(dmaLaneSample(l, v, frame, previous));
        for (uint32_t g = 0; g < 2; ++g) {
            for (uint32_t j = 0; j < 24; ++j) {
                uint32_t byte = 0;
                // Lane 2 * i + g supplies bit i, so lane 5 sets bit 2 in group 1. Row j = 0 takes
                // sample bit 31 and row 23 takes bit 8; the low 8 bits are not sent.
                for (uint32_t i = 0; i < 8; ++i) byte |= (lane[2 * i + g] >> (31 - j) & 1) << i;
                out[48 * f + 24 * g + j] = static_cast<uint8_t>(byte);
            }
        }
        // Must follow the lane gathering above: updated earlier, the carried lane would get this
        // frame's sample instead of the previous frame's.
        if (l.carryChannel != DmaCodecLayout::kNoCarry) previous = frame[l.carryChannel];
    }
    // Runs after the last frame and is given the source block again, so that the next call's
    // dmaCarryIn can pick up where this one ends.
    dmaCarryOut(l, args, in);
    return l.result();
}

// Gives every table entry a function of its own with the DmaCodec signature. The D064 codecs take
// the entry as a template argument because they need the channel count at compile time; the sliced
// ones read the layout at run time and share one body.
template <uint32_t Entry> uint32_t plain(DmaCodecArgs* args) {
    constexpr const DmaCodecLayout& l = kDmaCodecLayouts[Entry];
    // All cases are compiled for each entry, even those its kind never reaches. The D064 codecs'
    // constexpr 32u / l.channels is therefore evaluated for sliced layouts too, and no layout may
    // have zero channels.
    switch (l.kind) {
    case DmaCodecLayout::kDecodeD064: return decodeD064<Entry>(args);
    case DmaCodecLayout::kEncodeD064: return encodeD064<Entry>(args);
    case DmaCodecLayout::kEncodeSliced: return encodeSliced(l, args);
    // Takes both sliced IN kinds; decodeSliced tells them apart by l.kind. A new kind would also
    // land here unless it gets a case of its own.
    default: return decodeSliced(l, args);
    }
}

// Element i is plain<i>, so the table has the same order as kDmaCodecLayouts and the same index
// serves both.
template <uint32_t... E> constexpr auto makeEntries(std::integer_sequence<uint32_t, E...>) {
    return std::array<DmaCodec, sizeof...(E)>{&plain<E>...};
}

constexpr auto kPlainEntries = makeEntries(std::make_integer_sequence<uint32_t, kDmaCodecCount>{});

} // namespace

// The table is constant and lives as long as the program, so the caller must not free it. It has
// no null entries, whereas entry() in the vector paths yields nullptr for kinds they leave out.
const DmaCodec* dmaCodecEntriesPlain() {
    return kPlainEntries.data();
}

// The named functions from here on call the plain codec directly, without looking at the table or
// the processor.
uint32_t dmaDecodeD064x8(DmaCodecArgs* a) { return plain<kDmaDecodeD064x8>(a); }
uint32_t dmaDecodeD064x16(DmaCodecArgs* a) { return plain<kDmaDecodeD064x16>(a); }
uint32_t dmaDecodeD064x32(DmaCodecArgs* a) { return plain<kDmaDecodeD064x32>(a); }
uint32_t dmaEncodeD064x8(DmaCodecArgs* a) { return plain<kDmaEncodeD064x8>(a); }
uint32_t dmaEncodeD064x16(DmaCodecArgs* a) { return plain<kDmaEncodeD064x16>(a); }
uint32_t dmaEncodeD064x32(DmaCodecArgs* a) { return plain<kDmaEncodeD064x32>(a); }
// The channel count is turned into a table index at compile time, as a template argument has to be
// constant.
uint32_t dmaDecode2(DmaCodecArgs* a) { return plain<dmaDecodeEntry(2)>(a); }
uint32_t dmaDecode4(DmaCodecArgs* a) { return plain<dmaDecodeEntry(4)>(a); }
uint32_t dmaDecode6(DmaCodecArgs* a) { return plain<dmaDecodeEntry(6)>(a); }
uint32_t dmaDecode8(DmaCodecArgs* a) { return plain<dmaDecodeEntry(8)>(a); }
uint32_t dmaDecode10(DmaCodecArgs* a) { return plain<dmaDecodeEntry(10)>(a); }
uint32_t dmaDecode12(DmaCodecArgs* a) { return plain<dmaDecodeEntry(12)>(a); }
uint32_t dmaDecode14(DmaCodecArgs* a) { return plain<dmaDecodeEntry(14)>(a); }
uint32_t dmaDecode16(DmaCodecArgs* a) { return plain<dmaDecodeEntry(16)>(a); }
uint32_t dmaDecode18(DmaCodecArgs* a) { return plain<dmaDecodeEntry(18)>(a); }
uint32_t dmaDecode20(DmaCodecArgs* a) { return plain<dmaDecodeEntry(20)>(a); }
uint32_t dmaDecode22(DmaCodecArgs* a) { return plain<dmaDecodeEntry(22)>(a); }
uint32_t dmaDecode24(DmaCodecArgs* a) { return plain<dmaDecodeEntry(24)>(a); }
uint32_t dmaDecode26(DmaCodecArgs* a) { return plain<dmaDecodeEntry(26)>(a); }
uint32_t dmaDecode28(DmaCodecArgs* a) { return plain<dmaDecodeEntry(28)>(a); }
uint32_t dmaDecode30(DmaCodecArgs* a) { return plain<dmaDecodeEntry(30)>(a); }
uint32_t dmaDecode32(DmaCodecArgs* a) { return plain<dmaDecodeEntry(32)>(a); }
uint32_t dmaEncode2(DmaCodecArgs* a) { return plain<dmaEncodeEntry(2)>(a); }
uint32_t dmaEncode4(DmaCodecArgs* a) { return plain<dmaEncodeEntry(4)>(a); }
uint32_t dmaEncode6(DmaCodecArgs* a) { return plain<dmaEncodeEntry(6)>(a); }
uint32_t dmaEncode8(DmaCodecArgs* a) { return plain<dmaEncodeEntry(8)>(a); }
uint32_t dmaEncode10(DmaCodecArgs* a) { return plain<dmaEncodeEntry(10)>(a); }
uint32_t dmaEncode12(DmaCodecArgs* a) { return plain<dmaEncodeEntry(12)>(a); }
uint32_t dmaEncode14(DmaCodecArgs* a) { return plain<dmaEncodeEntry(14)>(a); }
uint32_t dmaEncode16(DmaCodecArgs* a) { return plain<dmaEncodeEntry(16)>(a); }
uint32_t dmaEncode8Mode0(DmaCodecArgs* a) { return plain<kDmaEncode8Mode0>(a); }
uint32_t dmaEncode8Mode1(DmaCodecArgs* a) { return plain<kDmaEncode8Mode1>(a); }
uint32_t dmaEncode8Mode2(DmaCodecArgs* a) { return plain<kDmaEncode8Mode2>(a); }
uint32_t dmaEncode8Mode3(DmaCodecArgs* a) { return plain<kDmaEncode8Mode3>(a); }
uint32_t dmaEncode10Carry(DmaCodecArgs* a) { return plain<kDmaEncode10Carry>(a); }
