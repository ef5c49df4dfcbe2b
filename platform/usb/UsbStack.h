// The USB stack under the kernel stand-in's PnP manager: one physical device object (PDO) per
// device and hub on the bus, below the driver that binds to it. A PDO answers
//   - IRP_MJ_INTERNAL_DEVICE_CONTROL: IOCTL_INTERNAL_USB_SUBMIT_URB (run on the bus, cancellable),
//     GET_PORT_STATUS, RESET_PORT and CYCLE_PORT;
//   - IRP_MJ_PNP: ids, texts, capabilities, start and removal, and the bus interface
//     (USB_BUS_INTERFACE_USBDI_GUID, versions 0 and 1; the caller's record must be the full
//     USB_BUS_INTERFACE_USBDI_V0 or _V1, of which it declares at least 64 or 72 bytes);
//   - for hubs, opened from user mode through GUID_DEVINTERFACE_USB_HUB: IOCTL_USB_GET_NODE_INFORMATION
//     and IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, answered from the bus topology.
// Arrivals and removals on the bus reach the PnP manager; completions of pending URBs run at
// DISPATCH_LEVEL on the thread that runs the bus frame.
#pragma once

#include "platform/kernel/Io.h"
#include "platform/usb/Bus.h"

#include <map>
#include <mutex>

namespace platform::usb {

class UsbStack : public Bus::Listener {
public:
    // The name under which the stack's driver object is registered with the kernel.
    static constexpr const char* kDriverName = "usbhub";

    // Registers the stack's driver package; call before the kernel starts (or while it runs).
    static void registerDriver();
    // Connects the stack to `bus`: the root hub and every device already plugged are reported to
    // the PnP manager, and later arrivals and removals follow.
    explicit UsbStack(Bus& bus);
    ~UsbStack() override;

    // The PDO of a device or hub, or null.
    PDEVICE_OBJECT pdoOf(DeviceId id) const;

    void deviceArrived(DeviceId id) override;
    void deviceRemoved(DeviceId id) override;
    // A PDO's removal finished: the stack no longer knows it.
    void forget(DeviceId id, PDEVICE_OBJECT pdo);

private:
    void report(DeviceId id);

    Bus& bus_;
    mutable std::mutex m_;
    std::map<DeviceId, PDEVICE_OBJECT> pdos_;
};

} // namespace platform::usb
