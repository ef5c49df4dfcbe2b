// What the driver's fuzz targets put below their subject: a function device that answers only what
// the target answers itself, and a lower driver whose bulk and interrupt transfers wait until the
// target completes them from its input.
#pragma once

#include "driver/stream/HVDevice.h"
#include "fuzz/FuzzInput.h"
#include "platform/kernel/Kernel.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

namespace fuzzing {

// Every control request fails; the rest of what a device object asks of its function device is quiet.
class QuietKernelDevice : public KernelDevice {
public:
    NTSTATUS deviceRequest(uint8_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t, void*, uint32_t& length,
                           bool, int32_t, bool) override {
        length = 0;
        return STATUS_UNSUCCESSFUL;
    }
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
    PDEVICE_OBJECT lowerDevice() const override { return lower; }
    void notifyBridgeClient(uint32_t, uint32_t) override {}
    void buildDeviceMixer(uint16_t, uint16_t, DeviceMixerInfo& block) override {
        std::memset(&block, 0, sizeof block);
    }
    bool applyDeviceMixer(uint16_t, uint16_t, DeviceMixerInfo&, DeviceMixerInfo&, bool& restart) override {
        restart = false;
        return false;
    }

    PDEVICE_OBJECT lower = nullptr;
};

// The unit's answer to a control request comes from the input: it fails, or writes up to the asked
// length of the input's bytes and reports how many it wrote (or, now and then, any count).
class ReplyingKernelDevice : public QuietKernelDevice {
public:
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
};

// Transfers the lower driver holds, oldest first.
inline std::deque<PIRP> heldTransfers;

inline void forgetTransfer(PIRP irp) {
    auto it = std::find(heldTransfers.begin(), heldTransfers.end(), irp);
    if (it != heldTransfers.end()) heldTransfers.erase(it);
}

inline void cancelHeldTransfer(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    forgetTransfer(irp);
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, 0);
}

// Bulk and interrupt transfers wait for the input; the rest (pipe resets) succeed at once.
inline NTSTATUS holdTransfers(PDEVICE_OBJECT, PIRP irp) {
    auto* urb = static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
    if (urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, cancelHeldTransfer);
        heldTransfers.push_back(irp);
        return STATUS_PENDING;
    }
    urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, 0);
    return STATUS_SUCCESS;
}

// The lower driver's entry, for platform::kernel::registerDriver.
inline NTSTATUS holdingLowerEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = holdTransfers;
    return STATUS_SUCCESS;
}

} // namespace fuzzing
