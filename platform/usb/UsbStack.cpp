#include "platform/usb/UsbStack.h"

#include "platform/kernel/DebugLog.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Mm.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Rtl.h"
#include "platform/usb/UrbBuffers.h"
#include "platform/usb/Usbd.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform::usb {

namespace {

constexpr ULONG kPdoMagic = 0x50425355; // "USBP"
constexpr ULONG kPoolTag = 0x53425355;  // "USBS"

struct PdoExtension {
    ULONG magic;
    Bus* bus;
    UsbStack* stack;
    DeviceId id;
    bool hub;
    UNICODE_STRING hubLink;
};

PdoExtension* extensionOf(PDEVICE_OBJECT device) {
    auto* e = device ? static_cast<PdoExtension*>(device->DeviceExtension) : nullptr;
    return e && e->magic == kPdoMagic ? e : nullptr;
}

GUID toGuid(const UsbGuid& g) {
    GUID r;
    r.Data1 = g.Data1;
    r.Data2 = g.Data2;
    r.Data3 = g.Data3;
    std::memcpy(r.Data4, g.Data4, 8);
    return r;
}

NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, 0);
    return status;
}

// Completes a PnP query with its answer in pool memory, or with the failure to allocate it.
NTSTATUS completeWith(PIRP irp, ULONG_PTR answer) {
    return complete(irp, answer ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES, answer);
}

// A multi-string (or, with one entry, a string) in pool memory, as PnP answers carry them.
ULONG_PTR poolStrings(const std::vector<std::string>& items, bool multi) {
    size_t chars = 1;
    for (auto& s : items)
        chars += s.size() + 1;
    auto* w = static_cast<WCHAR*>(ExAllocatePoolWithTag(PagedPool, chars * sizeof(WCHAR), kPoolTag));
    if (!w) return 0;
    size_t at = 0;
    for (auto& s : items) {
        for (char c : s)
            w[at++] = static_cast<WCHAR>(static_cast<unsigned char>(c));
        w[at++] = 0;
        if (!multi) break;
    }
    w[at] = 0;
    return reinterpret_cast<ULONG_PTR>(w);
}

std::string hex(unsigned v, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*X", digits, v);
    return b;
}

std::string textOf(const std::vector<uint8_t>& d) {
    std::string s;
    for (size_t i = 2; i + 1 < d.size() && i + 1 < d[0]; i += 2) {
        const unsigned c = d[i] | d[i + 1] << 8;
        s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return s;
}

struct Identity {
    std::string deviceId;
    std::vector<std::string> hardwareIds;
    std::vector<std::string> compatibleIds;
    std::string instanceId;
    std::string description;
    std::string location;
};

Identity identityOf(const PdoExtension& e) {
    Identity id;
    const DeviceId hub = e.bus->parentHub(e.id);
    id.location = "Port_#" + hex(e.bus->portOf(e.id), 4) + ".Hub_#" + hex(hub, 4);
    if (e.id == kRootHub) {
        id.deviceId = "USB\\ROOT_HUB20";
        id.hardwareIds = {"USB\\ROOT_HUB20&VID_1D6B&PID_0002", "USB\\ROOT_HUB20"};
        id.instanceId = "4&0&0";
        id.description = "USB Root Hub";
        return id;
    }
    USB_DEVICE_DESCRIPTOR d{};
    if (!e.bus->connectionDeviceDescriptor(hub, e.bus->portOf(e.id), d)) return id;
    const std::string vp = "USB\\VID_" + hex(d.idVendor, 4) + "&PID_" + hex(d.idProduct, 4);
    id.deviceId = vp;
    id.hardwareIds = {vp + "&REV_" + hex(d.bcdDevice, 4), vp};
    if (d.bDeviceClass == 0) {
        id.compatibleIds = {"USB\\DevClass_00&SubClass_00&Prot_00", "USB\\DevClass_00&SubClass_00",
                            "USB\\DevClass_00", "USB\\COMPOSITE"};
    } else {
        const std::string c = "USB\\Class_" + hex(d.bDeviceClass, 2);
        id.compatibleIds = {c + "&SubClass_" + hex(d.bDeviceSubClass, 2) + "&Prot_" +
                                hex(d.bDeviceProtocol, 2),
                            c + "&SubClass_" + hex(d.bDeviceSubClass, 2), c};
    }
    std::string serial;
    if (auto dev = e.bus->device(e.id)) {
        if (d.iSerialNumber) serial = textOf(dev->stringDescriptor(d.iSerialNumber, 0x0409));
        if (d.iProduct) id.description = textOf(dev->stringDescriptor(d.iProduct, 0x0409));
    }
    id.instanceId =
        !serial.empty() ? serial : "5&" + hex(hub, 4) + "&0&" + std::to_string(e.bus->portOf(e.id));
    if (id.description.empty()) id.description = e.hub ? "Generic USB Hub" : "USB Composite Device";
    return id;
}

// ---- Bus interface routines ----

void interfaceReference(PVOID) {}
void interfaceDereference(PVOID) {}

void getUsbdiVersion(PVOID, USBD_VERSION_INFORMATION* info, ULONG* capabilities) {
    if (info) {
        info->USBDI_Version = USBDI_VERSION;
        info->Supported_USB_Version = USB_SUPPORTED_VERSION_2_0;
    }
    if (capabilities) *capabilities = 0;
}

LONG queryBusTime(PVOID context, ULONG* frame) {
    auto* e = static_cast<PdoExtension*>(context);
    if (!e || !frame) return STATUS_INVALID_PARAMETER;
    *frame = e->bus->currentFrame();
    return STATUS_SUCCESS;
}

LONG submitIsoOutUrb(PVOID, URB*) {
    return STATUS_NOT_SUPPORTED;
}
LONG queryBusInformation(PVOID, ULONG, PVOID, ULONG*, ULONG*) {
    return STATUS_NOT_SUPPORTED;
}

BOOLEAN isDeviceHighSpeed(PVOID context) {
    auto* e = static_cast<PdoExtension*>(context);
    return e && e->bus->deviceSpeed(e->id) == Speed::High;
}

template <class T> void fillBusInterface(T& bi, USHORT version, PdoExtension* e) {
    bi.Size = sizeof(T);
    bi.Version = version;
    bi.Context = e;
    bi.InterfaceReference = interfaceReference;
    bi.InterfaceDereference = interfaceDereference;
    bi.BusContext = e;
    bi.GetUSBDIVersion = getUsbdiVersion;
    bi.QueryBusTime = queryBusTime;
    bi.SubmitIsoOutUrb = submitIsoOutUrb;
    bi.QueryBusInformation = queryBusInformation;
}

// ---- Dispatch ----

NTSTATUS dispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    PdoExtension* e = extensionOf(device);
    PIO_STACK_LOCATION st = IoGetCurrentIrpStackLocation(irp);
    if (!e) return complete(irp, STATUS_NO_SUCH_DEVICE);
    switch (st->MinorFunction) {
    case IRP_MN_START_DEVICE:
        if (e->hub && !e->hubLink.Buffer) {
            GUID g = toGuid(GUID_DEVINTERFACE_USB_HUB_VALUE);
            if (NT_SUCCESS(IoRegisterDeviceInterface(device, &g, nullptr, &e->hubLink)))
                IoSetDeviceInterfaceState(&e->hubLink, TRUE);
        }
        return complete(irp, STATUS_SUCCESS);
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        return complete(irp, STATUS_SUCCESS);
    case IRP_MN_REMOVE_DEVICE: {
        if (e->hubLink.Buffer) {
            IoSetDeviceInterfaceState(&e->hubLink, FALSE);
            RtlFreeUnicodeString(&e->hubLink);
        }
        if (e->stack) e->stack->forget(e->id, device);
        e->magic = 0;
        complete(irp, STATUS_SUCCESS);
        IoDeleteDevice(device);
        return STATUS_SUCCESS;
    }
    case IRP_MN_QUERY_ID: {
        const Identity id = identityOf(*e);
        switch (st->Parameters.QueryId.IdType) {
        case BusQueryDeviceID:
            return completeWith(irp, poolStrings({id.deviceId}, false));
        case BusQueryHardwareIDs:
            return completeWith(irp, poolStrings(id.hardwareIds, true));
        case BusQueryCompatibleIDs:
            if (id.compatibleIds.empty()) break;
            return completeWith(irp, poolStrings(id.compatibleIds, true));
        case BusQueryInstanceID:
            return completeWith(irp, poolStrings({id.instanceId}, false));
        default:
            break;
        }
        return complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
    case IRP_MN_QUERY_DEVICE_TEXT: {
        const Identity id = identityOf(*e);
        if (st->Parameters.QueryDeviceText.DeviceTextType == DeviceTextDescription)
            return completeWith(irp, poolStrings({id.description}, false));
        return completeWith(irp, poolStrings({id.location}, false));
    }
    case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES caps = st->Parameters.DeviceCapabilities.Capabilities;
        if (caps) {
            caps->Removable = e->id != kRootHub;
            caps->SurpriseRemovalOK = 1;
            caps->RawDeviceOK = e->hub;
            caps->Address = e->bus->portOf(e->id);
            caps->UINumber = e->bus->portOf(e->id);
            caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
        }
        return complete(irp, STATUS_SUCCESS);
    }
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        if (st->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
            auto* rel = static_cast<PDEVICE_RELATIONS>(
                ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), kPoolTag));
            if (!rel) return complete(irp, STATUS_INSUFFICIENT_RESOURCES);
            rel->Count = 1;
            rel->Objects[0] = device;
            ObReferenceObject(device);
            return complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(rel));
        }
        // Hubs report their children to the PnP manager as they arrive; bus relations stay as
        // the function driver above left them.
        return complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    case IRP_MN_QUERY_INTERFACE: {
        auto& q = st->Parameters.QueryInterface;
        const GUID usbdi = toGuid(USB_BUS_INTERFACE_USBDI_GUID_VALUE);
        if (q.InterfaceType && *q.InterfaceType == usbdi && q.Interface) {
            if (q.Version == USB_BUSIF_USBDI_VERSION_0 && q.Size >= 64) {
                fillBusInterface(*reinterpret_cast<USB_BUS_INTERFACE_USBDI_V0*>(q.Interface), 0, e);
                return complete(irp, STATUS_SUCCESS);
            }
            if (q.Version >= USB_BUSIF_USBDI_VERSION_1 && q.Size >= 72) {
                auto& v1 = *reinterpret_cast<USB_BUS_INTERFACE_USBDI_V1*>(q.Interface);
                fillBusInterface(v1, 1, e);
                v1.IsDeviceHighSpeed = isDeviceHighSpeed;
                return complete(irp, STATUS_SUCCESS);
            }
            return complete(irp, STATUS_INVALID_PARAMETER);
        }
        return complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
    default:
        return complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
}

// A submitted URB's IRP is met by up to three parties: its submitter handing the URB to the bus,
// the bus's completion and a cancel routine. None waits for another: each marks its step in the
// IRP's state word (in the stack location it owns), and the last to leave completes the IRP, so no
// party touches an IRP another has completed. A cancel that comes before the bus holds the URB is
// left to the submitter, which cancels it once it is there. A completion that finds the cancel
// routine taken by a cancel that has not marked itself yet marks it running on its behalf: that
// cancel routine is bound to come, and leaves last (the submitter, on the host's audio thread
// among others, never waits on the cancel spin lock for it).
constexpr uintptr_t kHandedToBus = 1;   // the submitter is done with the IRP
constexpr uintptr_t kFinished = 2;      // the outcome is in IoStatus
constexpr uintptr_t kCancelAsked = 4;   // a cancel routine ran
constexpr uintptr_t kCancelRunning = 8; // a cancel routine still uses the IRP

// The state word is the pointer-sized argument slot of the IRP's stack location, kept as a
// pointer's bits: read and written through its own type, which the optimiser may rely on.
class SubmissionState {
public:
    explicit SubmissionState(PIRP irp)
        : word_(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument4) {}

    uintptr_t load(std::memory_order order) const { return bits(word_.load(order)); }
    void store(uintptr_t value, std::memory_order order) const { word_.store(pointer(value), order); }
    bool compare_exchange_weak(uintptr_t& expected, uintptr_t desired, std::memory_order order) const {
        PVOID seen = pointer(expected);
        const bool done = word_.compare_exchange_weak(seen, pointer(desired), order);
        expected = bits(seen);
        return done;
    }
    uintptr_t fetch_or(uintptr_t mask, std::memory_order order) const {
        uintptr_t state = load(std::memory_order_relaxed);
        while (!compare_exchange_weak(state, state | mask, order)) {
        }
        return state;
    }
    uintptr_t fetch_and(uintptr_t mask, std::memory_order order) const {
        uintptr_t state = load(std::memory_order_relaxed);
        while (!compare_exchange_weak(state, state & mask, order)) {
        }
        return state;
    }

private:
    static uintptr_t bits(PVOID p) { return reinterpret_cast<uintptr_t>(p); }
    static PVOID pointer(uintptr_t value) { return reinterpret_cast<PVOID>(value); }
    std::atomic_ref<PVOID> word_;
};

SubmissionState submissionState(PIRP irp) {
    return SubmissionState(irp);
}

// The bus's completions reach the completion routines at DISPATCH_LEVEL; a request the bus finished
// at once, at its submitter's level.
void completeAt(PIRP irp, bool dispatch) {
    if (!dispatch) return IoCompleteRequest(irp, 0);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(irp, 0);
    KeLowerIrql(old);
}

// Whether the step that left `after` was the last one out: the IRP is then its to complete.
bool lastOut(uintptr_t after) {
    return (after & (kHandedToBus | kFinished)) == (kHandedToBus | kFinished) && !(after & kCancelRunning);
}

void cancelSubmittedUrb(PDEVICE_OBJECT device, PIRP irp) {
    // A completion that came since IoCancelIrp took this routine has marked it running already.
    auto* urb = static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
    const uintptr_t before = submissionState(irp).fetch_or(kCancelAsked | kCancelRunning, std::memory_order_acq_rel);
    IoReleaseCancelSpinLock(irp->CancelIrql);
    PdoExtension* e = extensionOf(device);
    if ((before & kHandedToBus) && !(before & kFinished) && e) e->bus->cancelUrb(e->id, urb);
    const uintptr_t after = submissionState(irp).fetch_and(~kCancelRunning, std::memory_order_acq_rel) & ~kCancelRunning;
    if (lastOut(after)) completeAt(irp, true);
}

// The bus's outcome, or (with kHandedToBus) the outcome of a request the bus finished at once.
void finishSubmission(PIRP irp, NTSTATUS status, uintptr_t alsoMark) {
    // The routine is set from dispatch until here, so only IoCancelIrp can have taken it: its call
    // of the routine is on its way, and the IRP stays until that has left.
    const bool cancelComing = !IoSetCancelRoutine(irp, nullptr);
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    const SubmissionState state = submissionState(irp);
    uintptr_t before = state.load(std::memory_order_relaxed), after;
    do {
        after = before | kFinished | alsoMark;
        if (cancelComing && !(before & kCancelAsked)) after |= kCancelRunning;
    } while (!state.compare_exchange_weak(before, after, std::memory_order_acq_rel));
    if (lastOut(after)) completeAt(irp, !(alsoMark & kHandedToBus));
}

NTSTATUS dispatchInternal(PDEVICE_OBJECT device, PIRP irp) {
    PdoExtension* e = extensionOf(device);
    PIO_STACK_LOCATION st = IoGetCurrentIrpStackLocation(irp);
    if (!e || e->hub) return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    switch (st->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB: {
        auto* urb = static_cast<URB*>(st->Parameters.Others.Argument1);
        if (!urb) return complete(irp, STATUS_INVALID_PARAMETER);
        // Pending first: the completion may run on the frame thread before submitUrb returns.
        IoMarkIrpPending(irp);
        submissionState(irp).store(0, std::memory_order_relaxed);
        IoSetCancelRoutine(irp, cancelSubmittedUrb);
        if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
            urb->UrbHeader.Status = USBD_STATUS_CANCELED;
            complete(irp, STATUS_CANCELLED);
            return STATUS_PENDING;
        }
        Bus* bus = e->bus;
        const DeviceId id = e->id;
        const NTSTATUS s = bus->submitUrb(id, urb, [irp](NtStatus status) { finishSubmission(irp, status, 0); });
        if (s != STATUS_PENDING) {
            // Finished at once: the bus calls no completion.
            finishSubmission(irp, s, kHandedToBus);
            return STATUS_PENDING;
        }
        // The IRP stays until this step is marked, so the URB it carries is still this request's.
        uintptr_t state = submissionState(irp).load(std::memory_order_acquire);
        bool cancelled = false;
        for (;;) {
            if ((state & kCancelAsked) && !(state & kFinished) && !cancelled) {
                // The cancel came before the bus held the URB and left it to this thread.
                cancelled = true;
                // A transfer that moves in frames: its submitter may be the host's audio thread.
                const USHORT fn = urb->UrbHeader.Function;
                if (fn == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER || fn == URB_FUNCTION_ISOCH_TRANSFER)
                    bus->cancelUrbQuietly(id, urb);
                else
                    bus->cancelUrb(id, urb);
                state = submissionState(irp).load(std::memory_order_acquire);
                continue;
            }
            if (submissionState(irp).compare_exchange_weak(state, state | kHandedToBus, std::memory_order_acq_rel))
                break;
        }
        if (lastOut(state | kHandedToBus)) completeAt(irp, true);
        return STATUS_PENDING;
    }
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
        auto* out = static_cast<ULONG*>(st->Parameters.Others.Argument1);
        if (!out) return complete(irp, STATUS_INVALID_PARAMETER);
        *out = e->bus->portStatus(e->id);
        return complete(irp, STATUS_SUCCESS);
    }
    case IOCTL_INTERNAL_USB_RESET_PORT:
        if (KeGetCurrentIrql() != PASSIVE_LEVEL) return complete(irp, STATUS_INVALID_LEVEL);
        return complete(irp, e->bus->resetPort(e->id));
    case IOCTL_INTERNAL_USB_CYCLE_PORT:
        if (KeGetCurrentIrql() != PASSIVE_LEVEL) return complete(irp, STATUS_INVALID_LEVEL);
        return complete(irp, e->bus->cyclePort(e->id));
    default:
        return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS dispatchControl(PDEVICE_OBJECT device, PIRP irp) {
    PdoExtension* e = extensionOf(device);
    PIO_STACK_LOCATION st = IoGetCurrentIrpStackLocation(irp);
    if (!e || !e->hub) return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    auto* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    const ULONG in = st->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG out = st->Parameters.DeviceIoControl.OutputBufferLength;
    switch (st->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_USB_GET_NODE_INFORMATION: {
        if (!buffer || out < sizeof(USB_NODE_INFORMATION)) return complete(irp, STATUS_BUFFER_TOO_SMALL);
        USB_NODE_INFORMATION info;
        if (!e->bus->hubNodeInformation(e->id, info)) return complete(irp, STATUS_DEVICE_NOT_CONNECTED);
        std::memcpy(buffer, &info, sizeof info);
        return complete(irp, STATUS_SUCCESS, sizeof info);
    }
    case IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION: {
        constexpr ULONG header = offsetof(USB_DESCRIPTOR_REQUEST, Data);
        if (!buffer || in < header || out < header) return complete(irp, STATUS_BUFFER_TOO_SMALL);
        USB_DESCRIPTOR_REQUEST r;
        std::memcpy(&r, buffer, header);
        const uint8_t type = static_cast<uint8_t>(r.SetupPacket.wValue >> 8);
        const uint8_t index = static_cast<uint8_t>(r.SetupPacket.wValue);
        std::vector<uint8_t> answer;
        USB_DEVICE_DESCRIPTOR d;
        if (!e->bus->connectionDeviceDescriptor(e->id, r.ConnectionIndex, d))
            return complete(irp, STATUS_DEVICE_NOT_CONNECTED);
        const DeviceId child = [&] {
            for (DeviceId id : e->bus->devices())
                if (e->bus->parentHub(id) == e->id && e->bus->portOf(id) == r.ConnectionIndex) return id;
            return kNoDevice;
        }();
        auto dev = e->bus->device(child);
        if (type == USB_DEVICE_DESCRIPTOR_TYPE) {
            answer.assign(reinterpret_cast<uint8_t*>(&d), reinterpret_cast<uint8_t*>(&d) + sizeof d);
        } else if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE && dev) {
            answer = dev->configurationDescriptor(index);
        } else if (type == USB_STRING_DESCRIPTOR_TYPE && dev) {
            answer = dev->stringDescriptor(index, r.SetupPacket.wIndex);
        }
        if (answer.empty()) return complete(irp, STATUS_UNSUCCESSFUL);
        const size_t n = std::min<size_t>({answer.size(), r.SetupPacket.wLength, out - header});
        std::memcpy(buffer + header, answer.data(), n);
        return complete(irp, STATUS_SUCCESS, header + n);
    }
    default:
        return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS dispatchOpenClose(PDEVICE_OBJECT, PIRP irp) {
    return complete(irp, STATUS_SUCCESS);
}

NTSTATUS dispatchPower(PDEVICE_OBJECT, PIRP irp) {
    PoStartNextPowerIrp(irp);
    return complete(irp, STATUS_SUCCESS);
}

NTSTATUS dispatchOther(PDEVICE_OBJECT, PIRP irp) {
    return complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
}

NTSTATUS stackDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (auto& f : driver->MajorFunction)
        f = dispatchOther;
    driver->MajorFunction[IRP_MJ_PNP] = dispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = dispatchPower;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = dispatchInternal;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatchControl;
    driver->MajorFunction[IRP_MJ_CREATE] = dispatchOpenClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = dispatchOpenClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = dispatchOpenClose;
    // URB buffers given as MDLs, and the URBs the USBD library makes, use the kernel's memory.
    setMdlResolver([](MDL* mdl) -> void* { return MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority); });
    setUsbdAllocator([](size_t n) -> void* { return ExAllocatePoolWithTag(NonPagedPool, n, kPoolTag); });
    return STATUS_SUCCESS;
}

} // namespace

void UsbStack::registerDriver() {
    kernel::registerDriver(kDriverName, stackDriverEntry);
}

UsbStack::UsbStack(Bus& bus) : bus_(bus) {
    report(kRootHub);
    std::vector<DeviceId> present = bus_.devices();
    // Hubs before what sits on them: ids grow with each plug, so parents come first.
    std::sort(present.begin(), present.end());
    for (DeviceId id : present)
        report(id);
    bus_.setListener(this);
}

UsbStack::~UsbStack() {
    bus_.setListener(nullptr);
    std::map<DeviceId, PDEVICE_OBJECT> left;
    {
        std::lock_guard<std::mutex> lk(m_);
        left.swap(pdos_);
    }
    for (auto& [id, pdo] : left) {
        if (PdoExtension* e = extensionOf(pdo)) e->stack = nullptr;
        kernel::deviceRemoved(pdo);
    }
}

PDEVICE_OBJECT UsbStack::pdoOf(DeviceId id) const {
    std::lock_guard<std::mutex> lk(m_);
    auto it = pdos_.find(id);
    return it == pdos_.end() ? nullptr : it->second;
}

void UsbStack::report(DeviceId id) {
    PDRIVER_OBJECT driver = kernel::driverObject(kDriverName);
    if (!driver) {
        DbgPrint("USB: stack driver not loaded, device %u not reported\n", static_cast<unsigned>(id));
        return;
    }
    PDEVICE_OBJECT pdo = nullptr;
    if (!NT_SUCCESS(IoCreateDevice(driver, sizeof(PdoExtension), nullptr, FILE_DEVICE_USB,
                                   FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo)))
        return;
    auto* e = static_cast<PdoExtension*>(pdo->DeviceExtension);
    e->magic = kPdoMagic;
    e->bus = &bus_;
    e->stack = this;
    e->id = id;
    e->hub = id == kRootHub || bus_.isHub(id);
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    const DeviceId parent = id == kRootHub ? kNoDevice : bus_.parentHub(id);
    {
        std::lock_guard<std::mutex> lk(m_);
        pdos_[id] = pdo;
    }
    kernel::deviceArrived(pdo, parent == kNoDevice ? nullptr : pdoOf(parent));
}

void UsbStack::deviceArrived(DeviceId id) {
    report(id);
}

void UsbStack::deviceRemoved(DeviceId id) {
    PDEVICE_OBJECT pdo = nullptr;
    {
        std::lock_guard<std::mutex> lk(m_);
        auto it = pdos_.find(id);
        if (it == pdos_.end()) return;
        pdo = it->second;
        pdos_.erase(it);
    }
    kernel::deviceRemoved(pdo);
}

void UsbStack::forget(DeviceId id, PDEVICE_OBJECT pdo) {
    std::lock_guard<std::mutex> lk(m_);
    auto it = pdos_.find(id);
    if (it != pdos_.end() && it->second == pdo) pdos_.erase(it);
}

} // namespace platform::usb
