// The UH-7000's open-control-panel button: the switch machine stamps a press in the MIDI engine's
// member, which a release half a second later reads and every engine start clears.
#include "driver/core/ByteReader.h"
#include "driver/stream/HVDevice.h"
#include "driver/stream/tests/QuietKernel.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/Kernel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;

TEST(PanelButton, Uh7000PressIsStampedInTheEngineAndClearedByItsStart) {
    platform::Clock::VirtualScope clock;
    KernelRunning kernelRunning;
    QuietKernel kernel;
    auto device = std::make_unique<HVDevice>(nullptr, &kernel, nullptr, true);
    const uint8_t descriptor[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x44, 0x06, 0x48, 0x80, 0x00, 0x01, 1, 2, 0, 1};
    ByteReader reader(descriptor, sizeof descriptor);
    device->initDeviceSpecific(reader);
    device->setUSB2Device();
    device->mUs3xxData.init(teacModel(device->identity()));
    ASSERT_EQ(device->mUs3xxData.model, TeacModel::kUh7000);
    device->midiHost();
    const MidiEngine& engine = device->mMidiEngine;

    device->us3xxUpdateSwitches(0x02, false); // released
    EXPECT_EQ(engine.openCplPressTime, 0u);
    clock.clock().advance(10ms);
    device->us3xxUpdateSwitches(0x00, false); // pressed
    const uint64_t pressed = device->systemTime();
    EXPECT_EQ(engine.openCplPressTime, pressed);
    clock.clock().advance(500ms);
    device->us3xxUpdateSwitches(0x02, false); // released: the stamp was read, not moved
    EXPECT_EQ(engine.openCplPressTime, pressed);
    EXPECT_EQ(device->mUs3xxData.swStartCplState, 0);

    device->mMidiEngine.attachPipes(nullptr, true, nullptr, nullptr);
    device->mMidiEngine.start();
    EXPECT_EQ(engine.openCplPressTime, 0u) << "every start forgets the last press";
    device->mMidiEngine.stop();
    device.reset();
}

} // namespace
