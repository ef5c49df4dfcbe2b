// What other makers' units answer the device object's control requests, from arbitrary bytes: the
// firmware scan (version, channel counts, text), the Elektron unit id, the input
// selector and the device rate and digital lock (with its retries), the TEAC switch byte, the bulk stream
// mode, the rate register, the digital-out status and the interrupt-IN reply. Each request fails or gets up
// to the asked length of bytes and a reported length that may be anything. Nothing is read or written outside
// the caller's buffers, the firmware text stays terminated, and a device's channel counts and rate stay what
// the driver can stream. Waits run on the virtual clock: the requests run on a registered thread while this
// one moves the clock on.
#include "driver/core/ByteReader.h"
#include "driver/stream/HVDevice.h"
#include "fuzz/FuzzInput.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/Kernel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using fuzzing::Reader;

void check(bool ok) {
    if (!ok) std::abort();
}

class RepliesKernel : public KernelDevice {
public:
    // The unit's answer to a control request: it fails, or writes up to the asked length of the
    // input's bytes and reports how many it wrote (or, now and then, any count).
    NTSTATUS deviceRequest(uint8_t direction, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t, void* data,
                           uint32_t& length, bool, int32_t, bool) override {
        ++requests;
        if (!in || !in->more()) {
            length = 0;
            return STATUS_UNSUCCESSFUL;
        }
        const uint8_t how = in->take<uint8_t>();
        if ((how & 3) == 0) {
            length = 0;
            return STATUS_UNSUCCESSFUL;
        }
        if (!(direction & 0x80)) return STATUS_SUCCESS;
        const std::vector<uint8_t> bytes = in->bytes(2100);
        const uint32_t written = std::min<uint32_t>(length, static_cast<uint32_t>(bytes.size()));
        if (data && written) std::memcpy(data, bytes.data(), written);
        length = (how & 3) == 1 ? in->take<uint32_t>() : written;
        return STATUS_SUCCESS;
    }
    Reader* in = nullptr;
    uint32_t requests = 0;
    NTSTATUS readDeviceDescriptor(uint8_t*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS configureDevice(bool) override { return STATUS_SUCCESS; }
    void unconfigureDevice() override {}
    NTSTATUS resetAndReconfigure() override { return STATUS_SUCCESS; }
    NTSTATUS restartDevice() override { return STATUS_SUCCESS; }
    void suspendMidiChild() override {}
    void resumeMidiChild() override {}
    uint32_t xmosGetFrequency(USBEndpoint*, USBEndpoint*, const DeviceSpecific&) override { return 0; }
    bool xmosSetFrequency(USBEndpoint*, USBEndpoint*, uint32_t, const DeviceSpecific&) override {
        return true;
    }
    bool setPipePacketSize(USBEndpoint*, uint32_t) override { return true; }
    uint32_t getCurrentFrame() override { return 0; }
    bool isRemovalInProgress() const override { return false; }
    bool isDriverSetupActive() const override { return false; }
    int32_t ioIncrement(IoTag, CallSite) override { return 1; }
    int32_t ioDecrement(IoTag, CallSite) override { return 0; }
    PDEVICE_OBJECT lowerDevice() const override { return nullptr; }
    void notifyBridgeClient(uint32_t, uint32_t) override {}
    void buildDeviceMixer(uint16_t, uint16_t, DeviceMixerInfo& block) override {
        std::memset(&block, 0, sizeof block);
    }
    bool applyDeviceMixer(uint16_t, uint16_t, DeviceMixerInfo&, DeviceMixerInfo&, bool& restart) override {
        restart = false;
        return false;
    }
};

struct Subject {
    uint16_t vendor, product;
};
// Firmware-scanned with an input selector, Elektron, channel counts from firmware, TEAC US-366 (text,
// digital-out status, switches), TEAC UC3 (stereo mix), a rate-register device, a vendor-protocol
// bulk device whose digital rate sets its channels.
constexpr Subject kSubjects[] = {{0x0A4A, 0x6A02}, {0x1935, 0x0004}, {0x15E4, 0x0071}, {0x0644, 0x8041},
                                 {0x0644, 0x8048}, {0x0926, 0x0100}, {0x0A4A, 0xD064}};
constexpr int32_t kRates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};

struct Rig {
    Rig() { platform::kernel::start(); }
    RepliesKernel kernel;
};

void requests(Rig& rig, Reader& in) {
    const Subject s = kSubjects[in.take<uint8_t>() % std::size(kSubjects)];
    const bool highSpeed = in.take<uint8_t>() & 1;
    rig.kernel.in = &in;
    HVDevice device(nullptr, &rig.kernel, nullptr, true);
    const uint8_t d[18] = {18,
                           1,
                           0x00,
                           static_cast<uint8_t>(highSpeed ? 2 : 1),
                           0,
                           0,
                           0,
                           64,
                           static_cast<uint8_t>(s.vendor),
                           static_cast<uint8_t>(s.vendor >> 8),
                           static_cast<uint8_t>(s.product),
                           static_cast<uint8_t>(s.product >> 8),
                           0x00,
                           0x01,
                           1,
                           2,
                           0,
                           1};
    ByteReader reader(d, sizeof d);
    device.initDeviceSpecific(reader);
    if (highSpeed) device.setUSB2Device();
    CurrentConfig& cfg = device.mSettings.header.config;
    ClockSettings& clock = device.mSettings.header.clock;
    cfg.rate = kRates[in.take<uint8_t>() % std::size(kRates)];
    clock.DigitalOutMode = in.take<uint8_t>() % 3;

    for (int step = 0; step < 8 && in.more(); ++step) {
        switch (in.take<uint8_t>() % 8) {
        case 0:
            device.scanFirmwareVersion();
            check(std::memchr(device.mFirmwareText, 0, sizeof device.mFirmwareText) != nullptr);
            break;
        case 1: {
            int32_t selector = -1;
            device.updateInputSelector(&selector, in.take<uint8_t>() & 1);
            check(selector >= 0 && selector <= 0xFF);
            break;
        }
        case 2:
            device.setStereoMixMode(in.take<uint32_t>(), in.take<uint8_t>() & 1);
            break;
        case 3:
            device.us3xxReadSwitches();
            break;
        case 4:
            device.setBulkStreamMode(1 + in.take<uint8_t>() % 32);
            break;
        case 5:
            device.writeRateRegister(in.take<uint8_t>());
            break;
        case 6:
            device.writeDigitalOutStatus();
            break;
        default: {
            InterruptInReply reply{};
            device.readInterruptIn(&reply);
            break;
        }
        }
        check(cfg.inChannels >= 0 && cfg.inChannels <= 32 && cfg.outChannels >= 0 && cfg.outChannels <= 32);
        check(clock.measuredRate <= 0xFFFFFF);
    }
    rig.kernel.in = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static platform::Clock::VirtualScope scope;
    static Rig* rig = new Rig;
    platform::Clock& clock = scope.clock();
    Reader in{data, size};
    std::atomic<bool> done{false};
    std::thread worker = platform::startRegisteredThread([&] {
        requests(*rig, in);
        done = true;
    });
    // Every wait of the requests is bounded (the lock's retries, the selector's pauses).
    for (int step = 0; !done; ++step) {
        check(step < 100000);
        clock.settle();
        if (!done) clock.advance(std::chrono::milliseconds(10));
    }
    worker.join();
    return 0;
}
