// Device identity: the rows of the device lists, the quirk lists and their invariants, the
// per-device record with its capability rows, clock sources and channel limits.
#include "driver/devices/DeviceQuirkTables.h"
#include "driver/devices/DeviceSpecific.h"
#include "driver/devices/DeviceTables.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(DeviceRows, MatchByIdsAndWhereGivenByRelease) {
    // A row can name vendor, product and release, or leave out the later ones. What is left out
    // matches anything, so the vendor alone covers all of its products.
    const DeviceRow exact{0x0A4A, 0x6A02, 0x0200};
    const DeviceRow anyRelease{0x0A4A, 0x6A02};
    const DeviceRow anyProduct{0x0746};
    struct Case {
        DeviceIdentity id;
        bool exact, anyRelease, anyProduct;
    };
    // The second identity differs from the first only in its release, so the exact row drops it
    // and the row without a release keeps it. The third differs in the product, which both of
    // these rows check.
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
    // Must be an ASSERT, as the next line reads through the pointer.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->bits, 32);
    EXPECT_EQ(findRow(DeviceTables::formatRetries(), DeviceIdentity{0x133E, 0x0815, 0}), nullptr);
}

// These two products must match none of the quirk lists asked here, at either speed, and their
// record must hold nothing beyond identity and speed.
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
        // Compares the whole record, so a further field set by initDevSpec or setUSB2 for these
        // products fails here, even one added later that no line of the test names.
        EXPECT_EQ(std::memcmp(&specific, &expected, sizeof specific), 0)
            << "all zero but the ids and the speed";
        // A release of -1 matches any release; a given one must be equal.
        EXPECT_TRUE(specific.matches(0x133E, product, -1));
        EXPECT_TRUE(specific.matches(0x133E, product, 0x0100));
        EXPECT_FALSE(specific.matches(0x133E, product, 0x0101));
        const DeviceSettingsTraits traits = specific.traits();
        EXPECT_TRUE(traits.identity.is(0x133E, product));
        EXPECT_FALSE(traits.vendorIsoc || traits.bulkStreaming || traits.noClockSelection);
    }
}

// Limits depend on the speed and on the device. At high speed 40 in and 20 out become 32 and 16,
// at full speed 2 and 2, and smaller counts pass unchanged. A device with fixed counts can also be
// raised: 0x0763:0x4002 reports 2 and 2 but gets 4 and 4 at high speed.
TEST(DeviceSpecific, FirmwareChannelCountsAreCapped) {
    struct Case {
        uint16_t vendor, product;
        bool high;
        int32_t in, out;
        int32_t maxIn, maxOut;
    };
    const Case cases[] = {
        {0x1111, 0x2222, true, 40, 20, 32, 16},
        {0x1111, 0x2222, false, 40, 20, 2, 2},
        {0x1111, 0x2222, true, 6, 4, 6, 4},
        {0x1111, 0x2222, false, 1, 0, 1, 0},
        {0x09E8, 0x207F, true, 16, 8, 4, 4}, // fixed at 4 and 4
        {0x0763, 0x4002, true, 2, 2, 4, 4},
        {0x0763, 0x4002, false, 16, 8, 2, 2}, // full speed still caps
        {0x15E4, 0x0071, true, 4, 4, 2, 4},   // 4 inputs are 2
        {0x15E4, 0x0071, true, 6, 4, 6, 4},
        {0x15E4, 0x0070, true, 4, 4, 4, 4}, // not of that row
    };
    for (const Case& c : cases) {
        DeviceSpecific specific;
        specific.initDevSpec(c.vendor, c.product, 0);
        // The speed is set before the limits because it selects the caps; without this call the
        // record stays at full speed.
        if (c.high) specific.setUSB2();
        specific.setChannelLimits(c.in, c.out);
        EXPECT_EQ(specific.getMaxInChannels(), c.maxIn)
            << std::hex << c.product << std::dec << " " << c.in << "/" << c.out << " hs " << c.high;
        EXPECT_EQ(specific.getMaxOutChannels(), c.maxOut)
            << std::hex << c.product << std::dec << " " << c.in << "/" << c.out << " hs " << c.high;
    }
}

// Each row of the lists walked here must also be known to the vendor-protocol list, and no device
// may use both the MIDI engine and a USB-MIDI interface. A row added to one of these lists
// therefore needs a match in the vendor-protocol list too.
TEST(QuirkTables, ListsKeepTheirInvariants) {
    using Q = DeviceQuirkTables;
    const DeviceList vendor = Q::vendorProtocolList();
    for (DeviceList list : {Q::skipsDigitalRateDetectionList(), Q::keepsStreamingDuringRequestsList(),
                            Q::midiEngineList(), Q::usbMidiInterfaceList(), Q::bulkStreamingList(),
                            Q::vendorIsocList(), Q::audioClassMarkingList()}) {
        for (const DeviceRow& row : list) {
            // Turns a row back into an identity it matches. A row for any release is tried with
            // release 0, so the vendor-protocol list has to accept release 0 for that device as
            // well.
            const DeviceIdentity id{row.vendorId, static_cast<uint16_t>(row.productId),
                                    static_cast<uint16_t>(row.bcdDevice == DeviceRow::kAny ? 0 : row.bcdDevice)};
            EXPECT_TRUE(listContains(vendor, id)) << std::hex << row.vendorId << ":" << row.productId;
            EXPECT_FALSE(Q::usesMidiEngine(id) && Q::hasUsbMidiInterface(id))
                << std::hex << row.vendorId << ":" << row.productId;
        }
    }
    // The sizes are pinned, so adding or removing a row means changing the number here too.
    EXPECT_EQ(vendor.size(), 71u);
    EXPECT_EQ(Q::skipsDigitalRateDetectionList().size(), 41u);
    EXPECT_EQ(Q::keepsStreamingDuringRequestsList().size(), 14u);
    EXPECT_EQ(Q::midiEngineList().size(), 47u);
    EXPECT_EQ(Q::usbMidiInterfaceList().size(), 10u);
    EXPECT_EQ(Q::bulkStreamingList().size(), 22u);
    EXPECT_EQ(Q::vendorIsocList().size(), 27u);
    // The high-speed lists answer the flag for their devices.
    for (DeviceList list : {Q::bulkStreamingList(), Q::vendorIsocList()}) {
        for (const DeviceRow& row : list) {
            // The release is fixed at 0, so a row in these two lists that asked for another
            // release would fail the high-speed check below.
            const DeviceIdentity id{row.vendorId, static_cast<uint16_t>(row.productId), 0};
            // Being listed is not enough: at full speed both answers are no, and at high speed at
            // least one is yes.
            EXPECT_FALSE(Q::isBulkStreamingDevice(id, false) || Q::isVendorIsocDevice(id, false));
            EXPECT_TRUE(Q::isBulkStreamingDevice(id, true) || Q::isVendorIsocDevice(id, true));
        }
    }
}

TEST(QuirkTables, ReleaseNumberDecidesTheUc3Controller) {
    using Q = DeviceQuirkTables;
    struct Case {
        uint16_t bcd;
        bool vendor;
    };
    // Only 0x0200 counts as a vendor-protocol device. Both a lower and a higher release are
    // refused, so the release is compared for equality and not as a minimum.
    for (const Case c : {Case{0x0200, true}, Case{0x0100, false}, Case{0x0300, false}}) {
        const DeviceIdentity id{0x0A4A, 0x6A02, c.bcd};
        EXPECT_EQ(Q::isVendorProtocolDevice(id), c.vendor) << std::hex << c.bcd;
        EXPECT_EQ(Q::keepsStreamingDuringRequests(id), c.vendor) << std::hex << c.bcd;
        EXPECT_EQ(Q::needsAudioClassMarking(id), c.vendor) << std::hex << c.bcd;
        EXPECT_TRUE(Q::needsDummyDescriptor(id)) << std::hex << c.bcd; // listed with any release
        DeviceSpecific specific;
        specific.initDevSpec(0x0A4A, 0x6A02, c.bcd);
        EXPECT_EQ(specific.digital192k, 1) << "the row ignores the release";
    }
    // Every vendor-protocol device is rewritten; the synthesizer is not.
    EXPECT_TRUE(Q::needsDummyDescriptor(DeviceIdentity{0x0644, 0x8041, 0}));
    EXPECT_FALSE(Q::needsDummyDescriptor(DeviceIdentity{0x133E, 0x0815, 0}));
}

// One device can match several rows, and their settings add up. 0x0644:0x8021 matches row 5 alone
// and gets the wait of 150; 0x0644:0x8020 also matches row 6, which adds the capability flags and
// leaves the wait in place.
TEST(DeviceSpecific, CapabilityRowsApplyInOrder) {
    struct Expect {
        uint16_t vendor, product;
        uint8_t caps, digital192k, requiresHighSpeed, hideMidi, noClock, mono;
        uint32_t waitInitial;
        int32_t wm8776;
    };
    // The values follow the field order of Expect. For 0x0644:0x8048, row 1 gives the flags, 192k
    // and the high-speed requirement, and row 2 adds the hidden MIDI interface, as the two devices
    // below with one row each show.
    const Expect cases[] = {
        {0x0644, 0x8048, 1, 1, 1, 1, 0, 0, 0, 0},   // rows 1 and 2
        {0x0644, 0x8041, 1, 1, 1, 0, 0, 0, 0, 0},   // row 1
        {0x0644, 0x8046, 0, 0, 1, 1, 0, 0, 0, 0},   // row 2
        {0x09E8, 0x207F, 0, 0, 0, 1, 0, 0, 0, 0},   // row 3
        {0x0926, 0x0202, 0, 1, 0, 0, 0, 0, 0, 0},   // row 4
        {0x0644, 0x8020, 1, 0, 0, 0, 0, 0, 150, 0}, // rows 5 and 6
        {0x0644, 0x8021, 0, 0, 0, 0, 0, 0, 150, 0}, // row 5
        {0x0A4A, 0x5B01, 1, 0, 0, 0, 0, 0, 600, 2}, // row 7
        {0x1210, 0x0019, 0, 0, 0, 0, 1, 0, 0, 0},   // row 8
        {0x0A4A, 0xA192, 1, 1, 1, 0, 0, 0, 0, 0},   // rows 4 and 9
        {0x0644, 0x8040, 0, 0, 1, 0, 0, 0, 0, 0},   // row 10
        {0x0A92, 0x0111, 1, 0, 0, 0, 0, 0, 0, 0},   // row 11
        {0xCCE8, 0xAA00, 0, 0, 0, 0, 0, 1, 0, 0},   // row 12
        {0x133E, 0x0815, 0, 0, 0, 0, 0, 0, 0, 0},   // no row
    };
    for (const Expect& e : cases) {
        DeviceSpecific s;
        s.initDevSpec(e.vendor, e.product, 0x0100);
        const auto label = ::testing::Message() << std::hex << e.vendor << ":" << e.product;
        EXPECT_EQ(s.capabilityFlags[0], e.caps) << label;
        // The first two flags change together in these rows, so one expected value serves both;
        // the third stays 0.
        EXPECT_EQ(s.capabilityFlags[1], e.caps) << label;
        EXPECT_EQ(s.capabilityFlags[2], 0) << label;
        EXPECT_EQ(s.digital192k, e.digital192k) << label;
        EXPECT_EQ(s.requiresHighSpeed, e.requiresHighSpeed) << label;
        EXPECT_EQ(s.hideMidiInterface, e.hideMidi) << label;
        EXPECT_EQ(s.noClockSelection, e.noClock) << label;
        EXPECT_EQ(s.monoInput, e.mono) << label;
        EXPECT_EQ(s.mMilliSecsWaitAfterConfigInitial, e.waitInitial) << label;
        // The rows set only the initial wait, so the other one stays 0 even where the initial wait
        // is 150 or 600.
        EXPECT_EQ(s.mMilliSecsWaitAfterConfig, 0u) << label;
        EXPECT_EQ(s.wm8776Count, e.wm8776) << label;
        // initDevSpec leaves the speed at 0; it takes setUSB2 to change it.
        EXPECT_EQ(s.highSpeed, 0) << label;
    }
}

TEST(DeviceSpecific, HighSpeedGivesXmosDevicesTheirClockSource) {
    struct Case {
        uint16_t vendor, product;
        int32_t clockSource;
    };
    // Vendor and product decide together: 0x20B1:0x0002 gets 41, while 0x20B1:0x0003 of the same
    // vendor gets none. The value also differs by device, as 0x0C60:0x0016 gets 40.
    for (const Case c : {Case{0x20B1, 0x0002, 41}, Case{0x20B1, 0x8254, 41}, Case{0x0C60, 0x0016, 40},
                         Case{0x20B1, 0x0003, 0}, Case{0x133E, 0x0815, 0}}) {
        DeviceSpecific s;
        s.initDevSpec(c.vendor, c.product, 0);
        EXPECT_EQ(s.clockSourceId, 0);
        // Has to follow initDevSpec, because the clock source is chosen by the ids stored there.
        // Until this call it is 0 even for the listed devices.
        s.setUSB2();
        EXPECT_EQ(s.clockSourceId, c.clockSource) << std::hex << c.product;
        // The speed is recorded for each device, with or without a clock source.
        EXPECT_EQ(s.highSpeed, 1);
    }
}

} // namespace
