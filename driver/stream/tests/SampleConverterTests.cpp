#include "driver/stream/SampleConverters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(UsbEncoder encoder, const std::vector<int32_t>& samples, int32_t count,
             uint32_t* result = nullptr) {
    Bytes out(samples.size() * 4 + 8, 0xEE);
    EncoderCall call{out.data(), samples.data(), count};
    const uint32_t produced = encoder(&call);
    if (result) *result = produced;
    out.resize(produced);
    return out;
}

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
    Bytes wire(65536 * 2);
    for (uint32_t v = 0; v < 65536; ++v) {
        wire[2 * v] = static_cast<uint8_t>(v);
        wire[2 * v + 1] = static_cast<uint8_t>(v >> 8);
    }
    for (bool msb : {false, true}) {
        Bytes input = wire;
        if (msb) {
            for (size_t i = 0; i < input.size(); i += 2)
                std::swap(input[i], input[i + 1]);
        }
        uint32_t produced = 0;
        std::vector<int32_t> engine = decode(msb ? usbDecode16MSB : usbDecode16, input, &produced);
        ASSERT_EQ(produced, 65536u);
        for (uint32_t v = 0; v < 65536; ++v) {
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
        for (uint32_t b = 0; b < 256; ++b) {
            for (uint32_t shift : {8u, 16u, 24u})
                samples.push_back(static_cast<int32_t>(b << shift | 0x00010100u));
        }
        EXPECT_EQ(decode(dec, encode(enc, samples, static_cast<int32_t>(samples.size()))), samples);
    }
}

TEST(SampleConverters, FrameStructuredMembers) {
    auto s = [](uint32_t i) { return static_cast<int32_t>((i + 1) << 24); };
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
    EncoderCall call{evenOdd.data(), engine.data(), 12};
    EXPECT_EQ(usbEncode16_EvenOdd8(&call), 24u);
    std::vector<uint32_t> order;
    for (int i = 0; i < 8; ++i)
        order.push_back(evenOdd[2 * i + 1]);
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 3, 5, 7, 2, 4, 6, 8}));
    EXPECT_EQ(evenOdd[16], 0xEE); // the partial frame is not converted
}

TEST(SampleConverters, ExpandingDecoders) {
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
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    struct EncodeCase {
        const char* name;
        UsbEncoder encoder;
        uint32_t engineFrame, wireFrame, wireBytes; // samples per frame, bytes per wire sample
    };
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
        for (uint32_t frames : {0u, 1u, 3u, 5u, 8u, 13u, 64u, 331u}) {
            SCOPED_TRACE(std::string(c.name) + " frames " + std::to_string(frames));
            const std::vector<int32_t> engine = [&] {
                std::vector<int32_t> v(frames * c.engineFrame);
                for (auto& x : v) x = static_cast<int32_t>(next());
                return v;
            }();
            const uint32_t wireBytes = frames * c.wireFrame * c.wireBytes;
            Bytes whole(wireBytes + 32, 0xEE), oneByOne(wireBytes + 32, 0xEE);
            EncoderCall call{whole.data(), engine.data(), static_cast<int32_t>(frames * c.wireFrame)};
            ASSERT_EQ(c.encoder(&call), wireBytes);
            for (uint32_t f = 0; f < frames; ++f) {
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
            for (auto& b : wire) b = static_cast<uint8_t>(next() >> 24);
            const uint32_t samples = frames * c.engineFrame;
            std::vector<int32_t> whole(samples + 8, 0x5EEEEEEE), oneByOne(samples + 8, 0x5EEEEEEE);
            DecoderCall call{whole.data(), wire.data(), static_cast<uint32_t>(wire.size())};
            ASSERT_EQ(c.decoder(&call), samples);
            for (uint32_t f = 0; f < frames; ++f) {
                const Bytes one(wire.begin() + f * c.wireFrameBytes, wire.begin() + (f + 1) * c.wireFrameBytes);
                DecoderCall single{oneByOne.data() + f * c.engineFrame, one.data(), c.wireFrameBytes};
                c.decoder(&single);
            }
            ASSERT_EQ(whole, oneByOne);
        }
    }
}

TEST(SampleConverters, NullRecordsAndBuffers) {
    EXPECT_EQ(usbEncode24(nullptr), 0u);
    EXPECT_EQ(usbDecode24(nullptr), 0u);
    uint8_t bytes[12] = {};
    int32_t samples[4] = {1, 2, 3, 4};
    DecoderCall noSource{samples, nullptr, 12};
    EXPECT_EQ(usbDecode24(&noSource), 4u);
    EXPECT_EQ(samples[0], 1); // not written
    EncoderCall noDestination{nullptr, samples, 4};
    EXPECT_EQ(usbEncode24_6to4(&noDestination), 12u);
    EncoderCall negative{bytes, samples, -5};
    EXPECT_EQ(usbEncode24(&negative), 0u);
}

TEST(SampleMovers, ShiftAccumulateAndClamp) {
    std::vector<int32_t> source = {1, -1, 8388607, -8388608};
    std::vector<int32_t> out(4);
    EXPECT_EQ(shiftSamples24To32(out.data(), source.data(), 4), 16u);
    EXPECT_EQ(out, (std::vector<int32_t>{0x100, -256, 0x7FFFFF00, static_cast<int32_t>(0x80000000)}));
    std::vector<int32_t> sum(4);
    copySamples(sum.data(), source.data(), 4);
    accumulateSamples(sum.data(), source.data(), 4);
    EXPECT_EQ(sum, (std::vector<int32_t>{2, -2, 16777214, -16777216}));
    std::vector<int32_t> wrap = {INT32_MAX};
    accumulateSamples(wrap.data(), std::vector<int32_t>{1}.data(), 1);
    EXPECT_EQ(wrap[0], INT32_MIN); // wrap-around, no clipping

    std::vector<int32_t> mix = {8388608, -8388609, -8388608, 8388607, 3, 16777214};
    clampAndShiftSamples24(mix.data(), 6);
    EXPECT_EQ(mix, (std::vector<int32_t>{0x7FFFFF00, static_cast<int32_t>(0x80000000),
                                         static_cast<int32_t>(0x80000000), 0x7FFFFF00, 0x300, 0x7FFFFF00}));
}

} // namespace
