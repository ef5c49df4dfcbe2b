/*
 * Checks the converters between the engine's 32-bit left-justified samples and the USB wire
 * formats, and the helpers that copy, sum and clip samples. Literal vectors fix the byte orders
 * and channel layouts first; round trips and frame-by-frame runs then cover many values and
 * lengths. The largest test rebuilds each result from a table of byte and channel positions and
 * compares it on every processor path. Buffers are prefilled with a marker, so bytes counted but
 * not written, or written outside the answer, show up as differences. The path limit is global
 * state and has to be restored after use.
 */
#include "driver/stream/SampleConverters.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Runs one encoder and cuts the output to the bytes it reports. `count` is in wire samples, not
// engine samples: usbEncode24_6to4 with a count of 8 consumes 12 engine samples. The buffer allows
// four bytes a sample, the widest wire format here, and any byte reported but not stored stays
// 0xEE and fails the caller's comparison.
Bytes encode(UsbEncoder encoder, const std::vector<int32_t>& samples, int32_t count,
             uint32_t* result = nullptr) {
    Bytes out(samples.size() * 4 + 8, 0xEE);
    EncoderCall call{out.data(), samples.data(), count};
    const uint32_t produced = encoder(&call);
    if (result) *result = produced;
    out.resize(produced);
    return out;
}

// Runs one decoder and cuts the output to the samples it reports. The most expanding formats here
// give one sample per wire byte (two mono bytes become two samples, six stereo bytes become six),
// so two per byte leaves room to spare. The filler value exposes samples that were counted but not
// stored.
std::vector<int32_t> decode(UsbDecoder decoder, const Bytes& bytes, uint32_t* result = nullptr) {
    std::vector<int32_t> out(bytes.size() * 2 + 8, 0x5EEEEEEE);
    DecoderCall call{out.data(), bytes.data(), static_cast<uint32_t>(bytes.size())};
    const uint32_t produced = decoder(&call);
    if (result) *result = produced;
    out.resize(produced);
    return out;
}

TEST(SampleConverters, ByteOrderVectors) {
    const int32_t sample = 0x12345600;
    struct EncodeCase {
        const char* name;
        UsbEncoder encoder;
        Bytes want;
    };
    // The engine sample is left-justified: 0x12345600 holds the 24-bit value 0x123456 in bits 8 to
    // 31. The 16-bit formats send the top half, 0x1234, and the 32-bit one also sends the empty
    // low byte, first.
    const EncodeCase encoders[] = {
        {"usbEncode24", usbEncode24, {0x56, 0x34, 0x12}},
        {"usbEncode24_HML", usbEncode24_HML, {0x12, 0x34, 0x56}},
        {"usbEncode24_HLM", usbEncode24_HLM, {0x12, 0x56, 0x34}},
        {"usbEncode16", usbEncode16, {0x34, 0x12}},
        {"usbEncode16MSB", usbEncode16MSB, {0x12, 0x34}},
        {"usbEncode32", usbEncode32, {0x00, 0x56, 0x34, 0x12}},
    };
    for (const auto& c : encoders)
        EXPECT_EQ(encode(c.encoder, {sample}, 1), c.want) << c.name;

    struct DecodeCase {
        const char* name;
        UsbDecoder decoder;
        Bytes wire;
        int32_t want;
    };
    // The 16- and 32-bit rows set the top bit, so that the sign must land in bit 31: wire bytes 80
    // 01, high byte first, become 0x80010000. Bits the wire does not carry come back as zero.
    const DecodeCase decoders[] = {
        {"usbDecode24", usbDecode24, {0x56, 0x34, 0x12}, 0x12345600},
        {"usbDecode24_HLM", usbDecode24_HLM, {0x12, 0x56, 0x34}, 0x12345600},
        {"usbDecode24_HML", usbDecode24_HML, {0x12, 0x34, 0x56}, 0x12345600},
        {"usbDecode16", usbDecode16, {0x00, 0x80}, static_cast<int32_t>(0x80000000)},
        {"usbDecode16MSB", usbDecode16MSB, {0x80, 0x01}, static_cast<int32_t>(0x80010000)},
        {"usbDecode32", usbDecode32, {0x01, 0x02, 0x03, 0x84}, static_cast<int32_t>(0x84030201)},
    };
    for (const auto& c : decoders)
        EXPECT_EQ(decode(c.decoder, c.wire), std::vector<int32_t>{c.want}) << c.name;
}

// Every 16-bit wire value survives decode then encode, and decodes to itself in bits 16-31.
TEST(SampleConverters, Exhaustive16BitRoundTrip) {
    // Value v sits at bytes 2v and 2v + 1, low byte first, so a sample's index is also its
    // expected value.
    Bytes wire(65536 * 2);
    for (uint32_t v = 0; v < 65536; ++v) {
        wire[2 * v] = static_cast<uint8_t>(v);
        wire[2 * v + 1] = static_cast<uint8_t>(v >> 8);
    }
    for (bool msb : {false, true}) {
        Bytes input = wire;
        // The big-endian pass uses the same values with each byte pair swapped, which keeps the
        // index rule intact for both orders.
        if (msb) {
            for (size_t i = 0; i < input.size(); i += 2)
                std::swap(input[i], input[i + 1]);
        }
        uint32_t produced = 0;
        std::vector<int32_t> engine = decode(msb ? usbDecode16MSB : usbDecode16, input, &produced);
        ASSERT_EQ(produced, 65536u);
        for (uint32_t v = 0; v < 65536; ++v) {
            // Checked before encoding back, because a decoder and encoder that share the same
            // mistake would still complete the round trip.
            ASSERT_EQ(static_cast<uint32_t>(engine[v]), v << 16) << v;
        }
        EXPECT_EQ(encode(msb ? usbEncode16MSB : usbEncode16, engine, 65536), input) << msb;
    }
    // The engine's low 16 bits are dropped by the 16-bit encoders, never rounded into the result.
    EXPECT_EQ(encode(usbEncode16, {static_cast<int32_t>(0x7FFFFFFF)}, 1), (Bytes{0xFF, 0x7F}));
}

TEST(SampleConverters, TwentyFourBitRoundTripOfEveryByteInEveryPosition) {
    const std::pair<UsbEncoder, UsbDecoder> pairs[] = {
        {usbEncode24, usbDecode24}, {usbEncode24_HML, usbDecode24_HML}, {usbEncode24_HLM, usbDecode24_HLM}};
    for (auto [enc, dec] : pairs) {
        std::vector<int32_t> samples;
        // Each byte value is shifted to one of the three positions a 24-bit wire sample carries,
        // over a fixed background: 0x80 at shift 24 gives 0x80010100. The low eight bits stay
        // zero, since the wire drops them and the samples could not come back equal otherwise.
        for (uint32_t b = 0; b < 256; ++b) {
            for (uint32_t shift : {8u, 16u, 24u})
                samples.push_back(static_cast<int32_t>(b << shift | 0x00010100u));
        }
        EXPECT_EQ(decode(dec, encode(enc, samples, static_cast<int32_t>(samples.size()))), samples);
    }
}

TEST(SampleConverters, FrameStructuredMembers) {
    // Engine sample i carries i + 1 in its top byte, so a wire sample names the channel it was
    // taken from.
    auto s = [](uint32_t i) { return static_cast<int32_t>((i + 1) << 24); };
    // Picks the third byte of each wire sample, the top one in low-byte-first order, which turns
    // the output back into a list of channel numbers.
    auto wire24 = [](const Bytes& b) {
        std::vector<uint32_t> channels;
        for (size_t i = 0; i + 2 < b.size(); i += 3)
            channels.push_back(b[i + 2]);
        return channels;
    };
    std::vector<int32_t> engine;
    for (uint32_t i = 0; i < 24; ++i)
        engine.push_back(s(i));

    struct Case {
        const char* name;
        UsbEncoder encoder;
        int32_t count;
        std::vector<uint32_t> wireChannels; // top byte of each wire sample written
        uint32_t result;
    };
    // Counts are in wire samples and results in bytes, three per sample. For 6to4 a count of 8 is
    // two wire frames: the second starts at engine sample 6, so it reads 7, 8, 9, 10 and channels
    // 5, 6, 11 and 12 are dropped. STD_Swap gets an odd count to show that the last sample,
    // without a partner, is passed through in place.
    const Case cases[] = {
        {"Dup12", usbEncode24_Dup12, 8, {1, 2, 1, 2, 5, 6, 5, 6}, 24},
        {"SwapPairs", usbEncode24_SwapPairs, 4, {3, 4, 1, 2}, 12},
        {"Dup34", usbEncode24_Dup34, 4, {3, 4, 3, 4}, 12},
        {"6to4", usbEncode24_6to4, 8, {1, 2, 3, 4, 7, 8, 9, 10}, 24},
        {"6to2", usbEncode24_6to2, 4, {1, 2, 7, 8}, 12},
        {"4to2", usbEncode24_4to2, 4, {1, 2, 5, 6}, 12},
        {"STD_Swap", usbEncode24STD_Swap, 5, {2, 1, 4, 3, 5}, 15},
    };
    for (const Case& c : cases) {
        uint32_t result = 0;
        const Bytes out = encode(c.encoder, engine, c.count, &result);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(wire24(out), c.wireChannels) << c.name;
    }

    // Even/odd interleave: whole 8-sample frames only, the answer still counts every sample.
    Bytes evenOdd(64, 0xEE);
    // Twelve samples are one whole frame of eight and four left over. The answer is 12 x 2 = 24
    // bytes, yet just the first 16 are written, so a caller cannot take the answer as the number
    // of bytes filled.
    EncoderCall call{evenOdd.data(), engine.data(), 12};
    EXPECT_EQ(usbEncode16_EvenOdd8(&call), 24u);
    std::vector<uint32_t> order;
    for (int i = 0; i < 8; ++i)
        order.push_back(evenOdd[2 * i + 1]);
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 3, 5, 7, 2, 4, 6, 8}));
    EXPECT_EQ(evenOdd[16], 0xEE); // the partial frame is not converted
}

TEST(SampleConverters, ExpandingDecoders) {
    // The same twelve bytes are read as two stereo frames or as one four-channel frame, depending
    // on the decoder. Each wire sample has one distinct non-zero byte, its top one, and the added
    // channels must come out as zero rather than keep the filler.
    Bytes twoFrames = {0, 0, 0x11, 0, 0, 0x22, 0, 0, 0x33, 0, 0, 0x44};
    uint32_t produced = 0;
    std::vector<int32_t> six = decode(usbDecode24_2to6, twoFrames, &produced);
    EXPECT_EQ(produced, 12u);
    EXPECT_EQ(six,
              (std::vector<int32_t>{0x11000000, 0x22000000, 0, 0, 0, 0, 0x33000000, 0x44000000, 0, 0, 0, 0}));
    std::vector<int32_t> four = decode(usbDecode24_2to4, twoFrames);
    EXPECT_EQ(four, (std::vector<int32_t>{0x11000000, 0x22000000, 0, 0, 0x33000000, 0x44000000, 0, 0}));
    std::vector<int32_t> fourToSix = decode(usbDecode24_4to6, twoFrames);
    EXPECT_EQ(fourToSix, (std::vector<int32_t>{0x11000000, 0x22000000, 0x33000000, 0x44000000, 0, 0}));
    std::vector<int32_t> mono = decode(usbDecode16MonoToStereo, Bytes{0x00, 0x40, 0x00, 0xC0});
    EXPECT_EQ(mono, (std::vector<int32_t>{0x40000000, 0x40000000, static_cast<int32_t>(0xC0000000),
                                          static_cast<int32_t>(0xC0000000)}));
    // A trailing partial frame is ignored and never reported as produced.
    Bytes partial(9, 0x01);
    // Nine bytes are one six-byte stereo frame and half of another, so six engine samples are
    // reported. In the plain 24-bit case below, eight bytes hold two samples and two spare bytes.
    decode(usbDecode24_2to6, partial, &produced);
    EXPECT_EQ(produced, 6u);
    decode(usbDecode24, Bytes(8, 1), &produced);
    EXPECT_EQ(produced, 2u);
}

// Long blocks take the wide path where the processor has one; every length gives the bytes that
// converting its frames one call at a time gives, writes nothing past what it answers and reads
// nothing past its source (the buffers are exact, for the address sanitizer).
TEST(SampleConverters, BlocksOfAnyLengthConvertAsTheirFramesOneByOne) {
    uint32_t seed = 12345;
    // A linear congruential generator on wrapping unsigned arithmetic. Its fixed seed gives the
    // same data on every run, so a failing case can be repeated.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    struct EncodeCase {
        const char* name;
        UsbEncoder encoder;
        uint32_t engineFrame, wireFrame, wireBytes; // samples per frame, bytes per wire sample
    };
    // Frame sizes differ on the two sides where channels are dropped: 6to4 reads six engine
    // samples and writes four wire samples. The swapping encoder is given frames of two, its
    // smallest unit that can be converted alone with the same result.
    const EncodeCase encoders[] = {
        {"16", usbEncode16, 1, 1, 2},          {"16MSB", usbEncode16MSB, 1, 1, 2},
        {"16_EvenOdd8", usbEncode16_EvenOdd8, 8, 8, 2}, {"24", usbEncode24, 1, 1, 3},
        {"24_HML", usbEncode24_HML, 1, 1, 3},  {"24_HLM", usbEncode24_HLM, 1, 1, 3},
        {"24STD_Swap", usbEncode24STD_Swap, 2, 2, 3}, {"32", usbEncode32, 1, 1, 4},
        {"24_Dup12", usbEncode24_Dup12, 4, 4, 3}, {"24_SwapPairs", usbEncode24_SwapPairs, 4, 4, 3},
        {"24_Dup34", usbEncode24_Dup34, 4, 4, 3}, {"24_6to4", usbEncode24_6to4, 6, 4, 3},
        {"24_6to2", usbEncode24_6to2, 6, 2, 3},   {"24_4to2", usbEncode24_4to2, 4, 2, 3},
    };
    for (const EncodeCase& c : encoders) {
        // Zero frames must answer zero bytes and leave the filler alone; the odd lengths leave a
        // remainder after a run of wide blocks.
        for (uint32_t frames : {0u, 1u, 3u, 5u, 8u, 13u, 64u, 331u}) {
            SCOPED_TRACE(std::string(c.name) + " frames " + std::to_string(frames));
            const std::vector<int32_t> engine = [&] {
                std::vector<int32_t> v(frames * c.engineFrame);
                for (auto& x : v) x = static_cast<int32_t>(next());
                return v;
            }();
            const uint32_t wireBytes = frames * c.wireFrame * c.wireBytes;
            // Both buffers have 32 filler bytes past the answer and are compared in full, so a
            // wide store that overshoots the end makes them differ.
            Bytes whole(wireBytes + 32, 0xEE), oneByOne(wireBytes + 32, 0xEE);
            EncoderCall call{whole.data(), engine.data(), static_cast<int32_t>(frames * c.wireFrame)};
            ASSERT_EQ(c.encoder(&call), wireBytes);
            for (uint32_t f = 0; f < frames; ++f) {
                // Each frame is copied into a vector of its own, so the single call has no
                // neighbouring samples to read and its source ends exactly with the frame.
                const std::vector<int32_t> one(engine.begin() + f * c.engineFrame,
                                               engine.begin() + (f + 1) * c.engineFrame);
                EncoderCall single{oneByOne.data() + f * c.wireFrame * c.wireBytes, one.data(),
                                   static_cast<int32_t>(c.wireFrame)};
                c.encoder(&single);
            }
            ASSERT_EQ(whole, oneByOne);
        }
    }

    struct DecodeCase {
        const char* name;
        UsbDecoder decoder;
        uint32_t wireFrameBytes, engineFrame;
    };
    const DecodeCase decoders[] = {
        {"16", usbDecode16, 2, 1},         {"16MSB", usbDecode16MSB, 2, 1},
        {"16MonoToStereo", usbDecode16MonoToStereo, 2, 2}, {"24", usbDecode24, 3, 1},
        {"24_HML", usbDecode24_HML, 3, 1}, {"24_HLM", usbDecode24_HLM, 3, 1},
        {"24_2to6", usbDecode24_2to6, 6, 6}, {"24_2to4", usbDecode24_2to4, 6, 4},
        {"24_4to6", usbDecode24_4to6, 12, 6}, {"32", usbDecode32, 4, 1},
    };
    for (const DecodeCase& c : decoders) {
        for (uint32_t frames : {0u, 1u, 3u, 5u, 8u, 13u, 64u, 331u}) {
            SCOPED_TRACE(std::string(c.name) + " frames " + std::to_string(frames));
            Bytes wire(frames * c.wireFrameBytes);
            // Takes the top byte because the low bits of such a generator repeat after very short
            // cycles; the lowest bit merely alternates.
            for (auto& b : wire) b = static_cast<uint8_t>(next() >> 24);
            const uint32_t samples = frames * c.engineFrame;
            std::vector<int32_t> whole(samples + 8, 0x5EEEEEEE), oneByOne(samples + 8, 0x5EEEEEEE);
            DecoderCall call{whole.data(), wire.data(), static_cast<uint32_t>(wire.size())};
            ASSERT_EQ(c.decoder(&call), samples);
            for (uint32_t f = 0; f < frames; ++f) {
                const Bytes one(wire.begin() + f * c.wireFrameBytes, wire.begin() + (f + 1) * c.wireFrameBytes);
                // A decoder is given its length in wire bytes, unlike an encoder, which is given a
                // count of samples. One frame of 24_4to6 is therefore 12 bytes in and 6 samples
                // out.
                DecoderCall single{oneByOne.data() + f * c.engineFrame, one.data(), c.wireFrameBytes};
                c.decoder(&single);
            }
            ASSERT_EQ(whole, oneByOne);
        }
    }
}

// The plain form of every converter: a wire sample carries some bytes of an engine sample (byte k =
// bits 8k..8k+7), an encoder's wire frame takes picked samples of an engine frame, a decoder's engine
// frame takes wire samples or zero. Whole frames only (the byte-swapping encoder's odd last sample
// goes alone).
struct WireLayout {
    uint32_t bytes;
    std::array<uint8_t, 4> engineByte; // of wire byte j
};
// The list reads in wire order. For k24HLM, {3, 1, 2} puts bits 24-31 first, then bits 8-15, then
// 16-23, so 0x12345600 travels as 12 56 34. Entries beyond `bytes` are zero and are not read.
constexpr WireLayout k16{2, {2, 3}}, k16MSB{2, {3, 2}}, k24{3, {1, 2, 3}}, k24HML{3, {3, 2, 1}},
    k24HLM{3, {3, 1, 2}}, k32{4, {0, 1, 2, 3}};

// The length of `pick` is the wire frame's size, and an index may repeat or be absent: {0, 1, 0,
// 1} sends the first pair twice and leaves out engine samples 2 and 3.
struct PlainEncoder {
    const char* name;
    UsbEncoder encoder;
    WireLayout layout;
    uint32_t engineFrame;
    std::vector<uint8_t> pick; // engine sample of each wire sample of a frame
    // Set when a last sample without a partner is still converted, unswapped. For the other
    // encoders the bytes of a partial frame must stay untouched, although the answer counts them.
    bool oddLastAlone = false;
};

// The length of `from` is the engine frame's size. {0, 1, -1, -1} makes four samples of two wire
// samples, the last two zero; {0, 0} doubles a mono sample.
struct PlainDecoder {
    const char* name;
    UsbDecoder decoder;
    WireLayout layout;
    // In samples; multiplied by the layout's byte count it gives the frame's size on the wire.
    uint32_t wireFrame;
    std::vector<int> from; // wire sample of each engine sample of a frame, -1: zero
};

// Shifts the wanted byte down and truncates. With k16 and 0x12345600 the shifts are 16 and 24,
// giving 34 then 12. The sample is unsigned, so no sign bits are shifted in.
void putPlain(uint8_t* d, uint32_t sample, const WireLayout& layout) {
    for (uint32_t j = 0; j < layout.bytes; ++j)
        d[j] = static_cast<uint8_t>(sample >> (8 * layout.engineByte[j]));
}

// Starts from zero, so the bits a format does not carry come out clear: 34 12 under k16 gives
// 0x12340000. The bytes are combined unsigned and made signed at the end, which keeps a set top
// bit out of signed shifts.
int32_t getPlain(const uint8_t* p, const WireLayout& layout) {
    uint32_t v = 0;
    for (uint32_t j = 0; j < layout.bytes; ++j)
        v |= uint32_t{p[j]} << (8 * layout.engineByte[j]);
    return static_cast<int32_t>(v);
}

// A buffer of exactly `offset` + `bytes` bytes from a 64-byte boundary, so that a read past its end
// meets the address sanitizer.
struct ExactBuffer {
    // `offset` alone sets the alignment of `data`, since `base` lies on a 64-byte boundary. `base`
    // must stay declared before `data`, because members are initialised in declaration order and
    // `data` is computed from it.
    ExactBuffer(size_t offset, size_t bytes)
        : base(static_cast<uint8_t*>(::operator new(offset + bytes, std::align_val_t{64}))), data(base + offset) {}
    // Memory from the aligned form of operator new has to go back through the matching aligned
    // delete, and from `base`, not `data`.
    ~ExactBuffer() { ::operator delete(base, std::align_val_t{64}); }
    uint8_t* base;
    uint8_t* data;
};

// Pins each path the processor has in turn; restores the widest at the end.
struct EveryPath {
    // The limit outlives a test, and a failed ASSERT returns from the middle of the loops.
    // Restoring it in a destructor covers that exit too, so later tests do not run on a narrower
    // path.
    ~EveryPath() { limitConverterPath(ConverterPath::Avx512Vbmi); }
    // Relies on the enumerators being ordered from narrowest to widest, so a new path must be
    // added in its place both in the enumeration and in this list.
    std::vector<ConverterPath> paths() const {
        std::vector<ConverterPath> all;
        for (auto p : {ConverterPath::Scalar, ConverterPath::Ssse3, ConverterPath::Avx2, ConverterPath::Avx512Vbmi})
            if (p <= widestConverterPath()) all.push_back(p);
        return all;
    }
};

// Every path of every converter gives the plain form's bytes for any length (whole frames and a
// partial one), at any alignment of either buffer, over samples at the edges of the 16- and 24-bit
// ranges; nothing is written outside the answer, nothing read past the source.
TEST(SampleConverters, EveryPathGivesThePlainBytesAtAnyLengthAndAlignment) {
    const std::vector<PlainEncoder> encoders = {
        {"16", usbEncode16, k16, 1, {0}},
        {"16MSB", usbEncode16MSB, k16MSB, 1, {0}},
        {"16_EvenOdd8", usbEncode16_EvenOdd8, k16, 8, {0, 2, 4, 6, 1, 3, 5, 7}},
        {"24", usbEncode24, k24, 1, {0}},
        {"24_HML", usbEncode24_HML, k24HML, 1, {0}},
        {"24_HLM", usbEncode24_HLM, k24HLM, 1, {0}},
        {"24STD_Swap", usbEncode24STD_Swap, k24, 2, {1, 0}, true},
        {"32", usbEncode32, k32, 1, {0}},
        {"24_Dup12", usbEncode24_Dup12, k24, 4, {0, 1, 0, 1}},
        {"24_SwapPairs", usbEncode24_SwapPairs, k24, 4, {2, 3, 0, 1}},
        {"24_Dup34", usbEncode24_Dup34, k24, 4, {2, 3, 2, 3}},
        {"24_6to4", usbEncode24_6to4, k24, 6, {0, 1, 2, 3}},
        {"24_6to2", usbEncode24_6to2, k24, 6, {0, 1}},
        {"24_4to2", usbEncode24_4to2, k24, 4, {0, 1}},
    };
    const std::vector<PlainDecoder> decoders = {
        {"16", usbDecode16, k16, 1, {0}},
        {"16MSB", usbDecode16MSB, k16MSB, 1, {0}},
        {"16MonoToStereo", usbDecode16MonoToStereo, k16, 1, {0, 0}},
        {"24", usbDecode24, k24, 1, {0}},
        {"24_HML", usbDecode24_HML, k24HML, 1, {0}},
        {"24_HLM", usbDecode24_HLM, k24HLM, 1, {0}},
        {"24_2to6", usbDecode24_2to6, k24, 2, {0, 1, -1, -1, -1, -1}},
        {"24_2to4", usbDecode24_2to4, k24, 2, {0, 1, -1, -1}},
        {"24_4to6", usbDecode24_4to6, k24, 4, {0, 1, 2, 3, -1, -1}},
        {"32", usbDecode32, k32, 1, {0}},
    };
    // 24-bit and 16-bit extremes as engine samples, with and without bits below the wire's.
    const uint32_t extremes[] = {0x7FFFFF00u, 0x80000000u, 0x7FFF0000u, 0x7FFFFFFFu,
                                 0x800000FFu, 0x8000FFFFu, 0x00000000u, 0xFFFFFFFFu};
    uint32_t seed = 777;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    // Every third sample is an extreme and the eight are taken in turn: i = 0 gives the first, i =
    // 3 the second, and i = 24 the first again. The samples between them are pseudo-random and
    // advance the shared seed, so successive cases get different data.
    auto engineSample = [&](uint32_t i) { return i % 3 == 0 ? extremes[(i / 3) % 8] : next(); };
    // Frame counts around every path's block (4 to 32 frames a run, a line's lead) and beyond.
    const uint32_t frameCounts[] = {0, 1, 2, 3, 5, 7, 9, 15, 16, 17, 31, 33, 47, 63, 65, 97, 130, 193, 257};
    // Filler bytes before and after the destination. The lead exceeds 64 bytes, so an aligned
    // 64-byte store that begins too early still lands inside the allocation, where the comparison
    // finds it.
    constexpr size_t kGuard = 64 + 16, kTail = 48;

    EveryPath every;
    // The list is built once, before the first limit is set, so pinning a path cannot shorten the
    // loop.
    for (ConverterPath path : every.paths()) {
        limitConverterPath(path);
        const int pathNumber = static_cast<int>(path);
        for (const PlainEncoder& c : encoders) {
            const uint32_t wireFrame = static_cast<uint32_t>(c.pick.size());
            for (uint32_t frames : frameCounts) {
                for (uint32_t a = 0; a < 16; ++a) {
                    // A partial frame after the whole ones on some lengths.
                    const uint32_t partial = (frames + a) % wireFrame;
                    // For a wire frame of 4, 5 whole frames and a = 2 leave (5 + 2) % 4 = 3 extra
                    // samples, a count of 23. A one-sample frame has no partial.
                    const uint32_t count = frames * wireFrame + partial;
                    // The source ends right after the partial frame's own samples, so an encoder
                    // that loads a complete last engine frame reads past the allocation.
                    const uint32_t engineSamples = frames * c.engineFrame + partial;
                    // The engine offset is a multiple of 4, as int32_t needs, and because 5 and 16
                    // share no factor the sixteen values of `a` reach each such position in a
                    // 64-byte line once. The wire offset takes every position modulo 16 and also
                    // moves between the line's quarters: a = 5 gives 80 + 5 + 48 = 133, which is 5
                    // into a line.
                    const size_t engineOffset = 4 * ((a * 5 + 1) % 16), wireOffset = kGuard + a + 16 * ((a * 3) % 4);
                    ExactBuffer engine(engineOffset, size_t{engineSamples} * 4);
                    auto* samples = reinterpret_cast<int32_t*>(engine.data);
                    for (uint32_t i = 0; i < engineSamples; ++i)
                        samples[i] = static_cast<int32_t>(engineSample(i));
                    const size_t wireBytes = size_t{count} * c.layout.bytes;
                    ExactBuffer out(wireOffset, wireBytes + kTail);
                    // Filled from `base`, not `data`, so that stray writes ahead of the
                    // destination can be seen as well as those behind it.
                    std::memset(out.base, 0xEE, wireOffset + wireBytes + kTail);
                    EncoderCall call{out.data, samples, static_cast<int32_t>(count)};
                    // The partial frame is included in the answer even where it is not converted.
                    ASSERT_EQ(c.encoder(&call), wireBytes) << c.name << " path " << pathNumber << " frames " << frames;
                    const Bytes got(out.base, out.base + wireOffset + wireBytes + kTail);
                    Bytes want(got.size(), 0xEE);

                    uint8_t* w = want.data() + wireOffset;
                    for (uint32_t f = 0; f < frames; ++f)
                        for (uint32_t s = 0; s < wireFrame; ++s)
                            putPlain(w + (f * wireFrame + s) * c.layout.bytes,
                                     static_cast<uint32_t>(samples[f * c.engineFrame + c.pick[s]]), c.layout);
                    // The swapping encoder's frame is two samples, so a partial here is exactly
                    // one. For any other encoder `want` keeps the filler over the partial frame,
                    // and writing there fails the comparison.
                    if (c.oddLastAlone && partial)
                        putPlain(w + frames * wireFrame * c.layout.bytes,
                                 static_cast<uint32_t>(samples[frames * c.engineFrame]), c.layout);
                    ASSERT_EQ(got, want) << c.name << " path " << pathNumber << " frames " << frames << " partial "
                                         << partial << " engine at " << engineOffset << " wire at " << wireOffset;
                }
            }
        }
        for (const PlainDecoder& c : decoders) {
            const uint32_t engineFrame = static_cast<uint32_t>(c.from.size());
            const uint32_t frameBytes = c.wireFrame * c.layout.bytes;
            for (uint32_t frames : frameCounts) {
                for (uint32_t a = 0; a < 16; ++a) {
                    // The remainder is in bytes and may cut through a sample: 24_2to6 with one
                    // frame and a = 3 receives 6 + 4 = 10 bytes, one frame, one spare sample and
                    // one loose byte.
                    const uint32_t received = frames * frameBytes + (frames + a) % frameBytes;
                    // The wire side is now the source, so it needs no lead of filler; the engine
                    // side is the destination and gets it.
                    const size_t wireOffset = a + 16 * ((a * 3) % 4), engineOffset = kGuard + 4 * ((a * 5 + 1) % 16);
                    ExactBuffer wire(wireOffset, received);
                    for (uint32_t i = 0; i + c.layout.bytes <= received; i += c.layout.bytes)
                        putPlain(wire.data + i, engineSample(i / c.layout.bytes), c.layout);
                    // Fills the loose bytes of a cut sample, so that the decoder's source holds no
                    // uninitialised memory.
                    for (uint32_t i = received - received % c.layout.bytes; i < received; ++i)
                        wire.data[i] = static_cast<uint8_t>(next());
                    const size_t engineBytes = size_t{frames} * engineFrame * 4;
                    ExactBuffer out(engineOffset, engineBytes + kTail);
                    std::memset(out.base, 0xEE, engineOffset + engineBytes + kTail);
                    DecoderCall call{reinterpret_cast<int32_t*>(out.data), wire.data, received};
                    // Unlike the encoders, a decoder reports whole frames only, so the received
                    // remainder must add nothing to the answer.
                    ASSERT_EQ(c.decoder(&call), frames * engineFrame)
                        << c.name << " path " << pathNumber << " frames " << frames;
                    const Bytes got(out.base, out.base + engineOffset + engineBytes + kTail);

                    Bytes want(got.size(), 0xEE);
                    for (uint32_t f = 0; f < frames; ++f)
                        for (uint32_t e = 0; e < engineFrame; ++e) {
                            const int s = c.from[e];
                            const int32_t v =
                                s < 0 ? 0 : getPlain(wire.data + f * frameBytes + uint32_t(s) * c.layout.bytes, c.layout);
                            // Copied bytewise because `want` is a byte vector, compared as raw
                            // memory together with its filler.
                            std::memcpy(want.data() + engineOffset + 4 * (f * engineFrame + e), &v, 4);
                        }
                    ASSERT_EQ(got, want) << c.name << " path " << pathNumber << " frames " << frames << " received "
                                         << received << " wire at " << wireOffset << " engine at " << engineOffset;
                }
            }
        }
    }
}

TEST(SampleConverters, NullRecordsAndBuffers) {
    EXPECT_EQ(usbEncode24(nullptr), 0u);
    EXPECT_EQ(usbDecode24(nullptr), 0u);
    uint8_t bytes[12] = {};
    int32_t samples[4] = {1, 2, 3, 4};
    // With a record but no source the size is still answered, 12 / 3 = 4 samples, and the
    // destination is left alone. A missing destination behaves alike below: a count of 4 gives 12
    // bytes.
    DecoderCall noSource{samples, nullptr, 12};
    EXPECT_EQ(usbDecode24(&noSource), 4u);
    EXPECT_EQ(samples[0], 1); // not written
    EncoderCall noDestination{nullptr, samples, 4};
    EXPECT_EQ(usbEncode24_6to4(&noDestination), 12u);
    // A negative count has to be treated as nothing to do; taken as unsigned it would become a
    // huge length.
    EncoderCall negative{bytes, samples, -5};
    EXPECT_EQ(usbEncode24(&negative), 0u);
}

TEST(SampleMovers, ShiftAccumulateAndClamp) {
    std::vector<int32_t> source = {1, -1, 8388607, -8388608};
    std::vector<int32_t> out(4);
    // The answer is in bytes, four samples of four bytes, not in samples.
    EXPECT_EQ(shiftSamples24To32(out.data(), source.data(), 4), 16u);
    EXPECT_EQ(out, (std::vector<int32_t>{0x100, -256, 0x7FFFFF00, static_cast<int32_t>(0x80000000)}));
    std::vector<int32_t> sum(4);
    copySamples(sum.data(), source.data(), 4);
    accumulateSamples(sum.data(), source.data(), 4);
    // The sums go beyond the 24-bit range and are kept whole: 8388607 twice is 16777214. Clipping
    // at each addition would make the mix depend on the order of its sources, so it is left to a
    // last step.
    EXPECT_EQ(sum, (std::vector<int32_t>{2, -2, 16777214, -16777216}));
    std::vector<int32_t> wrap = {INT32_MAX};
    accumulateSamples(wrap.data(), std::vector<int32_t>{1}.data(), 1);
    EXPECT_EQ(wrap[0], INT32_MIN); // wrap-around, no clipping

    std::vector<int32_t> mix = {8388608, -8388609, -8388608, 8388607, 3, 16777214};
    // Works in place, limiting to -8388608..8388607 before shifting left by eight. 8388608 becomes
    // 8388607 and then 0x7FFFFF00, while 3 becomes 0x300. Shifting first would push the excess
    // bits out before they could be compared.
    clampAndShiftSamples24(mix.data(), 6);
    EXPECT_EQ(mix, (std::vector<int32_t>{0x7FFFFF00, static_cast<int32_t>(0x80000000),
                                         static_cast<int32_t>(0x80000000), 0x7FFFFF00, 0x300, 0x7FFFFF00}));
}

} // namespace
