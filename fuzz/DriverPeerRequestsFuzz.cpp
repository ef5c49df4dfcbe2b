// What the outside drivers on the driver's child devices ask of it: the audio driver's bridge
// requests on the audio child (register, unregister, attach now, with a configuration or later,
// change the configuration) and the MIDI driver's registration on the MIDI child and the request
// function it is given (client ready, release, pipe information, writes to the MIDI engine). The
// peers are the driver tests' stand-ins (driver/tests/PeerDrivers.h); one machine for the run, a
// unit plugged, requests sent from a thread of their own at PASSIVE_LEVEL while this one moves
// virtual time on. The callbacks a peer registers are its own or none: a peer passes code
// addresses, never data; everything else in its records comes from the input.
//
// Input: steps of one kind byte and its fields, until the input ends (at most 24 steps).
// What must hold: every request completes; a registration is refused unless whole and a refused
// one leaves the peer's record alone; once the peers let go, the bridge is detached, no MIDI client
// is registered, and a device that is not streaming holds no more I/O references than before.
#include "driver/HVKernelDevice.h"
#include "driver/tests/PeerDrivers.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzRoot.h"
#include "fuzz/FuzzWarmUp.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/Kernel.h"
#include "platform/usb/Machine.h"
#include "sim/Synthesizer.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using drivertest::PeerDrivers;
using fuzzing::check;
using fuzzing::Reader;

namespace {

constexpr const char* kName = "fuzz_driver_peer_requests";
constexpr std::chrono::milliseconds kTail = 50ms;

struct Rig {
    platform::Clock::VirtualScope clock;
    HVKernelDevice* kd = nullptr;
    int32_t baseIoCount = 0;

    Rig() {
        PeerDrivers::install();
        platform::Machine::get().bus().plug(std::make_shared<sim::Synthesizer>(sim::UnitConfig{}));
        advance(300ms);
        kd = functionDevice();
        if (kd) baseIoCount = kd->getIoCount();
    }
    void advance(std::chrono::milliseconds d) {
        clock.clock().settle();
        for (auto t = 0ms; t < d; t += 10ms) {
            clock.clock().advance(10ms);
            clock.clock().settle();
        }
    }
    static HVKernelDevice* functionDevice() {
        PDRIVER_OBJECT driver = platform::kernel::driverObject("ORVIXUSB");
        for (PDEVICE_OBJECT d = driver ? driver->DeviceObject : nullptr; d; d = d->NextDevice)
            if (d->DeviceType == kDeviceTypeFdo)
                if (HVKernelDevice* found = HVKernelDevice::fromDevice(d)) return found;
        return nullptr;
    }
    // Runs `fn` on a peer's thread while time moves; a request that never completes is a hang.
    void onPeerThread(const std::function<void()>& fn) {
        std::atomic<bool> done{false};
        std::thread peer = platform::startRegisteredThread([&] {
            fn();
            done = true;
        });
        clock.clock().settle();
        for (int i = 0; !done; ++i) {
            if (i > 60000) std::abort(); // ten virtual minutes
            clock.clock().advance(10ms);
            clock.clock().settle();
        }
        peer.join();
    }
    void shutdown() {
        clock.clock().settle();
        platform::Machine::shutdown();
    }
};

Rig& rig() {
    static Rig* r = [] {
        fuzzing::usePrivateRoot(kName);
        fuzzing::fillBoundedCaches(kName);
        auto* created = new Rig;
        std::atexit([] { rig().shutdown(); });
        return created;
    }();
    return *r;
}

uint32_t callRequestFunction(uint32_t code, uint32_t argument, void* data) {
    const MidiClientInterface& client = PeerDrivers::midiClient();
    if (!client.requestFunction || !client.kernelDevice) return 0;
    return reinterpret_cast<MidiClientRequestFunction>(static_cast<uintptr_t>(client.requestFunction))(
        reinterpret_cast<void*>(static_cast<uintptr_t>(client.kernelDevice)), code, argument, data);
}

void bridgeRequest(Reader& in) {
    const uint8_t how = in.take<uint8_t>();
    const uint32_t code = how % 8; // 6 and 7: codes the bridge does not know
    MmeAttachRequest request = PeerDrivers::audioRegistration(how & 0x08 ? in.take<uint32_t>() : kInterfaceVersion);
    if (how & 0x10) request.clientCallback = 0;
    if (how & 0x20) request.notifyCallback = request.periodCallback = 0;
    CurrentConfig config;
    for (auto* field : {&config.rate, &config.inChannels, &config.outChannels, &config.inBits, &config.outBits,
                        &config.configuration})
        *field = in.take<int32_t>();
    if (how & 0x40) request.configuration = config;
    PDEVICE_OBJECT child = PeerDrivers::audioChild();
    if (!child) return;
    // A request the peer sends without its record.
    drivertest::sendInternal(child, code, how & 0x80 ? nullptr : &request);
}

void midiRegistration(Reader& in) {
    const uint8_t how = in.take<uint8_t>();
    MidiClientInterface& record = PeerDrivers::midiClient();
    MidiClientInterface registration = PeerDrivers::validRegistration();
    if (how & 0x01) registration.clientHandle = 0;
    if (how & 0x02) registration.eventCallback = 0;
    if (how & 0x04) registration.interfaceVersion = in.take<uint32_t>();
    if (how & 0x08) registration.record = 0;
    if (how & 0x10) registration.countedPacketCallback = 0;
    const MidiClientInterface before = record;
    PDEVICE_OBJECT child = PeerDrivers::midiChild();
    if (!child) return;
    const NTSTATUS status = drivertest::sendInternal(child, kMidiChildRegister, &registration);
    const bool whole = registration.clientHandle && registration.eventCallback &&
                       registration.interfaceVersion == kInterfaceVersion && registration.record;
    check(whole || status != STATUS_SUCCESS);
    // A refused registration leaves the peer's record as it was.
    if (status != STATUS_SUCCESS) check(std::memcmp(&before, &record, sizeof record) == 0);
}

void midiRequest(Reader& in) {
    const uint32_t code = in.take<uint8_t>() % 8;
    const uint32_t argument = in.take<uint32_t>();
    switch (code) {
    case kMidiRequestClientReady: {
        int other = 0;
        callRequestFunction(code, argument,
                            argument & 1 ? &other
                                         : reinterpret_cast<void*>(static_cast<uintptr_t>(PeerDrivers::midiClient().clientHandle)));
        break;
    }
    case kMidiRequestPipeInformation: {
        auto record = std::make_unique<MidiPipeInformation>();
        callRequestFunction(code, argument, in.take<uint8_t>() & 1 ? nullptr : record.get());
        break;
    }
    case kMidiRequestWriteCable1:
    case kMidiRequestWriteCable2: {
        // The count is the peer's own: its buffer holds exactly that many bytes.
        const std::vector<uint8_t> bytes = in.bytes(600);
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
        if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
        callRequestFunction(code, static_cast<uint32_t>(bytes.size()), exact.get());
        break;
    }
    default:
        callRequestFunction(code, argument, nullptr);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& r = rig();
    if (!r.kd || !PeerDrivers::midiChild() || !PeerDrivers::audioChild()) return 0;
    Reader in{data, size};
    r.onPeerThread([&] {
        for (int step = 0; step < 24 && in.more(); ++step) {
            switch (in.take<uint8_t>() % 3) {
            case 0: bridgeRequest(in); break;
            case 1: midiRegistration(in); break;
            default: midiRequest(in); break;
            }
        }
    });
    // What an attach left for later does runs (a work item, not a timer), then both peers let go.
    // A few frames each: a stream a run started runs on through every later run, and its frames
    // were most of a run's time with half a second here and after the let-go.
    r.advance(kTail);
    r.onPeerThread([] {
        drivertest::sendInternal(PeerDrivers::audioChild(), kMmeUnregister, nullptr);
        callRequestFunction(kMidiRequestRelease, 0, nullptr);
        PeerDrivers::midiClient() = MidiClientInterface{};
    });
    r.advance(kTail);
    // A stream the bridge started runs on without it and holds its transfers; the rest is given back.
    check(!r.kd->mMmeBridge.isAttached() && !r.kd->hasMidiClient());
    if (!r.kd->mpDevice || !r.kd->mpDevice->isStreaming()) check(r.kd->getIoCount() == r.baseIoCount);
    PeerDrivers::clearRecords();
    return 0;
}
