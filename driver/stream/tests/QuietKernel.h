// A function device for device-object tests with no bus below: register 0x49 reads `mode` and records
// what is written to it, every other request fails, the bus frame stands at 1000.
#pragma once

#include "driver/stream/HVDevice.h"
#include "platform/kernel/Kernel.h"

#include <cstring>
#include <vector>

// Gives a device object fixed answers in place of a bus, so a test can drive its logic alone. The
// request handler is the one method with branches: it serves a single register from the public
// `mode` and logs writes in `written`, which a test can preset and read directly. The remaining
// overrides return constants, zero their output or do nothing. KernelRunning brackets the kernel's
// start and shutdown, so it is declared before the device whose work needs that kernel.
class QuietKernel : public KernelDevice {
public:
    // `length` goes in as the room at `data` and comes back as the bytes transferred: 1 after a
    // read, 0 for another register. A write leaves it as it was.
    NTSTATUS deviceRequest(uint8_t direction, uint8_t, uint8_t, uint8_t request, uint16_t value, uint16_t,
                           void* data, uint32_t& length, bool, int32_t, bool) override {
        if (request != 0x49) {
            length = 0;
            return STATUS_UNSUCCESSFUL;
        }
        // Bit 7 of a USB request type means device to host, so this branch is the read.
        if (direction & 0x80) {
            if (length < 1 || !data) return STATUS_UNSUCCESSFUL;
            *static_cast<uint8_t*>(data) = mode;
            length = 1;
        } else {
            // The register's new content travels in the request's value field, not in `data`, and
            // its low byte is kept: a value of 0x0132 is logged as 0x32.
            written.push_back(static_cast<uint8_t>(value));
        }
        return STATUS_SUCCESS;
    }
    NTSTATUS readDeviceDescriptor(uint8_t*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS configureDevice(bool) override { return STATUS_SUCCESS; }
    void unconfigureDevice() override {}
    NTSTATUS resetAndReconfigure() override { return STATUS_SUCCESS; }
    NTSTATUS restartDevice() override { return STATUS_SUCCESS; }
    void suspendMidiChild() override {}
    void resumeMidiChild() override {}
    uint32_t xmosGetFrequency(USBEndpoint*, USBEndpoint*, const DeviceSpecific&) override { return 0; }
    bool xmosSetFrequency(USBEndpoint*, USBEndpoint*, uint32_t, const DeviceSpecific&) override { return true; }
    bool setPipePacketSize(USBEndpoint*, uint32_t) override { return true; }
    uint32_t getCurrentFrame() override { return 1000; }
    bool isRemovalInProgress() const override { return false; }
    bool isDriverSetupActive() const override { return false; }
    int32_t ioIncrement(IoTag, CallSite) override { return 1; }
    int32_t ioDecrement(IoTag, CallSite) override { return 0; }
    PDEVICE_OBJECT lowerDevice() const override { return nullptr; }
    void notifyBridgeClient(uint32_t, uint32_t) override {}
    void buildDeviceMixer(uint16_t, uint16_t, DeviceMixerInfo& block) override { std::memset(&block, 0, sizeof block); }
    bool applyDeviceMixer(uint16_t, uint16_t, DeviceMixerInfo&, DeviceMixerInfo&, bool& restart) override {
        restart = false;
        return false;
    }

    uint8_t mode = 0;
    std::vector<uint8_t> written;
};

// The kernel stand-in for one test: its threads stop before the test's clock goes.
struct KernelRunning {
    // Locals are destroyed in reverse order, so this object must be declared after the virtual
    // clock for the shutdown to come first.
    KernelRunning() { platform::kernel::start(); }
    ~KernelRunning() { platform::kernel::shutdown(); }
    KernelRunning(const KernelRunning&) = delete;
    KernelRunning& operator=(const KernelRunning&) = delete;
};
