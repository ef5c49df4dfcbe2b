// The hardware mixer block: building it from the table and the device's values, and applying a
// client's block to a virtual audio-class device.
#include "driver/devices/DeviceMixer.h"
#include "driver/devices/tests/SimPort.h"
#include "sim/UacDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

std::shared_ptr<sim::UacDevice> uacDevice(uint16_t vendor, uint16_t product) {
    sim::UacConfig c;
    c.device.vendorId = vendor;
    c.device.productId = product;
    return std::make_shared<sim::UacDevice>(c);
}

struct Mixer {
    Mixer(uint16_t vendor, uint16_t product) : device(uacDevice(vendor, product)), port(device), id{vendor, product, 0} {}
    void build(const DeviceMixer::FormatQuery& offers = {}) {
        DeviceMixer mixer(port);
        mixer.buildDeviceMixer(id, block, offers);
    }
    bool apply(DeviceMixerInfo& fresh, bool& restart) {
        DeviceMixer mixer(port);
        return mixer.applyDeviceMixer(id, block, fresh, restart);
    }
    std::unique_ptr<DeviceMixerInfo> copy() const {
        auto b = std::make_unique<DeviceMixerInfo>();
        std::memcpy(b.get(), &block, sizeof block);
        return b;
    }
    std::shared_ptr<sim::UacDevice> device;
    SimPort port;
    DeviceIdentity id;
    DeviceMixerInfo block{};
};

TEST(DeviceMixer, BuildsTheRowWithTheDevicesValues) {
    Mixer m(0x200C, 0x1007);
    m.device->setControl(0x0201, 0x0700, {-10 * 256, -80 * 256, 6 * 256, 256}); // Out 1+2, left
    m.device->setControl(0x0100, 0x0A00, {1, 0, 1, 1});                         // Line muted
    m.build();
    const DeviceMixerInfo& b = m.block;
    EXPECT_EQ(b.Out.count, 2);
    EXPECT_EQ(b.Out.mode, 1);
    EXPECT_EQ(b.In.count, 2);
    EXPECT_EQ(b.Monitor.count, 0);
    EXPECT_EQ(b.syncCount, 0);
    EXPECT_EQ(b.switchPresent, 0);
    EXPECT_STREQ(b.Out.controls[0].name, "HP 1+2");
    EXPECT_STREQ(b.Out.controls[1].name, "Out 1+2");
    EXPECT_STREQ(b.In.controls[1].name, "Mic");
    const MixerControl& out = b.Out.controls[1];
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.volumeUnit, 0x0700);
    EXPECT_EQ(out.hasVolume, 1);
    EXPECT_EQ(out.hasMute, 1);
    EXPECT_EQ(out.levels[0][0], -80 * 256); // minimum, current, maximum of channel 1
    EXPECT_EQ(out.levels[0][1], -10 * 256);
    EXPECT_EQ(out.levels[0][2], 6 * 256);
    EXPECT_EQ(out.levels[1][1], -6 * 256); // channel 2: the device's default
    EXPECT_EQ(b.In.controls[0].Mute, 1);
    // Every read is a class GET to the interface: 2 channels x 3 + 1 mute for each of 4 controls.
    int gets = 0;
    for (const auto& r : m.device->requests())
        gets += r.in() && r.type() == 0x20 && r.recipient() == 1;
    EXPECT_EQ(gets, 4 * 7);
}

TEST(DeviceMixer, DevicesWithoutARowHaveAnEmptyBlockAndGetNoRequest) {
    Mixer m(0x133E, 0x0815);
    std::memset(&m.block, 0xAB, sizeof m.block);
    m.build();
    const DeviceMixerInfo zero{};
    EXPECT_EQ(std::memcmp(&m.block, &zero, sizeof zero), 0);
    EXPECT_TRUE(m.device->requests().empty());
    auto fresh = m.copy();
    bool restart = true;
    EXPECT_FALSE(m.apply(*fresh, restart));
    EXPECT_FALSE(restart);
    EXPECT_TRUE(m.device->requests().empty());
}

TEST(DeviceMixer, AChangedVolumeWritesEveryVolumeAndNothingElse) {
    Mixer m(0x200C, 0x1007);
    m.build();
    m.device->clearRequests();
    auto fresh = m.copy();
    fresh->Out.controls[0].levels[1][1] = -20 * 256;
    bool restart = true;
    EXPECT_TRUE(m.apply(*fresh, restart));
    EXPECT_FALSE(restart);
    const auto requests = m.device->requests();
    ASSERT_EQ(requests.size(), 8u); // 4 controls x 2 channels
    for (const auto& r : requests) {
        EXPECT_EQ(r.requestType, 0x21);
        EXPECT_EQ(r.request, 0x01);
        EXPECT_EQ(r.value >> 8, 0x02) << "only volume controls";
    }
    EXPECT_EQ(m.device->control(0x0202, 0x0400).cur, -20 * 256);
    // Unchanged values write the same volumes again but report no change.
    auto same = m.copy();
    EXPECT_FALSE(m.apply(*same, restart));
}

TEST(DeviceMixer, StructureIsTheDriversWhateverTheClientWrites) {
    Mixer m(0x200C, 0x1007);
    m.build();
    m.device->clearRequests();
    auto fresh = m.copy();
    MixerControl& hp = fresh->Out.controls[0];
    std::strcpy(hp.name, "forged");
    hp.volumeUnit = 0x3300;
    hp.channels = 8;
    hp.firstChannel = 0x00FF; // would turn the volume control selector into 0x0300
    fresh->Out.count = 8;
    fresh->syncCount = 8;
    bool restart = false;
    m.apply(*fresh, restart);
    EXPECT_STREQ(fresh->Out.controls[0].name, "HP 1+2");
    EXPECT_EQ(fresh->Out.controls[0].firstChannel, 0);
    EXPECT_EQ(fresh->Out.count, 2);
    EXPECT_EQ(fresh->syncCount, 0);
    for (const auto& r : m.device->requests()) {
        EXPECT_TRUE(r.value == 0x0201 || r.value == 0x0202) << std::hex << r.value;
        EXPECT_NE(r.index, 0x3300);
    }
}

TEST(DeviceMixer, SelectorGroups) {
    // Building 0x1502:0x2AAE reads the selection, then selects "Line" with its volumes at 0.
    Mixer m(0x1502, 0x2AAE);
    m.device->setControl(0x0000, 0x0800, {1, 1, 2, 1});
    m.build();
    EXPECT_EQ(m.block.In.mode, 0);
    EXPECT_EQ(m.block.In.selectorUnit, 0x0800);
    EXPECT_EQ(m.block.In.selection, 2);
    EXPECT_EQ(m.block.In.controls[1].levels[0][1], 0);
    EXPECT_EQ(m.block.In.controls[1].levels[1][1], 0);
    EXPECT_EQ(m.device->control(0x0000, 0x0800).cur, 2) << "the selector was written";
    EXPECT_EQ(m.device->control(0x0201, 0x0B00).cur, 0);
    EXPECT_STREQ(m.block.Monitor.controls[0].name, "Mic");

    // Two bits select nothing: changed, but no selector request.
    m.device->clearRequests();
    auto fresh = m.copy();
    fresh->In.selection = 3;
    bool restart = false;
    EXPECT_TRUE(m.apply(*fresh, restart));
    for (const auto& r : m.device->requests())
        EXPECT_NE(r.index, 0x0800);

    // One bit: the selector and then the control, forced (mute too).
    m.device->clearRequests();
    auto mic = m.copy();
    mic->In.selection = 1;
    EXPECT_TRUE(m.apply(*mic, restart));
    EXPECT_EQ(m.device->control(0x0000, 0x0800).cur, 1);
    bool muteSent = false;
    for (const auto& r : m.device->requests())
        muteSent = muteSent || (r.index == 0x0A00 && r.value == 0x0100);
    EXPECT_TRUE(muteSent);
}

TEST(DeviceMixer, SyncSelectionAndRestart) {
    // 0x0DBA:0x1000: a changed input selection restarts the device and the sync source follows.
    Mixer m(0x0DBA, 0x1000);
    m.build();
    EXPECT_EQ(m.block.In.count, 2);
    EXPECT_EQ(m.block.In.mode, 0);
    EXPECT_EQ(m.block.In.selection, 1);
    EXPECT_EQ(m.block.syncCount, 2);
    EXPECT_STREQ(m.block.syncNames[1], "S/PDIF (RCA)");
    EXPECT_EQ(m.block.SyncSelection, 1);
    EXPECT_TRUE(m.device->requests().empty()) << "no units to read";
    auto fresh = m.copy();
    fresh->In.selection = 2;
    bool restart = false;
    EXPECT_TRUE(m.apply(*fresh, restart));
    EXPECT_TRUE(restart);
    EXPECT_EQ(fresh->SyncSelection, 2);

    // A sync selection beyond the list is refused silently.
    auto invalid = m.copy();
    invalid->SyncSelection = 4;
    EXPECT_FALSE(m.apply(*invalid, restart));
    EXPECT_FALSE(restart);
    EXPECT_EQ(invalid->SyncSelection, 1);
}

TEST(DeviceMixer, SwitchesAndFlags) {
    // A changed NotGang alone is a change, but nothing but the volumes is written.
    Mixer m(0x200C, 0x1007);
    m.build();
    m.device->clearRequests();
    auto fresh = m.copy();
    fresh->In.controls[1].NotGang = 1;
    bool restart = false;
    EXPECT_TRUE(m.apply(*fresh, restart));
    for (const auto& r : m.device->requests())
        EXPECT_EQ(r.value >> 8, 0x02);

    // 0x133E:0x6000: the monitoring switch is read, and the routing request goes out at every apply.
    Mixer ardent(0x133E, 0x6000);
    ardent.build();
    EXPECT_EQ(ardent.block.switchPresent, 1);
    EXPECT_EQ(ardent.block.InputMonitoringASIOControlled, 1);
    EXPECT_EQ(ardent.block.InputMonitoringOn, 1); // the device's answer
    ardent.device->clearRequests();
    auto same = ardent.copy();
    EXPECT_FALSE(ardent.apply(*same, restart));
    auto requests = ardent.device->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestType, 0x41);
    EXPECT_EQ(requests[0].index, 2); // routing clear: 0 to index 2
    EXPECT_EQ(requests[0].data, std::vector<uint8_t>{0});
    ardent.device->clearRequests();
    auto off = ardent.copy();
    off->InputMonitoringOn = 0;
    off->RoutingArdent = 1;
    EXPECT_TRUE(ardent.apply(*off, restart));
    requests = ardent.device->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].index, 1); // monitoring off: 0 to index 1
    EXPECT_EQ(requests[0].data, std::vector<uint8_t>{0});
    EXPECT_EQ(requests[1].index, 4); // routing set: 1 to index 4
    EXPECT_EQ(requests[1].data, std::vector<uint8_t>{1});

    // 0x0499:0x1004 sends the switch as a class mute: 0 when on.
    Mixer yamaha(0x0499, 0x1004);
    yamaha.build();
    EXPECT_EQ(yamaha.block.InputMonitoringOn, 1);
    yamaha.device->clearRequests();
    auto on = yamaha.copy();
    on->InputMonitoringOn = 0;
    EXPECT_TRUE(yamaha.apply(*on, restart));
    EXPECT_EQ(yamaha.device->control(0x0100, 0x0600).cur, 1);
}

TEST(DeviceMixer, ConditionalRowFollowsTheOfferedFormats) {
    Mixer with(0x041E, 0x3010);
    with.build([](uint32_t rate, uint32_t bits, uint32_t channels) {
        return rate == 32000 && bits == 16 && channels == 2;
    });
    EXPECT_EQ(with.block.In.count, 0);
    Mixer without(0x041E, 0x3010);
    without.build([](uint32_t, uint32_t, uint32_t) { return false; });
    EXPECT_EQ(without.block.In.count, 3);
    EXPECT_EQ(without.block.Monitor.count, 2);
    EXPECT_EQ(without.block.Out.count, 1);
}

TEST(DeviceMixer, RepetitionEndsWhenTheDeviceCannotAnswer) {
    struct Case {
        NTSTATUS status;
        bool gone;
        int sent;
    };
    // A stall is tried 100 times; a device gone or a request the stack cancelled once.
    const Case cases[] = {
        {STATUS_UNSUCCESSFUL, false, 100},
        {STATUS_CANCELLED, false, 1},
        {STATUS_DEVICE_NOT_CONNECTED, false, 1},
        {STATUS_UNSUCCESSFUL, true, 0},
    };
    for (const Case& c : cases) {
        Mixer m(0x0746, 0x7701); // one master mute
        m.port.gone = c.gone;
        m.port.hook = [&](uint8_t, NTSTATUS& status) {
            status = c.status;
            return true;
        };
        m.build();
        EXPECT_EQ(m.port.sent, c.sent) << std::hex << c.status;
        EXPECT_EQ(m.block.Out.controls[0].Mute, 0);
    }
}

TEST(DeviceMixer, ValidSelections) {
    struct Case {
        int32_t n;
        uint32_t value;
        bool valid;
    };
    const Case cases[] = {{0, 0, true},   {0, 1, false},   {1, 1, true},     {2, 3, true},
                          {2, 4, false},  {7, 127, true},  {7, 128, false},  {8, 255, true},
                          {9, 0, false},  {-1, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(isValidSelection(c.n, c.value), c.valid) << c.n << "/" << c.value;
}

} // namespace
