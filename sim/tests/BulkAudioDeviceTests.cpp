// The bulk-streaming kind on its own: its interfaces, the pace of its blocks on the bus clock, the IN
// block layout and its arrival words, and what it reads from an OUT block.
#include "platform/usb/ConfigDescriptorView.h"
#include "platform/usb/UnitCatalog.h"
#include "sim/BulkAudioDevice.h"
#include "sim/TestSignal.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

using namespace sim;
using platform::usb::ConfigDescriptorView;

namespace {

std::shared_ptr<BulkAudioDevice> makeBulk(const std::string& setting) {
    std::string e;
    auto units = platform::usb::parseUnits(setting, &e);
    if (!units || units->size() != 1) return nullptr;
    return std::dynamic_pointer_cast<BulkAudioDevice>(platform::usb::UnitCatalog::make(units->front(), 1, &e));
}

void setMode(BulkAudioDevice& d, uint8_t mode) {
    USB_DEFAULT_PIPE_SETUP_PACKET s{0x40, 0x49, mode, 0, 0};
    ASSERT_EQ(d.control(s, {}).status, USBD_STATUS_SUCCESS);
}

// Blocks the device sends within `frames` bus frames when the host asks all the time.
uint64_t fetchFor(BulkAudioDevice& d, uint64_t frames, std::vector<std::array<uint8_t, 512>>* keep = nullptr) {
    uint64_t n = 0;
    std::array<uint8_t, 512> block;
    for (uint64_t f = 1; f <= frames; ++f) {
        d.frameStarted(f);
        while (d.packetIn(BulkAudioDevice::kEndpointAudioIn, block)) {
            ++n;
            if (keep) keep->push_back(block);
        }
    }
    return n;
}

} // namespace

TEST(BulkAudioDevice, InterfacesPaceAndInBlockLayout) {
    auto d = makeBulk("bulk");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->deviceDescriptor().idVendor, 0x0A4A);
    EXPECT_EQ(d->deviceDescriptor().idProduct, 0xFFDB);
    ConfigDescriptorView view(d->configurationDescriptor(0));
    ASSERT_TRUE(view.valid());
    const auto* out = view.find(0, 1);
    const auto* in = view.find(1, 1);
    ASSERT_TRUE(out && in);
    ASSERT_EQ(out->endpoints.size(), 3u);
    ASSERT_EQ(in->endpoints.size(), 1u);
    EXPECT_EQ(in->endpoints[0].address, BulkAudioDevice::kEndpointAudioIn);
    EXPECT_EQ(makeBulk("bulk:id=0A92:0111:in=18")->deviceDescriptor().idProduct, 0x0111);

    // 16-channel frames (mode bit 0x20): 8 frames a block, 44,100 frames a second.
    setMode(*d, 0x30);
    std::vector<std::array<uint8_t, 512>> blocks;
    EXPECT_EQ(fetchFor(*d, 1000, &blocks), 5512u);
    EXPECT_EQ(d->overruns(), 0u);
    // Frame f of block b, channel c: byte j of its group (even channels at 0, odd at 32), bit c/2, is
    // bit 23-j of the channel's 24-bit sample; the arrival words are overwritten.
    for (size_t b : {size_t{0}, size_t{4321}})
        for (uint32_t f = 0; f < 8; ++f)
            for (uint32_t c = 0; c < 8; ++c) {
                const uint32_t want = static_cast<uint32_t>(TestSignal::sample24(c, b * 8 + f)) & 0xFFFFFF;
                uint32_t got = 0;
                for (uint32_t j = 0; j < 24; ++j)
                    got = got << 1 | ((blocks[b][f * 64 + (c & 1) * 32 + j] >> (c >> 1)) & 1);
                EXPECT_EQ(got, want) << "block " << b << " frame " << f << " channel " << c;
            }
    uint32_t words[2];
    std::memcpy(words, blocks[0].data() + 504, 8);
    EXPECT_NE(words[0], 0xDEADBEEFu);
    EXPECT_NE(words[1], 0xBAADF00Du);

    // 32-channel frames (bit 0x20 clear): 4 frames a block, so twice the blocks. A host that stops
    // fetching loses whole blocks, counted.
    setMode(*d, 0x10);
    EXPECT_EQ(d->inFormat(), 32u);
    EXPECT_EQ(fetchFor(*d, 100), 1103u) << "the half block owed from before, then 1,102.5";
    for (uint64_t f = 0; f < 100; ++f)
        d->frameStarted(f);
    EXPECT_GT(d->overruns(), 1000u);
}

TEST(BulkAudioDevice, OutBlocksAreDecodedAtTheDevicePace) {
    auto d = makeBulk("bulk");
    ASSERT_NE(d, nullptr);
    // The 2-channel example in every frame: left 0x12345600 in the even group, right 0x80000000 in
    // the odd one; MIDI byte 0x41 and control byte 0x1F.
    const uint8_t even[24] = {0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 1, 0};
    std::array<uint8_t, 512> block{};
    for (int f = 0; f < 10; ++f) {
        std::memcpy(block.data() + f * 48, even, 24);
        block[f * 48 + 24] = 1;
    }
    block[480] = 0x41;
    block[481] = 0x1F;
    EXPECT_FALSE(d->packetOut(BulkAudioDevice::kEndpointAudioOut, block)) << "nothing due before the first frame";
    d->frameStarted(1); // 4.41 blocks due
    int taken = 0;
    while (d->packetOut(BulkAudioDevice::kEndpointAudioOut, block))
        ++taken;
    EXPECT_EQ(taken, 4);
    const std::vector<int32_t> samples = d->outSamples();
    ASSERT_EQ(samples.size(), 4u * 10 * 8);
    for (size_t f = 0; f < 40; ++f) {
        EXPECT_EQ(static_cast<uint32_t>(samples[f * 8]), 0x12345600u);
        EXPECT_EQ(static_cast<uint32_t>(samples[f * 8 + 1]), 0x80000000u);
        for (size_t c = 2; c < 8; ++c)
            EXPECT_EQ(samples[f * 8 + c], 0);
    }
    EXPECT_EQ(d->midiBytes(), std::vector<uint8_t>(4, 0x41));
    EXPECT_EQ(d->controlByteChanges(), (std::vector<std::pair<uint64_t, uint8_t>>{{0, 0x1F}}));
    for (uint64_t f = 2; f < 20; ++f)
        d->frameStarted(f);
    EXPECT_GT(d->underruns(), 0u) << "blocks due that never came";
}
