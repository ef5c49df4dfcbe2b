// Other makers' devices through the bus: the hardware mixer of an audio-class device, the WM8776
// registers and input selector of a vendor-protocol device, the TEAC US-3xx mixer block, stereo-mix
// register and user flash, and the refusal of a high-speed-only device on a full-speed port; and
// that the synthesizer gets none of it.
#include "DriverFixture.h"
#include "ScriptedUsbDevice.h"
#include "sim/DescriptorWriter.h"
#include "sim/ElektronDevice.h"
#include "sim/UacDevice.h"
#include "sim/VendorDevice.h"

#include <array>
#include <cstring>
#include <sys/mman.h>
#include <utility>

namespace drivertest {
namespace {

using platform::usb::Speed;

// An MBox: its first three interface descriptors sit back to back after the configuration header and
// carry the vendor class until the driver patches them into audio control and audio streaming; its
// output setting has no format of its own. Requests are answered as the audio-class device does.
class MboxDevice : public sim::UacDevice {
public:
    MboxDevice() : sim::UacDevice(config()) {}

protected:
    // Static because the constructor passes its result to the base class, before this object's own
    // members exist.
    static sim::UacConfig config() {
        sim::UacConfig c;
        c.device.vendorId = 0x0DBA;
        c.device.productId = 0x1000;
        return c;
    }
    // The speed is ignored: the same descriptors are given at every speed.
    std::vector<uint8_t> buildConfiguration(Speed) const override {
        sim::DescriptorWriter w;
        w.configuration(1);
        w.interface(0, 0, 0, 0xFF, 0);
        // Interface 1 has two settings: 0 without an endpoint, for the idle state, and 1 with the
        // isochronous output.
        w.interface(1, 0, 0, 0xFF, 0);
        w.interface(1, 1, 1, 0xFF, 0);
        // Attribute 0x09 is isochronous (low bits 01) with adaptive synchronization (next bits
        // 10); the packet size works out at 42 bytes.
        w.endpoint(kEndpointOut, 0x09, 7 * 2 * 3, 1, true);
        return w.finish(2);
    }
};

// Builds the simulated devices and wraps the requests the tests share. Streaming resources live in
// members, so that TearDown can release them even when a failed ASSERT has left the test early.
class OtherDevices : public DriverTest {
protected:
    std::shared_ptr<sim::UacDevice> uac(uint16_t vendor, uint16_t product) {
        sim::UacConfig c;
        c.device.vendorId = vendor;
        c.device.productId = product;
        c.device.product = "Interface";
        return std::make_shared<sim::UacDevice>(c);
    }
    // High speed unless the caller says otherwise; the refusal test passes Speed::Full.
    std::shared_ptr<sim::VendorDevice> vendor(uint16_t vendorId, uint16_t product, Speed speed = Speed::High) {
        sim::VendorConfig c;
        c.device.vendorId = vendorId;
        c.device.productId = product;
        c.device.speed = speed;
        return std::make_shared<sim::VendorDevice>(c);
    }
    // Sends a property command and returns the record as the driver left it. One record serves as
    // input and output, so the reply overwrites the payload sent. The caller keeps size within the
    // payload, and passes status if the outcome matters, since it is not checked here.
    PropertyCommand command(HANDLE h, uint32_t code, const void* payload = nullptr, size_t size = 0,
                            NTSTATUS* status = nullptr) {
        PropertyCommand c{};
        c.command = code;
        if (payload) std::memcpy(c.payload, payload, size);
        const Outcome o = request(h, HVIOCTL_EPT_COMMAND, &c, sizeof c, &c, sizeof c);
        if (status) *status = o.status;
        return c;
    }
    // Offsets count from four bytes before the payload: 4 reads payload bytes 0 to 3 and 8 reads
    // bytes 4 to 7, so an offset below 4 is not valid. The copy avoids an unaligned read.
    static uint32_t wordAt(const PropertyCommand& c, uint32_t offset) {
        uint32_t v;
        std::memcpy(&v, c.payload + offset - 4, sizeof v);
        return v;
    }
    // A read takes the pending bits with it, so a test must draw everything it wants to check from
    // one reply.
    NotificationReply notification(HANDLE h) {
        NotificationReply reply{};
        EXPECT_EQ(request(h, HVIOCTL_GET_NOTIFICATION, &reply, sizeof reply).status, STATUS_SUCCESS);
        return reply;
    }
    // Plugs a device and lets its start run past the longest wait after configuration (600 ms).
    void start(std::shared_ptr<platform::usb::UsbDevice> device) {
        plug(std::move(device));
        run(700ms);
    }
    // Streams as the ASIO driver does: the shared block mapped through the main handle, a ring
    // attached through a second file.
    bool stream() {
        // Each handle goes into its member before it is checked, so a step that fails later leaves
        // nothing that stopStreaming cannot find.
        main_ = open();
        if (main_ == INVALID_HANDLE_VALUE) return false;
        HnIOCTL map{24, kHnIoctlMapSharedBlock, 1, kHvDriverSMMappedSize, 0};
        if (request(main_, HVIOCTL_GENERIC_REQUEST, &map, sizeof map).status != STATUS_SUCCESS) return false;
        asio_ = open("\\IO_ASIO");
        if (asio_ == INVALID_HANDLE_VALUE) return false;
        // An anonymous mapping is page-aligned and zero-filled, so the ring starts out empty of
        // old data.
        void* ring = mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (ring == MAP_FAILED) return false;
        // Set only after the MAP_FAILED check; stopStreaming unmaps any ring_ that is not null.
        ring_ = static_cast<ClientAudioBuffer*>(ring);
        StreamControlRequest r{1, 0, reinterpret_cast<uintptr_t>(ring_)};
        return request(asio_, HVIOCTL_STREAM_CONTROL, &r, sizeof r).status == STATUS_SUCCESS;
    }
    // Closes the streaming file first, then the main one, and unmaps the ring only after both,
    // because the driver may use it for as long as the file it was attached through is open. Each
    // member is reset as it is released, so a second call does nothing; TearDown relies on that
    // after a test has already stopped.
    void stopStreaming() {
        for (HANDLE* h : {&asio_, &main_})
            if (*h != INVALID_HANDLE_VALUE) close(std::exchange(*h, INVALID_HANDLE_VALUE));
        if (ring_) munmap(std::exchange(ring_, nullptr), kRingBytes);
    }
    // GoogleTest calls this after a failed ASSERT too, so an abandoned stream ends before the base
    // class tears down.
    void TearDown() override {
        stopStreaming();
        DriverTest::TearDown();
    }
    // Rounds the buffer up to whole 4096-byte pages: 4096 stays 4096, while 4097 becomes 8192.
    static constexpr size_t kRingBytes = (sizeof(ClientAudioBuffer) + 4095) / 4096 * 4096;
    HANDLE main_ = INVALID_HANDLE_VALUE, asio_ = INVALID_HANDLE_VALUE;
    ClientAudioBuffer* ring_ = nullptr;

    // Close the files first: removal waits for open ones, and the 200 ms given here are far
    // shorter than that wait can be.
    void unplugAll() {
        auto& bus = platform::Machine::get().bus();
        for (auto id : bus.devices())
            bus.unplug(id);
        run(200ms);
    }
};

TEST_F(OtherDevices, TheSynthesizerHasNoMixerRewriteOrCodec) {
    auto model = makeUnit();
    // The wrapper records the raw requests the driver sends to the model, which the checks below
    // need; arrive and leave take the place of plug and unplug.
    ScriptedUsbDevice scripted(model);
    scripted.offerBusInterface(true);
    scripted.arrive();
    run(200ms);
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto block = std::make_unique<DeviceMixerInfo>();
    // A non-zero fill, so the zeros compared below must have been written by the driver.
    std::memset(block.get(), 0x5A, sizeof *block);
    EXPECT_EQ(request(h, HVIOCTL_GET_DEVICE_MIXER, block.get(), sizeof *block),
              (Outcome{STATUS_SUCCESS, sizeof *block}));
    const DeviceMixerInfo zero{};
    EXPECT_EQ(std::memcmp(block.get(), &zero, sizeof zero), 0);
    EXPECT_FALSE(traced("ENTER USB::buildDummyDescriptor"));
    // Covers all traffic since arrival, configuration included, not just the mixer read above.
    for (const auto& r : scripted.requests()) {
        EXPECT_NE(r.function, URB_FUNCTION_CLASS_INTERFACE) << "no mixer request";
        EXPECT_FALSE(r.function == URB_FUNCTION_VENDOR_DEVICE && r.request == 0x41) << "no codec request";
    }
    PropertyCommand codec = command(h, 38);
    EXPECT_EQ(wordAt(codec, 4), 0u);
    CloseHandle(h);
    scripted.leave();
    run(100ms);
}

TEST_F(OtherDevices, AudioClassMixerIsReadWrittenAndKept) {
    auto device = uac(0x200C, 0x1007);
    // Volumes are in 1/256 dB: current -12 dB, minimum -60 dB, maximum 0 and a step of 1 dB.
    // 0x0201 is the volume control (2) of channel 1, and 0x0400 is unit 4 on interface 0.
    device->setControl(0x0201, 0x0400, {-12 * 256, -60 * 256, 0, 256}); // HP 1+2 left
    plug(device);
    ASSERT_NE(functionDevice(), nullptr);
    HANDLE main = open();
    HANDLE control = open("\\CONTROL");
    ASSERT_NE(main, INVALID_HANDLE_VALUE);
    ASSERT_NE(control, INVALID_HANDLE_VALUE);
    auto block = std::make_unique<DeviceMixerInfo>();
    EXPECT_EQ(request(main, HVIOCTL_GET_DEVICE_MIXER, block.get(), sizeof *block),
              (Outcome{STATUS_SUCCESS, sizeof *block}));
    EXPECT_EQ(block->Out.count, 2);
    EXPECT_STREQ(block->Out.controls[0].name, "HP 1+2");
    // Within a channel's levels, slot 1 is the current value and slot 0 the minimum.
    EXPECT_EQ(block->Out.controls[0].levels[0][1], -12 * 256);
    EXPECT_EQ(block->Out.controls[0].levels[0][0], -60 * 256);
    EXPECT_STREQ(block->In.controls[0].name, "Line");

    // Drops the requests of the start and of the read, so the list below holds only what the write
    // caused.
    device->clearRequests();
    // Channel index 1 is USB channel 2, which is why the value turns up under control 0x0202, on
    // unit 7.
    block->Out.controls[1].levels[1][1] = -30 * 256;
    EXPECT_EQ(request(main, HVIOCTL_SET_DEVICE_MIXER, nullptr, 0, block.get(), sizeof *block),
              (Outcome{STATUS_SUCCESS, 0}));
    const auto requests = device->requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) {
        // 0x21 is a class request from host to interface, and 0x01 is SET_CUR.
        EXPECT_EQ(r.requestType, 0x21);
        EXPECT_EQ(r.request, 0x01);
        EXPECT_EQ(r.value >> 8, 0x02) << "volume SET_CURs only";
    }
    EXPECT_EQ(device->control(0x0202, 0x0700).cur, -30 * 256);
    EXPECT_EQ(notification(control).bits & kNotifyDeviceMixerChanged, kNotifyDeviceMixerChanged);
    // The caller's record comes back as applied: the structure is the driver's.
    std::strcpy(block->In.controls[0].name, "forged");
    block->restartResult = 9;
    EXPECT_EQ(request(main, HVIOCTL_SET_DEVICE_MIXER, nullptr, 0, block.get(), sizeof *block).status,
              STATUS_SUCCESS);
    EXPECT_STREQ(block->In.controls[0].name, "Line");
    EXPECT_EQ(block->restartResult, 0);
    // Both files must be closed before the unplug, or the removal would still be waiting for them
    // when the device returns.
    CloseHandle(main);
    CloseHandle(control);

    // Plugged again, a fresh device gets the kept values.
    unplugAll();
    // A new object knows nothing of the earlier write, so -30 dB can only come from what the
    // driver kept.
    auto again = uac(0x200C, 0x1007);
    plug(again);
    EXPECT_EQ(again->control(0x0202, 0x0700).cur, -30 * 256);
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(request(h, HVIOCTL_GET_DEVICE_MIXER, block.get(), sizeof *block).status, STATUS_SUCCESS);
    EXPECT_EQ(block->Out.controls[1].levels[1][1], -30 * 256);
    EXPECT_EQ(block->settingsLoaded, 1);
    CloseHandle(h);
}

TEST_F(OtherDevices, MboxInputChoiceRestartsTheDevice) {
    auto device = std::make_shared<MboxDevice>();
    start(device);
    ASSERT_NE(functionDevice(), nullptr);
    EXPECT_FALSE(functionDevice()->mpDevice->hasHardwareFailure());
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    PropertyCommand product = command(h, 20);
    EXPECT_STREQ(reinterpret_cast<const char*>(product.payload), "MBox") << "it has no product string";
    auto block = std::make_unique<DeviceMixerInfo>();
    EXPECT_EQ(request(h, HVIOCTL_GET_DEVICE_MIXER, block.get(), sizeof *block).status, STATUS_SUCCESS);
    EXPECT_EQ(block->In.count, 2);
    EXPECT_STREQ(block->In.controls[1].name, "S/PDIF (RCA)");
    EXPECT_EQ(block->In.selection, 1);
    EXPECT_EQ(block->syncCount, 2);
    EXPECT_EQ(block->SyncSelection, 1);

    device->clearRequests();
    // The log already holds the configuration done at the start, so the check further down asks
    // for exactly one more.
    const size_t configurations = tracedCount("Configuration Done");
    // Only the input is changed; SyncSelection is left at 1 so that its move to 2 must be the
    // driver's doing.
    block->In.selection = 2;
    EXPECT_EQ(request(h, HVIOCTL_SET_DEVICE_MIXER, nullptr, 0, block.get(), sizeof *block).status,
              STATUS_SUCCESS);
    EXPECT_EQ(block->restartResult, 1);
    EXPECT_EQ(block->SyncSelection, 2) << "the clock follows the input";
    EXPECT_EQ(tracedCount("Configuration Done"), configurations + 1) << "reset and configured again";
    // The digital input is chosen on the device once the block is in force.
    size_t choices = 0;
    // Adds 1 for each SET_CUR that sends the single byte 2 to unit 5 (index 0x0500), and 0 for any
    // other request.
    for (const auto& r : device->requests())
        choices += r.requestType == 0x21 && r.request == 0x01 && r.value == 0 && r.index == 0x0500 &&
                   r.data == std::vector<uint8_t>{2};
    EXPECT_GE(choices, 2u);

    EXPECT_EQ(request(h, HVIOCTL_GET_DEVICE_MIXER, block.get(), sizeof *block).status, STATUS_SUCCESS);
    EXPECT_EQ(block->In.selection, 2);
    EXPECT_EQ(block->SyncSelection, 2);
    // The restart is reported in the reply to the write that caused it; a later read shows 0
    // again.
    EXPECT_EQ(block->restartResult, 0);
    CloseHandle(h);
}

TEST_F(OtherDevices, VendorCodecsGetTheirDefaultsAndAreReadAndWritten) {
    auto device = vendor(0x0A4A, 0x5B01);
    start(device);
    HVKernelDevice* kd = functionDevice();
    ASSERT_NE(kd, nullptr);
    EXPECT_TRUE(traced("Configuration Done"));
    // A codec word holds the register number above a 9-bit value: 21 << 9 | 1 is register 21 set
    // to 1, or 10753. The two codecs are told apart by the index, 0x0102 and 0x0106, and differ
    // only in their default for register 21.
    EXPECT_EQ(device->codecWords(0x0102), (std::vector<uint16_t>{7 << 9 | 144, 21 << 9 | 1, 22 << 9 | 1}));
    EXPECT_EQ(device->codecWords(0x0106), (std::vector<uint16_t>{7 << 9 | 144, 21 << 9 | 4, 22 << 9 | 1}));
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Codec number, then register. The two 16-bit fields fill payload bytes 0 to 3, so the value
    // read is the word at offset 8. Codec 1 answers with 4, its default seen above under 0x0106.
    const uint16_t get[2] = {1, 21};
    NTSTATUS status;
    PropertyCommand reply = command(h, 38, get, sizeof get, &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(wordAt(reply, 8), 4u);
    // Codec, register and value: codec 0 is the one at index 0x0102, whose last word must now be
    // 21 << 9 | 3.
    const uint16_t set[3] = {0, 21, 3};
    reply = command(h, 39, set, sizeof set, &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(wordAt(reply, 8), 3u);
    EXPECT_EQ(device->codecWords(0x0102).back(), 21 << 9 | 3);
    EXPECT_TRUE(traced("RIAA filter channel 1+2")) << "register 21 bit 1 turns the phono filter on";
    // Register 5 is not among registers 7, 21 and 22 loaded at configuration, and a write to it is
    // refused.
    const uint16_t unloaded[3] = {1, 5, 3};
    command(h, 39, unloaded, sizeof unloaded, &status);
    EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
    CloseHandle(h);
}

TEST_F(OtherDevices, HighSpeedDevicesAreRefusedOnAFullSpeedPort) {
    start(vendor(0x0644, 0x8040, Speed::Full));
    // The refusal does not keep the function device from appearing: it is recorded in mpDevice
    // together with its status.
    HVKernelDevice* kd = functionDevice();
    ASSERT_NE(kd, nullptr);
    EXPECT_TRUE(kd->mpDevice->hasHardwareFailure());
    EXPECT_EQ(kd->mpDevice->failureStatus(), STATUS_NOT_SUPPORTED);
    unplugAll();
    start(vendor(0x0A4A, 0x5B01, Speed::Full)); // needs no high speed
    ASSERT_NE(functionDevice(), nullptr);
    EXPECT_FALSE(functionDevice()->mpDevice->hasHardwareFailure());
}

// Property command 34 reads one interrupt IN packet into a reply with room for 248 bytes: a larger
// endpoint gives its first 248 bytes, a smaller one the packet.
TEST_F(OtherDevices, InterruptInPropertyReadsAtMostTheRepliesRoom) {
    // The endpoint's packet size and the number of bytes the reply should then report.
    struct Case {
        uint16_t packet;
        uint32_t length;
    };
    for (const Case c : {Case{64, 64}, Case{512, 248}}) {
        SCOPED_TRACE(c.packet);
        // This object is never plugged in; it only lends its identity to the configuration below,
        // which adds the interrupt packet size.
        auto device = uac(0x200C, 0x1007);
        sim::UacConfig config;
        config.device = device->config();
        config.hidInterruptPacket = c.packet;
        start(std::make_shared<sim::UacDevice>(config));
        HANDLE h = open();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // Begins as a failure, so the success checked below must have come from the request.
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        const PropertyCommand reply = command(h, 34, nullptr, 0, &status);
        EXPECT_EQ(status, STATUS_SUCCESS);
        EXPECT_EQ(wordAt(reply, 4), 0u);
        EXPECT_EQ(wordAt(reply, 8), c.length);
        // The data follows two words, a 0 and the length, and so starts at payload byte 8. Byte i
        // of the packet is i + 1, which exposes a reply that is shifted or cut short: the last
        // byte of the longer case is 248.
        for (uint32_t i = 0; i < c.length; ++i)
            ASSERT_EQ(reply.payload[8 + i], static_cast<uint8_t>(i + 1)) << i;
        CloseHandle(h);
        unplugAll();
    }
}

TEST_F(OtherDevices, Us366MixerBlockRoundTripAndPersistence) {
    auto device = vendor(0x0644, 0x8041);
    // A single marked byte, set before the start because the driver reads the effects during
    // configuration.
    std::array<uint8_t, 256> effects{};
    effects[20] = 0x21;
    device->setEffectData(effects);
    start(device);
    ASSERT_NE(functionDevice(), nullptr);
    EXPECT_TRUE(traced("US3XX_NEED_INIT"));
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    // A record of the wrong length is refused and nothing is copied.
    std::vector<uint8_t> shortBuffer(1375, 0xA5);
    EXPECT_EQ(request(h, HVIOCTL_READ_MIXER_DATA, shortBuffer.data(), 1375),
              (Outcome{STATUS_INVALID_PARAMETER, 0}));
    EXPECT_EQ(shortBuffer, std::vector<uint8_t>(1375, 0xA5));
    EXPECT_EQ(request(h, HVIOCTL_WRITE_MIXER_DATA, shortBuffer.data(), 1375, shortBuffer.data(), 1375).status,
              STATUS_INVALID_PARAMETER);

    US3xx_UI block;
    // Filled with a non-zero pattern, so slots that read as zero were cleared by the driver.
    std::memset(&block, 0xA5, sizeof block);
    EXPECT_EQ(request(h, HVIOCTL_READ_MIXER_DATA, &block, sizeof block), (Outcome{STATUS_SUCCESS, sizeof block}));
    // True if every owner and callback slot looked at is zero in all its 8 bytes; of the strips it
    // samples the first and the fourth.
    auto zeroSlots = [](const US3xx_UI& b) {
        for (const uint8_t* slot : {b.group1Owner, b.group2Owner, b.group3Owner, b.group4Owner, b.group5Owner,
                                    b.group6Owner, b.group7Owner, b.strips[0].ownerSlot, b.strips[3].ownerSlot,
                                    b.master.ownerSlot, b.changeCallback, b.changeCallbackContext}) {
            for (int i = 0; i < 8; ++i)
                if (slot[i]) return false;
        }
        return true;
    };
    EXPECT_TRUE(zeroSlots(block));
    EXPECT_EQ(block.group1[0], 12);
    EXPECT_EQ(block.effectData[20], 0x21) << "the device's effects were read at configuration";

    device->clearRequests();
    // The flags tell the driver which kinds of change the record carries; they come back as 0 once
    // applied.
    block.changeFlags = kUs3xxChangeValues | kUs3xxChangeMixerData;
    block.group5[1] = 9;
    block.mixerData[3] = 0x33;
    // A caller's owner slot must survive neither in the reply nor in the kept state, which is read
    // again after the replug.
    std::memset(block.group5Owner, 0x77, 8);
    EXPECT_EQ(request(h, HVIOCTL_WRITE_MIXER_DATA, &block, sizeof block, &block, sizeof block),
              (Outcome{STATUS_SUCCESS, sizeof block}));
    EXPECT_TRUE(zeroSlots(block));
    EXPECT_EQ(block.group5[1], 9);
    EXPECT_EQ(block.changeFlags, 0);
    EXPECT_EQ(device->mixerData()[3], 0x33);
    CloseHandle(h);

    // Plugged again: the kept state is the one in force and goes to the device at configuration.
    unplugAll();
    // A new device object, so 0x33 in its mixer data can only have been sent by the driver.
    auto again = vendor(0x0644, 0x8041);
    start(again);
    EXPECT_TRUE(traced("...success id:"));
    EXPECT_EQ(again->mixerData()[3], 0x33);
    h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(request(h, HVIOCTL_READ_MIXER_DATA, &block, sizeof block).status, STATUS_SUCCESS);
    EXPECT_EQ(block.group5[1], 9);
    EXPECT_TRUE(zeroSlots(block));
    CloseHandle(h);
}

TEST_F(OtherDevices, InputSelectorFollowsTheClockAndMeasuresTheDigitalInput) {
    auto device = vendor(0x0A4A, 0x5B01);
    // Lock and rate are set before the start, because the driver measures the digital input while
    // it configures the device.
    device->setLocked(true);
    device->setReportedRate(48000);
    start(device);
    // Internal clock: bit 1 set; the lock bit is the device's own.
    EXPECT_EQ(device->selector() & 0x02, 0x02);
    EXPECT_TRUE(traced("digital locked at 48000"));
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    PropertyCommand rate = command(h, 18);
    EXPECT_EQ(wordAt(rate, 4), 2u) << "a digital rate was measured";
    EXPECT_EQ(wordAt(rate, 8), 48000u);

    // The external clock: bit 1 cleared, and the clock source taken back from the register.
    const uint32_t external = 1;
    // Command 17 sets the clock source, and the first word of its reply is the source now in
    // force.
    PropertyCommand clock = command(h, 17, &external, sizeof external);
    EXPECT_EQ(wordAt(clock, 4), 1u);
    EXPECT_EQ(device->selector() & 0x02, 0);

    // A digital input reading 192 kHz on a device that cannot take it: 20 tries, then the configured
    // rate.
    device->setReportedRate(192000);
    // Emptied so that the count of 20 covers only the tries of the next command.
    platform::kernel::clearDebugLog();
    const uint32_t internal = 0;
    // Going back to the internal clock makes the driver measure the input again, now at 192 kHz.
    command(h, 17, &internal, sizeof internal);
    EXPECT_EQ(tracedCount("failed to measure digital input samplerate"), 20u);
    rate = command(h, 18);
    // The fallback is the configured 44100, not the 48000 measured earlier.
    EXPECT_EQ(wordAt(rate, 8), 44100u);
    CloseHandle(h);
}

TEST_F(OtherDevices, Us366SwitchesChooseTheChannelMode) {
    auto device = vendor(0x0644, 0x8041);
    // Set before the start, since the channel mode is chosen from the switches at configuration.
    device->setSwitches(0x12); // stereo mix, button released
    start(device);
    EXPECT_TRUE(traced("mUs3xxData.isStereoMixMode()"));
    // The mask 0x18 covers bits 3 and 4: bit 4 must be set and bit 3 clear.
    EXPECT_EQ(device->selector() & 0x18, 0x10);
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    PropertyCommand panel = command(h, 41);
    EXPECT_EQ(wordAt(panel, 8), 0x12u);
    CloseHandle(h);
}

TEST_F(OtherDevices, Us366ModeChangeFromTheStatusStreamRecoversTheDevice) {
    auto device = vendor(0x0644, 0x8041);
    device->setSwitches(0x12); // stereo mix, button released
    start(device);
    HVKernelDevice* kd = functionDevice();
    ASSERT_NE(kd, nullptr);
    HANDLE control = open("\\CONTROL");
    ASSERT_NE(control, INVALID_HANDLE_VALUE);
    // Taken before the switch moves, so that the recovery has to add exactly one.
    const size_t configurations = tracedCount("Configuration Done\n");

    // The six-channel output switch, as the status stream reports it from a completion.
    device->setSwitches(0x0A);
    KIRQL old;
    // Completions run at DISPATCH_LEVEL, where a thread may not wait. The call can therefore only
    // report the broken stream; resetting and configuring the device has to happen later, on a
    // thread.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    kd->mpDevice->us3xxUpdateSwitches(0x0A, true);
    // Must come before runUntil, since waiting is not allowed at the raised level.
    KeLowerIrql(old);
    EXPECT_TRUE(traced("HVDevice::irqlOnStreamBroken from US366 SWITCHES"));
    // The state returns to 0 when the recovery is over; up to 2000 ms are allowed for it.
    ASSERT_TRUE(runUntil([&] { return kd->mpDevice->threadBank().streamBrokenState() == 0; }, 2000ms));
    run(200ms);
    EXPECT_EQ(tracedCount("HVKernelDevice::handleStreamBroken\n"), 1u);
    EXPECT_EQ(tracedCount("Configuration Done\n"), configurations + 1) << "configured again in the new mode";
    // Compared without a mask: one read must give both bits and no others.
    EXPECT_EQ(notification(control).bits, kNotifyChannelModeChanged | kNotifyStreamBroken);
    CloseHandle(control);
}

TEST_F(OtherDevices, Uh7000StereoMixRegisterAndUserFlash) {
    auto device = vendor(0x0644, 0x8048);
    start(device);
    // Sent at configuration (a missing stored value loads as 0).
    EXPECT_EQ(device->stereoMixRegister(), (std::pair<uint16_t, uint16_t>{0, 12}));
    HANDLE h = open();
    HANDLE control = open("\\CONTROL");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_NE(control, INVALID_HANDLE_VALUE);
    // Two 16-bit halves, the low one first: 0x0040 | 12 is 0x4C, so the word is 0x004C0005 and the
    // device receives the pair 5 and 0x4C.
    const uint32_t pair = 0x0005 | (0x0040u | 12) << 16;
    PropertyCommand set = command(h, 45, &pair, sizeof pair);
    EXPECT_EQ(wordAt(set, 4), pair);
    EXPECT_EQ(device->stereoMixRegister(), (std::pair<uint16_t, uint16_t>{5, 0x4C}));
    // Masked, because other bits may be pending in the same reply.
    EXPECT_EQ(notification(control).bits & kNotifyChannelModeChanged, kNotifyChannelModeChanged);
    EXPECT_TRUE(traced("StereoMix <-> Multitrack changed"));

    // The user flash: only at 0xF800 and only with a stream to suspend.
    device->clearRequests();
    // The first 4 bytes hold the flash address, which leaves 4096 bytes for data.
    std::vector<uint8_t> flash(4100, 0);
    // 0xF000 is refused for its address, and 0xF800 because nothing is streaming in this test.
    for (uint32_t address : {0xF000u, 0xF800u}) {
        std::memcpy(flash.data(), &address, 4);
        EXPECT_EQ(request(h, HVIOCTL_WRITE_USER_FLASH, flash.data(), 4100).status, STATUS_UNSUCCESSFUL);
        EXPECT_EQ(request(h, HVIOCTL_READ_USER_FLASH, flash.data(), 4100).status, STATUS_UNSUCCESSFUL);
    }
    // The refusals come before any transfer: no request 0x55 has reached the device since the list
    // was cleared.
    for (const auto& r : device->requests())
        EXPECT_NE(r.request, 0x55);
    CloseHandle(h);
    CloseHandle(control);
}

TEST_F(OtherDevices, TheAnalogFourStreamsHeaderedPacketsBothWays) {
    auto device = std::make_shared<sim::ElektronDevice>();
    start(device);
    EXPECT_EQ(device->configurationValue(), 2) << "the second configuration";
    ASSERT_TRUE(stream());
    run(300ms);
    HVDevice* d = functionDevice()->mpDevice;
    ASSERT_TRUE(d->isStreaming());
    EXPECT_EQ(d->mIsocInNumErrors, 0u) << "every IN packet's header count is in range";
    EXPECT_GT(d->mpDriverSM->mInput.writeCount, 48u * 200) << "the input ring follows the unit";
    EXPECT_EQ(device->width(0), 16);
    // Six inputs: the last pair of the default map blanked.
    EXPECT_EQ(device->channelMap(0), 0xFFFFA1A0A1A0C1C0ull);
    // Each OUT packet starts with its sample count and the running count, big-endian.
    const std::vector<uint8_t> out = device->capturedOut(sim::ElektronDevice::kEndpointOut);
    // A packet is a 54-byte header and 4 bytes per sample. Two packets of 48 samples need 2 * (54
    // + 192) = 492 bytes, enough for both headers read below.
    ASSERT_GE(out.size(), 2u * (54 + 48 * 4));
    const uint32_t first = out[0] << 8 | out[1];
    EXPECT_GE(first, 46u);
    EXPECT_LE(first, 50u);
    // The second packet begins where the first ends; with 48 samples in the first that is byte 54
    // + 192 = 246.
    const uint8_t* second = out.data() + 54 + first * 4;
    const uint32_t counted = uint32_t(second[2]) << 24 | second[3] << 16 | second[4] << 8 | second[5];
    // The running count includes the packet's own samples: two packets of 48 give 96 in the second
    // header.
    EXPECT_EQ(counted, first + (second[0] << 8 | second[1]));
}

// The isochronous IN endpoint of interface 1 of a vendor-isochronous device is its explicit feedback
// pipe: one value a millisecond (bInterval 4), or one a microframe (bInterval 1, whose requests
// must hold eight packets a frame), each locking the pattern.
TEST_F(OtherDevices, FeedbackFromAVendorIsochronousDeviceLocksThePattern) {
    // Both elements are cast so that the list has a single type; without that, its type could not
    // be deduced.
    for (const uint8_t interval : {uint8_t(4), uint8_t(1)}) {
        // Converted to int so that the trace prints a number and not a character.
        SCOPED_TRACE(int(interval));
        sim::VendorConfig c;
        c.device.vendorId = 0x0644;
        c.device.productId = 0x800F;
        // At high speed the period is 2^(bInterval - 1) microframes of 125 us: 4 gives 8 of them,
        // one millisecond, and 1 gives a single microframe.
        c.feedbackInterval = interval;
        start(std::make_shared<sim::VendorDevice>(c));
        ASSERT_TRUE(stream());
        run(300ms);
        HVDevice* d = functionDevice()->mpDevice;
        ASSERT_NE(d->m_pcFeedbackPipe, nullptr);
        EXPECT_FALSE(d->hasHardwareFailure());
        ASSERT_TRUE(d->isStreaming());
        EXPECT_GT(d->mFeedbackRequestCount, 100) << "the chain runs on";
        EXPECT_EQ(d->mFeedbackNumErrors, 0u);
        EXPECT_TRUE(d->mFramePattern.mbLocked);
        // The flag is thus false for interval 4 and still true for interval 1, although the
        // pattern is locked in both cases.
        EXPECT_EQ(d->mbStreamStarting.load(), interval != 4) << "only a millisecond value's lock ends the start";
        // The files have to close before the unplug, so that the removal is over when the next
        // round plugs its device.
        stopStreaming();
        unplugAll();
    }
}

} // namespace
} // namespace drivertest
