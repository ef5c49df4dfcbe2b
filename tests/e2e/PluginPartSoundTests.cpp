// The parts' sound reaches the unit: a host linked with the plug-in code, on the virtual clock, the
// real driver and bus. The plug-in starts before any unit is there, its parts get sounds of their
// own (one part in vocoder mode); then a virtual Orvix NX is plugged, whose brain keeps what it
// stores. Once the plug-in has connected and sent its state, every part's edit buffer in the unit
// carries on the filter's shared bytes the alternative the model's conditions enable: the filter's
// cutoff and resonance, or the vocoder's carrier on the vocoder part.
#include "model/DeviceObjectInterface.h"
#include "model/DeviceRetirement.h"
#include "model/Parameter.h"
#include "model/RemoteDevice.h"
#include "platform/clock/Clock.h"
#include "platform/usb/Machine.h"
#include "plugin/PlugInDevices.h"
#include "plugin/tests/PlugInTestHost.h"
#include "sim/SynthBrain.h"
#include "sim/Synthesizer.h"
#include "tests/e2e/ClientSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace plugtest;
using namespace std::chrono_literals;

namespace {

constexpr int kCutoffByte = 49;
constexpr int kResonanceByte = 51;

// The host's user-interface thread takes the plug-in's calls and dispatches its windows' messages
// (the driver's device arrivals among them) while the test moves virtual time on.
struct PartSound : testing::Test {
    platform::Clock::VirtualScope clock;
    RecordingHost host;
    std::shared_ptr<sim::SynthBrain> brain = std::make_shared<sim::SynthBrain>();
    std::unique_ptr<clienttest::ClientThread> ui;
    std::unique_ptr<PlugIn> plugIn;

    void SetUp() override {
        installPlugInDevices();
        platform::Machine::get(); // the machine runs before the host starts
        ui = std::make_unique<clienttest::ClientThread>();
    }
    void TearDown() override {
        if (plugIn) onUi([&] { plugIn.reset(); }, 10ms);
        ui.reset();
        // A plug-in closed a moment ago still lets its unit settle on a thread of its own.
        for (int i = 0; i < 1000 && !DeviceRetirement::idle(); ++i) {
            clock.clock().settle();
            clock.clock().advance(10ms);
        }
        EXPECT_TRUE(DeviceRetirement::idle()) << "a closed unit never went";
        clock.clock().settle();
        platform::Machine::shutdown();
    }
    // Runs `call` on the host's thread while time passes in `step`s.
    void onUi(std::function<void()> call, std::chrono::milliseconds step = 1ms) {
        auto done = ui->post(std::move(call));
        while (!done->load()) {
            clock.clock().settle();
            clock.clock().advance(step);
        }
        clock.clock().settle();
    }
    void pass(std::chrono::milliseconds time) {
        for (auto t = 0ms; t < time; t += 10ms) {
            clock.clock().settle();
            clock.clock().advance(10ms);
        }
        clock.clock().settle();
    }
};

TEST_F(PartSound, TheUnitStoresEachPartsFilterAsTheModelHasIt) {
    onUi([&] {
        plugIn = std::make_unique<PlugIn>(0);
        plugIn->start(48000.0f, 512);
    });
    ASSERT_TRUE(*plugIn);
    CRemoteDevice* model = (*plugIn)->getRemoteDevice();
    pass(200ms); // the start-up patches land in the parameters: nobody takes them
    ASSERT_FALSE(model->isCommunicating());

    CParameter* cutoff = model->findParameter("Filter 1/Cutoff");
    CParameter* resonance = model->findParameter("Filter 1/Resonance");
    CParameter* vocoder = model->findParameter("Vocoder/Mode");
    CParameter* carrier = model->findParameter("Vocoder/Carrier Center Frequency");
    CParameter* carrierQ = model->findParameter("Vocoder/Carrier Q Factor");
    ASSERT_TRUE(cutoff && resonance && vocoder && carrier && carrierQ);
    const int parts = model->getPartCount();
    constexpr int kVocoderPart = 2;
    onUi([&] {
        for (int part = 0; part < parts; ++part) {
            cutoff->setValue(part, 20 + 5 * part, true);
            resonance->setValue(part, 100 - 3 * part, true);
        }
        vocoder->setValue(kVocoderPart, 1, true);
        carrier->setValue(kVocoderPart, 44, true);
        carrierQ->setValue(kVocoderPart, 55, true);
    });

    platform::Machine::get().bus().plug(std::make_shared<sim::Synthesizer>(sim::UnitConfig{}, brain));
    for (int i = 0; i < 500 && !model->isCommunicating(); ++i)
        pass(20ms);
    ASSERT_TRUE(model->isCommunicating());
    // The state leaves at its pace; then the librarian's traffic.
    CDeviceObjectInterface* device = model->getDeviceObject();
    ASSERT_NE(device, nullptr);
    for (int i = 0; i < 1500 && (model->getStateQueue().count() > 0 || device->isMidiBacklogPending() ||
                                 device->getBufferFill() > 0);
         ++i)
        pass(20ms);
    EXPECT_EQ(model->getStateQueue().count(), 0u);

    for (int part = 0; part < parts; ++part) {
        SCOPED_TRACE("part " + std::to_string(part));
        const std::vector<uint8_t> stored = brain->patch(0, part);
        ASSERT_EQ(stored.size(), sim::SynthBrain::kDumpLength);
        if (part == kVocoderPart) {
            EXPECT_FALSE(cutoff->isEnabled(part));
            EXPECT_EQ(stored[kCutoffByte], 44);
            EXPECT_EQ(stored[kResonanceByte], 55);
        } else {
            EXPECT_TRUE(cutoff->isEnabled(part));
            EXPECT_EQ(stored[kCutoffByte], 20 + 5 * part);
            EXPECT_EQ(stored[kResonanceByte], 100 - 3 * part);
        }
        // What the unit stored is what the model holds.
        EXPECT_EQ(stored[kCutoffByte], (cutoff->isEnabled(part) ? cutoff : carrier)->getValue(part));
        EXPECT_EQ(stored[kResonanceByte],
                  (resonance->isEnabled(part) ? resonance : carrierQ)->getValue(part));
    }
}

} // namespace
