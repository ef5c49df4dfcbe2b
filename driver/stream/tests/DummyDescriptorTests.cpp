// The descriptor rewrite of other makers' devices, on trees parsed from the virtual devices'
// descriptors (and small hand-made ones), and the default names.
#include "driver/core/tests/TraceCapture.h"
#include "driver/devices/DefaultDeviceStrings.h"
#include "driver/devices/DeviceSpecific.h"
#include "driver/stream/DescriptorModel.h"
#include "driver/stream/tests/DescriptorFixtures.h"
#include "sim/UacDevice.h"
#include "sim/VendorDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace fixtures;

namespace {

// A descriptor tree with the device's record, rewritten as the device object does.
class RewrittenDevice : public DescriptorModel {
public:
    RewrittenDevice(uint16_t vendor, uint16_t product, uint16_t bcd, bool highSpeed, int32_t firmwareIn = 0,
                    int32_t firmwareOut = 0) {
        const Bytes bytes = device(vendor, product, bcd, 1);
        ByteReader reader(bytes.data(), static_cast<uint32_t>(bytes.size()));
        mDeviceDescriptor.parse(reader);
        specific.initDevSpec(vendor, product, bcd);
        if (highSpeed) specific.setUSB2();
        if (firmwareIn || firmwareOut) specific.setChannelLimits(firmwareIn, firmwareOut);
    }
    bool parse(const std::vector<uint8_t>& bytes) {
        ByteReader reader(bytes.data(), static_cast<uint32_t>(bytes.size()));
        return parseConfigurationDescriptor(reader);
    }
    USBInterface* setting(uint32_t iface, uint32_t alt, int32_t configuration = 0) const {
        USBConfiguration* c = getConfiguration(configuration);
        USBInterface* i = c ? c->findInterface(iface) : nullptr;
        return i ? i->findAlternateSetting(alt) : nullptr;
    }
    // "channels/bits@rates" of every format of a setting, in order ("-" for one that is not type I).
    std::vector<std::string> formats(uint32_t iface, uint32_t alt, int32_t configuration = 0) const {
        std::vector<std::string> out;
        USBInterface* s = setting(iface, alt, configuration);
        if (!s) return out;
        for (int32_t f = 0; f < s->mFormats.count(); ++f) {
            const USBAudioStreamingDescriptor* d = s->mFormats.at(f);
            if (!d->isFormatTypeI()) {
                out.push_back("-");
                continue;
            }
            std::string text = std::to_string(d->getChannels()) + "/" + std::to_string(d->getBits()) + "@";
            for (uint32_t r = 0; r < d->getRateCount(); ++r)
                text += (r ? "," : "") + std::to_string(d->getRate(r) / 100);
            out.push_back(text);
        }
        return out;
    }
    int rewrites = 0;
    DeviceSpecific specific = {};

protected:
    bool isHighSpeed() const override { return specific.highSpeed != 0; }
    void buildDummyDescriptor() override {
        ++rewrites;
        mUSB.buildDummyDescriptor(specific);
    }
};

std::vector<uint8_t> vendorDescriptor(bool highSpeed) {
    sim::VendorConfig c;
    c.device.vendorId = 0x0A4A;
    c.device.productId = 0x5B01;
    c.device.speed = highSpeed ? platform::usb::Speed::High : platform::usb::Speed::Full;
    return sim::VendorDevice(c).configurationDescriptor(0);
}

using Formats = std::vector<std::string>;

TEST(DummyDescriptor, RulesForTheVendorDevicesFormats) {
    struct Case {
        uint16_t vendor, product, bcd;
        bool high;
        int32_t firmwareIn, firmwareOut;
        uint32_t outIface, outAlt;
        Formats out;
        uint32_t inIface, inAlt;
        Formats in;
    };
    const Case cases[] = {
        // Rule 8: TEAC US-1200, 2 out and 6 in at high speed, stereo input at full speed.
        {0x0644, 0x8046, 0x0100, true, 0, 0, 1, 2, {"2/24@441,480,882,960"}, 2, 2, {"6/24@441,480,882,960"}},
        {0x0644, 0x8046, 0x0100, false, 0, 0, 1, 2, {"2/24@441,480"}, 2, 2, {"2/24@441,480"}},
        // Rule 8 with the rates of high speed up to 192 kHz.
        {0x0644, 0x8041, 0x0100, true, 0, 0, 1, 2, {"6/24@441,480,882,960,1764,1920"}, 2, 2,
         {"6/24@441,480,882,960,1764,1920"}},
        // Rule 11: the UC3 controller is a two-interface device.
        {0x0A4A, 0x6A02, 0x0200, true, 0, 0, 1, 2, {"2/24@441,480,882,960,1764,1920"}, 2, 2,
         {"2/24@441,480,882,960,1764,1920"}},
        // Rule 9: 0x0A4A:0x5B01 is 4 out and 6 in; full speed stereo.
        {0x0A4A, 0x5B01, 0x0100, true, 0, 0, 0, 1, {"4/24@441,480,882,960"}, 1, 1, {"6/24@441,480,882,960"}},
        {0x0A4A, 0x5B01, 0x0100, false, 0, 0, 0, 1, {"2/24@441,480"}, 1, 1, {"2/24@441,480"}},
        // Rule 9 with a second input format.
        {0x0A4A, 0x0014, 0x0100, true, 0, 0, 0, 1, {"4/24@441,480,882,960"}, 1, 1,
         {"16/24@441,480,882,960", "32/24@441,480,882,960"}},
        // Rule 6: 0x1210:0x0019 at high speed gets 4 out and 10 in.
        {0x1210, 0x0019, 0x0100, true, 0, 0, 0, 1, {"4/24@441,480,882,960"}, 1, 1, {"10/24@441,480,882,960"}},
        // Rule 5: the firmware's counts; 48 kHz group, and a device without high-speed rates.
        {0x13B2, 0x0030, 0x0100, true, 8, 6, 0, 1, {"6/24@441,480,882,960"}, 1, 1, {"8/24@441,480,882,960"}},
        {0x15E4, 0x0071, 0x0100, true, 6, 4, 0, 1, {"4/24@441"}, 1, 1, {"6/24@441"}},
        // ... and the default of 2 where the firmware reported nothing.
        {0x15E4, 0x0070, 0x0100, true, 0, 0, 0, 1, {"2/24@441,882"}, 1, 1, {"2/24@441,882"}},
        // Rule 4: a bulk device at high speed, with further formats on both alternates.
        {0x0A4A, 0xD064, 0x0100, true, 0, 0, 0, 1, {"16/24@882,960", "32/24@441,480", "8/24@1764,1920"}, 1, 1,
         {"16/24@882,960", "32/24@441,480", "8/24@1764,1920"}},
        {0x0A4A, 0x0003, 0x0100, true, 0, 0, 0, 1, {"16/24@441,480,882,960"}, 1, 1,
         {"16/24@441,480,882,960", "18/24@441,480,882,960"}},
        // ... at full speed it is no bulk device: rule 13, one stereo format on iface 1 alt 1.
        {0x0A4A, 0xD064, 0x0100, false, 0, 0, 0, 1, {}, 1, 1, {"2/24@441,480"}},
        // Rule 10: the AP7000 devices at high speed only.
        {0x0A4A, 0xF1A0, 0x0100, true, 0, 0, 1, 2, {"2/24@441,480,882,960,1764,1920"}, 2, 1, {}},
        {0x0A4A, 0x6A02, 0x0100, false, 0, 0, 1, 2, {}, 2, 2, {}},
        {0x0A4A, 0x6A02, 0x0300, true, 0, 0, 1, 2, {}, 2, 2, {}},
        // Rule 12.
        {0x0926, 0x0202, 0x0100, true, 0, 0, 1, 3, {"2/24@320,441,480,882,960,1764,1920"}, 1, 1, {}},
    };
    for (const Case& c : cases) {
        sim::VendorConfig config;
        config.device.vendorId = c.vendor;
        config.device.productId = c.product;
        config.device.speed = c.high ? platform::usb::Speed::High : platform::usb::Speed::Full;
        RewrittenDevice d(c.vendor, c.product, c.bcd, c.high, c.firmwareIn, c.firmwareOut);
        ASSERT_TRUE(d.parse(sim::VendorDevice(config).configurationDescriptor(0)));
        const auto label = ::testing::Message() << std::hex << c.vendor << ":" << c.product << "/" << c.bcd
                                                << (c.high ? " hs" : " fs");
        EXPECT_EQ(d.formats(c.outIface, c.outAlt), c.out) << label;
        EXPECT_EQ(d.formats(c.inIface, c.inAlt), c.in) << label;
    }
}

TEST(DummyDescriptor, TwoInterfaceDevicesBecomeAudioStreaming) {
    RewrittenDevice us366(0x0644, 0x8041, 0x0100, true);
    ASSERT_TRUE(us366.parse(vendorDescriptor(true)));
    EXPECT_EQ(us366.rewrites, 1);
    USBConfiguration* c = us366.getConfiguration(0);
    // Rule 7 gave interfaces 1 to 3 the audio class; rule 8 wiped the first settings.
    EXPECT_EQ(c->findAudioStreamingOutInterface(), c->findInterface(1));
    EXPECT_EQ(c->findAudioStreamingInInterface(), c->findInterface(2));
    EXPECT_EQ(c->findMidiStreamingInterface(), c->findInterface(3));
    EXPECT_EQ(us366.setting(1, 1), nullptr);
    EXPECT_TRUE(us366.setting(1, 2)->isAudioStreaming());
    EXPECT_NE(us366.setting(1, 2)->findIsocOutEndpoint(), nullptr);
    // The rules run again for every parsed configuration: nothing doubles.
    us366.mUSB.buildDummyDescriptor(us366.specific);
    EXPECT_EQ(us366.formats(1, 2).size(), 1u);
}

TEST(DummyDescriptor, DevicesOutsideTheRulesKeepTheirDescriptors) {
    // The synthesizer and plain audio-class devices are not rewritten at all.
    sim::UacConfig config;
    config.device.vendorId = 0x200C;
    config.device.productId = 0x1007;
    const auto bytes = sim::UacDevice(config).configurationDescriptor(0);
    RewrittenDevice uac(0x200C, 0x1007, 0x0100, true);
    ASSERT_TRUE(uac.parse(bytes));
    EXPECT_EQ(uac.rewrites, 0);
    // An XMOS device without its clock source keeps what it reports.
    RewrittenDevice xmos(0x20B1, 0x0002, 0x0100, true);
    xmos.specific.clockSourceId = 0;
    TraceCapture trace;
    ASSERT_TRUE(xmos.parse(bytes));
    EXPECT_EQ(xmos.rewrites, 1);
    EXPECT_EQ(xmos.formats(1, 1), (Formats{"-", "2/24@441,480"}));
    EXPECT_FALSE(trace.contains("INIT XMOS"));
    // With it, both settings carry 32-bit stereo in place of their first descriptor.
    RewrittenDevice clocked(0x20B1, 0x0002, 0x0100, true);
    ASSERT_TRUE(clocked.parse(bytes));
    EXPECT_EQ(clocked.formats(1, 1), (Formats{"2/32@441,480,882,960,1764,1920", "2/24@441,480"}));
    EXPECT_TRUE(trace.contains("INIT XMOS OUT"));
    EXPECT_TRUE(trace.contains("INIT XMOS IN"));
    EXPECT_TRUE(trace.contains("USB::buildDummyDescriptor 20B1 0002  0100 1"));
}

TEST(DummyDescriptor, FixedAndFallThroughRules) {
    // Rule 3 writes eight output settings and falls through to match nothing else.
    Bytes body = interface(0, 0, 0, 1, 1);
    for (uint8_t i : {1, 2}) {
        body = cat({body, interface(i, 0, 0, 0xFF, 0)});
        for (uint8_t alt = 1; alt <= (i == 1 ? 8 : 3); ++alt)
            body = cat({body, interface(i, alt, 1, 0xFF, 0), endpoint(i == 1 ? 0x01 : 0x82, 0x05, 200, 1)});
    }
    RewrittenDevice rule3(0x0D8C, 0x0302, 0x0100, true);
    ASSERT_TRUE(rule3.parse(configuration(3, 1, body)));
    EXPECT_EQ(rule3.formats(1, 1), (Formats{"8/16@441,480,960,1920"}));
    EXPECT_EQ(rule3.formats(1, 8), (Formats{"4/24@441,480,960,1920"}));
    EXPECT_EQ(rule3.formats(2, 2), (Formats{"2/24@441,480,960,1920"}));
    EXPECT_EQ(rule3.setting(2, 3), nullptr);
    EXPECT_TRUE(rule3.getConfiguration(0)->findInterface(1)->isAudioStreaming());

    // 0x0DBA:0x1000: the fixed 14-byte stereo descriptor once interfaces 0 and 1 exist.
    RewrittenDevice mbox(0x0DBA, 0x1000, 0x0100, false);
    ASSERT_TRUE(mbox.parse(configuration(3, 1, body)));
    ASSERT_EQ(mbox.formats(1, 1), (Formats{"2/24@441,480"}));
    EXPECT_EQ(mbox.setting(1, 1)->mFormats.at(0)->mData[0], 0x0E);
}

TEST(DummyDescriptor, AnalogFourLosesItsFirstConfiguration) {
    Bytes body;
    for (uint8_t i : {0, 1, 2, 3}) {
        body = cat({body, interface(i, 0, 0, 0xFF, 2)});
        for (uint8_t alt = 1; alt <= 7; ++alt) {
            body = cat({body, interface(i, alt, 1, 0xFF, 2), endpoint(i == 0 ? 0x81 : 0x02, 0x05, 200, 1)});
            // Alternate 5 carries two format descriptors.
            if (alt == 5) body = cat({body, formatTypeI(2, 16, {44100}), formatTypeI(2, 16, {44100})});
        }
    }
    const Bytes first = configuration(4, 1, body), second = configuration(4, 2, body);
    RewrittenDevice a4(0x1935, 0x0004, 0x0100, true);
    ASSERT_TRUE(a4.parse(first));
    ASSERT_TRUE(a4.parse(second));
    EXPECT_EQ(a4.rewrites, 2);
    // The first configuration's interfaces are wiped.
    for (uint32_t i : {1, 2, 3})
        EXPECT_EQ(a4.getConfiguration(0)->findInterface(i), nullptr) << i;
    // The second one's settings, at 48 kHz.
    EXPECT_EQ(a4.formats(0, 1, 1), (Formats{"0/16@480"}));
    EXPECT_EQ(a4.formats(1, 3, 1), (Formats{"2/24@480"}));
    EXPECT_EQ(a4.formats(0, 5, 1), (Formats{"4/24@480", "6/16@480"}));
    EXPECT_EQ(a4.formats(1, 7, 1), (Formats{"6/24@480"}));
    EXPECT_TRUE(a4.setting(0, 6, 1)->isAudioStreaming());
    EXPECT_TRUE(a4.getConfiguration(1)->findInterface(1)->isAudioStreaming());
}

TEST(DefaultDeviceStrings, EmptyAndFixedNames) {
    struct Case {
        uint16_t vendor, productId;
        const char *manufacturerIn, *productIn, *manufacturer, *product;
    };
    const Case cases[] = {
        {0x133E, 0x0815, "Orvix", "", "Orvix", "USB Device"},
        {0x1111, 0x2222, "", "Thing", "Unknown vendor", "Thing"},
        {0x0DBA, 0x1000, "Digidesign", "", "Digidesign", "MBox"},
        {0x0C45, 0x17EF, "Someone", "Name", "", "Digital Sound Station"},
        {0x1290, 0x2100, "", "", "miditech", "MicFace"},
        {0x06F8, 0xC000, "x", "y", "Hercules", "Muse Pocket"},
    };
    for (const Case& c : cases) {
        char manufacturer[256] = {}, product[256] = {};
        std::strcpy(manufacturer, c.manufacturerIn);
        std::strcpy(product, c.productIn);
        setDefaultDeviceStrings(manufacturer, product, sizeof manufacturer, c.vendor, c.productId);
        EXPECT_STREQ(manufacturer, c.manufacturer) << std::hex << c.productId;
        EXPECT_STREQ(product, c.product) << std::hex << c.productId;
    }
}

} // namespace
