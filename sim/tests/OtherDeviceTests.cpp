// The virtual devices of other makers: made from ORVIX_UNITS entries, their descriptors at both
// speeds, the value store of the audio-class device and the registers of the vendor-protocol one.
#include "platform/usb/ConfigDescriptorView.h"
#include "platform/usb/UnitCatalog.h"
#include "sim/UacDevice.h"
#include "sim/VendorDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace sim;
using platform::usb::ConfigDescriptorView;
using platform::usb::Speed;

namespace {

// Builds devices of other makers from setting strings and drives them directly, without a bus. The
// make helper accepts a setting with exactly one unit and passes it to the catalog, while send
// wraps a control request around a byte vector that is both source and destination. The tests then
// read back what the device kept, such as its request log, codec words, flash pages and captured
// output, so the order of calls within a test matters.
std::shared_ptr<platform::usb::UsbDevice> make(const std::string& setting, std::string* error = nullptr) {
    std::string e;
    auto units = platform::usb::parseUnits(setting, &e);
    if (!units || units->size() != 1) return nullptr;
    return platform::usb::UnitCatalog::make(units->front(), 1, error ? error : &e);
}

platform::usb::ControlResult send(platform::usb::UsbDevice& d, uint8_t type, uint8_t request, uint16_t value,
                                  uint16_t index, std::vector<uint8_t>& data) {
    // The request length is the vector's size, so a caller sizes the vector to the number of bytes
    // it wants to read.
    USB_DEFAULT_PIPE_SETUP_PACKET s{type, request, value, index, static_cast<uint16_t>(data.size())};
    return d.control(s, data);
}

TEST(OtherDevices, KindsTakeTheirOptions) {
    // The id value itself contains a colon, the character that also separates options, and its hex
    // digits work with or without 0x.
    auto uac = make("uac:id=200C:1007:bcd=0x0102:speed=full:in=0:out=2");
    ASSERT_NE(uac, nullptr);
    EXPECT_EQ(uac->deviceDescriptor().idVendor, 0x200C);
    EXPECT_EQ(uac->deviceDescriptor().idProduct, 0x1007);
    EXPECT_EQ(uac->deviceDescriptor().bcdDevice, 0x0102);
    EXPECT_EQ(uac->speed(), Speed::Full);
    ConfigDescriptorView view(uac->configurationDescriptor(0));
    ASSERT_TRUE(view.valid());
    EXPECT_EQ(view.header().bNumInterfaces, 2) << "control and output only";
    auto vendor = make("vendor:id=0x0644:0x8041:switches=0x12:lock=1:rate=48000");
    ASSERT_NE(vendor, nullptr);
    EXPECT_EQ(vendor->deviceDescriptor().idProduct, 0x8041);
    EXPECT_EQ(vendor->speed(), Speed::High);
    // make passes on only the catalog's error text, not the parser's. These settings must
    // therefore get through parsing and be refused by the catalog, or the check for a message
    // fails. 12345 has one hex digit too many for a 16-bit id.
    for (const char* bad : {"uac:id=200C", "uac:id=12345:1", "vendor:lock=2", "vendor:rate=fast", "uac:in=40",
                            "uac:colour=red"}) {
        std::string error;
        EXPECT_EQ(make(bad, &error), nullptr) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(OtherDevices, AudioClassDescriptorsAndValueStore) {
    auto device = std::dynamic_pointer_cast<UacDevice>(make("uac:hbw=1"));
    ASSERT_NE(device, nullptr);
    ConfigDescriptorView view(device->configurationDescriptor(0));
    ASSERT_TRUE(view.valid());
    const auto* in = view.find(2, 1);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->endpoints.size(), 1u);
    EXPECT_EQ(in->endpoints[0].maxPacket(), 1024);
    // Three transactions of 1024 bytes allow 3072 bytes in one microframe.
    EXPECT_EQ(in->endpoints[0].mult(), 3);
    const auto* out = view.find(1, 1);
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(out->endpoints[0].isIn());

    // GET_MIN/CUR/MAX of a volume, a SET_CUR kept, a stalled entity.
    std::vector<uint8_t> two(2);
    ASSERT_EQ(send(*device, 0xA1, 0x82, 0x0201, 0x0400, two).status, USBD_STATUS_SUCCESS);
    // Volumes are signed 16-bit values in steps of 1/256 dB. -96 dB is -24576, sent as 00 A0;
    // without the cast the same bytes would read as 40960.
    EXPECT_EQ(static_cast<int16_t>(two[0] | two[1] << 8), -96 * 256);
    // Low byte first: 0xF600 is 62976, and minus 65536 that gives -2560, or -10 * 256.
    two = {0x00, 0xF6};
    ASSERT_EQ(send(*device, 0x21, 0x01, 0x0201, 0x0400, two).status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(device->control(0x0201, 0x0400).cur, -10 * 256);
    device->stallEntity(0x0900);
    EXPECT_NE(send(*device, 0xA1, 0x81, 0x0201, 0x0900, two).status, USBD_STATUS_SUCCESS);
    // A vendor value written is read back by the IN request of the same index.
    std::vector<uint8_t> one = {0};
    ASSERT_EQ(send(*device, 0x41, 0x01, 0, 1, one).status, USBD_STATUS_SUCCESS);
    // The buffer is filled with 7 beforehand, so the 0 found afterwards can only have come from
    // the device.
    one = {7};
    ASSERT_EQ(send(*device, 0xC1, 0x81, 0, 1, one).status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(one[0], 0);
    const auto log = device->requests();
    // The five sends in order: minimum read, volume write, stalled read, vendor write, vendor
    // read. A stalled request is logged too, at index 2, and reading the value store directly adds
    // no entry.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_TRUE(log[3].stalled == false && log[2].stalled);
    EXPECT_EQ(log[1].data, (std::vector<uint8_t>{0x00, 0xF6}));
}

TEST(OtherDevices, VendorProtocolRegisters) {
    auto device = std::dynamic_pointer_cast<VendorDevice>(make("vendor:in=6:out=4:lock=1:rate=96000"));
    ASSERT_NE(device, nullptr);
    std::vector<uint8_t> counts(5);
    ASSERT_EQ(send(*device, 0xC0, 0x56, 0, 0, counts).length, 5u);
    // Half of out=4 and half of in=6 respectively.
    EXPECT_EQ(counts[3], 2);
    EXPECT_EQ(counts[4], 3);
    // The selector keeps what is written, the lock bit is the device's.
    std::vector<uint8_t> none;
    send(*device, 0x40, 0x49, 0x03, 0, none);
    std::vector<uint8_t> selector(1);
    send(*device, 0xC0, 0x49, 0, 0, selector);
    // 0x03 was written and the device adds 0x04 for lock=1, which gives 0x07.
    EXPECT_EQ(selector[0], 0x07);
    std::vector<uint8_t> rate(3);
    send(*device, 0xA2, 0x81, 0x0100, 0, rate);
    // Three bytes, low byte first: 96000 is 0x017700, so they arrive as 00 77 01.
    EXPECT_EQ(rate[0] | rate[1] << 8 | rate[2] << 16, 96000);
    // Codec words and flash pages.
    send(*device, 0x40, 0x41, 7 << 9 | 144, 0x0102, none);
    // The word holds 7 above a nine-bit 144: 7 * 512 + 144 = 3728. Words are looked up by the
    // index of the request that wrote them.
    EXPECT_EQ(device->codecWords(0x0102), std::vector<uint16_t>{7 << 9 | 144});
    std::vector<uint8_t> page(512, 0x3C);
    send(*device, 0x40, 0x55, 0, 124, page);
    EXPECT_EQ(device->flashPage(124)[100], 0x3C);
    // The neighbouring page still reads 0xFF, so the write stayed within the page its index named.
    EXPECT_EQ(device->flashPage(125)[100], 0xFF);
    // The vendor interfaces the descriptor rules expect: 0 to 3, with the settings they name.
    ConfigDescriptorView view(device->configurationDescriptor(0));
    ASSERT_TRUE(view.valid());
    for (auto [number, alternate] : {std::pair{0, 1}, {1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {3, 0}})
        EXPECT_NE(view.find(static_cast<uint8_t>(number), static_cast<uint8_t>(alternate)), nullptr)
            << number << "/" << alternate;
}

} // namespace

// The expected content is worked out from the stream position alone, so the test does not depend
// on how the device stores its buffer.
TEST(OtherDevices, CapturedOutKeepsTheLatestBytesInOrder) {
    auto device = std::dynamic_pointer_cast<UacDevice>(make("uac"));
    ASSERT_NE(device, nullptr);
    constexpr size_t kLimit = OtherDevice::kCaptureLimit;
    const uint8_t ep = UacDevice::kEndpointOut;
    // Bytes numbered by their position in the stream, in packets that straddle the limit.
    uint64_t sent = 0;
    // The counter carries on across packets. Values repeat every 251 bytes, not 256, so data
    // displaced by a power of two does not match by chance.
    auto sendBytes = [&](size_t n) {
        std::vector<uint8_t> packet(n);
        for (auto& b : packet)
            b = static_cast<uint8_t>(sent++ % 251);
        device->isochOut(ep, 0, 0, packet);
    };
    auto expectLatest = [&](const char* when) {
        const std::vector<uint8_t> got = device->capturedOut(ep);
        const size_t kept = static_cast<size_t>(std::min<uint64_t>(sent, kLimit));
        ASSERT_EQ(got.size(), kept) << when;
        // The oldest byte kept is at stream position sent - kept. After the first wrap sent is
        // kLimit + 7, so the first byte expected is 7.
        for (size_t i = 0; i < kept; ++i)
            if (got[i] != static_cast<uint8_t>((sent - kept + i) % 251)) FAIL() << when << ": byte " << i;
    };
    sendBytes(1000);
    expectLatest("under the limit");
    sendBytes(kLimit - 1000 + 7); // fills and wraps by 7
    expectLatest("wrapped by 7");
    for (int i = 0; i < 3; ++i)
        sendBytes(1'500'001); // wraps across the end of the buffer
    expectLatest("after several wraps");
    // The packet alone overfills the buffer: its own first 3 bytes must go, along with everything
    // captured before it.
    sendBytes(kLimit + 3); // one packet longer than the limit
    expectLatest("a packet longer than the limit");
    device->clearCapturedOut();
    EXPECT_TRUE(device->capturedOut(ep).empty());
}
