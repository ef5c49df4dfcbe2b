// The scripted unit on the bus: vendor replies and IN packets from its scripts first, then from the
// unit it wraps; a reboot of the wrapped unit comes back scripted.
#include "platform/usb/tests/UrbClient.h"
#include "sim/ScriptedUnit.h"
#include "sim/Synthesizer.h"

#include <gtest/gtest.h>

using namespace usbtest;
using namespace sim;
using platform::Clock;
using Bytes = std::vector<uint8_t>;

namespace {

class ScriptedOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        bus = std::make_unique<Bus>();
        bus->setListener(&events);
        synth = std::make_shared<Synthesizer>(UnitConfig{});
        unit = std::make_shared<ScriptedUnit>(synth);
        id = bus->plug(unit);
        client = std::make_unique<UrbClient>(*bus, id);
    }
    void TearDown() override {
        client.reset();
        bus.reset();
    }
    // The status block as the host asks for it; its status and the bytes that came.
    std::pair<NtStatus, Bytes> status() {
        Bytes data(16);
        const NtStatus s = client->vendor(URB_FUNCTION_VENDOR_INTERFACE, true, kRequestIn, 0, kIndexStatusBlock, data);
        return {s, data};
    }
    USBD_PIPE_HANDLE pipeOf(uint8_t interfaceNumber, uint8_t index) {
        for (auto* i : client->interfaces)
            if (i->InterfaceNumber == interfaceNumber) return i->Pipes[index].PipeHandle;
        return nullptr;
    }

    struct Events : Bus::Listener {
        std::vector<std::pair<char, DeviceId>> log;
        void deviceArrived(DeviceId d) override { log.push_back({'+', d}); }
        void deviceRemoved(DeviceId d) override { log.push_back({'-', d}); }
    } events;
    Clock::VirtualScope clock;
    std::unique_ptr<Bus> bus;
    std::shared_ptr<Synthesizer> synth;
    std::shared_ptr<ScriptedUnit> unit;
    DeviceId id = kNoDevice;
    std::unique_ptr<UrbClient> client;
};

TEST_F(ScriptedOnBus, VendorRepliesComeFromTheScriptThenFromTheUnit) {
    const Bytes own = status().second;
    ASSERT_EQ(own.size(), 16u);
    // Stall; 0xFF over the whole buffer; three bytes of the script (a short answer); a count past
    // the buffer cut to it; the unit itself; then, with the script used up, the unit again.
    Bytes script = {0, 1, 2, 3, 0xA1, 0xA2, 0xA3, 2, 200};
    for (int i = 0; i < 200; ++i)
        script.push_back(static_cast<uint8_t>(i));
    script.push_back(3);
    unit->setScripts(script, {});
    EXPECT_NE(status().first, nt::Success);
    EXPECT_EQ(status().second, Bytes(16, 0xFF));
    EXPECT_EQ(status().second, (Bytes{0xA1, 0xA2, 0xA3}));
    const Bytes cut = status().second;
    ASSERT_EQ(cut.size(), 16u);
    EXPECT_EQ(cut[15], 15);
    // A count past the buffer reads only what fits; the script goes on after those bytes.
    EXPECT_EQ(unit->repliesLeft(), script.size() - 9 - 16);
    unit->setScripts(Bytes{3}, {});
    EXPECT_EQ(status().second, own);
    EXPECT_EQ(status().second, own);
    EXPECT_EQ(unit->repliesLeft(), 0u);
    EXPECT_EQ(unit->scriptedReplies(), 4u);
}

TEST_F(ScriptedOnBus, OutRequestsTakenByTheScriptNeverReachTheUnit) {
    Bytes reboot = {0x55};
    unit->setScripts(Bytes{1, 2}, {});
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(client->vendor(URB_FUNCTION_VENDOR_INTERFACE, false, kRequestOut, 0, kIndexReboot, reboot),
                  nt::Success);
    clock.clock().advance(std::chrono::milliseconds(500));
    EXPECT_EQ(events.log.size(), 1u) << "a reboot the script took reached the unit";
    // Past the script the unit takes it: it leaves and comes back scripted, on the same scripts.
    ASSERT_EQ(client->vendor(URB_FUNCTION_VENDOR_INTERFACE, false, kRequestOut, 0, kIndexReboot, reboot), nt::Success);
    clock.clock().advance(std::chrono::milliseconds(500));
    ASSERT_EQ(events.log.size(), 3u);
    auto twin = std::dynamic_pointer_cast<ScriptedUnit>(bus->device(events.log[2].second));
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->deviceDescriptor().idProduct, kProductBootLoader);
    unit->setScripts(Bytes{2, 1, 0x42}, {});
    client = std::make_unique<UrbClient>(*bus, events.log[2].second);
    EXPECT_EQ(status().second, Bytes{0x42});
    EXPECT_EQ(status().second[15], kStatusBootLoader);
}

TEST_F(ScriptedOnBus, InPacketsComeFromTheirScriptInOrderThenFromTheUnit) {
    ASSERT_EQ(client->selectConfiguration(), nt::Success);
    // A packet of 4, one left to the unit (which has nothing: NAK), a packet of 2; the unit's own
    // answer after.
    unit->setScripts({}, Bytes{4, 0x09, 0x90, 0x3C, 0x64, 0, 2, 0x0F, 0xF8});
    BulkUrb first(pipeOf(kInterfaceDataPipe, 1), 512, true);
    Completed a;
    ASSERT_EQ(client->submit(first.get(), &a), nt::Pending);
    clock.clock().advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(a.done);
    EXPECT_EQ(Bytes(first.buffer.begin(), first.buffer.begin() + first.get()->UrbBulkOrInterruptTransfer.TransferBufferLength),
              (Bytes{0x09, 0x90, 0x3C, 0x64}));
    BulkUrb second(pipeOf(kInterfaceDataPipe, 1), 512, true);
    Completed b;
    ASSERT_EQ(client->submit(second.get(), &b), nt::Pending);
    clock.clock().advance(std::chrono::milliseconds(3));
    ASSERT_TRUE(b.done);
    EXPECT_EQ(Bytes(second.buffer.begin(), second.buffer.begin() + second.get()->UrbBulkOrInterruptTransfer.TransferBufferLength),
              (Bytes{0x0F, 0xF8}));
    EXPECT_EQ(unit->packetsInLeft(), 0u);
}

} // namespace
