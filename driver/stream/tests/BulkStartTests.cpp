// The start of bulk streaming on a device object over a function device with no bus below: the
// mode byte the device is told, the frames per block and the codecs each device and channel count
// take, and a start whose channel count no codec carries, which must leave the stream stopped with
// nothing claimed.
#include "driver/core/ByteReader.h"
#include "driver/devices/dsp/DmaCodecs.h"
#include "driver/stream/HVDevice.h"
#include "driver/stream/tests/QuietKernel.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/Kernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<USBEndpoint> bulkEndpoint(uint8_t address) {
    auto e = std::make_unique<USBEndpoint>(nullptr);
    e->bEndpointAddress = address;
    e->bmAttributes = 2;
    e->mMaxPacketSize = 512;
    e->mPipeHandle = reinterpret_cast<void*>(0x1234);
    return e;
}

struct StartCase {
    uint16_t vendor, product;
    uint32_t rate;
    int32_t in, out;
    uint8_t modeRead, modeWritten;
    bool starts;
    int32_t inFrames, outFrames;
    int32_t decoder, encoder; // DmaCodecTable entries (when it starts)
};

class BulkStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(BulkStart, ModeFramesAndCodecsOrNothingAtAll) {
    const StartCase c = GetParam();
    platform::Clock::VirtualScope clock;
    KernelRunning kernelRunning;
    selectDMACodecs(0);
    QuietKernel kernel;
    kernel.mode = c.modeRead;
    auto in = bulkEndpoint(0x82), out = bulkEndpoint(0x01);
    auto device = std::make_unique<HVDevice>(nullptr, &kernel, nullptr, true);
    const uint8_t descriptor[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64, static_cast<uint8_t>(c.vendor),
                                    static_cast<uint8_t>(c.vendor >> 8), static_cast<uint8_t>(c.product),
                                    static_cast<uint8_t>(c.product >> 8), 0x00, 0x01, 1, 2, 0, 1};
    ByteReader reader(descriptor, sizeof descriptor);
    device->initDeviceSpecific(reader);
    device->setUSB2Device();
    device->m_pcInPipeBulk = in.get();
    device->m_pcOutPipeBulk = out.get();
    device->mSettings.header.config.rate = static_cast<int32_t>(c.rate);
    device->mSettings.header.config.inChannels = c.in;
    device->mSettings.header.config.outChannels = c.out;
    ASSERT_TRUE(device->allocateBulkIrps(4));
    device->resetBulkCounters();

    EXPECT_EQ(device->startBulkStream(), c.starts);
    EXPECT_EQ(kernel.written, std::vector<uint8_t>{c.modeWritten});
    EXPECT_EQ(device->mDmaInFramesPerBlock, c.inFrames);
    EXPECT_EQ(device->mRtsBulkOutFramesPerBlock, c.outFrames);
    EXPECT_EQ(device->isStreaming(), c.starts) << "a start without codecs does not count as running";
    if (c.starts) {
        EXPECT_EQ(device->mDmaDecoder, DmaCodecTable.codecs[c.decoder]);
        EXPECT_EQ(device->mDmaEncoder, DmaCodecTable.codecs[c.encoder]);
        // No bus below: each submission fails and gives its block back, but the numbers were taken.
        EXPECT_EQ(device->mNextBulkInSequence, 8);
        EXPECT_EQ(device->mNextBulkOutSequence, 8);
    } else {
        EXPECT_EQ(device->mNextBulkInSequence, 1) << "nothing submitted";
        EXPECT_EQ(device->mNextBulkOutSequence, 1);
    }
    for (const AudioBulkIRP& b : device->mBulkInBlocks)
        EXPECT_FALSE(b.inFlight());
    device->m_bStreamingStarted = false;
    device.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, BulkStart,
    ::testing::Values(
        // 8 channels each way in 16-channel IN frames: bit 0x20 and 0x10 set.
        StartCase{0x0A4A, 0xFFDB, 44100, 8, 8, 0x02, 0x32, true, 8, 10, kDmaDecode2 + 3, kDmaEncode2 + 3},
        // 18 inputs: 32-channel frames (bit 0x20 cleared), 4 frames a block; the mode variant encoder.
        StartCase{0x0A92, 0x0111, 48000, 18, 8, 0x22, 0x12, true, 4, 10, kDmaDecode18, kDmaEncode8Mode0},
        // The carry encoder of this device.
        StartCase{0x0A4A, 0xFF01, 44100, 8, 10, 0x00, 0x30, true, 8, 10, kDmaDecode2 + 3, kDmaEncode10Carry},
        // The word-format device at 96 kHz: 8 IN and 10 OUT frames a block; at 44.1 kHz 4 and 5.
        StartCase{0x0A4A, 0xD064, 96000, 16, 16, 0x00, 0x30, true, 8, 10, kDmaDecodeD064x16, kDmaEncodeD064x16},
        StartCase{0x0A4A, 0xD064, 44100, 32, 32, 0x00, 0x30, true, 4, 5, kDmaDecodeD064x32, kDmaEncodeD064x32},
        // No codec for 34 inputs, nor for 7 outputs: the start fails as a whole.
        StartCase{0x0A4A, 0xFFDB, 44100, 34, 8, 0x00, 0x10, false, 4, 10, 0, 0},
        StartCase{0x0A4A, 0xFFDB, 44100, 8, 7, 0x00, 0x30, false, 8, 10, 0, 0}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

} // namespace
