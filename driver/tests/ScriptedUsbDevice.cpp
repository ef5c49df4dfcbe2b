/*
 * Plays the bus driver for a simulated USB device: it creates a PDO, announces it to the kernel
 * and answers the PnP, power and internal USB requests sent to it. The dispatch routines find the
 * `ScriptedUsbDevice` through the PDO's extension and pass PnP and internal requests to its
 * methods. Each URB is logged, then offered to an optional hook, and otherwise answered from the
 * `UsbDevice` model or with a plain success. One mutex guards the log, the hook and the port cycle
 * count. `arrive` must come before `leave` has any effect.
 */
#include "ScriptedUsbDevice.h"

#include "platform/kernel/Kernel.h"
#include "platform/usb/Usbd.h"

#include <cstring>
#include <string>

namespace drivertest {
namespace {

constexpr ULONG kMagic = 0x50495243; // "CRIP"

// Lives in the PDO's device extension. `device` is a plain pointer without ownership, so the
// `ScriptedUsbDevice` must outlive the PDO's use of it.
struct Extension {
    ULONG magic;
    ScriptedUsbDevice* device;
};

// Gives null for a null device object or a mismatched `magic`. Removal zeroes `magic`, so later
// requests fail with STATUS_NO_SUCH_DEVICE instead of reaching the object.
ScriptedUsbDevice* deviceOf(PDEVICE_OBJECT d) {
    auto* e = d ? static_cast<Extension*>(d->DeviceExtension) : nullptr;
    return e && e->magic == kMagic ? e->device : nullptr;
}

// The status is returned from the parameter, because the IRP may be gone after
// `IoCompleteRequest`. `information` carries the result pointer for ID queries.
NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS pnp(PDEVICE_OBJECT d, PIRP irp) {
    ScriptedUsbDevice* device = deviceOf(d);
    return device ? device->dispatchPnp(irp) : complete(irp, STATUS_NO_SUCH_DEVICE);
}

NTSTATUS internal(PDEVICE_OBJECT d, PIRP irp) {
    ScriptedUsbDevice* device = deviceOf(d);
    return device ? device->dispatchInternal(irp) : complete(irp, STATUS_NO_SUCH_DEVICE);
}

NTSTATUS power(PDEVICE_OBJECT, PIRP irp) {
    PoStartNextPowerIrp(irp);
    return complete(irp, STATUS_SUCCESS);
}

// Completes with the status already in the IRP, so an unhandled request keeps what its sender
// preset.
NTSTATUS other(PDEVICE_OBJECT, PIRP irp) {
    return complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
}

// The fallback fills the whole table first; the specific handlers must be set after it or they
// would be overwritten.
NTSTATUS entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (auto& f : driver->MajorFunction)
        f = other;
    driver->MajorFunction[IRP_MJ_PNP] = pnp;
    driver->MajorFunction[IRP_MJ_POWER] = power;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = internal;
    return STATUS_SUCCESS;
}

// Builds a list of zero-terminated wide strings closed by one more zero, a form that serves both
// single IDs and multi-string hardware IDs. For {"SCRIPTED"} that is 1 + 8 + 1 = 10 units, or 20
// bytes. Characters are widened one by one, which suits ASCII only. By PnP convention the sender
// of the ID query frees the block.
ULONG_PTR poolText(const std::vector<std::string>& items) {
    size_t units = 1;
    for (auto& s : items)
        units += s.size() + 1;
    auto* w = static_cast<WCHAR*>(ExAllocatePoolWithTag(PagedPool, units * 2, 0));
    size_t at = 0;
    for (auto& s : items) {
        for (char c : s)
            w[at++] = static_cast<WCHAR>(c);
        w[at++] = 0;
    }
    w[at] = 0;
    return reinterpret_cast<ULONG_PTR>(w);
}

// Only the address is used, as a non-null context.
char gQueryMark;
void noReference(PVOID) {}
void getVersion(PVOID, USBD_VERSION_INFORMATION* v, ULONG* caps) {
    if (v) *v = {USBDI_VERSION, USB_SUPPORTED_VERSION_2_0};
    if (caps) *caps = 0;
}
// The frame number is constant, so time on this bus never advances.
LONG queryBusTime(PVOID, ULONG* frame) {
    *frame = 1234;
    return STATUS_SUCCESS;
}
// The context is the address of the device's `highSpeed_` flag; a null context reads as not high
// speed.
BOOLEAN isHigh(PVOID context) {
    return static_cast<bool*>(context) && *static_cast<bool*>(context);
}

} // namespace

// The driver is registered once under a fixed name and shared by later instances, which are told
// apart by their PDO's extension.
ScriptedUsbDevice::ScriptedUsbDevice(std::shared_ptr<platform::usb::UsbDevice> model)
    : model_(std::move(model)) {
    if (!platform::kernel::driverObject("scriptedusb"))
        platform::kernel::registerDriver("scriptedusb", entry);
}

ScriptedUsbDevice::~ScriptedUsbDevice() = default;

// The extension is filled and the initializing flag cleared before the kernel hears of the device,
// because PnP requests can follow at once and `deviceOf` would reject a PDO without its mark.
void ScriptedUsbDevice::arrive() {
    PDRIVER_OBJECT driver = platform::kernel::driverObject("scriptedusb");
    IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pdo_);
    auto* e = static_cast<Extension*>(pdo_->DeviceExtension);
    e->magic = kMagic;
    e->device = this;
    pdo_->Flags &= ~DO_DEVICE_INITIALIZING;
    platform::kernel::deviceArrived(pdo_);
}

void ScriptedUsbDevice::leave() {
    if (pdo_) platform::kernel::deviceRemoved(pdo_);
}

std::vector<ScriptedUsbDevice::Request> ScriptedUsbDevice::requests() const {
    std::lock_guard<std::mutex> lk(m_);
    return requests_;
}

void ScriptedUsbDevice::clearRequests() {
    std::lock_guard<std::mutex> lk(m_);
    requests_.clear();
}

// `submit` works on a copy of the hook, so a request already under way finishes with the old one.
// An empty hook restores the default answers.
void ScriptedUsbDevice::setHook(Hook hook) {
    std::lock_guard<std::mutex> lk(m_);
    hook_ = std::move(hook);
}

// Until this is called, interface queries complete with the status they came with.
void ScriptedUsbDevice::offerBusInterface(bool highSpeed) {
    busInterface_ = true;
    highSpeed_ = highSpeed;
}

uint32_t ScriptedUsbDevice::portCycles() const {
    std::lock_guard<std::mutex> lk(m_);
    return cycles_;
}

// Acts as the bottom of the stack: each path completes the IRP here and none forwards it.
NTSTATUS ScriptedUsbDevice::dispatchPnp(PIRP irp) {
    PIO_STACK_LOCATION st = IoGetCurrentIrpStackLocation(irp);
    const USB_DEVICE_DESCRIPTOR d = model_->deviceDescriptor();
    char id[64];
    // Four padded hex digits each, so vendor 0x133E and product 0x0815 give
    // `USB\VID_133E&PID_0815`.
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", d.idVendor, d.idProduct);
    switch (st->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_CAPABILITIES:
        return complete(irp, STATUS_SUCCESS);
    case IRP_MN_REMOVE_DEVICE: {
        PDEVICE_OBJECT self = pdo_;
        // The mark is cleared before completion, and the device is deleted only after it, while
        // `self` keeps the pointer in a local.
        static_cast<Extension*>(self->DeviceExtension)->magic = 0;
        complete(irp, STATUS_SUCCESS);
        IoDeleteDevice(self);
        return STATUS_SUCCESS;
    }
    case IRP_MN_QUERY_ID:
        switch (st->Parameters.QueryId.IdType) {
        case BusQueryDeviceID:
            return complete(irp, STATUS_SUCCESS, poolText({id}));
        case BusQueryHardwareIDs:
            return complete(irp, STATUS_SUCCESS, poolText({id}));
        case BusQueryInstanceID:
            return complete(irp, STATUS_SUCCESS, poolText({"SCRIPTED"}));
        default:
            return complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
        }
    case IRP_MN_QUERY_INTERFACE: {
        auto& q = st->Parameters.QueryInterface;
        if (!busInterface_ || !q.Interface)
            return complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
        // Version 0 has no speed query, so `highSpeed_` is visible only through the other branch,
        // which answers any other version with the version 1 layout.
        if (q.Version == USB_BUSIF_USBDI_VERSION_0) {
            auto& bi = *reinterpret_cast<USB_BUS_INTERFACE_USBDI_V0*>(q.Interface);
            bi = {sizeof bi,   0,          &gQueryMark,  noReference, noReference,
                  &gQueryMark, getVersion, queryBusTime, nullptr,     nullptr};
        } else {
            auto& bi = *reinterpret_cast<USB_BUS_INTERFACE_USBDI_V1*>(q.Interface);
            bi = {};
            bi.Size = sizeof bi;
            bi.Version = 1;
            // Points at the member itself, so a later `offerBusInterface` call changes the answer
            // of an interface already handed out.
            bi.BusContext = &highSpeed_;
            bi.GetUSBDIVersion = getVersion;
            bi.QueryBusTime = queryBusTime;
            bi.IsDeviceHighSpeed = isHigh;
        }
        return complete(irp, STATUS_SUCCESS);
    }
    default:
        return complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
}

NTSTATUS ScriptedUsbDevice::dispatchInternal(PIRP irp) {
    PIO_STACK_LOCATION st = IoGetCurrentIrpStackLocation(irp);
    switch (st->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB: {
        auto* urb = static_cast<URB*>(st->Parameters.Others.Argument1);
        // `submit` fills in the URB and returns the NT status; the IRP is completed here, once,
        // after the URB is final.
        return complete(irp, urb ? submit(*urb) : STATUS_INVALID_PARAMETER);
    }
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS:
        if (auto* status = static_cast<ULONG*>(st->Parameters.Others.Argument1))
            *status = USBD_PORT_ENABLED | USBD_PORT_CONNECTED;
        return complete(irp, STATUS_SUCCESS);
    case IOCTL_INTERNAL_USB_CYCLE_PORT: {
        std::lock_guard<std::mutex> lk(m_);
        ++cycles_;
        return complete(irp, STATUS_SUCCESS);
    }
    // Other control codes succeed without any effect.
    default:
        return complete(irp, STATUS_SUCCESS);
    }
}

// The URB carries its own USBD status beside the returned NT status, and the default paths set
// both.
NTSTATUS ScriptedUsbDevice::submit(URB& urb) {
    const USHORT function = urb.UrbHeader.Function;
    // Logged before any transfer, so `length` is the size the caller asked for, not the size
    // returned. Functions outside the two branches leave the other fields zero.
    Request record{function, 0, 0, 0, 0};
    if (function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE) {
        record.descriptorType = urb.UrbControlDescriptorRequest.DescriptorType;
        record.index = urb.UrbControlDescriptorRequest.Index;
        record.length = urb.UrbControlDescriptorRequest.TransferBufferLength;
    } else if (function >= URB_FUNCTION_VENDOR_DEVICE && function <= URB_FUNCTION_VENDOR_OTHER) {
        record.request = urb.UrbControlVendorClassRequest.Request;
        record.length = urb.UrbControlVendorClassRequest.TransferBufferLength;
    }
    // The hook is copied under the lock and called outside it, so it can call `requests` or
    // `setHook` without deadlocking on the non-recursive mutex.
    Hook hook;
    {
        std::lock_guard<std::mutex> lk(m_);
        requests_.push_back(record);
        hook = hook_;
    }
    NTSTATUS status = STATUS_SUCCESS;
    // A hook that returns true has answered the request: its `status` is final and the URB is left
    // as it set it. If it returns false, `status` is ignored and the default answer follows.
    if (hook && hook(urb, status)) return status;
    urb.UrbHeader.Status = USBD_STATUS_SUCCESS;
    // Reports refusal the way a stalled endpoint does, with a halted URB status and a failed
    // request.
    auto stall = [&] {
        urb.UrbHeader.Status = USBD_STATUS_HALTED;
        return STATUS_UNSUCCESSFUL;
    };
    switch (function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
        auto& r = urb.UrbControlDescriptorRequest;
        std::vector<uint8_t> answer;
        if (r.DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE) {
            const USB_DEVICE_DESCRIPTOR d = model_->deviceDescriptor();
            answer.assign(reinterpret_cast<const uint8_t*>(&d),
                          reinterpret_cast<const uint8_t*>(&d) + sizeof d);
        } else if (r.DescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
            answer = model_->configurationDescriptor(r.Index);
        } else if (r.DescriptorType == USB_STRING_DESCRIPTOR_TYPE) {
            answer = model_->stringDescriptor(r.Index, r.LanguageId);
        }
        // An unknown descriptor type, or an empty answer from the model, ends as a stall.
        if (answer.empty()) return stall();
        // A short buffer gets a truncated descriptor and the length says how much was copied: the
        // 18-byte device descriptor read into 8 bytes yields 8. Callers can thus read a header
        // first to learn the full size.
        const size_t n = std::min<size_t>(answer.size(), r.TransferBufferLength);
        std::memcpy(r.TransferBuffer, answer.data(), n);
        r.TransferBufferLength = static_cast<ULONG>(n);
        return STATUS_SUCCESS;
    }
    case URB_FUNCTION_SELECT_CONFIGURATION: {
        auto& r = urb.UrbSelectConfiguration;
        // A null descriptor is the request to unconfigure the device, which has nothing to fill
        // in.
        if (!r.ConfigurationDescriptor) return STATUS_SUCCESS;
        // Handles are addresses inside this array, non-null tokens whose contents are never read.
        // Slot 0 is the configuration; interfaces and pipes take the slots from 1 on.
        static char handles[64];
        r.ConfigurationHandle = &handles[0];
        auto* at = reinterpret_cast<uint8_t*>(&r.Interface);
        auto* end = reinterpret_cast<uint8_t*>(&urb) + urb.UrbHeader.Length;
        int next = 1;
        // The interface records are packed back to back with varying lengths, so the part before
        // `Pipes` must fit in the URB before `Length` may be read.
        while (at + offsetof(USBD_INTERFACE_INFORMATION, Pipes) <= end) {
            auto* info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(at);
            // A record shorter than its fixed part ends the walk; a zero length would otherwise
            // never advance `at`.
            if (info->Length < offsetof(USBD_INTERFACE_INFORMATION, Pipes)) break;
            // The -1 arguments match any class, subclass and protocol. If no such interface and
            // alternate setting exists, the result is null and the record gets a handle but no
            // pipes.
            USB_INTERFACE_DESCRIPTOR* d = USBD_ParseConfigurationDescriptorEx(
                r.ConfigurationDescriptor, r.ConfigurationDescriptor, info->InterfaceNumber,
                info->AlternateSetting, -1, -1, -1);
            info->InterfaceHandle = &handles[next++ % 64];
            auto* e = reinterpret_cast<uint8_t*>(d);
            const auto* configEnd = reinterpret_cast<uint8_t*>(r.ConfigurationDescriptor) +
                                    r.ConfigurationDescriptor->wTotalLength;
            ULONG pipe = 0;
            // Steps over the interface descriptor itself, since the loop below stops at the next
            // one.
            if (e) e += e[0];
            // Only the endpoints of this alternate setting are collected, and no more than the
            // caller's `NumberOfPipes`, which sizes the array in its record.
            while (e && e + 2 <= configEnd && e[1] != USB_INTERFACE_DESCRIPTOR_TYPE &&
                   pipe < info->NumberOfPipes) {
                // A descriptor length below 2 cannot cover its own header, and zero would loop
                // forever.
                if (e[0] < 2) break;
                if (e[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && e[0] >= 7) {
                    info->Pipes[pipe].EndpointAddress = e[2];
                    // The packet size is little-endian: bytes 0x00 and 0x02 give 0x0200, or 512.
                    info->Pipes[pipe].MaximumPacketSize = static_cast<USHORT>(e[4] | e[5] << 8);
                    info->Pipes[pipe].PipeHandle = &handles[next++ % 64];
                    ++pipe;
                }
                // Descriptors of other types, such as class-specific ones, are skipped by their
                // own length.
                e += e[0];
            }
            at += info->Length;
        }
        return STATUS_SUCCESS;
    }
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_VENDOR_OTHER:
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_CLASS_OTHER: {
        auto& r = urb.UrbControlVendorClassRequest;
        const bool vendor =
            function >= URB_FUNCTION_VENDOR_DEVICE && function <= URB_FUNCTION_VENDOR_ENDPOINT;
        // VENDOR_OTHER is tested apart because the class codes sit between it and the other vendor
        // codes.
        const bool isVendor = vendor || function == URB_FUNCTION_VENDOR_OTHER;
        uint8_t recipient = 0;
        switch (function) {
        case URB_FUNCTION_VENDOR_INTERFACE:
        case URB_FUNCTION_CLASS_INTERFACE:
            recipient = 1;
            break;
        case URB_FUNCTION_VENDOR_ENDPOINT:
        case URB_FUNCTION_CLASS_ENDPOINT:
            recipient = 2;
            break;
        case URB_FUNCTION_VENDOR_OTHER:
        case URB_FUNCTION_CLASS_OTHER:
            recipient = 3;
            break;
        default:
            break;
        }
        USB_DEFAULT_PIPE_SETUP_PACKET setup{};
        // Combines direction, type and recipient. A vendor read from an interface gives 0x80 |
        // 0x40 | 1 = 0xC1; a class write to an endpoint gives 0x20 | 2 = 0x22.
        setup.bmRequestType = static_cast<UCHAR>((r.TransferFlags & USBD_TRANSFER_DIRECTION_IN ? 0x80 : 0) |
                                                 (isVendor ? 0x40 : 0x20) | recipient);
        setup.bRequest = r.Request;
        setup.wValue = r.Value;
        setup.wIndex = r.Index;
        setup.wLength = static_cast<USHORT>(r.TransferBufferLength);
        const platform::usb::ControlResult result =
            model_->control(setup, std::span<uint8_t>(static_cast<uint8_t*>(r.TransferBuffer),
                                                      r.TransferBuffer ? r.TransferBufferLength : 0));
        // Whatever error the model reports, the caller sees a stall.
        if (result.status != USBD_STATUS_SUCCESS) return stall();
        // Replaces the requested length with the model's count, so a short transfer is visible to
        // the caller.
        r.TransferBufferLength = result.length;
        return STATUS_SUCCESS;
    }
    // Other functions report success with the URB otherwise unchanged.
    default:
        return STATUS_SUCCESS;
    }
}

} // namespace drivertest
