/*
 * Checks the in-memory side of the device settings: the defaults, the buffer sizes and latencies
 * worked out from mode, rate and device, and the validation of format and clock. initialised fills
 * a fixture with junk bytes and runs deviceSettingsInit on it. A test then changes header fields
 * and calls deviceSettingsValidate or deviceSettingsUpdateLatency, which must follow such a change
 * because the derived fields do not move by themselves.
 */
#include "driver/core/DeviceSettings.h"
#include "driver/core/tests/TraceCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

struct Fixture {
    DeviceSettings settings;
    ChannelMap in, out;
};

std::unique_ptr<Fixture> initialised(const DeviceSettingsTraits& device) {
    auto f = std::make_unique<Fixture>();
    // Overwrites the constructed objects, so a field that init fails to set keeps 0x5A bytes
    // instead of passing as a lucky zero.
    std::memset(f.get(), 0x5A, sizeof *f);
    deviceSettingsInit(f->settings, device, f->in, f->out);
    return f;
}

DeviceSettingsTraits synthesizer() {
    return DeviceSettingsTraits{{0x133E, 0x0815, 0x0100}};
}

TEST(DeviceSettings, DefaultsAfterInit) {
    TraceCapture trace;
    auto f = initialised(synthesizer());
    const DeviceSettingsHeader& h = f->settings.header;
    EXPECT_EQ(h.performanceMode, 3u);
    EXPECT_EQ(h.config.rate, 44100);
    EXPECT_EQ(h.config.inChannels, 2);
    EXPECT_EQ(h.config.outBits, 16);
    EXPECT_EQ(h.config.configuration, 0);
    EXPECT_EQ(h.bufferSize, 256u);
    EXPECT_EQ(h.clock.UH7K_WVALUE, 12);
    EXPECT_EQ(h.clock.UH7K_WINDEX, 12);
    EXPECT_EQ(h.clock.ClockSource, 0u);
    EXPECT_EQ(h.clock.reserved, 0u);
    EXPECT_EQ(f->in.map[31], 31u);
    EXPECT_EQ(f->out.masks[5], 0xFFFFFFFFu);
    EXPECT_EQ(f->settings.mixer.settingsLoaded, 0);
    EXPECT_EQ(f->settings.mixer.Out.controls[7].levels[7][2], 0);
    EXPECT_TRUE(trace.contains("deviceSettingsInit"));
    EXPECT_TRUE(trace.contains("deviceSettingsSetDefaults"));
}

TEST(DeviceSettings, LatencyTable) {
    const DeviceSettingsTraits teac{{0x0644, 0x8041, 0}};
    const DeviceSettingsTraits teacHighRate{{0x0644, 0x8040, 0}};
    const DeviceSettingsTraits vendorIsoc{{0x0644, 0x800F, 0}, true, false, false};
    const DeviceSettingsTraits bulk{{0x0A4A, 0xD064, 0}, false, true, false};
    // Inputs are the device, mode and rate; the rest is expected. The total is the output latency
    // plus one buffer, for example 1151 + 256 = 1407.
    struct Row {
        const char* what;
        DeviceSettingsTraits device;
        uint32_t mode;
        int32_t rate;
        uint32_t buffer;
        int32_t count;
        uint32_t input;
        uint32_t output;
        int32_t total;
    };
    // For the synthesizer the output latency is the rate times 16, 35 or 45 ms (modes 1, 3 and 4)
    // less the input latency: 44100 * 35 / 1000 = 1543, less 392, is 1151. At 192 kHz its mode 3
    // buffer doubles from 256 to 512 frames. At 96 kHz a buffer of 128 frames lasts only 1.3 ms,
    // and the count rises from 2 to 4.
    const Row rows[] = {
        {"synth m1 48k", synthesizer(), 1, 48000, 128, 2, 264, 504, 632},
        {"synth m1 96k", synthesizer(), 1, 96000, 128, 4, 264, 1272, 1400},
        {"synth m3 44.1k", synthesizer(), 3, 44100, 256, 2, 392, 1151, 1407},
        {"synth m3 192k", synthesizer(), 3, 192000, 512, 2, 648, 6072, 6584},
        {"synth m4 48k", synthesizer(), 4, 48000, 512, 2, 648, 1512, 2024},
        {"TEAC US-366 m3 44.1k", teac, 3, 44100, 256, 2, 524, 1151, 1407},
        // Above 48 kHz the margin is 200: 96k m3 gives in 392+200, out 3360-392 = 2968 unchanged.
        {"TEAC m3 96k", teacHighRate, 3, 96000, 256, 2, 592, 2968, 3224},
        {"synth m7 other mode", synthesizer(), 7, 44100, 256, 2, 392, 1151, 1407},
        {"synth rate 0 as 44.1k", synthesizer(), 3, 0, 256, 2, 392, 1151, 1407},
        // Family B never doubles: 256 frames at 192k last 1 ms, so four buffers.
        {"bulk m3 192k", bulk, 3, 192000, 256, 4, 307, 3840 - 307, 3840 - 51},
        {"bulk m1 44.1k", bulk, 1, 44100, 128, 2, 179, 573 - 179, 573 - 51},
        {"vendor isoc m4 192k", vendorIsoc, 4, 192000, 1024, 2, 1092, 9600 - 1092, 9600 - 68},
        {"vendor isoc m1 44.1k", vendorIsoc, 1, 44100, 128, 2, 196, 597, 725},
    };
    for (const Row& row : rows) {
        auto f = initialised(row.device);
        DeviceSettingsHeader& h = f->settings.header;
        h.performanceMode = row.mode;
        h.config.rate = row.rate;
        // init worked out the latencies for mode 3 at 44100 Hz; this call redoes them for the
        // row's own mode and rate.
        deviceSettingsValidate(f->settings, row.device);
        EXPECT_EQ(h.bufferSize, row.buffer) << row.what;
        EXPECT_EQ(h.bufferCount, row.count) << row.what;
        EXPECT_EQ(h.inputLatency, row.input) << row.what;
        EXPECT_EQ(h.outputLatency, row.output) << row.what;
        EXPECT_EQ(h.totalLatency, row.total) << row.what;
        EXPECT_EQ(h.config.rate, row.rate) << row.what; // a rate of 0 stays stored as 0
    }
}

TEST(DeviceSettings, OutputLatencyNeverBelowTwoBuffersEvenForAbsurdRates) {
    auto f = initialised(synthesizer());
    DeviceSettingsHeader& h = f->settings.header;
    h.performanceMode = 4;
    h.config.rate = 8000;
    deviceSettingsUpdateLatency(f->settings, synthesizer());
    // 360 - 648 = -288, so the floor of two buffers applies: 2 * 512 = 1024 frames.
    EXPECT_EQ(h.outputLatency, 1024u); // 8000*45/1000 - 648 < 0
    // Read as unsigned, this is the highest possible rate: the buffer doubles to 1024, and the
    // product with 45 ms needs more than 32 bits.
    h.config.rate = -1;                // 0xFFFFFFFF from a registry value: no overflow
    deviceSettingsUpdateLatency(f->settings, synthesizer());
    EXPECT_EQ(h.bufferSize, 1024u);
    EXPECT_GT(h.outputLatency, 2048u);
}

TEST(DeviceSettings, FixedFormatDeviceAndClockValidation) {
    const DeviceSettingsTraits fixed{{0x1ACC, 0x0049, 0x0200}, false, false, true};
    auto f = initialised(fixed);
    DeviceSettingsHeader& h = f->settings.header;
    // Sets rate, channels and sample sizes to values this device does not have, so each must be
    // put back. The configuration number is not part of the fixed format and must stay 1.
    h.config = CurrentConfig{96000, 8, 6, 16, 32, 1};
    h.clock.ClockSource = 1;
    h.clock.USB1Mode = 1;
    h.clock.DigitalOutMode = 7;
    deviceSettingsValidate(f->settings, fixed);
    EXPECT_EQ(h.config.rate, 44100);
    EXPECT_EQ(h.config.inChannels, 2);
    EXPECT_EQ(h.config.outChannels, 2);
    EXPECT_EQ(h.config.inBits, 24);
    EXPECT_EQ(h.config.outBits, 24);
    EXPECT_EQ(h.config.configuration, 1);
    EXPECT_EQ(h.clock.ClockSource, 0u); // no clock selection on this device
    EXPECT_EQ(h.clock.USB1Mode, 0u);
    EXPECT_EQ(h.clock.DigitalOutMode, 0u);

    ClockSettings clock{};
    // A source of 5 reads back as 0, while 1 is accepted and survives validate together with
    // USB1Mode.
    clock.setClockSource(5);
    EXPECT_EQ(clock.getClockSource(), 0u);
    clock.setClockSource(1);
    clock.USB1Mode = 1;
    clock.validate(false);
    EXPECT_EQ(clock.getClockSource(), 1u);
    EXPECT_EQ(clock.USB1Mode, 1u);
}

} // namespace
