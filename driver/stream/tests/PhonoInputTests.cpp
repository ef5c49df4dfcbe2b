// The phono filters of the 0x0A4A:0x5B01 inputs: register 21 of each WM8776 codec (bit 1) switches its
// input pair to phono, and the input path then filters that pair (and only it) of every decoded
// block before the ring gets it.
#include "driver/core/ByteReader.h"
#include "driver/devices/dsp/DmaCodecs.h"
#include "driver/stream/HVDevice.h"
#include "driver/stream/tests/QuietKernel.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/Kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kChannels = 6;
constexpr uint32_t kFrames = 256;

struct PhonoCase {
    int32_t register21[2]; // codec 0, codec 1
    bool pair[2];          // inputs 1+2, 3+4 filtered
};

class PhonoInput : public ::testing::TestWithParam<PhonoCase> {};

TEST_P(PhonoInput, OnlyThePairsSwitchedToPhonoAreFiltered) {
    const PhonoCase c = GetParam();
    platform::Clock::VirtualScope clock;
    KernelRunning kernelRunning;
    selectDMACodecs(0);
    QuietKernel kernel;
    auto device = std::make_unique<HVDevice>(nullptr, &kernel, nullptr, true);
    const uint8_t descriptor[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x4A, 0x0A, 0x01, 0x5B, 0x00, 0x01, 1, 2, 0, 1};
    ByteReader reader(descriptor, sizeof descriptor);
    device->initDeviceSpecific(reader);
    device->setUSB2Device();
    device->mSettings.header.config.rate = 44100;
    device->mSettings.header.config.inChannels = static_cast<int32_t>(kChannels);
    device->WM8776LoadRegisters();
    ASSERT_EQ(device->wm8776Cache().count(), 2);
    device->WM8776Write(0, 21, c.register21[0], false);
    device->WM8776Write(1, 21, c.register21[1], true); // chooses the post-processor again

    // A 1 kHz tone on every channel, once through the device's input path and once as it came.
    std::vector<int32_t> tone(kFrames * kChannels);
    for (uint32_t f = 0; f < kFrames; ++f)
        for (uint32_t ch = 0; ch < kChannels; ++ch)
            tone[f * kChannels + ch] = static_cast<int32_t>(0x10000000 * std::sin(2 * M_PI * 1000 * f / 44100.0 + ch));
    std::vector<int32_t> samples = tone;
    auto ring = std::make_unique<AudioSM>();
    ring->init(kChannels, 44100);
    device->postprocessInput(ring.get(), samples.data(), kFrames);

    // The reference: the filters made for the same rate and frame, run on the same block.
    RIAAFilterPair reference{};
    chooseRIAAFilters(reference, 44100, kChannels, c.pair[0], c.pair[1]);
    std::vector<int32_t> expected = tone;
    runRIAAFilters(reference, expected.data(), kFrames, kChannels);
    for (uint32_t pair = 0; pair < 3; ++pair) {
        const bool filtered = pair < 2 && c.pair[pair];
        int changed = 0, wrong = 0;
        for (uint32_t f = 0; f < kFrames; ++f)
            for (uint32_t ch = 2 * pair; ch < 2 * pair + 2; ++ch) {
                const size_t i = f * kChannels + ch;
                changed += samples[i] != tone[i];
                wrong += samples[i] != (filtered ? expected[i] : tone[i]);
            }
        EXPECT_EQ(wrong, 0) << "pair " << pair;
        EXPECT_EQ(changed > 0, filtered) << "pair " << pair;
    }
    // The ring got the filtered block.
    EXPECT_EQ(ring->writeCount + ring->writeOffset, kFrames);
    device.reset();
}

INSTANTIATE_TEST_SUITE_P(Registers, PhonoInput,
                         ::testing::Values(PhonoCase{{1, 4}, {false, false}}, // the device's defaults: line inputs
                                           PhonoCase{{3, 4}, {true, false}}, PhonoCase{{1, 6}, {false, true}},
                                           PhonoCase{{2, 2}, {true, true}}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

} // namespace
