// The device object over the real driver and a virtual unit whose clock drifts against the bus:
// a host thread calls prepareProcess and process per 512-frame block at 44.1 kHz while the unit's
// periods reach the buffer switch on the client's audio thread. The unit plays its time-stamp
// clock signal (silent until asked to reset its counter, then one spike).
#include "ClientSupport.h"

#include "device/OrvixDeviceManager.h"
#include "device/OrvixDeviceObject.h"

#include <cmath>

namespace clienttest {
namespace {

constexpr int kBlock = 512;
constexpr double kRate = 44100.0;

class DeviceObjectDrift : public ClientTest, public testing::WithParamInterface<int> {
protected:
    void TearDown() override {
        if (object) call([this] {
                object->closeDevice();
                object->terminate();
                object.reset();
            });
        // The process's device manager holds a driver client too: it goes with this machine.
        call([] {
            OrvixDeviceManager& manager = OrvixDeviceManager::instance();
            if (manager.state) oc_term(&manager);
        });
        ClientTest::TearDown();
    }

    // Plugs the unit, opens it through the device object as the plug-in sets it up, and starts
    // the stream.
    void open(int ppm) {
        sim::UnitConfig config;
        config.serial = "DD000000001";
        config.clockOffsetPpm = ppm;
        config.inputSignal = sim::InputSignal::TimestampClock;
        unit = std::make_shared<sim::Synthesizer>(config);
        plug(unit);
        object = std::make_unique<OrvixDeviceObject>();
        call([this] {
            object->setNumOutputs(6);
            object->setNumInputs(2);
            object->setSendHostInputs(true);
            object->setUseTimeStamps(true);
            object->setUseLuxuryLatency(true);
            object->setLuxuryLatencyOffset(3072);
            object->setUseSampleRateConverter(true);
            object->setBlockSize(kBlock);
            object->setSampleRate(static_cast<float>(kRate));
            object->initialize();
        });
        const DeviceListEntry* entry = nullptr;
        for (int i = 0; i < 50 && !entry; ++i) {
            call([&] {
                OrvixDeviceManager::instance().refresh();
                const DeviceListEntry* e = OrvixDeviceManager::instance().getEntry(0);
                if (e && e->status == DeviceListEntry::kReady) entry = e;
            });
            if (!entry) run(100ms);
        }
        ASSERT_NE(entry, nullptr);
        wanted = *entry;
        ASSERT_TRUE(call([this] { return object->isConnected(&wanted); }));
        ASSERT_TRUE(object->isAudioRunning());
    }

    // Host blocks for `seconds` of host time, each after the clock moved on by its duration.
    void host(double seconds) {
        std::vector<float> in0(kBlock), in1(kBlock);
        std::vector<std::vector<float>> outs(6, std::vector<float>(kBlock));
        const float* in[2] = {in0.data(), in1.data()};
        float* out[6];
        for (int c = 0; c < 6; ++c) out[c] = outs[c].data();
        const int64_t blocks = static_cast<int64_t>(seconds * kRate / kBlock);
        if (hostStartNs < 0) hostStartNs = clock().nowNs();
        for (int64_t b = 0; b < blocks; ++b) {
            const int64_t end = hostStartNs + (hostFrames + kBlock) * 1000000000LL / static_cast<int64_t>(kRate);
            clock().advance(std::chrono::nanoseconds(std::max<int64_t>(0, end - clock().nowNs())));
            settle();
            for (int i = 0; i < kBlock; ++i) in0[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * (hostFrames + i) / kRate));
            object->prepareProcess(false);
            object->process(in, out, kBlock, true, false);
            hostFrames += kBlock;
            // The model's poll, without moving the host's time.
            if (b % 20 == 0) {
                auto done = thread().post([this] { object->isConnected(&wanted); });
                settle();
                ASSERT_TRUE(done->load());
            }
        }
    }

    std::shared_ptr<sim::Synthesizer> unit;
    std::unique_ptr<OrvixDeviceObject> object;
    DeviceListEntry wanted{};
    int64_t hostFrames = 0;
    int64_t hostStartNs = -1;
};

TEST_P(DeviceObjectDrift, StreamsThroughTheDriftWithoutLossAndSynchronisesTheTimeStamps) {
    open(GetParam());
    EXPECT_EQ(object->getInitialDelay(), 512 + 256 + 256 + 3072);
    host(2.0);
    // Past the start: from here every period arrives and no ring leaves its limits.
    EXPECT_TRUE(object->isSyncValid());
    EXPECT_GE(unit->timestampClock().resets(), 1u);
    const uint32_t resetsAtStart = object->getConverterResets();
    host(4.0);
    EXPECT_EQ(object->getLostTransfers(), 0u);
    EXPECT_EQ(object->getConverterResets(), resetsAtStart);
    EXPECT_TRUE(object->isSyncValid());
}

INSTANTIATE_TEST_SUITE_P(UnitClock, DeviceObjectDrift, testing::Values(-200, 200));

} // namespace
} // namespace clienttest
