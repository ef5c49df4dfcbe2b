// Device identity: the rows of the device lists, the quirk predicates of the synthesizer and the
// per-device record with its channel limits.
#include "driver/devices/DeviceQuirkTables.h"
#include "driver/devices/DeviceSpecific.h"
#include "driver/devices/DeviceTables.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(DeviceRows, MatchByIdsAndWhereGivenByRelease) {
    const DeviceRow exact{0x0A4A, 0x6A02, 0x0200};
    const DeviceRow anyRelease{0x0A4A, 0x6A02};
    const DeviceRow anyProduct{0x0746};
    struct Case {
        DeviceIdentity id;
        bool exact, anyRelease, anyProduct;
    };
    const Case cases[] = {
        {{0x0A4A, 0x6A02, 0x0200}, true, true, false},   {{0x0A4A, 0x6A02, 0x0100}, false, true, false},
        {{0x0A4A, 0x6A03, 0x0200}, false, false, false}, {{0x0746, 0x1234, 0x0001}, false, false, true},
        {{0x0747, 0x1234, 0x0001}, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exact.matches(c.id), c.exact);
        EXPECT_EQ(anyRelease.matches(c.id), c.anyRelease);
        EXPECT_EQ(anyProduct.matches(c.id), c.anyProduct);
    }
    // Tables answer their first row for the device, or none.
    const auto* row = findRow(DeviceTables::formatRetries(), DeviceIdentity{0x0C60, 0x0016, 0});
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->bits, 32);
    EXPECT_EQ(findRow(DeviceTables::formatRetries(), DeviceIdentity{0x133E, 0x0815, 0}), nullptr);
}

TEST(DeviceSpecific, TheSynthesizerHasOnlyItsIdsAndSpeed) {
    for (uint16_t product : {uint16_t{0x0815}, uint16_t{0x0816}}) {
        const DeviceIdentity id{0x133E, product, 0x0100};
        for (bool high : {false, true}) {
            EXPECT_FALSE(DeviceQuirkTables::skipsDigitalRateDetection(id));
            EXPECT_FALSE(DeviceQuirkTables::keepsStreamingDuringRequests(id));
            EXPECT_FALSE(DeviceQuirkTables::isVendorProtocolDevice(id));
            EXPECT_FALSE(DeviceQuirkTables::usesMidiEngine(id));
            EXPECT_FALSE(DeviceQuirkTables::hasUsbMidiInterface(id));
            EXPECT_FALSE(DeviceQuirkTables::isBulkStreamingDevice(id, high));
            EXPECT_FALSE(DeviceQuirkTables::isVendorIsocDevice(id, high));
        }
        DeviceSpecific specific;
        specific.initDevSpec(0x133E, product, 0x0100);
        specific.setUSB2();
        DeviceSpecific expected{};
        expected.vendorId = 0x133E;
        expected.productId = product;
        expected.bcdDevice = 0x0100;
        expected.highSpeed = 1;
        EXPECT_EQ(std::memcmp(&specific, &expected, sizeof specific), 0)
            << "all zero but the ids and the speed";
        EXPECT_TRUE(specific.matches(0x133E, product, -1));
        EXPECT_TRUE(specific.matches(0x133E, product, 0x0100));
        EXPECT_FALSE(specific.matches(0x133E, product, 0x0101));
        const DeviceSettingsTraits traits = specific.traits();
        EXPECT_TRUE(traits.identity.is(0x133E, product));
        EXPECT_FALSE(traits.vendorIsoc || traits.bulkStreaming || traits.noClockSelection);
    }
}

TEST(DeviceSpecific, FirmwareChannelCountsAreCapped) {
    struct Case {
        bool high;
        int32_t in, out;
        int32_t maxIn, maxOut;
    };
    const Case cases[] = {
        {true, 40, 20, 32, 16},
        {false, 40, 20, 2, 2},
        {true, 6, 4, 6, 4},
        {false, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        DeviceSpecific specific;
        specific.initDevSpec(0x1111, 0x2222, 0);
        if (c.high) specific.setUSB2();
        specific.setChannelLimits(c.in, c.out);
        EXPECT_EQ(specific.getMaxInChannels(), c.maxIn) << c.in << "/" << c.out << " hs " << c.high;
        EXPECT_EQ(specific.getMaxOutChannels(), c.maxOut) << c.in << "/" << c.out << " hs " << c.high;
    }
}

} // namespace
