// Bulk audio streaming end to end: a client over platform/win32 streams with a virtual bulk-streaming
// device through the real driver on the virtual clock. The device makes its input signal and takes
// its output blocks at its own pace and decodes them with its own codec, so the test sees both ends:
// the ramps the client writes arrive decoded at the device, the device's signal arrives in the
// client's input without a block lost or repeated, and the MIDI and control bytes ride in the OUT
// blocks.
#include "DriverClientSupport.h"
#include "sim/BulkAudioDevice.h"
#include "sim/TestSignal.h"

#include <gtest/gtest.h>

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

constexpr uint32_t kChannels = 8;

// Output frame q, channel c: a 24-bit ramp, q (mod 2^20) above the channel, all 24 bits on the wire.
int32_t clientSample(uint32_t q, uint32_t c) {
    const uint32_t v = ((q & 0xFFFFFu) << 4) | c;
    return static_cast<int32_t>(v << 8) >> 8;
}

class BulkStream : public driverclient::DriverClientTest {
protected:
    BulkStream() { clientChannels = kChannels; }

    void plugAndOpen(uint32_t rate) {
        sim::VendorConfig config;
        config.device.vendorId = 0x0A4A;
        config.device.productId = 0xFFDB;
        config.device.speed = platform::usb::Speed::High;
        config.inChannels = kChannels;
        config.outChannels = kChannels;
        device = std::make_shared<sim::BulkAudioDevice>(config);
        deviceId = platform::Machine::get().bus().plug(device);
        run(700ms);
        DeviceSettingsHeader settings{};
        ASSERT_NO_FATAL_FAILURE(openClient(rate, settings));
        ASSERT_NO_FATAL_FAILURE(checkChannels(settings));
    }
    void configure(uint32_t rate) {
        DeviceSettingsHeader settings{};
        ASSERT_NO_FATAL_FAILURE(DriverClientTest::configure(rate, settings));
        ASSERT_NO_FATAL_FAILURE(checkChannels(settings));
    }
    static void checkChannels(const DeviceSettingsHeader& settings) {
        ASSERT_EQ(settings.config.inChannels, static_cast<int32_t>(kChannels));
        ASSERT_EQ(settings.config.outChannels, static_cast<int32_t>(kChannels));
    }

    void attached(bool) override { firstIndex = -1; }
    void takeInput(uint32_t position, const std::vector<int32_t>& frames, uint32_t) override {
        checkInput(position, frames);
    }
    int32_t outputSample(uint32_t q, uint32_t c) override { return clientSample(q, c); }

    // The device's ramp goes on frame by frame: a block lost or repeated breaks it.
    void checkInput(uint32_t position, const std::vector<int32_t>& frames) {
        if (firstIndex < 0) firstIndex = static_cast<int64_t>((static_cast<uint32_t>(frames[0]) >> 18) - position) & 0x3FFF;
        for (uint32_t f = 0; f < kTrigger; ++f)
            for (uint32_t c = 0; c < kChannels; ++c) {
                const uint64_t index = static_cast<uint64_t>(firstIndex) + position + f;
                const uint32_t want = sim::TestSignal::sample32(c, index) & 0xFFFFFF00u;
                const uint32_t got = static_cast<uint32_t>(frames[f * kChannels + c]);
                if (got != want && inputMismatches++ < 5)
                    ADD_FAILURE() << "input frame " << position + f << " channel " << c << ": " << std::hex << got
                                  << " != " << want;
            }
    }
    // The device decoded the client's frames from the client's first write on, bit-exact in the 24
    // bits the wire carries and none lost or repeated; answers the device frame where it began.
    uint64_t checkOutput(uint64_t atLeast) {
        const std::vector<int32_t> samples = device->outSamples();
        const uint64_t frames = samples.size() / kChannels;
        const int32_t first = static_cast<int32_t>(static_cast<uint32_t>(clientSample(firstWrite, 0)) << 8);
        uint64_t k0 = 0;
        while (k0 < frames && samples[k0 * kChannels] != first)
            ++k0;
        EXPECT_GT(frames, k0 + atLeast);
        int mismatches = 0;
        for (uint64_t k = k0; k < frames; ++k)
            for (uint32_t c = 0; c < kChannels; ++c) {
                const uint32_t q = static_cast<uint32_t>(firstWrite + k - k0);
                const uint32_t want = static_cast<uint32_t>(clientSample(q, c)) << 8;
                const uint32_t got = static_cast<uint32_t>(samples[k * kChannels + c]);
                if (got != want && mismatches++ < 5)
                    ADD_FAILURE() << "output frame " << k << " channel " << c << ": " << std::hex << got << " != " << want;
            }
        EXPECT_EQ(mismatches, 0);
        return k0;
    }
    uint32_t writeCable1(const std::vector<uint8_t>& bytes) {
        HVKernelDevice* kd = functionDevice();
        return kd ? kd->mpDevice->midiEngineWritePort(1, bytes.data(), static_cast<uint32_t>(bytes.size())) : 0;
    }

    std::shared_ptr<sim::BulkAudioDevice> device;
    platform::usb::DeviceId deviceId = 0;
    int64_t firstIndex = -1;
};

TEST_F(BulkStream, TenSecondsBothWaysWithMidiAndControlBytesInTheOutBlocks) {
    ASSERT_NO_FATAL_FAILURE(plugAndOpen(44100));
    device->clearReceived();
    ASSERT_EQ(startStream(44100), STATUS_SUCCESS);
    stream(1000ms);
    EXPECT_EQ(device->modeByte() & 0x30, 0x30) << "16-channel IN frames asked for";
    EXPECT_GT(device->keepAlivePackets(), 0u);
    const uint64_t overruns = device->overruns(), underruns = device->underruns();

    // Cable-1 MIDI: one byte in the blocks the pattern marks, about 500 a second, in order.
    std::vector<uint8_t> midi(1500);
    for (size_t i = 0; i < midi.size(); ++i)
        midi[i] = static_cast<uint8_t>(i % 0x7F);
    EXPECT_EQ(writeCable1(midi), midi.size());
    stream(1000ms);
    const size_t afterOneSecond = device->midiBytes().size();
    EXPECT_GT(afterOneSecond, 400u);
    EXPECT_LT(afterOneSecond, 600u);

    // A control byte through the I/O control: byte 481 turns from 0xFF to c | 0x18.
    uint8_t control = 0x05;
    ASSERT_EQ(request(main, HVIOCTL_MIDI_WRITE, nullptr, 0, &control, 1), STATUS_SUCCESS);
    stream(8000ms);

    EXPECT_EQ(device->midiBytes(), midi);
    const auto changes = device->controlByteChanges();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0], (std::pair<uint64_t, uint8_t>{0, 0xFF}));
    EXPECT_EQ(changes[1].second, 0x1D);
    EXPECT_EQ(attachments, 1);
    EXPECT_GE(inputFramesRead, 44100u * 9);
    EXPECT_EQ(inputMismatches, 0);
    EXPECT_EQ(device->overruns(), overruns) << "the driver fetched every IN block in time";
    EXPECT_EQ(device->underruns(), underruns) << "the driver sent every OUT block in time";
    // OUT frame k of the device is the client's output frame k, silence before its first write.
    EXPECT_EQ(checkOutput(44100 * 9), firstWrite);
    const std::vector<int32_t> samples = device->outSamples();
    ASSERT_GE(samples.size(), size_t{firstWrite} * kChannels);
    EXPECT_EQ(std::count(samples.begin(), samples.begin() + firstWrite * kChannels, 0), firstWrite * kChannels);
}

TEST_F(BulkStream, ARestartAtAnotherRateAndAnUnplugMidStream) {
    ASSERT_NO_FATAL_FAILURE(plugAndOpen(44100));
    ASSERT_EQ(startStream(44100), STATUS_SUCCESS);
    stream(500ms);
    ASSERT_GT(inputFramesRead, 0u);

    // The rate change stops the stream, every transfer comes back, and it starts again at 48 kHz (the
    // client's frames from its first write after the new attachment reach the device again).
    device->clearReceived();
    ASSERT_NO_FATAL_FAILURE(configure(48000));
    inputFramesRead = 0;
    stream(1500ms);
    EXPECT_EQ(attachments, 2);
    EXPECT_EQ(block->input.sampleRate, 48000u);
    EXPECT_GE(inputFramesRead, 48000u);
    EXPECT_EQ(inputMismatches, 0);
    checkOutput(48000 / 2);

    // Unplugged while streaming: the transfers end, the client's requests fail cleanly, and nothing
    // of the kernel is left behind (TearDown).
    ASSERT_TRUE(platform::Machine::get().bus().unplug(deviceId));
    run(300ms);
    DeviceSettingsHeader settings{};
    EXPECT_FALSE(NT_SUCCESS(request(main, HVIOCTL_GET_DEVICE_SETTINGS, nullptr, 0, &settings, sizeof settings)));
    EXPECT_FALSE(platform::kernel::debugContains("irqlOnStreamBroken from HVDevice::bulkInpEvent"));
    EXPECT_FALSE(platform::kernel::debugContains("irqlOnStreamBroken from HVDevice::bulkOutEvent"));
}

} // namespace
