// The MIDI engine of other makers' devices end to end: a client over platform/win32 starts a stream
// on a virtual vendor device through the real driver, on the virtual clock, and the device's log
// shows what the engine sent (packets, control bytes, serial words) while the tests feed what it
// receives (controller groups, halts).
#include "DriverClientSupport.h"
#include "platform/usb/Bus.h"
#include "platform/win32/Registry.h"
#include "sim/VendorDevice.h"

#include <gtest/gtest.h>

#include "tests/support/HeapInUse.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kDefaultBurst[8] = {0xA67F, 0xA77F, 0xA47F, 0xA57F, 0xA67F, 0xA77F, 0xA47F, 0xA57F};

class MidiEngineRoad : public driverclient::DriverClientTest {
protected:
    // Plugs the device, lets its start run, opens it and starts a stream at `rate`.
    void plugAndStream(std::shared_ptr<sim::VendorDevice> dev, uint32_t rate = 44100,
                       const std::function<void()>& beforeStart = {}) {
        device = std::move(dev);
        deviceId = platform::Machine::get().bus().plug(device);
        run(700ms);
        main = open("");
        ASSERT_NE(main, INVALID_HANDLE_VALUE);
        control = open("\\CONTROL");
        ASSERT_NE(control, INVALID_HANDLE_VALUE);
        ASSERT_NO_FATAL_FAILURE(setRate(rate));
        singleInstance = open("\\IO_SINGLE_INSTANCE");
        ASSERT_NE(singleInstance, INVALID_HANDLE_VALUE);
        ASSERT_EQ(startStream(rate, beforeStart), STATUS_SUCCESS);
    }
    static std::shared_ptr<sim::VendorDevice> vendor(uint16_t vendorId, uint16_t productId, uint8_t switches = 0x02) {
        sim::VendorConfig c;
        c.device.vendorId = vendorId;
        c.device.productId = productId;
        c.device.speed = platform::usb::Speed::High;
        c.switches = switches;
        c.inFrameBytes = 6; // two 24-bit channels: the stream runs
        return std::make_shared<sim::VendorDevice>(c);
    }
    // The words of the last serial-volume burst the device decoded (the last eight).
    std::vector<uint16_t> lastBurst() const {
        const std::vector<uint16_t> words = device->serialWords();
        if (words.size() < 8) return words;
        return {words.end() - 8, words.end()};
    }
    NotificationReply notification() {
        NotificationReply reply{};
        EXPECT_EQ(request(control, HVIOCTL_GET_NOTIFICATION, nullptr, 0, &reply, sizeof reply), STATUS_SUCCESS);
        return reply;
    }
    uint32_t panelValue() {
        PropertyCommand c{};
        c.command = 41;
        EXPECT_EQ(request(main, HVIOCTL_EPT_COMMAND, &c, sizeof c, &c, sizeof c), STATUS_SUCCESS);
        uint32_t v;
        std::memcpy(&v, c.payload, 4);
        return v;
    }
    // Cable bytes as the MIDI client hands them on (its request function runs in its own context).
    uint32_t writeCable(uint32_t cable, const std::vector<uint8_t>& bytes) {
        HVKernelDevice* kd = functionDevice();
        return kd ? kd->mpDevice->midiEngineWritePort(cable, bytes.data(), static_cast<uint32_t>(bytes.size())) : 0;
    }
    uint32_t footSwitches(const uint32_t* set = nullptr) {
        PropertyCommand c{};
        c.command = set ? 43 : 42;
        if (set) std::memcpy(c.payload, set, 4);
        EXPECT_EQ(request(main, HVIOCTL_EPT_COMMAND, &c, sizeof c, &c, sizeof c), STATUS_SUCCESS);
        uint32_t v;
        std::memcpy(&v, c.payload, 4);
        return v;
    }
    static constexpr const char* kUs366Key = "System\\CurrentControlSet\\SERVICES\\ORVIXUSB\\US366";
    static bool readUs366(const char* name, DWORD& value) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUs366Key, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        DWORD type = 0, size = sizeof value;
        const LONG result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
        RegCloseKey(key);
        return result == ERROR_SUCCESS && type == REG_DWORD;
    }
    static void writeUs366(const char* name, DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kUs366Key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
    static size_t tracedCount(const std::string& text) {
        size_t n = 0;
        for (const std::string& line : platform::kernel::debugLines())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }

    std::shared_ptr<sim::VendorDevice> device;
    platform::usb::DeviceId deviceId = 0;
};

TEST_F(MidiEngineRoad, SerialVolumeBurstAtEveryStartAndASetRecordAtTheNext) {
    ASSERT_NO_FATAL_FAILURE(plugAndStream(vendor(0x1346, 0x100A)));
    ASSERT_TRUE(runUntil([&] { return device->serialWords().size() >= 8; }, 2000ms));
    EXPECT_EQ(lastBurst(), std::vector<uint16_t>(std::begin(kDefaultBurst), std::end(kDefaultBurst)));
    run(100ms);
    ASSERT_FALSE(device->controlBytes().empty());
    EXPECT_EQ(device->controlBytes().back(), 0xE0) << "the port byte ends the burst";
    EXPECT_EQ(device->controlBytes().size(), 281u) << "one control byte a packet, the whole burst";

    SerialVolumeSettings record{};
    DWORD returned = 0;
    record.size = sizeof record;
    record.type = 1;
    ASSERT_EQ(request(main, HVIOCTL_GET_SERIAL_VOLUME_PARAMS, &record, sizeof record, &record, sizeof record, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(returned, sizeof record);
    EXPECT_EQ(record.volumeLOut, 127u);
    EXPECT_EQ(record.muteLIn, 0u);

    // Wrong shapes change nothing.
    SerialVolumeSettings bad = record;
    bad.volumeLOut = 1;
    bad.size = 40;
    EXPECT_EQ(request(main, HVIOCTL_SET_SERIAL_VOLUME_PARAMS, nullptr, 0, &bad, sizeof bad), STATUS_INVALID_PARAMETER);
    bad.size = sizeof bad;
    bad.type = 2;
    EXPECT_EQ(request(main, HVIOCTL_SET_SERIAL_VOLUME_PARAMS, nullptr, 0, &bad, sizeof bad), STATUS_INVALID_PARAMETER);
    bad.type = 1;
    EXPECT_EQ(request(main, HVIOCTL_SET_SERIAL_VOLUME_PARAMS, nullptr, 0, &bad, 40), STATUS_INVALID_PARAMETER);
    SerialVolumeSettings shortHeader = record;
    shortHeader.size = 40;
    EXPECT_EQ(request(main, HVIOCTL_GET_SERIAL_VOLUME_PARAMS, &shortHeader, sizeof shortHeader, &shortHeader, sizeof shortHeader),
              STATUS_INVALID_PARAMETER);

    record.volumeLOut = 100;
    record.muteRIn = 1;
    record.volumeRIn = 0x20;
    ASSERT_EQ(request(main, HVIOCTL_SET_SERIAL_VOLUME_PARAMS, nullptr, 0, &record, sizeof record), STATUS_SUCCESS);
    run(100ms);
    EXPECT_EQ(device->serialWords().size(), 8u) << "a set record waits for the next start";

    // A rate change restarts the stream, and with it the engine.
    const size_t before = device->serialWords().size();
    ASSERT_NO_FATAL_FAILURE(setRate(48000));
    ASSERT_TRUE(runUntil([&] { return device->serialWords().size() >= before + 8; }, 3000ms));
    // Mutes carry the volume of their side, then the volumes: left output 100 (0x64), right input
    // muted (its words carry 0).
    EXPECT_EQ(lastBurst(), (std::vector<uint16_t>{0xA664, 0xA77F, 0xA47F, 0xA500, 0xA664, 0xA77F, 0xA47F, 0xA500}));
}

TEST_F(MidiEngineRoad, ControlBytesFromTheIoControlGoOutOneAPacket) {
    ASSERT_NO_FATAL_FAILURE(plugAndStream(vendor(0x1346, 0x100A)));
    ASSERT_TRUE(runUntil([&] { return device->controlBytes().size() >= 281; }, 3000ms));
    run(50ms);
    device->clearMidi();
    uint8_t bytes[3] = {0xE1, 0xE5, 0xE7};
    EXPECT_EQ(request(main, HVIOCTL_MIDI_WRITE, nullptr, 0, bytes, sizeof bytes), STATUS_SUCCESS);
    run(50ms);
    EXPECT_EQ(device->controlBytes(), (std::vector<uint8_t>{0xE1, 0xE5, 0xE7}));
    EXPECT_TRUE(device->midiCable(1).empty() && device->midiCable(2).empty());
    EXPECT_EQ(request(main, HVIOCTL_MIDI_WRITE, nullptr, 0, nullptr, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(MidiEngineRoad, Us366ControllersSetThePanelAndASwitchByteRestartsInTheNewMode) {
    ASSERT_NO_FATAL_FAILURE(plugAndStream(vendor(0x0644, 0x8041, 0x12)));
    run(100ms);
    // Panel value from 102 then 103; a group with a bad header between them changes nothing.
    device->queueUsbMidiIn({0x0B, 0xB0, 102, 0x34, 0x0B, 0x90, 103, 0x7F, 0x0B, 0xB0, 103, 0x12});
    run(100ms);
    EXPECT_EQ(panelValue(), 0x1234u);
    // 103 not directly after 102 leaves the panel value.
    device->queueUsbMidiIn({0x0B, 0xB0, 110, 0x01, 0x0B, 0xB0, 103, 0x55});
    run(100ms);
    EXPECT_EQ(panelValue(), 0x1234u);
    // Every completed read issues the next, five always pending.
    for (uint8_t i = 1; i <= 12; ++i) {
        device->queueUsbMidiIn({0x0B, 0xB0, 102, i, 0x0B, 0xB0, 103, 0x12});
        run(20ms);
    }
    EXPECT_EQ(panelValue(), 0x120Cu);
    HVKernelDevice* kd = functionDevice();
    ASSERT_NE(kd, nullptr);
    EXPECT_EQ(kd->mpDevice->mMidiEngine.pending(), 6) << "the start's unit and five reads, always";

    const size_t configurations = tracedCount("Configuration Done\n");
    device->setSwitches(0x0A); // six-channel output
    device->queueUsbMidiIn({0x0B, 0xB0, 104, 0x0A});
    ASSERT_TRUE(runUntil([&] { return tracedCount("Configuration Done\n") > configurations; }, 3000ms));
    run(300ms);
    EXPECT_TRUE(platform::kernel::debugContains("HVDevice::irqlOnStreamBroken from US366 SWITCHES"));
    EXPECT_EQ(notification().bits & kNotifyChannelModeChanged, static_cast<uint32_t>(kNotifyChannelModeChanged));
}

TEST_F(MidiEngineRoad, AHaltedInputPipeIsResetAndReadAgain) {
    // Every read of the start stalls: nothing comes in until the pipe is reset and read again.
    auto haltReads = [&] {
        platform::usb::Fault halt;
        halt.kind = platform::usb::Fault::Kind::Stall;
        halt.endpoint = 0x87;
        halt.count = 5;
        halt.usbdStatus = static_cast<USBD_STATUS>(0xC0000000u);
        platform::Machine::get().bus().injectFault(deviceId, halt);
    };
    ASSERT_NO_FATAL_FAILURE(plugAndStream(vendor(0x0644, 0x8041, 0x12), 44100, haltReads));
    run(200ms);
    HVKernelDevice* kd = functionDevice();
    ASSERT_NE(kd, nullptr);
    EXPECT_FALSE(kd->mpDevice->mMidiEngine.inHalted());
    EXPECT_EQ(kd->mpDevice->mMidiEngine.pending(), 6) << "the start's unit and five reads again";
    device->queueUsbMidiIn({0x0B, 0xB0, 102, 0x21, 0x0B, 0xB0, 103, 0x43});
    ASSERT_TRUE(runUntil([&] { return panelValue() == 0x4321u; }, 2000ms));
}

TEST_F(MidiEngineRoad, CableBytesGoOutInOrderPacedByThePattern) {
    ASSERT_NO_FATAL_FAILURE(plugAndStream(vendor(0x1346, 0x100A)));
    ASSERT_TRUE(runUntil([&] { return device->controlBytes().size() >= 281; }, 3000ms));
    run(50ms);
    device->clearMidi();
    std::vector<uint8_t> one(1200), two(40);
    for (size_t i = 0; i < one.size(); ++i)
        one[i] = static_cast<uint8_t>(i % 0x7F);
    for (size_t i = 0; i < two.size(); ++i)
        two[i] = static_cast<uint8_t>(0x10 + i);
    EXPECT_EQ(writeCable(1, one), one.size());
    EXPECT_EQ(writeCable(2, two), two.size());
    ASSERT_TRUE(runUntil([&] { return device->midiCable(1).size() == one.size(); }, 3000ms));
    EXPECT_EQ(device->midiCable(1), one);
    EXPECT_EQ(device->midiCable(2), two);
    // The 3/4 table: 3 or 4 bytes a packet, 799 in every 256 packets; 1200 bytes take 385 packets.
    EXPECT_EQ(device->midiPacketsReceived(), 385u);
    const std::vector<uint8_t> control = device->controlBytes();
    EXPECT_TRUE(std::all_of(control.begin(), control.end(), [](uint8_t b) { return b == 0xE0; }))
        << "the last control byte repeats";
}

TEST_F(MidiEngineRoad, UsbMidiEventsGoOutWholeAndPadded) {
    ASSERT_NO_FATAL_FAILURE(plugAndStream(vendor(0x0644, 0x8041, 0x12)));
    run(50ms);
    EXPECT_EQ(writeCable(1, {0x09, 0x90, 0x3C, 0x7F, 0x08, 0x80}), 6u);
    run(50ms);
    EXPECT_EQ(device->usbMidiOut(), (std::vector<uint8_t>{0x09, 0x90, 0x3C, 0x7F, 0x08, 0x80, 0xFD, 0xFD}));
}

TEST_F(MidiEngineRoad, FootSwitchMappingIsKeptInTheRegistry) {
    writeUs366("FootSwitchMode", 2); // out of range: read as 0
    writeUs366("FootSwitchFunction", 1);
    ASSERT_NO_FATAL_FAILURE(plugAndStream(vendor(0x0644, 0x8041, 0x12)));
    EXPECT_EQ(footSwitches(), 1u);
    const uint32_t both = 0x10001;
    footSwitches(&both);
    EXPECT_EQ(footSwitches(), 0x10001u);
    for (HANDLE* h : {&singleInstance, &control, &main})
        close(*h);
    auto& bus = platform::Machine::get().bus();
    bus.unplug(deviceId);
    run(300ms);
    DWORD mode = 0, function = 0;
    ASSERT_TRUE(readUs366("FootSwitchMode", mode));
    ASSERT_TRUE(readUs366("FootSwitchFunction", function));
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(function, 1u);
}

// A unit that sends a misaligned isochronous IN packet in every microframe and bad MIDI groups all
// along: the driver traces each (about 8,000 lines a second), and the process's heap stays where it
// was once streaming had settled. Thirty seconds settle it: the trace ring fills and so does the
// unit's own capture of what it receives (4 MiB). Two minutes follow; a log that kept its lines
// would grow by some 60 MB in them. Here the layers join; the whole machine costs too much a
// virtual millisecond for an hour under sanitizers, so the hour runs on the driver's input readers.
class BadBytesDevice : public sim::VendorDevice {
public:
    using VendorDevice::VendorDevice;
    size_t isochIn(uint8_t endpoint, uint64_t frame, uint32_t microframe, std::span<uint8_t> buf) override {
        const size_t n = VendorDevice::isochIn(endpoint, frame, microframe, buf);
        return n > 0 ? n - 1 : 0;
    }
};

using testsupport::heapInUse;

TEST_F(MidiEngineRoad, MinutesOfBadPacketsAndBadMidiLeaveTheHeapFlat) {
    sim::VendorConfig c;
    c.device.vendorId = 0x0644;
    c.device.productId = 0x8041;
    c.device.speed = platform::usb::Speed::High;
    c.switches = 0x12;
    c.inFrameBytes = 6;
    ASSERT_NO_FATAL_FAILURE(plugAndStream(std::make_shared<BadBytesDevice>(c)));
    // Groups with a bad cable byte, a bad status and a controller the unit does not have.
    const std::vector<uint8_t> badMidi = {0x0C, 0x90, 1, 2, 0x0B, 0x91, 3, 4, 0x0B, 0xB0, 0x7F, 5};
    auto send = [&](std::chrono::seconds length) {
        for (auto t = 0ms; t < length; t += 1000ms) {
            device->queueUsbMidiIn(badMidi);
            run(1000ms, 250ms);
        }
    };
    send(30s);
    ASSERT_GT(platform::kernel::debugLinesDropped(), 0u) << "the unit's bad bytes are traced";
    const uint64_t droppedBefore = platform::kernel::debugLinesDropped();
    const size_t heapBefore = heapInUse();
    send(120s);
    const size_t heapAfter = heapInUse();
    EXPECT_GT(platform::kernel::debugLinesDropped() - droppedBefore, uint64_t{120} * 7000)
        << "a line a bad packet";
    EXPECT_LT(heapAfter, heapBefore + 300 * 1024) << "heap before " << heapBefore << ", after " << heapAfter;
    EXPECT_TRUE(platform::kernel::debugContains("FPO frame not aligned"));
    device->queueUsbMidiIn(badMidi);
    run(20ms, 5ms);
    EXPECT_TRUE(platform::kernel::debugContains("us366ParseMidi puChar[0] is 0C"));
}

} // namespace
