/*
 * Checks the DMA block codecs on the paths that have a codec table, against a second description
 * of the wire formats given as bit positions. entries() lists the codecs with their block shapes,
 * the position functions say where a sample bit belongs, and decodeBlock and encodeBlock run one
 * block with sentinels around the result. The tests lean on each other: single bits pin the Plain
 * path and the best path to the format, random blocks hold the other paths to Plain, and round
 * trips join encoders to decoders. The last two tests cover the installed table and the vector
 * state hooks.
 */
#include "driver/devices/dsp/DmaCodecs.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int32_t>;

// The wire formats as the devices see them, written out independently of the codecs.
enum class Format { Sliced16, Sliced32, SlicedOut, D064In, D064Out };

// The result counts different things by direction: a decoder answers samples (8 channels * 16
// frames = 128), an encoder answers source bytes (8 channels * 20 frames * 4 = 640).
struct EntryInfo {
    uint32_t entry;
    const char* name;
    Format format;
    uint32_t channels;
    uint32_t frames;
    uint32_t result; // answer for a whole block, and with no record
};

const std::vector<EntryInfo>& entries() {
    static const std::vector<EntryInfo> list = [] {
        std::vector<EntryInfo> l = {
            {kDmaDecodeD064x8, "dmaDecodeD064x8", Format::D064In, 8, 16, 128},
            {kDmaDecodeD064x16, "dmaDecodeD064x16", Format::D064In, 16, 8, 128},
            {kDmaDecodeD064x32, "dmaDecodeD064x32", Format::D064In, 32, 4, 128},
            {kDmaEncodeD064x8, "dmaEncodeD064x8", Format::D064Out, 8, 20, 640},
            {kDmaEncodeD064x16, "dmaEncodeD064x16", Format::D064Out, 16, 10, 640},
            {kDmaEncodeD064x32, "dmaEncodeD064x32", Format::D064Out, 32, 5, 640},
        };
        // The entries hold c_str() pointers into these strings, so the vector must outlive the
        // list and must not reallocate. 28 names are added, within the 64 reserved; more than 64
        // would leave earlier pointers dangling.
        static std::vector<std::string> names;
        names.reserve(64);
        for (uint32_t n = 2; n <= 32; n += 2) {
            names.push_back("dmaDecode" + std::to_string(n));
            l.push_back({dmaDecodeEntry(n), names.back().c_str(), n <= 16 ? Format::Sliced16 : Format::Sliced32, n,
                         n <= 16 ? 8u : 4u, n <= 16 ? 8 * n : 4 * n});
        }
        for (uint32_t n = 2; n <= 16; n += 2) {
            names.push_back("dmaEncode" + std::to_string(n));
            l.push_back({dmaEncodeEntry(n), names.back().c_str(), Format::SlicedOut, n, 10, 40 * n});
        }
        for (uint32_t m = 0; m < 4; ++m) {
            names.push_back("dmaEncode8Mode" + std::to_string(m));
            l.push_back({kDmaEncode8Mode0 + m, names.back().c_str(), Format::SlicedOut, 8, 10, 320});
        }
        l.push_back({kDmaEncode10Carry, "dmaEncode10Carry", Format::SlicedOut, 10, 10, 400});
        return l;
    }();
    return list;
}

// Throws instead of answering null, so callers can bind the reference without a check.
const EntryInfo& info(uint32_t entry) {
    for (const EntryInfo& e : entries()) {
        if (e.entry == entry) return e;
    }
    throw std::logic_error("no entry");
}

bool isEncoder(const EntryInfo& e) {
    return e.format == Format::SlicedOut || e.format == Format::D064Out;
}

// Bit lanes of the bit-sliced encoders: lane v is bit v / 2 of the group v % 2.
struct Lane {
    int channel = -1;     // -1: no sample
    bool previous = false; // of the frame before (the carry word for the first frame)
};

// Says which source channel feeds each of the 16 bit lanes. D064 formats have no lanes and get 16
// empty ones; lanes a stream does not use keep channel -1.
std::vector<Lane> lanesOf(const EntryInfo& e) {
    std::vector<Lane> lanes(16);
    if (e.format != Format::SlicedOut) return lanes;
    if (e.entry >= kDmaEncode8Mode0 && e.entry <= kDmaEncode8Mode3) {
        const int m = static_cast<int>(e.entry - kDmaEncode8Mode0);
        for (int v = 0; v < 8; ++v) lanes[v].channel = v;
        // The mode picks a channel pair to repeat in the two extra lanes, the odd channel one
        // frame late. Mode 2 puts channel 5 of the previous frame in lane 8 and channel 4 of the
        // current frame in lane 9.
        lanes[8] = {2 * m + 1, true};
        lanes[9] = {2 * m, false};
    } else if (e.entry == kDmaEncode10Carry) {
        for (int v = 0; v < 8; ++v) lanes[v].channel = v;
        lanes[8] = {9, true};
        lanes[9] = {8, false};
    } else {
        for (uint32_t v = 0; v < e.channels; ++v) lanes[v].channel = static_cast<int>(v);
    }
    return lanes;
}

// Rests on the numbering: the four mode entries and kDmaEncode10Carry must stay behind all entries
// without a carry word.
bool hasCarry(const EntryInfo& e) {
    return e.entry >= kDmaEncode8Mode0;
}

struct BitPosition {
    uint32_t byte;
    uint32_t bit;
};

// Sample bit b (0 = least significant of the 24) of channel c in IN frame f.
BitPosition slicedInBit(Format format, uint32_t c, uint32_t f, uint32_t b) {
    // Each byte holds one bit position of up to eight channels, most significant bit first, with
    // even and odd channels in separate 32-byte groups. Channel 3, frame 1, bit 23 lies at byte 64
    // + 32 + 0 = 96, bit 1.
    if (format == Format::Sliced16) return {64 * f + 32 * (c & 1) + (23 - b), c >> 1};
    // Here a bit position takes two bytes, the second for channels 16 and up. Channel 17, frame 0,
    // bit 23 lies at byte 64 + 1 = 65, bit 0.
    const uint32_t word = 128 * f + 64 * (c & 1) + 2 * (23 - b);
    return {word + (c >> 1) / 8, (c >> 1) % 8};
}

// Host bit h (8..31) of lane v in OUT frame f.
BitPosition slicedOutBit(uint32_t v, uint32_t f, uint32_t h) {
    // Needs h of at least 8: a group is 24 bytes long, so a lower host bit would land in the next
    // group. Lane 2, frame 1, bit 31 gives byte 48, bit 1.
    return {48 * f + 24 * (v & 1) + (31 - h), v >> 1};
}

// D064: 32-word (IN) or 96-byte (OUT) groups hold, per channel, 32 / channels consecutive frames.
uint32_t d064Group(uint32_t channels, uint32_t frame) {
    // With 8 channels a group spans 4 frames, so frame 5 is in group 1.
    return frame / (32 / channels);
}
// All frames of one channel within a group lie side by side before the next channel begins. With 8
// channels, channel 2 in frame 5 has slot 4 * 2 + 1 = 9.
uint32_t d064Slot(uint32_t channels, uint32_t c, uint32_t frame) {
    const uint32_t perGroup = 32 / channels;
    return perGroup * c + frame % perGroup;
}
// Words are four bytes, lowest byte first, and all 32 bits count. The slot above (group 1, slot 9)
// starts at byte 4 * (32 + 9) = 164.
BitPosition d064InBit(uint32_t channels, uint32_t c, uint32_t f, uint32_t h) {
    return {4 * (32 * d064Group(channels, f) + d064Slot(channels, c, f)) + h / 8, h % 8};
}
// Samples are three bytes, lowest first, without host bits 0 to 7, so h must be at least 8. Group
// 1, slot 9 starts at byte 96 + 27 = 123.
BitPosition d064OutBit(uint32_t channels, uint32_t c, uint32_t f, uint32_t h) {
    return {96 * d064Group(channels, f) + 3 * d064Slot(channels, c, f) + (h - 8) / 8, (h - 8) % 8};
}

// Only ORs, so the bit must be clear in the background for a test to notice it.
void setBit(Bytes& block, BitPosition p) {
    block[p.byte] |= static_cast<uint8_t>(1u << p.bit);
}

// An IN block whose every byte the decoder must ignore is set: filler and the bits of channels the
// stream does not have.
Bytes ignoredBitsSet(const EntryInfo& e) {
    Bytes block(kDmaBlockBytes, 0xFF);
    // In this format every bit of the block belongs to a sample, so there is nothing to ignore and
    // the background is all zero.
    if (e.format == Format::D064In) return Bytes(kDmaBlockBytes, 0);
    for (uint32_t f = 0; f < e.frames; ++f) {
        for (uint32_t c = 0; c < e.channels; ++c) {
            for (uint32_t b = 0; b < 24; ++b) {
                const BitPosition p = slicedInBit(e.format, c, f, b);
                // Clears just the bits that carry samples; filler bytes and the bits of absent
                // channels stay set and would show up in the output of a decoder that read them.
                block[p.byte] &= static_cast<uint8_t>(~(1u << p.bit));
            }
        }
    }
    return block;
}

struct Path {
    DmaCodecPath path;
    const DmaCodec* codecs;
};

std::vector<Path> paths() {
    std::vector<Path> list;
    for (uint32_t p = 0; p < kDmaCodecPathCount; ++p) {
        const auto path = static_cast<DmaCodecPath>(p);
        // A path without a table is left out, so the tests that loop over paths() pass over it
        // silently.
        if (const DmaCodec* codecs = dmaCodecEntries(path)) list.push_back({path, codecs});
    }
    return list;
}

// The low byte is not zero, whereas a bit-sliced decoder must return samples with a zero low byte,
// so a correct sample from one cannot be mistaken for an untouched slot.
constexpr int32_t kSentinel = 0x5EEEEEEE;
constexpr uint8_t kSentinelByte = 0xA5;

struct Outcome {
    uint32_t result;
    Samples samples; // decoders: the destination, 4 sentinels past the block's samples
    Bytes block;     // encoders: the whole 512-byte destination
    int32_t carry;
};

Outcome decodeBlock(DmaCodec codec, const EntryInfo& e, const Bytes& block) {
    Outcome r{};
    // Filling the whole destination, not just the four samples past the end, also exposes samples
    // the decoder failed to write.
    r.samples.assign(e.channels * e.frames + 4, kSentinel);
    DmaCodecArgs args{block.data(), r.samples.data(), nullptr, {}};
    r.result = codec(&args);
    return r;
}

Outcome encodeBlock(DmaCodec codec, const Samples& source, int32_t carry,
                uint8_t background = kSentinelByte) {
    Outcome r{};
    r.block.assign(kDmaBlockBytes, background);
    r.carry = carry;
    // The carry is passed by address and updated in place, so after the call the Outcome holds the
    // word the next block would start with.
    DmaCodecArgs args{source.data(), r.block.data(), &r.carry, {}};
    r.result = codec(&args);
    return r;
}

TEST(DmaCodecs, NoRecordAnswersTheBlockCountOnEveryPath) {
    for (const Path& p : paths()) {
        for (const EntryInfo& e : entries())
            EXPECT_EQ(p.codecs[e.entry](nullptr), e.result) << e.name << " " << dmaCodecPathName(p.path);
    }
}

TEST(DmaCodecs, TwoChannelOutExample) {
    // The top 24 bits of 0x12345600, one per byte and most significant first: 0x12 is 0 0 0 1 0 0
    // 1 0, then 0x34 and 0x56. Channel 0 is bit 0 of each byte.
    const uint8_t evenGroup[24] = {0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 1, 0};
    for (const Path& p : paths()) {
        SCOPED_TRACE(dmaCodecPathName(p.path));
        Samples stereo;
        for (int f = 0; f < 10; ++f) stereo.insert(stereo.end(), {0x12345600, static_cast<int32_t>(0x80000000)});
        const Outcome r = encodeBlock(p.codecs[dmaEncodeEntry(2)], stereo, 0);
        EXPECT_EQ(r.result, 80u);
        for (int f = 0; f < 10; ++f) {
            EXPECT_EQ(0, std::memcmp(r.block.data() + 48 * f, evenGroup, 24)) << "frame " << f;
            // The right sample has only host bit 31 set, which is the first byte of the odd group.
            EXPECT_EQ(r.block[48 * f + 24], 1);
            for (int j = 25; j < 48; ++j) ASSERT_EQ(r.block[48 * f + j], 0) << "frame " << f << " byte " << j;
        }
        for (uint32_t j = kDmaOutAudioBytes; j < kDmaBlockBytes; ++j) ASSERT_EQ(r.block[j], kSentinelByte);

        // With four channels and channel 2 all ones, every even-group byte also has bit 1.
        Samples quad;
        for (int f = 0; f < 10; ++f)
            quad.insert(quad.end(), {0x12345600, static_cast<int32_t>(0x80000000), static_cast<int32_t>(0xFFFFFF00), 0});
        const Outcome q = encodeBlock(p.codecs[dmaEncodeEntry(4)], quad, 0);
        for (int j = 0; j < 24; ++j) EXPECT_EQ(q.block[j], evenGroup[j] | 2) << j;

        // The even group decodes back to the left sample.
        Bytes in(kDmaBlockBytes, 0);
        // Only the even group of frame 0 is filled, and it has the same byte order in both
        // directions; the odd group stays zero, hence the silent right sample.
        std::memcpy(in.data(), evenGroup, 24);
        const Outcome d = decodeBlock(p.codecs[dmaDecodeEntry(2)], info(dmaDecodeEntry(2)), in);
        EXPECT_EQ(d.samples[0], 0x12345600);
        EXPECT_EQ(d.samples[1], 0);
    }
}

// Each channel, each bit, alone in a frame: it must land exactly where the format puts it, and
// nothing else may change (ignored bits set on the way in, bytes of the bulk path on the way out).
// On the reference and on the path driver entry installs; the others are held to the reference on
// random blocks below.
TEST(DmaCodecs, SingleBitFramesOnReferenceAndBestPath) {
    for (const Path& p : paths()) {
        if (p.path != DmaCodecPath::Plain && p.path != bestDmaCodecPath()) continue;
        for (const EntryInfo& e : entries()) {
            SCOPED_TRACE(std::string(e.name) + " " + dmaCodecPathName(p.path));
            const DmaCodec codec = p.codecs[e.entry];
            if (!isEncoder(e)) {
                const uint32_t bits = e.format == Format::D064In ? 32 : 24;
                const Bytes background = ignoredBitsSet(e);
                for (uint32_t c = 0; c < e.channels; ++c) {
                    for (uint32_t b = 0; b < bits; ++b) {
                        // Spreads the bits over the frames of the block without trying every frame
                        // for every bit: channel 3, bit 5 with 8 frames gives 26 % 8 = 2.
                        const uint32_t f = (7 * c + b) % e.frames;
                        Bytes block = background;
                        setBit(block, e.format == Format::D064In ? d064InBit(e.channels, c, f, b)
                                                                 : slicedInBit(e.format, c, f, b));
                        const Outcome r = decodeBlock(codec, e, block);
                        Samples want(e.channels * e.frames + 4, 0);
                        // Bit-sliced samples come back left-justified, so wire bit b is host bit b
                        // + 8; D064 words keep all 32 bits in place.
                        want[f * e.channels + c] = static_cast<int32_t>(1u << (bits == 32 ? b : b + 8));
                        for (int k = 0; k < 4; ++k) want[e.channels * e.frames + k] = kSentinel;
                        ASSERT_EQ(r.samples, want) << "channel " << c << " bit " << b;
                        ASSERT_EQ(r.result, e.result);
                    }
                }
                continue;
            }
            const auto lanes = lanesOf(e);
            for (uint32_t c = 0; c < e.channels; ++c) {
                for (uint32_t h = 0; h < 32; ++h) {
                    const uint32_t f = (7 * c + h) % e.frames;
                    Samples source(e.channels * e.frames, 0);
                    source[f * e.channels + c] = static_cast<int32_t>(1u << h);
                    const Outcome r = encodeBlock(codec, source, 0);
                    // The encoder must write every audio byte, zeros included, and leave the bytes
                    // after them at the sentinel.
                    Bytes want(kDmaBlockBytes, 0);
                    std::fill(want.begin() + kDmaOutAudioBytes, want.end(), kSentinelByte);
                    int32_t carry = 0;
                    // Host bits 0 to 7 do not go on the wire, so for them the block is expected to
                    // stay all zero.
                    if (h >= 8 && e.format == Format::D064Out) setBit(want, d064OutBit(e.channels, c, f, h));
                    // Goes through all lanes because one channel can feed two: in mode 1, channel
                    // 3 appears in lane 3 of its own frame and in lane 8 of the next.
                    for (uint32_t v = 0; v < 16 && e.format == Format::SlicedOut; ++v) {
                        if (lanes[v].channel != static_cast<int>(c)) continue;
                        const uint32_t at = f + (lanes[v].previous ? 1 : 0);
                        // A delayed sample of the last frame has no later frame in this block, so
                        // it is expected in the carry word. Unlike the wire, that word keeps all
                        // 32 bits, and so h is not restricted here.
                        if (at == e.frames) carry = static_cast<int32_t>(1u << h);
                        else if (h >= 8) setBit(want, slicedOutBit(v, at, h));
                    }
                    ASSERT_EQ(r.block, want) << "channel " << c << " bit " << h << " frame " << f;
                    ASSERT_EQ(r.carry, carry) << "channel " << c << " bit " << h;
                    ASSERT_EQ(r.result, e.result);
                }
            }
            if (hasCarry(e)) {
                // The carry word feeds the previous-frame lane of the first frame.
                for (uint32_t h = 8; h < 32; ++h) {
                    const Outcome r = encodeBlock(codec, Samples(e.channels * e.frames, 0), static_cast<int32_t>(1u << h));
                    Bytes want(kDmaBlockBytes, 0);
                    std::fill(want.begin() + kDmaOutAudioBytes, want.end(), kSentinelByte);
                    // With silent sources the carry can appear only in lane 8 of frame 0, bit 4 of
                    // byte 31 - h. The new carry comes from the silent last frame and is therefore
                    // 0.
                    setBit(want, slicedOutBit(8, 0, h));
                    ASSERT_EQ(r.block, want) << "carry bit " << h;
                    ASSERT_EQ(r.carry, 0);
                }
            }
        }
    }
}

// OUT frames rearranged as the device sends them back: bit-sliced groups with filler, or D064 words.
struct Loopback {
    // An entry of 0 in the second place means there is no second encoder.
    uint32_t encoder[2];     // encoders of the low and (32-channel frames) high byte of each row
    uint32_t encoderChannels[2];
    uint32_t decoder;
};

// Turns OUT blocks into IN blocks frame by frame, since the two hold different numbers of frames:
// 40 frames are four OUT blocks of 10 but five IN blocks of 8. The frame count must be a multiple
// of the decoder's block, as a partial block at the end would have no room.
Bytes outToIn(const EntryInfo& decoder, const std::vector<Bytes>& lowOut, const std::vector<Bytes>* highOut,
              uint32_t outFramesPerBlock, uint32_t frames) {
    const uint32_t inBlocks = frames / decoder.frames;
    Bytes in(inBlocks * kDmaBlockBytes, 0);
    for (uint32_t f = 0; f < frames; ++f) {
        const Bytes& low = lowOut[f / outFramesPerBlock];
        const uint32_t outFrame = f % outFramesPerBlock;
        uint8_t* inBlock = in.data() + (f / decoder.frames) * kDmaBlockBytes;
        const uint32_t inFrame = f % decoder.frames;
        if (decoder.format == Format::D064In) {
            for (uint32_t c = 0; c < decoder.channels; ++c) {
                // Asking for host bit 8 on the OUT side and bit 0 on the IN side yields the first
                // byte of each sample. The three OUT bytes then go to bytes 1 to 3 of the word,
                // leaving its lowest byte zero.
                const BitPosition src = d064OutBit(decoder.channels, c, outFrame, 8);
                const BitPosition dst = d064InBit(decoder.channels, c, inFrame, 0);
                inBlock[dst.byte] = 0;
                std::memcpy(inBlock + dst.byte + 1, low.data() + src.byte, 3);
            }
            continue;
        }
        for (uint32_t g = 0; g < 2; ++g) {
            for (uint32_t j = 0; j < 24; ++j) {
                // Both directions send the bits of a group in the same order, so bytes are only
                // moved apart: 24-byte groups become 32-byte ones, or 64-byte ones with the high
                // channels interleaved.
                const uint8_t lo = low[48 * outFrame + 24 * g + j];
                if (decoder.format == Format::Sliced16) {
                    inBlock[64 * inFrame + 32 * g + j] = lo;
                } else {
                    const uint8_t hi = (*highOut)[f / outFramesPerBlock][48 * outFrame + 24 * g + j];
                    inBlock[128 * inFrame + 64 * g + 2 * j] = lo;
                    inBlock[128 * inFrame + 64 * g + 2 * j + 1] = hi;
                }
            }
        }
    }
    return in;
}

// Random host audio through an encoder, the loopback layout and a decoder: the top 24 bits come back,
// carry lanes shifted by one frame.
TEST(DmaCodecs, RandomRoundTripOnEveryPath) {
    std::vector<Loopback> loops;
    for (uint32_t n = 2; n <= 16; n += 2) loops.push_back({{dmaEncodeEntry(n), 0}, {n, 0}, dmaDecodeEntry(n)});
    // The carry encoders fill ten lanes even when they take eight channels, so the ten-channel
    // decoder is needed to see the two extra ones.
    for (uint32_t e = kDmaEncode8Mode0; e <= kDmaEncode10Carry; ++e)
        loops.push_back({{e, 0}, {info(e).channels, 0}, dmaDecodeEntry(10)});
    // No bit-sliced encoder takes more than 16 channels, so wider frames are split: 18 channels
    // become one encoder of 16 and one of 2.
    for (uint32_t n = 18; n <= 32; n += 2)
        loops.push_back({{dmaEncodeEntry(16), dmaEncodeEntry(n - 16)}, {16, n - 16}, dmaDecodeEntry(n)});
    loops.push_back({{kDmaEncodeD064x8, 0}, {8, 0}, kDmaDecodeD064x8});
    loops.push_back({{kDmaEncodeD064x16, 0}, {16, 0}, kDmaDecodeD064x16});
    loops.push_back({{kDmaEncodeD064x32, 0}, {32, 0}, kDmaDecodeD064x32});

    // A fixed seed makes a failure repeatable.
    std::mt19937 rng(29);
    for (const Path& p : paths()) {
        for (const Loopback& loop : loops) {
            const EntryInfo& enc = info(loop.encoder[0]);
            const EntryInfo& dec = info(loop.decoder);
            SCOPED_TRACE(std::string(enc.name) + " -> " + dec.name + " " + dmaCodecPathName(p.path));
            const uint32_t outBlocks = 4, frames = outBlocks * enc.frames;
            const bool split = loop.encoder[1] != 0;
            const uint32_t channels = split ? dec.channels : enc.channels;
            Samples host(frames * channels);
            for (auto& s : host) s = static_cast<int32_t>(rng());
            const int32_t carryIn = static_cast<int32_t>(rng());
            // One carry variable runs through all four blocks, so the first frame of each later
            // block must show the last frame of the block before it.
            int32_t carry = carryIn;

            std::vector<Bytes> out[2];
            for (uint32_t part = 0; part < (split ? 2u : 1u); ++part) {
                const uint32_t n = loop.encoderChannels[part];
                for (uint32_t b = 0; b < outBlocks; ++b) {
                    Samples source(enc.frames * n);
                    // Cuts this encoder's channels out of the wider host frames; the second part
                    // starts at channel 16.
                    for (uint32_t f = 0; f < enc.frames; ++f) {
                        for (uint32_t c = 0; c < n; ++c)
                            source[f * n + c] = host[(b * enc.frames + f) * channels + 16 * part + c];
                    }
                    Bytes block(kDmaBlockBytes, 0);
                    DmaCodecArgs args{source.data(), block.data(), &carry, {}};
                    p.codecs[loop.encoder[part]](&args);
                    out[part].push_back(block);
                }
            }
            const Bytes in = outToIn(dec, out[0], split ? &out[1] : nullptr, enc.frames, frames);
            Samples decoded(frames * dec.channels);
            for (uint32_t b = 0; b < frames / dec.frames; ++b) {
                DmaCodecArgs args{in.data() + b * kDmaBlockBytes, decoded.data() + b * dec.frames * dec.channels,
                                  nullptr, {}};
                p.codecs[loop.decoder](&args);
            }
            const auto lanes = lanesOf(enc);
            for (uint32_t f = 0; f < frames; ++f) {
                for (uint32_t c = 0; c < dec.channels; ++c) {
                    int32_t want;
                    // In split loops the decoded channels match the host channels one to one;
                    // lanesOf describes only the first encoder and would not cover channels 16 and
                    // up.
                    if (split || !hasCarry(enc)) {
                        want = host[f * channels + c];
                    } else {
                        // Decoded channel c is lane c. A delayed lane shows the host frame before,
                        // or the initial carry word in frame 0.
                        const Lane& lane = lanes[c];
                        want = !lane.previous ? host[f * channels + lane.channel]
                               : f == 0       ? carryIn
                                              : host[(f - 1) * channels + lane.channel];
                    }
                    // The random host samples have low bits that the wire drops, so the
                    // expectation is masked to the top 24.
                    ASSERT_EQ(decoded[f * dec.channels + c], static_cast<int32_t>(static_cast<uint32_t>(want) & ~0xFFu))
                        << "frame " << f << " channel " << c;
                }
            }
            if (hasCarry(enc)) {
                // The carry left at the end is the full 32-bit sample of the delayed channel in
                // the last frame, so it is compared unmasked.
                EXPECT_EQ(carry, host[(frames - 1) * channels + lanes[8].channel]);
            }
        }
    }
}

// Every vector path gives the reference's bytes, samples, carry and answer on random blocks, and
// writes nothing the reference does not.
TEST(DmaCodecs, FastPathsEqualTheReference) {
    const DmaCodec* reference = dmaCodecEntries(DmaCodecPath::Plain);
    std::mt19937 rng(2929);
    for (const Path& p : paths()) {
        if (p.path == DmaCodecPath::Plain) continue;
        for (const EntryInfo& e : entries()) {
            SCOPED_TRACE(std::string(e.name) + " " + dmaCodecPathName(p.path));
            for (int round = 0; round < 20; ++round) {
                if (isEncoder(e)) {
                    Samples source(e.channels * e.frames);
                    for (auto& s : source) s = static_cast<int32_t>(rng());
                    const int32_t carry = static_cast<int32_t>(rng());
                    // The background changes each round, so a path that writes bytes the reference
                    // leaves alone cannot keep matching it by chance.
                    const uint8_t background = static_cast<uint8_t>(rng());
                    const Outcome want = encodeBlock(reference[e.entry], source, carry, background);
                    const Outcome got = encodeBlock(p.codecs[e.entry], source, carry, background);
                    ASSERT_EQ(got.block, want.block);
                    ASSERT_EQ(got.carry, want.carry);
                    ASSERT_EQ(got.result, want.result);
                } else {
                    // Filler and the bits of absent channels are random too, so a path that let
                    // them into its samples would differ from the reference.
                    Bytes block(kDmaBlockBytes);
                    for (auto& b : block) b = static_cast<uint8_t>(rng());
                    const Outcome want = decodeBlock(reference[e.entry], e, block);
                    const Outcome got = decodeBlock(p.codecs[e.entry], e, block);
                    ASSERT_EQ(got.samples, want.samples);
                    ASSERT_EQ(got.result, want.result);
                }
            }
        }
    }
}

TEST(DmaCodecs, DriverEntryFillsTheTableWithTheBestPath) {
    // Must come before the checks on DmaCodecTable, which it fills. The test also expects levels 1
    // to 4 to be present and the best path not to be Plain, so it depends on the processor it runs
    // on.
    selectDMACodecs(0);
    for (uint32_t level = 1; level <= 4; ++level) EXPECT_TRUE(cpuHasLevel(level)) << level;
    EXPECT_FALSE(cpuHasLevel(0));
    EXPECT_FALSE(cpuHasLevel(5));
    EXPECT_EQ(DmaCodecTable.saveFPState, &saveFPState);
    EXPECT_EQ(DmaCodecTable.restoreFPState, &restoreFPState);
    const DmaCodec* best = dmaCodecEntries(bestDmaCodecPath());
    for (uint32_t e = 0; e < kDmaCodecCount; ++e) EXPECT_EQ(DmaCodecTable.codecs[e], best[e]) << e;
    EXPECT_NE(bestDmaCodecPath(), DmaCodecPath::Plain);
}

// The hooks keep the vector state across code that changes it, wherever the caller's area starts,
// and stay inside the 527 bytes.
TEST(DmaCodecs, HooksSaveAndRestoreTheVectorState) {
    const unsigned original = _mm_getcsr();
    // Offsets 0, 5, 10 and 15 cover an aligned area and three unaligned ones. At offset 15 there
    // are still 17 guard bytes behind the area.
    for (size_t offset = 0; offset < 16; offset += 5) {
        alignas(16) uint8_t memory[kFPStateAreaBytes + 32];
        std::memset(memory, 0xC3, sizeof memory);
        uint8_t* area = memory + offset;
        saveFPState(area);
        // Changing the rounding mode gives the restore something visible to undo; without it the
        // comparison below would hold even for hooks that do nothing.
        _mm_setcsr((original & ~0x6000u) | 0x6000u); // round toward zero
        restoreFPState(area);
        EXPECT_EQ(_mm_getcsr(), original) << "offset " << offset;
        for (size_t i = 0; i < offset; ++i) ASSERT_EQ(memory[i], 0xC3) << i;
        for (size_t i = offset + kFPStateAreaBytes; i < sizeof memory; ++i) ASSERT_EQ(memory[i], 0xC3) << i;
    }
    // A failed EXPECT does not end the test, so the control word is put back here to keep a
    // changed rounding mode from reaching later tests.
    _mm_setcsr(original);
}

} // namespace
