// The bulk start's decisions, as tables: the mode byte, the block frames, and which codec entry (if
// any) each channel count gets on each kind of device.
#include "driver/devices/dsp/BulkCodecChoice.h"
#include "driver/devices/dsp/DmaCodecs.h"

#include <gtest/gtest.h>

namespace {

// kFfdb serves below as the device without variants; the others are here because some channel
// count or rate gives them a different answer.
constexpr DeviceIdentity kD064{0x0A4A, 0xD064, 0};
constexpr DeviceIdentity kFfdb{0x0A4A, 0xFFDB, 0};
constexpr DeviceIdentity kFf01{0x0A4A, 0xFF01, 0};
constexpr DeviceIdentity kFf4d{0x0A4A, 0xFF4D, 0};
constexpr DeviceIdentity k0111{0x0A92, 0x0111, 0};

// In these cases bit 0x10 always ends up set. Bit 0x20 is set as well, except for more than 16
// channels on kFfdb, where it is cleared: 0xFF becomes 0xDF. The other bits keep the value read,
// as 0x01 becoming 0x31 shows.
TEST(BulkCodecChoice, ModeByteAndFormatFollowTheInputChannels) {
    struct Case {
        DeviceIdentity device;
        uint8_t read;
        int32_t in;
        uint8_t written;
        uint32_t format;
    } cases[] = {
        {kFfdb, 0x00, 8, 0x30, 16},  {kFfdb, 0x20, 18, 0x10, 32}, {kFfdb, 0xFF, 16, 0xFF, 16},
        {kFfdb, 0xFF, 32, 0xDF, 32}, {kD064, 0x00, 32, 0x30, 32}, {kD064, 0x01, 8, 0x31, 16},
    };
    for (const Case& c : cases) {
        const BulkStreamMode m = bulkStreamMode(c.read, c.in, c.device);
        EXPECT_EQ(m.modeByte, c.written) << c.in << " channels from " << int(c.read);
        EXPECT_EQ(m.dmaFormat, c.format) << c.in << " channels";
    }
}

// For kFfdb the format decides the IN frames (8 or 4) and OUT stays at 10. For kD064 the rate
// decides both, doubling from 4/5 to 8/10 to 16/20 whichever format is given.
TEST(BulkCodecChoice, BlockFramesByFormatAndForTheD064ByRate) {
    struct Case {
        DeviceIdentity device;
        uint32_t format, rate;
        int32_t in, out;
    } cases[] = {
        {kFfdb, 16, 44100, 8, 10},  {kFfdb, 32, 96000, 4, 10},  {kD064, 16, 44100, 4, 5},
        {kD064, 16, 88200, 8, 10},  {kD064, 16, 96000, 8, 10},  {kD064, 32, 176400, 16, 20},
        {kD064, 16, 192000, 16, 20},
    };
    for (const Case& c : cases) {
        const BulkBlockFrames f = bulkBlockFrames(c.device, c.format, c.rate);
        EXPECT_EQ(f.in, c.in) << c.rate;
        EXPECT_EQ(f.out, c.out) << c.rate;
    }
}

TEST(BulkCodecChoice, DecoderByChannelsAndFormat) {
    // 18 channels take the 32-channel format: the mode request said so, and the decoder follows.
    EXPECT_EQ(chooseDmaDecoderEntry(kFfdb, 18, bulkStreamMode(0, 18, kFfdb).dmaFormat), kDmaDecode18);
    for (int32_t ch = 2; ch <= 16; ch += 2) {
        // Expects the decoder entries to be numbered in steps of two channels: 2 channels give
        // kDmaDecode2 + 0, 16 give kDmaDecode2 + 7.
        EXPECT_EQ(chooseDmaDecoderEntry(kFfdb, ch, 16), static_cast<int32_t>(kDmaDecode2 + ch / 2 - 1)) << ch;
        EXPECT_EQ(chooseDmaDecoderEntry(kFfdb, ch, 32), kNoDmaCodec) << "format mismatch at " << ch;
    }
    for (int32_t ch = 18; ch <= 32; ch += 2)
        EXPECT_EQ(chooseDmaDecoderEntry(kFfdb, ch, 32), static_cast<int32_t>(kDmaDecode18 + (ch - 18) / 2)) << ch;
    // Odd, zero, negative and too large counts get no codec even though the format passed here
    // suits their size.
    for (int32_t ch : {0, 1, 3, 17, 33, 34, -2})
        EXPECT_EQ(chooseDmaDecoderEntry(kFfdb, ch, ch > 16 ? 32 : 16), kNoDmaCodec) << ch;
    EXPECT_EQ(chooseDmaDecoderEntry(kD064, 8, 16), kDmaDecodeD064x8);
    EXPECT_EQ(chooseDmaDecoderEntry(kD064, 16, 16), kDmaDecodeD064x16);
    EXPECT_EQ(chooseDmaDecoderEntry(kD064, 32, 32), kDmaDecodeD064x32);
    EXPECT_EQ(chooseDmaDecoderEntry(kD064, 4, 16), kNoDmaCodec);
}

TEST(BulkCodecChoice, EncoderByChannelsWithTheDeviceVariants) {
    uint32_t selector = 0;
    for (int32_t ch : {2, 4, 6, 8, 10, 12, 14, 16})
        EXPECT_EQ(chooseDmaEncoderEntry(kFfdb, ch, selector), static_cast<int32_t>(kDmaEncode2 + ch / 2 - 1)) << ch;
    for (int32_t ch : {0, 1, 18, 32})
        EXPECT_EQ(chooseDmaEncoderEntry(kFfdb, ch, selector), kNoDmaCodec) << ch;
    EXPECT_EQ(chooseDmaEncoderEntry(kFf01, 10, selector), kDmaEncode10Carry);
    EXPECT_EQ(chooseDmaEncoderEntry(kFf4d, 10, selector), kDmaEncode10Carry);
    EXPECT_EQ(chooseDmaEncoderEntry(kFf01, 8, selector), static_cast<int32_t>(dmaEncodeEntry(8)));
    // On this device the selector picks one of four consecutive 8-channel entries.
    for (uint32_t s = 0; s < 4; ++s) {
        selector = s;
        EXPECT_EQ(chooseDmaEncoderEntry(k0111, 8, selector), static_cast<int32_t>(kDmaEncode8Mode0 + s));
    }
    // The selector is also an output: 7 is out of range, so the choice falls back to mode 0 and
    // the caller's variable is set to match.
    selector = 7;
    EXPECT_EQ(chooseDmaEncoderEntry(k0111, 8, selector), kDmaEncode8Mode0);
    EXPECT_EQ(selector, 0u) << "an unknown selector is reset";
    EXPECT_EQ(chooseDmaEncoderEntry(kD064, 16, selector), kDmaEncodeD064x16);
    EXPECT_EQ(chooseDmaEncoderEntry(kD064, 10, selector), kNoDmaCodec);
}

} // namespace
