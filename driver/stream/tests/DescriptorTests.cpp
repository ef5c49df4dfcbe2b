/*
 * Runs hand-built descriptor bytes through the parser of DescriptorModel and checks two results:
 * the tree of configurations, interfaces, alternate settings and endpoints, and the fixed-size
 * summary made from that tree. TestDevice is given its vendor and product ids before anything is
 * parsed, because some ids change what the parser or the summary does. After that each successful
 * parse() adds one configuration, dump() produces the summary, and findFormat() searches the
 * summary instead of the tree. Further tests feed in truncated or inconsistent bytes, and the last
 * one builds a format descriptor without any input bytes.
 */
#include "driver/core/tests/TraceCapture.h"
#include "driver/stream/DescriptorModel.h"
#include "driver/stream/tests/DescriptorFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace fixtures;

namespace {

// A device object with the hooks a test wants to observe.
class TestDevice : public DescriptorModel {
public:
    // Goes through the real device descriptor parser, so the ids are in place before the first
    // configuration is read.
    TestDevice(uint16_t vendor, uint16_t product, uint8_t configurations = 1) {
        const Bytes bytes = device(vendor, product, 0x0100, configurations);
        ByteReader reader(bytes.data(), static_cast<uint32_t>(bytes.size()));
        mDeviceDescriptor.parse(reader);
    }
    // Can be called repeatedly, each accepted configuration being added after the earlier ones. A
    // false result means that the bytes were refused and nothing was added.
    bool parse(const Bytes& bytes) {
        ByteReader reader(bytes.data(), static_cast<uint32_t>(bytes.size()));
        return parseConfigurationDescriptor(reader);
    }
    // The summary is filled with 0xCD beforehand, so a field that finishDescriptorRead() leaves
    // unwritten does not pass for zero. The check inside is an EXPECT because the fatal ASSERT
    // form cannot be used in a function that returns a value.
    std::unique_ptr<DeviceDescriptorInfo> dump() {
        auto info = std::make_unique<DeviceDescriptorInfo>();
        std::memset(info.get(), 0xCD, sizeof *info);
        EXPECT_TRUE(finishDescriptorRead(info.get()));
        return info;
    }

    // These fields are the test's side of the overrides below: the first two are answers given to
    // the parser, the counters record which hooks it called.
    bool highSpeed = true;
    bool monoInput = false;
    int dummyBuilds = 0;
    int stringDefaults = 0;
    // Handed out by pointer, so the parser can change it; one of the device-specific cases checks
    // for exactly that.
    CurrentConfig config{44100, 2, 2, 24, 24, 0};

protected:
    bool isHighSpeed() const override { return highSpeed; }
    bool hasMonoInput() const override { return monoInput; }
    // Counts the call and builds nothing, so a test sees that synthetic descriptors were asked for
    // without their contents entering the tree.
    void buildDummyDescriptor() override { ++dummyBuilds; }
    void setDefaultDeviceStrings() override { ++stringDefaults; }
    CurrentConfig* currentConfig() override { return &config; }
};

TEST(DescriptorTree, ParsesTheSynthesizerConfiguration) {
    TestDevice synth(0x133E, 0x0815);
    const Bytes bytes = synthesizerConfiguration();
    ASSERT_TRUE(synth.parse(bytes));
    USBConfiguration* config = synth.getConfiguration(0);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->bNumInterfaces, 5);
    EXPECT_EQ(config->bConfigurationValue, 1);
    // The configuration keeps a copy of the whole input, its own nine-byte header included.
    EXPECT_EQ(config->mRawLength, bytes.size());
    EXPECT_EQ(std::memcmp(config->mRawData, bytes.data(), bytes.size()), 0);
    ASSERT_EQ(config->mInterfaces.count(), 5);

    EXPECT_EQ(config->findAudioControlInterface(), config->getInterface(0));
    EXPECT_EQ(config->findAudioControlInterface()->mAudioControl.count(), 1);
    USBInterface* out = config->findAudioStreamingOutInterface();
    USBInterface* in = config->findAudioStreamingInInterface();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(out->bInterfaceNumber, 1);
    EXPECT_EQ(in->bInterfaceNumber, 2);
    EXPECT_EQ(config->findMidiStreamingInterface()->bInterfaceNumber, 3);
    EXPECT_EQ(config->findVendorSpecificInterface()->bInterfaceNumber, 4);
    EXPECT_EQ(config->findHidInterface(), nullptr);

    // The list holds settings 1 and 2. Setting 0 is the interface object itself, which is why
    // searching for 0 returns `out`.
    ASSERT_EQ(out->mAlternateSettings.count(), 2);
    EXPECT_EQ(out->findAlternateSetting(0), out);
    USBInterface* alt1 = out->findAlternateSetting(1);
    ASSERT_NE(alt1, nullptr);
    EXPECT_EQ(alt1->mParent, out);
    EXPECT_EQ(alt1->mFormats.count(), 2); // general and format type I
    EXPECT_EQ(alt1->firstFormatTypeI()->getBits(), 24u);
    USBEndpoint* iso = alt1->findIsocOutEndpoint();
    ASSERT_NE(iso, nullptr);
    EXPECT_EQ(iso->mMaxPacketSize, 0x38);
    // Bits 11 and 12 of the packet size give the additional transactions per microframe; they are
    // zero here, which leaves one.
    EXPECT_EQ(iso->mTransactions, 1);
    EXPECT_EQ(iso->mSyncType, 1u);
    EXPECT_EQ(iso->mClassAttributes, 1);
    EXPECT_FALSE(iso->MaxPacketsOnly);
    EXPECT_EQ(iso->mOwner, alt1);
    // Setting 1 has the right rate and channels but 24 bits, so the search must pass over it and
    // return the 16-bit setting.
    EXPECT_EQ(out->findAlternateSettingForFormat(48000, 2, 16, synth.identity()),
              out->findAlternateSetting(2));
    EXPECT_EQ(out->findAlternateSettingForFormat(96000, 2, 16, synth.identity()), nullptr);

    USBInterface* vendor = config->findInterface(4);
    // The argument is an endpoint number, and 0 accepts the first bulk OUT endpoint. Number 2 does
    // not exist and gives null instead of falling back to another one.
    EXPECT_EQ(vendor->findBulkOutEndpoint(4), vendor->getEndpoint(0));
    EXPECT_EQ(vendor->findBulkOutEndpoint(0), vendor->getEndpoint(0));
    EXPECT_EQ(vendor->findBulkOutEndpoint(2), nullptr);
    EXPECT_EQ(vendor->findBulkInEndpoint()->bEndpointAddress, 0x84);
    EXPECT_TRUE(vendor->getEndpoint(0)->MaxPacketsOnly); // 7-byte descriptor
    // Each interface keeps a copy of the bytes it consumed.
    EXPECT_EQ(vendor->mRawLength, 9u + 7u + 7u);
    // The reader over the copy still stands at its start, so the bytes can be read again from the
    // beginning.
    EXPECT_EQ(vendor->mRaw.remaining(), vendor->mRawLength);
}

TEST(DescriptorTree, DumpSummarisesAlternateSettings) {
    TestDevice synth(0x133E, 0x0815);
    ASSERT_TRUE(synth.parse(synthesizerConfiguration()));
    auto info = synth.dump();
    EXPECT_EQ(synth.stringDefaults, 1);
    EXPECT_EQ(info->vendorId, 0x133E);
    EXPECT_EQ(info->productId, 0x0815);
    EXPECT_EQ(info->configurationCount, 1);
    const ConfigInfo& config = info->configurations[0];
    EXPECT_EQ(config.interfaceCount, 5);
    EXPECT_EQ(config.bConfigurationValue, 1);
    const InterfaceInfo& out = config.interfaces[1];
    EXPECT_EQ(out.bInterfaceNumber, 1);
    EXPECT_EQ(out.bInterfaceSubClass, 2);
    // Two formats for the two alternate settings: the empty main setting is not listed, so index 0
    // here is alternate setting 1.
    ASSERT_EQ(out.formatCount, 2);
    EXPECT_EQ(out.formats[0].bAlternateSetting, 1);
    EXPECT_EQ(out.formats[0].bitResolution, 24);
    EXPECT_EQ(out.formats[0].channels, 2);
    EXPECT_EQ(out.formats[0].continuous, 0);
    EXPECT_EQ(out.formats[0].rateCount, 2);
    EXPECT_EQ(out.formats[0].rates[1], 48000u);
    EXPECT_EQ(out.formats[0].endpointCount, 1);
    EXPECT_EQ(out.formats[0].endpoints[0].bEndpointAddress, 0x01);
    EXPECT_EQ(out.formats[0].endpoints[0].wMaxPacketSize, 0x38);
    EXPECT_EQ(out.formats[1].bitResolution, 16);
    EXPECT_EQ(config.interfaces[0].formatCount, 0);
    EXPECT_EQ(config.interfaces[2].formats[0].endpoints[0].bEndpointAddress, 0x82);
    EXPECT_EQ(info->reserved, 0); // unused bytes go out zeroed
    // This entry has no configuration behind it and must still be written, or it would show the
    // 0xCD fill.
    EXPECT_EQ(info->configurations[1].interfaceCount, 0);

    struct Search {
        uint32_t rate;
        uint8_t bits, channels;
        bool output;
        uint8_t found;
        uint16_t interfaceSlot;
    };
    // The second search matches alternate setting 2 and yet expects `found` to be 1: the field is
    // a flag and not the number of the setting. The slot is the index in the summary's interface
    // list, 1 for output and 2 for input.
    const Search searches[] = {
        {48000, 24, 2, true, 1, 1},  {44100, 16, 2, true, 1, 1},  {48000, 24, 2, false, 1, 2},
        {96000, 24, 2, false, 0, 0}, {48000, 16, 2, false, 0, 0}, {48000, 24, 8, true, 0, 0},
    };
    for (const Search& s : searches) {
        const FindFormatResult r = info->findFormat(0, s.rate, s.bits, s.channels, false, s.output, false);
        EXPECT_EQ(r.found, s.found) << s.rate << "/" << int(s.bits) << " out " << s.output;
        if (s.found) {
            EXPECT_EQ(r.interfaceSlot, s.interfaceSlot);
        }
        // The requested rate comes back even when the search fails, so it cannot be used to tell
        // success from failure.
        EXPECT_EQ(r.rate, s.rate);
    }
    EXPECT_EQ(info->findFormat(1, 48000, 24, 2, false, true, false).found, 0); // no such configuration
}

TEST(DescriptorTree, DumpLimits) {
    // Six configurations are reported as four; an interface numbered 20 and a 17th format are not.
    Bytes body = cat({interface(0, 0, 0, 1, 1), controlHeader(), interface(1, 0, 0, 1, 2)});
    // Each setting has its own rate, so none is dropped as a duplicate of another. Seventeen of
    // them are one more than the summary holds.
    for (uint8_t alt = 1; alt <= 17; ++alt) {
        body = cat({body, streamingSetting(1, alt, formatTypeI(2, 24, {static_cast<uint32_t>(8000 * alt)}),
                                           0x01, static_cast<uint16_t>(100 + alt))});
    }
    body = cat({body, interface(20, 0, 0, 1, 2), streamingGeneral(1), formatTypeI(2, 16, {44100})});
    TestDevice unit(0x1111, 0x2222, 6);
    // The configurations are numbered from 1, so the fourth and last one reported has the value 4.
    for (int c = 0; c < 6; ++c)
        ASSERT_TRUE(unit.parse(configuration(21, static_cast<uint8_t>(c + 1), body)));
    EXPECT_EQ(unit.mUSB.count(), 6);
    auto info = unit.dump();
    EXPECT_EQ(info->configurationCount, 4);
    EXPECT_EQ(info->configurations[3].bConfigurationValue, 4);
    // The header declares 21 interfaces, although the body holds three; the reported count is cut
    // to the 16 slots of the summary.
    EXPECT_EQ(info->configurations[0].interfaceCount, 16);
    EXPECT_EQ(info->configurations[0].interfaces[1].formatCount, 16);
    // The last slot holds alternate setting 16, so its rate is 16 * 8000 = 128000; the seventeenth
    // setting with 136000 is left out.
    EXPECT_EQ(info->configurations[0].interfaces[1].formats[15].rates[0], 128000u);
    // Interface 20's main-setting format is never summarised (and slot 20 does not exist).
    const FindFormatResult r = info->findFormat(0, 44100, 16, 2, false, true, false);
    EXPECT_EQ(r.found, 0);
}

// Two settings with the same rate, channels, sample size and endpoint address are duplicates if
// their packet sizes differ, and the larger one stays whichever came first. With equal sizes both
// are kept.
TEST(DescriptorTree, DuplicateAlternateSettingsKeepTheLargerPacket) {
    struct Case {
        uint16_t first, second;
        int settings;
        uint16_t kept; // packet size of the first remaining setting
    };
    const Case cases[] = {{100, 200, 1, 200}, {200, 100, 1, 200}, {150, 150, 2, 150}};
    for (const Case& c : cases) {
        TestDevice unit(0x1111, 0x2222);
        const Bytes body =
            cat({interface(1, 0, 0, 1, 2), streamingSetting(1, 1, formatTypeI(2, 24, {48000}), 0x01, c.first),
                 streamingSetting(1, 2, formatTypeI(2, 24, {48000}), 0x01, c.second)});
        ASSERT_TRUE(unit.parse(configuration(1, 1, body)));
        USBInterface* main = unit.getConfiguration(0)->getInterface(0);
        EXPECT_EQ(main->mAlternateSettings.count(), c.settings) << c.first << "/" << c.second;
        // The index counts the remaining alternate settings, not their numbers: in the 100/200
        // case entry 0 is the setting that was numbered 2.
        EXPECT_EQ(main->getAlternateSetting(0)->getEndpoint(0)->wMaxPacketSize, c.kept);
    }
}

TEST(DescriptorTree, EndpointRules) {
    struct Case {
        const char* what;
        Bytes endpoint;
        bool kept;
        bool maxPacketsOnly;
        uint16_t transactions;
    };
    // The first three rows show that the interval matters for larger isochronous packets: 192
    // bytes are refused at interval 2 and accepted at 4, while 16 bytes pass at 7. In the high
    // bandwidth row 0x1000 sets the field of additional transactions to 2, which makes three in
    // all. A length of 8 is neither of the two endpoint forms, so that endpoint is dropped.
    const Case cases[] = {
        {"iso 192 interval 2", endpoint(0x01, 0x05, 192, 2), false, false, 0},
        {"iso 192 interval 4", endpoint(0x01, 0x05, 192, 4), true, false, 1},
        {"iso 16 any interval", endpoint(0x81, 0x05, 16, 7), true, false, 1},
        {"7-byte", endpoint(0x81, 0x01, 192, 1, false), true, true, 1},
        {"high bandwidth", endpoint(0x81, 0x05, 0x1000 | 1024, 1), true, false, 3},
        {"bad length", Bytes{8, 5, 0x81, 1, 64, 0, 1, 0}, false, false, 0},
    };
    for (const Case& c : cases) {
        TestDevice unit(0x1111, 0x2222);
        // A refused endpoint does not fail the parse; the interface stays in the tree without it.
        ASSERT_TRUE(unit.parse(configuration(1, 1, cat({interface(0, 0, 1, 0xFF, 0), c.endpoint}))));
        USBInterface* i = unit.getConfiguration(0)->getInterface(0);
        ASSERT_EQ(i->mEndpoints.count(), c.kept ? 1 : 0) << c.what;
        if (!c.kept) continue;
        EXPECT_EQ(i->getEndpoint(0)->MaxPacketsOnly, c.maxPacketsOnly) << c.what;
        EXPECT_EQ(i->getEndpoint(0)->mTransactions, c.transactions) << c.what;
    }
}

// An association in front of an interface is passed over and the interface is kept. Two
// associations in a row end the search for interfaces: the parse still succeeds, but the tree has
// none.
TEST(DescriptorTree, InterfaceAssociations) {
    TestDevice one(0x1111, 0x2222);
    ASSERT_TRUE(one.parse(configuration(
        2, 1,
        cat({association(0, 2), interface(0, 0, 0, 1, 1), association(1, 1), interface(1, 0, 0, 1, 2)}))));
    EXPECT_EQ(one.getConfiguration(0)->mInterfaces.count(), 2);
    TestDevice two(0x1111, 0x2222);
    ASSERT_TRUE(two.parse(
        configuration(1, 1, cat({association(0, 1), association(0, 1), interface(0, 0, 0, 1, 1)}))));
    EXPECT_EQ(two.getConfiguration(0)->mInterfaces.count(), 0);
}

TEST(DescriptorTree, HostileBytesStayInBounds) {
    // A class-specific descriptor longer than the 128-byte copy: the reader moves past all of it.
    Bytes longControl(200, 0x11);
    // The descriptor claims 200 bytes and really has them, so this case is about the size of the
    // copy and not about missing input.
    longControl[0] = 200, longControl[1] = 0x24, longControl[2] = 1;
    TestDevice a(0x1111, 0x2222);
    ASSERT_TRUE(a.parse(configuration(
        1, 1, cat({interface(0, 0, 1, 1, 1), longControl, endpoint(0x83, 0x03, 8, 4, false)}))));
    USBInterface* control = a.getConfiguration(0)->getInterface(0);
    EXPECT_EQ(control->mAudioControl.count(), 1);
    // Index 127 is the last byte of the copy, so it was filled right up to its end.
    EXPECT_EQ(control->mAudioControl.at(0)->mData[127], 0x11);
    // The endpoint is found only if the reader moved on by all 200 bytes; after 128 it would be
    // reading filler.
    ASSERT_EQ(control->mEndpoints.count(), 1);
    EXPECT_TRUE(control->getEndpoint(0)->isInterruptIn());

    // A zero length ends the parse instead of looping; later descriptors are not reached.
    TestDevice b(0x1111, 0x2222);
    ASSERT_TRUE(b.parse(configuration(
        1, 1, cat({interface(0, 0, 1, 1, 2), Bytes{0, 0x24, 2, 1}, endpoint(0x01, 0x05, 100, 1)}))));
    EXPECT_EQ(b.getConfiguration(0)->getInterface(0)->mEndpoints.count(), 0);

    // A format descriptor whose length runs past the end copies only what was received.
    TestDevice c(0x1111, 0x2222);
    Bytes cut = cat({interface(1, 0, 0, 1, 2), formatTypeI(2, 24, {44100, 48000})});
    // The interface descriptor takes bytes 0 to 8, so byte 9 is the length of the format
    // descriptor, raised here from 14 to 250.
    cut[9] = 250;
    ASSERT_TRUE(c.parse(configuration(1, 1, cut)));
    USBAudioStreamingDescriptor* format = c.getConfiguration(0)->getInterface(0)->getFormatDescriptor(0);
    ASSERT_NE(format, nullptr);
    // The second rate occupies bytes 11 to 13, the last three received, so the copy went right to
    // the end of the input.
    EXPECT_EQ(format->getRate(1), 48000u);
    EXPECT_EQ(format->mData[14], 0); // beyond the bytes received: zero

    // wTotalLength beyond the bytes received: the raw copy holds only what exists.
    TestDevice d(0x1111, 0x2222);
    const Bytes shortConfig = configuration(1, 1, interface(0, 0, 0, 1, 1), 4000);
    ASSERT_TRUE(d.parse(shortConfig));
    // The raw length is the 18 bytes that were passed in, not the 4000 that the header claims.
    EXPECT_EQ(d.getConfiguration(0)->mRawLength, shortConfig.size());

    // A short class-specific endpoint descriptor does not swallow the next endpoint.
    TestDevice e(0x1111, 0x2222);
    // The class-specific endpoint descriptor normally has seven bytes. Reading that many where
    // there are three would take four bytes from the endpoint behind it, which would then be lost.
    ASSERT_TRUE(e.parse(configuration(1, 1,
                                      cat({interface(0, 0, 2, 0xFF, 0), endpoint(0x01, 0x01, 64, 1),
                                           Bytes{3, 0x25, 1}, endpoint(0x82, 0x02, 64, 0, false)}))));
    EXPECT_EQ(e.getConfiguration(0)->getInterface(0)->mEndpoints.count(), 2);

    // Too short to be a configuration, or not one at all.
    TestDevice f(0x1111, 0x2222);
    // Three ways to be refused: input shorter than the nine-byte header, a full-length descriptor
    // of type 4 (an interface) and no input. None of them adds a configuration.
    EXPECT_FALSE(f.parse(Bytes{9, 2, 9}));
    EXPECT_FALSE(f.parse(Bytes{9, 4, 9, 0, 1, 1, 0, 0, 0}));
    EXPECT_FALSE(f.parse(Bytes{}));
    EXPECT_EQ(f.mUSB.count(), 0);
}

TEST(DescriptorTree, DeviceDescriptor) {
    const Bytes good = device(0x133E, 0x0816, 0x0102, 2);
    USBDeviceDescriptor d{};
    ByteReader reader(good.data(), 18);
    d.parse(reader);
    EXPECT_EQ(d.idVendor, 0x133E);
    EXPECT_EQ(d.idProduct, 0x0816);
    EXPECT_EQ(d.bcdDevice, 0x0102);
    EXPECT_EQ(d.bNumConfigurations, 2);
    EXPECT_EQ(d.bcdUSB, 0x0200);
    EXPECT_EQ(d.iSerialNumber, 3);
    Bytes shortLength = good;
    shortLength[0] = 17;
    // `d` still holds the ids of the good descriptor, so the zeros below show that a refused parse
    // clears it. The ids lie in bytes 8 to 11, so even the 12-byte input contains them in full;
    // the ids of an incomplete descriptor are not used.
    for (const Bytes& bad : {shortLength, Bytes(good.begin(), good.begin() + 12)}) {
        ByteReader r(bad.data(), static_cast<uint32_t>(bad.size()));
        d.parse(r);
        EXPECT_EQ(d.idVendor, 0);
        EXPECT_EQ(d.idProduct, 0);
    }
}

TEST(DescriptorTree, DeviceSpecificFixes) {
    // The three settings are mono with three rates, stereo with 48 kHz, and stereo with a
    // continuous range. The cases below parse the same bytes under different ids and get different
    // results.
    const Bytes streaming = cat({interface(1, 0, 0, 1, 2),
                                 streamingSetting(1, 1, formatTypeI(1, 16, {32000, 44100, 96000}), 0x81, 100),
                                 streamingSetting(1, 2, formatTypeI(2, 16, {48000}), 0x81, 200),
                                 streamingSetting(1, 3, formatContinuous(2, 24, 8000, 96000), 0x81, 300)});
    {
        TestDevice unit(0x1654, 0x0104); // drops three rates and the mono format
        ASSERT_TRUE(unit.parse(configuration(2, 1, streaming)));
        auto info = unit.dump();
        // The summary's slot is the interface number. The configuration declares two interfaces so
        // that slot 1 exists, although interface 1 is the only one in the body.
        const InterfaceInfo& i = info->configurations[0].interfaces[1];
        // Of the three settings a single one is left, and its first rate is 48000.
        ASSERT_EQ(i.formatCount, 1);
        EXPECT_EQ(i.formats[0].rates[0], 48000u);
    }
    {
        TestDevice unit(0x1111, 0x2222);
        unit.monoInput = true; // mono formats become stereo
        ASSERT_TRUE(unit.parse(configuration(2, 1, streaming)));
        auto info = unit.dump();
        // The first setting has one channel in its descriptor and is reported with two. All three
        // settings stay in the list, unlike in the case before.
        EXPECT_EQ(info->configurations[0].interfaces[1].formats[0].channels, 2);
        EXPECT_EQ(info->configurations[0].interfaces[1].formatCount, 3);
        EXPECT_EQ(unit.dummyBuilds, 0);
    }
    {
        TestDevice unit(0x0A4A, 0x6A02); // gets synthetic descriptors
        TraceCapture trace;
        ASSERT_TRUE(unit.parse(configuration(1, 1, streaming)));
        EXPECT_EQ(unit.dummyBuilds, 1);
        EXPECT_TRUE(trace.contains("ENTER USB::buildDummyDescriptor"));
    }
    {
        TestDevice unit(0x1604, 0x8006); // first interface patched into audio streaming
        ASSERT_TRUE(
            unit.parse(configuration(1, 1, cat({interface(0, 0, 0, 0xFF, 0xFF), streamingGeneral(1)}))));
        EXPECT_TRUE(unit.getConfiguration(0)->getInterface(0)->isAudioStreaming());
        // The general descriptor is stored among the formats, as for an interface that declared
        // itself as audio streaming, although the bytes say 0xFF.
        EXPECT_EQ(unit.getConfiguration(0)->getInterface(0)->mFormats.count(), 1);
    }
    {
        TestDevice unit(0x0644, 0x800E); // TEAC: current configuration forced to 2 in, 2 out
        unit.config.inChannels = 6;
        unit.config.outChannels = 4;
        ASSERT_TRUE(unit.parse(configuration(1, 1, streaming)));
        // The channel counts were set to 6 and 4 beforehand, so the 2 comes from the parse and not
        // from the default.
        EXPECT_EQ(unit.config.inChannels, 2);
        EXPECT_EQ(unit.config.outChannels, 2);
    }
}

TEST(DescriptorTree, SupportedFormatsOfTheTwelveChannelUnit) {
    TestDevice high(0x0A92, 0x0111);
    // No configuration has been parsed: the list depends on the ids and the bus speed, not on the
    // descriptors.
    high.dump();
    ASSERT_EQ(high.mSupportedFormatCount, 8u);
    EXPECT_EQ(high.mSupportedFormats[4].rate, 44100);
    EXPECT_EQ(high.mSupportedFormats[4].inChannels, 18);
    EXPECT_EQ(high.mSupportedFormats[7].outBits, 24);
    TestDevice full(0x0A92, 0x0111);
    full.highSpeed = false;
    // Without a summary to write to the call returns false, but the list of supported formats is
    // still filled, here with the two for full speed.
    EXPECT_FALSE(full.finishDescriptorRead(nullptr));
    EXPECT_EQ(full.mSupportedFormatCount, 2u);
    // Two entries are there already and thirty more fit, so the list holds 32 and refuses the next
    // one.
    for (int i = 0; i < 30; ++i)
        EXPECT_TRUE(full.addSupportedFormat(8000, 1, 16, 1, 16));
    EXPECT_FALSE(full.addSupportedFormat(8000, 1, 16, 1, 16));
}

TEST(StreamingDescriptor, SyntheticFormats) {
    USBAudioStreamingDescriptor format;
    format.initFormatTypeI(2, 24);
    // Each bit of the mask selects one standard rate; nine bits give nine rates, with 44100 at
    // index 1 and 384000 at index 8. An index past the last rate reads as 0.
    format.addRates(0x1FF);
    EXPECT_TRUE(format.isFormatTypeI());
    EXPECT_EQ(format.mData[5], 3); // subframe size
    EXPECT_EQ(format.getRateCount(), 9u);
    EXPECT_EQ(format.getRate(1), 44100u);
    EXPECT_EQ(format.getRate(8), 384000u);
    EXPECT_EQ(format.getRate(9), 0u);
    // The length byte grows with the rates: eight fixed bytes and 9 * 3 = 27.
    EXPECT_EQ(format.mData[0], 8 + 27);
    // Clearing a rate empties its slot but does not close the gap, so the count stays at nine and
    // the later rates keep their indices.
    format.clearRate(1);
    EXPECT_FALSE(format.listsRate(44100));
    EXPECT_EQ(format.getRateCount(), 9u);
    // The 256-byte copy has room for 82 rates; more are refused.
    int added = 0;
    while (format.addRate(1000))
        ++added;
    EXPECT_GT(format.mData[0] + 3, 256); // no write beyond the copy
    // Nine rates are present, so 73 more make 82 and a length of 8 + 82 * 3 = 254. One more would
    // need 257 bytes.
    EXPECT_EQ(added, 73);
    format.clear();
    EXPECT_FALSE(format.isFormatTypeI());
    EXPECT_EQ(format.getChannels(), 0u);

    // Pairs of sample bits and expected bytes per sample. A width of 20 bits is stored in three
    // bytes, while 40 bits are not supported and give 0.
    const uint32_t widths[][2] = {{8, 1}, {16, 2}, {20, 3}, {32, 4}, {40, 0}};
    for (auto [bits, subframe] : widths) {
        format.initFormatTypeI(1, bits);
        EXPECT_EQ(format.mData[5], subframe) << bits;
    }
    EXPECT_EQ(bitsToBytes(20), 3u);
    // Widths are matched and not rounded up: 18 bits would fit into three bytes but give 0, unlike
    // in the fixture's formatTypeI(), which rounds.
    EXPECT_EQ(bitsToBytes(18), 0u);
}

} // namespace
