// The plug-in's device object and a unit exchanging MIDI through the path the bytes really take:
// the object is connected to a virtual unit over the driver on the simulated bus, streams, and
// stamps the host's messages for the unit's time-stamp clock. Each input gives:
//   - what the unit sends on its IN pipes (sim/ScriptedUnit.h's packet script), which the driver
//     writes into the object's reader ring and its MIDI thread hands on to the model's queue;
//   - host blocks, each with the messages the host pushes on its audio thread before processing:
//     their bytes, their time in the block (any, negative too) and the cable.
// Input: byte 0 the count of host blocks (1-8), byte 1 the length of the packet script, that
// script, then messages: a length byte (0 ends the block's messages; 1-40), a 16-bit time, a cable
// byte (bit 0: 2 or 5), the bytes.
// What must hold: the model gets messages no longer than the object's stage on cables 0-6, the
// object keeps streaming, and every read stays inside its buffers.
#include "device/OrvixDeviceObject.h"
#include "device/OrvixDeviceManager.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzClientThread.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzRoot.h"
#include "fuzz/FuzzWarmUp.h"
#include "model/DeviceListEntry.h"
#include "model/MidiQueue.h"
#include "platform/clock/Clock.h"
#include "platform/usb/Machine.h"
#include "platform/win32/Thread.h"
#include "sim/ScriptedUnit.h"
#include "sim/Synthesizer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using fuzzing::check;

namespace {

constexpr const char* kName = "fuzz_device_object_unit_midi";

class FromUnit : public CMidiQueue {
public:
    bool push(const uint8_t* data, uint32_t length, int, int port) override {
        check(data && length > 0 && length <= OrvixDeviceObject::kStageBytes && port >= 0 && port <= 6);
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < length; ++i)
            sum = uint8_t(sum + data[i]);
        return true;
    }
};

struct Rig {
    platform::Clock::VirtualScope clock;
    std::shared_ptr<sim::Synthesizer> synth;
    std::shared_ptr<sim::ScriptedUnit> unit;
    platform::usb::DeviceId unitId = platform::usb::kNoDevice;
    std::unique_ptr<fuzzing::ClientThread> client;
    std::unique_ptr<OrvixDeviceObject> object;
    FromUnit fromUnit;
    DeviceListEntry wanted{};

    void call(const std::function<void()>& fn) { client->call(clock.clock(), fn); }
    void advance(std::chrono::milliseconds d, std::chrono::milliseconds step = 10ms) {
        clock.clock().settle();
        for (auto t = 0ms; t < d; t += step) {
            clock.clock().advance(step);
            clock.clock().settle();
        }
    }
    bool poll() {
        bool open = false;
        call([&] { open = object->isConnected(&wanted); });
        return open;
    }
    bool running() const { return object && object->isOpen() && object->isAudioRunning() && object->isMidiRunning(); }

    // A unit plugged and the object connected to it, streaming, with its clock synchronised as far
    // as the unit lets it.
    void connect() {
        if (!client) client = std::make_unique<fuzzing::ClientThread>();
        if (object) {
            call([&] {
                object->closeDevice();
                object->terminate();
                object.reset();
            });
        }
        if (unitId != platform::usb::kNoDevice && platform::Machine::get().bus().isPresent(unitId))
            platform::Machine::get().bus().unplug(unitId);
        advance(500ms);
        sim::UnitConfig config;
        config.inputSignal = sim::InputSignal::TimestampClock;
        synth = std::make_shared<sim::Synthesizer>(config);
        unit = std::make_shared<sim::ScriptedUnit>(synth);
        object = std::make_unique<OrvixDeviceObject>();
        object->setDeviceMidiQueue(&fromUnit);
        object->setNumOutputs(6);
        object->setNumInputs(2);
        object->setBlockSize(512);
        object->setSampleRate(48000.0f);
        object->setUseTimeStamps(true);
        object->setUseLuxuryLatency(true);
        object->setLuxuryLatencyOffset(3072);
        bool initialised = false;
        call([&] { initialised = object->initialize(); });
        if (!initialised) return;
        unitId = platform::Machine::get().bus().plug(unit);
        advance(300ms);
        DeviceInfoRecord info{};
        bool found = false;
        call([&] { found = oc_getDeviceInfo(object.get(), 0, &info); });
        if (!found) return;
        std::memset(&wanted, 0, sizeof wanted);
        wanted.deviceId = info.deviceId;
        if (!poll()) return;
        call([&] { object->markMidiOutput(); });
        for (int i = 0; i < 200 && object->isMidiBacklogPending(); ++i) {
            poll();
            advance(20ms);
        }
        hostBlocks(100, nullptr);
    }

    // Before the process's own teardown, which has no one to move the clock on.
    void shutdown() {
        if (object)
            call([&] {
                object->closeDevice();
                object->terminate();
                object.reset();
            });
        if (OrvixDeviceManager::instance().state) call([] { oc_term(&OrvixDeviceManager::instance()); });
        client.reset();
        clock.clock().settle();
        platform::Machine::shutdown();
    }

    // The host's blocks of 512 frames, each prepared and processed on an audio thread after
    // `before` ran there, the clock moving on by the block's length in between.
    void hostBlocks(int blocks, const std::function<void(int)>& before) {
        std::vector<float> in(512), out(6 * 512);
        const float* inputs[2] = {in.data(), in.data()};
        float* outputs[6];
        for (int c = 0; c < 6; ++c)
            outputs[c] = out.data() + c * 512;
        for (int b = 0; b < blocks; ++b) {
            std::thread audio([&] {
                if (before) before(b);
                object->prepareProcess(false);
                object->process(inputs, outputs, 512, true, false);
            });
            audio.join();
            clock.clock().settle();
            clock.clock().advance(10667us);
        }
        clock.clock().settle();
    }
};

Rig& rig() {
    static Rig* r = [] {
        fuzzing::usePrivateRoot(kName);
        fuzzing::fillBoundedCaches(kName);
        auto* created = new Rig;
        created->connect();
        std::atexit([] { rig().shutdown(); });
        return created;
    }();
    return *r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& r = rig();
    if (!r.running()) r.connect();
    if (!r.running()) return 0;
    fuzzing::Reader in{data, size};
    const int blocks = in.take<uint8_t>() % 8 + 1;
    const std::vector<uint8_t> packets = in.bytes(255);
    r.unit->setScripts({}, packets);
    r.hostBlocks(blocks, [&](int) {
        r.object->setDirectWriterThread(GetCurrentThreadId());
        for (int m = 0; m < 16 && in.more(); ++m) {
            const uint8_t length = in.take<uint8_t>() % 41;
            if (length == 0) break;
            const int time = in.take<int16_t>();
            const int cable = in.take<uint8_t>() & 1 ? 5 : 2;
            std::vector<uint8_t> message(length);
            for (uint8_t& b : message)
                b = in.take<uint8_t>();
            r.object->push(message.data(), length, time, cable);
        }
    });
    // The model's timer: what came from the unit reaches the model's queue at its polls.
    for (int i = 0; i < 3; ++i) {
        r.poll();
        r.advance(20ms);
    }
    r.unit->setScripts({}, {});
    // The unit's record of what it received grows for its first 30 s of streaming: freed in the
    // run that made it, or libFuzzer runs nearly every input twice to look for a leak.
    r.synth->clearCapturedOutput();
    return 0;
}
