// The child devices' PnP and power, and MidiChildDevice: the registration of the outside USB-MIDI
// driver, the emulated configuration-level USB requests, the translation of the child's handles and
// the forwarding of its data requests to the USB device through the pool of pre-allocated IRPs, and
// the delivery of received MIDI to the registered client.
#include "driver/HVKernelDevice.h"
#include "driver/core/Irql.h"
#include "driver/core/KernelWait.h"
#include "driver/core/Pool.h"
#include "driver/core/Trace.h"

#include <atomic>
#include <cstring>

namespace {

// Upper limit on the pipes reported for a select-configuration request. A client asking for 12
// gets at most 10, and fewer when its buffer or the interface holds fewer. The select-interface
// answer does not use this limit.
constexpr uint32_t kMaxEmulatedPipes = 10;
// Handles below this value are indexes into the handle map, and anything from 32 up is taken as a
// real handle. The invented handles must therefore stay below it.
constexpr uint32_t kHandleMapEntries = 32;
// The child is given small invented handles instead of the real ones: 1 for the configuration, 2
// for the interface, and 3 plus the endpoint's index for a pipe, so the second endpoint gets 4.
// buildMidiChildHandleMap fills the map at these same positions, so the numbering here and there
// has to change together.
constexpr uint64_t kConfigurationHandle = 1;
constexpr uint64_t kInterfaceHandle = 2;
constexpr uint64_t kFirstPipeHandle = 3;
constexpr char16_t kInstanceId[] = u"ID01";

// The device type of the child's device object tells the two kinds of child apart. A child without
// a device object counts as not MIDI, and the PnP and power code then takes the WDM path for it.
bool isMidiChild(const HVSubDeviceExtension* child) {
    return child->mpDeviceObject && child->mpDeviceObject->DeviceType == kDeviceTypeMidiChild;
}

// The child's state flags are plain bools, written by PnP and power code and read by the request
// path without a shared lock. Storing with release here and loading with acquire in flagOf lets a
// reader that sees the new value also see what was written before it.
void setFlag(bool& flag, bool value) {
    std::atomic_ref<bool>(flag).store(value, std::memory_order_release);
}
// The const_cast is there because atomic_ref needs a mutable object; the flag is only loaded.
bool flagOf(const bool& flag) {
    return std::atomic_ref<bool>(const_cast<bool&>(flag)).load(std::memory_order_acquire);
}

// A copy of `text` as a new UTF-16 string in paged pool, with one more terminator when `multi`.
PWCH poolText(const char16_t* text, bool multi) {
    size_t n = 0;
    while (text[n])
        ++n;
    // For a two-letter text, n is 2: a plain string takes 3 units, and a multi string takes 4, the
    // second zero closing the list as a MULTI_SZ requires.
    const size_t units = n + (multi ? 2 : 1);
    auto* copy = static_cast<PWCH>(ExAllocatePoolWithTag(PagedPool, units * sizeof(WCHAR), 0));
    if (!copy) return nullptr;
    for (size_t i = 0; i < n; ++i)
        copy[i] = static_cast<WCHAR>(text[i]);
    // Pool memory arrives uninitialised, so both the terminator and the extra one are written
    // here.
    for (size_t i = n; i < units; ++i)
        copy[i] = 0;
    return copy;
}

// The pipes an interface record can hold: as many as both the URB (from `recordOffset` on) and the
// record itself have room for.
uint32_t pipeRoom(const URB* urb, size_t recordOffset, const USBD_INTERFACE_INFORMATION& record) {
    // The fixed part is everything in the record before its first pipe entry. The length test
    // below must come before the subtractions, because the lengths are unsigned and a short URB or
    // record would otherwise wrap to a huge number of entries.
    constexpr size_t fixed = offsetof(USBD_INTERFACE_INFORMATION, Pipes);
    const size_t urbLength = urb->UrbHeader.Length;
    if (urbLength < recordOffset + fixed || record.Length < fixed) return 0;
    const size_t byUrb = (urbLength - recordOffset - fixed) / sizeof(USBD_PIPE_INFORMATION);
    const size_t byRecord = (record.Length - fixed) / sizeof(USBD_PIPE_INFORMATION);
    // Partial entries are dropped by the division and the smaller count wins: a URB with space for
    // three pipes whose record length covers two and a half gives 2.
    return static_cast<uint32_t>(byUrb < byRecord ? byUrb : byRecord);
}

// The shortest URB of a function that the child answers or forwards.
size_t urbLengthNeeded(USHORT function) {
    // Select requests need only the part before the pipe array, since the number of pipe entries
    // varies and is checked separately by pipeRoom. Functions not named here need just the header,
    // which is enough to read the function code and refuse or answer the request.
    switch (function) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
        return offsetof(_URB_SELECT_CONFIGURATION, Interface) + offsetof(USBD_INTERFACE_INFORMATION, Pipes);
    case URB_FUNCTION_SELECT_INTERFACE:
        return offsetof(_URB_SELECT_INTERFACE, Interface) + offsetof(USBD_INTERFACE_INFORMATION, Pipes);
    case URB_FUNCTION_ABORT_PIPE:
        return sizeof(_URB_PIPE_REQUEST);
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        return sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST);
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
        return sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_CLASS_OTHER:
    case URB_FUNCTION_VENDOR_OTHER:
        return sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    default:
        return sizeof(_URB_HEADER);
    }
}

// Used for the select-interface answer. Transfer type 1 is isochronous in USB, but it is reported
// as such only for an endpoint recognised as audio in or out; otherwise the result is the control
// type, as it is for type 0.
USBD_PIPE_TYPE pipeTypeOf(const USBEndpoint& endpoint) {
    switch (endpoint.transferType()) {
    case 1:
        return (endpoint.isIsocAudioIn() || endpoint.isIsocAudioOut()) ? UsbdPipeTypeIsochronous
                                                                        : UsbdPipeTypeControl;
    case 2:
        return UsbdPipeTypeBulk;
    case 3:
        return UsbdPipeTypeInterrupt;
    default:
        return UsbdPipeTypeControl;
    }
}

} // namespace

// ---- Child PnP and power ---------------------------------------------------------------------------------

NTSTATUS HVKernelDevice::onChildPnp(HVSubDeviceExtension* child, PIRP irp) {
    // Each minor function sets a status, and all of them leave through the single completion at
    // the end, since a child is the bottom of its own stack and has no lower driver to pass the
    // request to. Requests that the child does not handle keep the status already in the IRP, as
    // PnP expects from a bus driver.
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const bool midi = isMidiChild(child);
    NTSTATUS status = STATUS_SUCCESS;
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
        // The forwarding pool is needed only when the device does not run the MIDI engine. A child
        // can be started again after a stop, which leaves the pool in place, so an existing pool
        // is kept. The extra stack location is added to the number the lower driver needs.
        if (midi && mpDevice && !mpDevice->usesMidiEngine() && !mIrpPool.isAllocated())
            mIrpPool.allocate(IrpPool::kMidiChildSlots, static_cast<CCHAR>(m_pLowerDriver->StackSize + 1));
        // The started flag goes up last, after the pool exists and the powered-down flag is clear,
        // because onMidiChildRequest lets requests through as soon as it sees the flag.
        setFlag(child->mbPoweredDown, false);
        setFlag(child->mbStarted, true);
        break;
    case IRP_MN_REMOVE_DEVICE:
        if (midi) {
            driverTrace("HVKernelDevice::DISPProcessPnPIrp - REMOVE MIDI\n");
            // The client hears of the removal before the child stops taking requests and before
            // the pool goes away.
            notifyMidiClient(kMidiClientDeviceGone);
        } else {
            driverTrace("HVKernelDevice::DISPProcessPnPIrp - REMOVE WDM\n");
            detachWDM(true, true);
        }
        // Clearing this flag makes onMidiChildRequest and forwardMidiChildUrb refuse new requests
        // before the pool is cancelled and freed below.
        setFlag(child->mbStarted, false);
        setFlag(child->mbPoweredDown, false);
        child->mbReported = false;
        if (midi) {
            // Outstanding forwarded requests are cancelled before the pool that owns their IRPs is
            // freed.
            mIrpPool.cancelAll();
            freeIrpPool();
        }
        break;
    case IRP_MN_STOP_DEVICE:
        // A stop keeps the pool and the client's registration, unlike a removal, so a later start
        // can go on with both.
        setFlag(child->mbStarted, false);
        setFlag(child->mbPoweredDown, false);
        child->mbReported = false;
        if (!midi) detachWDM(false, true);
        break;
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        // Only the target relation is answered. For other relation types the status found in the
        // IRP is handed back unchanged.
        if (stack->Parameters.QueryDeviceRelations.Type != TargetDeviceRelation) {
            status = irp->IoStatus.Status;
            break;
        }
        if (auto* relations = static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), 0))) {
            relations->Count = 1;
            relations->Objects[0] = child->mpDeviceObject;
            // The PnP manager drops one reference on every object in the list and frees the list
            // itself, so the reference must be taken here or the child's device object would be
            // released too early.
            ObReferenceObject(child->mpDeviceObject);
            irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
        } else {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
        break;
    case IRP_MN_QUERY_CAPABILITIES:
        if (PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities) {
            caps->SilentInstall = 1;
            caps->SurpriseRemovalOK = 1;
        } else {
            status = STATUS_NOT_SUPPORTED;
        }
        break;
    case IRP_MN_QUERY_DEVICE_TEXT: {
        const DEVICE_TEXT_TYPE type = stack->Parameters.QueryDeviceText.DeviceTextType;
        // The same text serves as description and as location. Other text types keep the IRP's
        // status and its information field.
        if (type != DeviceTextDescription && type != DeviceTextLocationInformation) {
            status = irp->IoStatus.Status;
            break;
        }
        PWCH text = poolText(child->mDeviceText, false);
        status = text ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
        // Ownership of the text passes to the PnP manager, which frees it. When the allocation
        // failed the pointer is null and the status says so.
        irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(text);
        break;
    }
    case IRP_MN_QUERY_ID: {
        PWCH text = nullptr;
        switch (stack->Parameters.QueryId.IdType) {
        case BusQueryDeviceID:
        case BusQueryHardwareIDs:
        case BusQueryCompatibleIDs:
            // Hardware and compatible IDs are lists and need the second terminator. The device ID
            // is a single string, whose reader stops at the first zero, so the same copy works for
            // all three.
            text = poolText(child->mHardwareId, true);
            break;
        case BusQueryInstanceID:
            text = poolText(kInstanceId, false);
            break;
        default:
            status = irp->IoStatus.Status;
            break;
        }
        // The status is still success only if one of the known ID types was matched; for an
        // unknown type the information field stays untouched.
        if (status == STATUS_SUCCESS) {
            status = text ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
            irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(text);
        }
        break;
    }
    case IRP_MN_SURPRISE_REMOVAL:
        // Nothing in this function clears this flag again, and it is tested ahead of the others in
        // onMidiChildRequest, so from here on the child's requests end with STATUS_DEVICE_REMOVED.
        // It is set before the cancellation so that new requests are turned away while the pending
        // ones are being ended.
        setFlag(child->mbRemoved, true);
        if (midi) mIrpPool.cancelAll();
        break;
    case IRP_MN_QUERY_INTERFACE:
    case IRP_MN_QUERY_RESOURCES:
    case IRP_MN_QUERY_RESOURCE_REQUIREMENTS:
    case 0x0E:
        status = irp->IoStatus.Status;
        break;
    case IRP_MN_QUERY_BUS_INFORMATION:
    case IRP_MN_QUERY_LEGACY_BUS_INFORMATION:
        status = STATUS_NOT_SUPPORTED;
        break;
    default:
        // Minor codes up to the last one named above, if not handled, complete with success;
        // higher ones keep the status they came with.
        if (stack->MinorFunction > IRP_MN_QUERY_LEGACY_BUS_INFORMATION) status = irp->IoStatus.Status;
        break;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Answers power requests for a child. Only a change of device power alters the child's flags; a
// system power request just succeeds. An unknown minor function keeps the status already in the
// IRP.
NTSTATUS HVKernelDevice::onChildPower(HVSubDeviceExtension* child, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = irp->IoStatus.Status;
    switch (stack->MinorFunction) {
    case IRP_MN_SET_POWER:
        if (stack->Parameters.Power.Type == DevicePowerState &&
            stack->Parameters.Power.State.DeviceState != PowerDeviceD0) {
            // The WDM side is detached while the child still counts as started; the MIDI child has
            // no such step and has its forwarded requests cancelled instead, once the cleared flag
            // keeps new ones out.
            if (!isMidiChild(child)) detachWDM(false, true);
            setFlag(child->mbStarted, false);
            // This flag changes only the reason given for a refusal: a child that is down for
            // power answers STATUS_POWER_STATE_INVALID, one that was not started answers
            // STATUS_INVALID_DEVICE_STATE.
            setFlag(child->mbPoweredDown, true);
            if (isMidiChild(child)) mIrpPool.cancelAll();
            POWER_STATE reported;
            // Any state other than D0 is reported to the power manager as D3, so a request for D1
            // or D2 is recorded as D3 too.
            reported.DeviceState = PowerDeviceD3;
            PoSetPowerState(child->mpDeviceObject, DevicePowerState, reported);
        } else if (stack->Parameters.Power.Type == DevicePowerState) {
            setFlag(child->mbStarted, true);
            setFlag(child->mbPoweredDown, false);
        }
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_POWER:
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_WAIT_WAKE:
    case IRP_MN_POWER_SEQUENCE:
        status = STATUS_NOT_SUPPORTED;
        break;
    default:
        break;
    }
    // This has to come before the completion, because the IRP may no longer be touched afterwards.
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

void HVKernelDevice::cancelChildRequests() {
    if (mpMidiChild) mIrpPool.cancelAll();
}

void HVKernelDevice::freeIrpPool() {
    mIrpPool.free();
}

// ---- MIDI child: requests ---------------------------------------------------------------------------------

NTSTATUS HVKernelDevice::onMidiChildRequest(HVSubDeviceExtension* child, PIRP irp) {
    // The count brackets the handling of the child's request here. A forwarded URB outlives this
    // bracket and so holds a count of its own until its completion routine has run.
    ioIncrement({"child request", irp});
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    // The order of the tests decides the answer: a removed child says so even if it is also
    // stopped or powered down, and no control code is looked at until the child is known to be
    // started.
    if (flagOf(child->mbRemoved)) {
        status = completeRequest(irp, STATUS_DEVICE_REMOVED);
    } else if (!flagOf(child->mbStarted)) {
        status = completeRequest(irp, flagOf(child->mbPoweredDown) ? STATUS_POWER_STATE_INVALID
                                                                   : STATUS_INVALID_DEVICE_STATE);
    } else if (code == kMidiChildRegister) {
        status = completeRequest(irp, registerMidiClient(irp));
    } else if (code == IOCTL_INTERNAL_USB_RESET_PORT) {
        status = completeRequest(irp, STATUS_SUCCESS);
    } else if (code == IOCTL_INTERNAL_USB_GET_PORT_STATUS) {
        auto* port = static_cast<ULONG*>(stack->Parameters.Others.Argument1);
        // The port counts as enabled only while the child is started. The flag is read again
        // because it can change after the test above.
        if (port) *port = flagOf(child->mbStarted) ? USBD_PORT_ENABLED | USBD_PORT_CONNECTED : USBD_PORT_CONNECTED;
        status = completeRequest(irp, port ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
    } else if (code == IOCTL_INTERNAL_USB_SUBMIT_URB) {
        auto* urb = static_cast<URB*>(stack->Parameters.Others.Argument1);
        // Whichever way onMidiChildUrb goes, it completes the IRP or hands it to forwarding, so it
        // must not be completed again here.
        status = urb ? onMidiChildUrb(child, irp, urb) : completeRequest(irp, STATUS_INVALID_PARAMETER);
    } else {
        status = completeRequest(irp, STATUS_INVALID_PARAMETER);
    }
    ioDecrement({"child request", irp});
    return status;
}

NTSTATUS HVKernelDevice::registerMidiClient(PIRP irp) {
    // The request comes through the IRP's UserBuffer. A zero client handle has to be refused
    // because zero is how the stored registration marks that there is no client, and the interface
    // version must match since both sides share the structure's layout.
    const auto* request = static_cast<const MidiClientInterface*>(irp->UserBuffer);
    if (!request || !request->clientHandle || !request->eventCallback ||
        request->interfaceVersion != kInterfaceVersion)
        return STATUS_INVALID_PARAMETER;
    // One client at a time: a second registration fails until the first has sent its release
    // request.
    if (hasMidiClient()) return STATUS_UNSUCCESSFUL;
    // The answers go to the record the client names: without one there is nothing to register.
    if (!request->record) return STATUS_INVALID_PARAMETER;
    // The client's fields as registered, the driver's answered into the record (normally the same
    // record).
    MidiClientInterface copy = *request;
    copy.kernelDevice = reinterpret_cast<uintptr_t>(this);
    copy.lowerDevice = reinterpret_cast<uintptr_t>(m_pLowerDriver);
    // The client sends its later requests straight to this function with the kernelDevice value
    // given above, without an IRP.
    copy.requestFunction = reinterpret_cast<uintptr_t>(&HVKernelDevice::midiClientRequest);
    copy.vendorId = mpDevice ? mpDevice->mDeviceDescriptor.idVendor : 0;
    copy.productId = mpDevice ? mpDevice->mDeviceDescriptor.idProduct : 0;
    // The fields are zeroed first, so a device without a MIDI interface, or with no matching
    // endpoint, answers zeros instead of what the client left there.
    copy.interfaceNumber = copy.alternateSetting = copy.inEndpoint = copy.outEndpoint = 0;
    if (const USBInterface* midi = mpDevice ? mpDevice->m_pcMidiInterface : nullptr) {
        copy.interfaceNumber = midi->bInterfaceNumber;
        copy.alternateSetting = midi->bAlternateSetting;
        // Bulk endpoints are preferred and interrupt endpoints are the fallback, separately for
        // each direction, so a device may end up with one of each kind.
        const USBEndpoint* in = midi->findBulkInEndpoint();
        if (!in) in = midi->findInterruptInEndpoint();
        const USBEndpoint* out = midi->findBulkOutEndpoint(0);
        if (!out) out = midi->findInterruptOutEndpoint();
        copy.inEndpoint = in ? in->bEndpointAddress : 0;
        copy.outEndpoint = out ? out->bEndpointAddress : 0;
    }
    auto* record = reinterpret_cast<MidiClientInterface*>(static_cast<uintptr_t>(request->record));
    // Only the part from kernelDevice to the end of the structure is written back; the fields
    // ahead of it, which the client supplied, stay as they are. Working from a copy matters
    // because the request and the record can be the same memory.
    std::memcpy(&record->kernelDevice, &copy.kernelDevice,
                sizeof(MidiClientInterface) - offsetof(MidiClientInterface, kernelDevice));
    ioIncrement({"midi client", this}); // held by the registration until the client releases it
    KIRQL old;
    KeAcquireSpinLock(&mMidiClientLock, &old);
    // The whole registration is stored in one step under the lock, so a reader in midiClient sees
    // either no client or a complete one, with its callbacks.
    std::memcpy(&mMidiClient, &copy, sizeof mMidiClient);
    KeReleaseSpinLock(&mMidiClientLock, old);
    return STATUS_SUCCESS;
}

NTSTATUS HVKernelDevice::onMidiChildUrb(HVSubDeviceExtension* child, PIRP irp, URB* urb) {
    // Requests about the configuration are answered from the descriptors the driver already holds,
    // so the child cannot reconfigure the device that the driver itself is using. Data, vendor and
    // class requests go on to the device. Each path ends in either one completeRequest or one
    // forwardMidiChildUrb, which takes over completing the IRP.
    USBConfiguration* configuration = mpCurrentConfiguration;
    // The URB is read and written only as far as its header says it reaches.
    if (urb->UrbHeader.Length < urbLengthNeeded(urb->UrbHeader.Function))
        return completeRequest(irp, STATUS_INVALID_PARAMETER);
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_SELECT_CONFIGURATION: {
        auto& select = urb->UrbSelectConfiguration;
        constexpr size_t recordOffset = offsetof(_URB_SELECT_CONFIGURATION, Interface);
        if (!configuration || urb->UrbHeader.Length < recordOffset + offsetof(USBD_INTERFACE_INFORMATION, Pipes))
            return completeRequest(irp, STATUS_INVALID_PARAMETER);
        USBD_INTERFACE_INFORMATION& record = select.Interface;
        USBInterface* interface = configuration->findInterface(record.InterfaceNumber);
        // Setting 0 is the interface that findInterface returned; only a nonzero setting needs the
        // second lookup, which may find nothing.
        if (interface && record.AlternateSetting) interface = interface->findAlternateSetting(record.AlternateSetting);
        if (!interface) return completeRequest(irp, STATUS_INVALID_PARAMETER);
        // The count is cut down in steps: a client asking for 12 pipes with room for 4 on an
        // interface of 2 endpoints goes from 12 to 10, then 4, then 2. The last cut also
        // guarantees that getEndpoint finds an endpoint for each index in the loop.
        uint32_t pipes = record.NumberOfPipes < kMaxEmulatedPipes ? record.NumberOfPipes : kMaxEmulatedPipes;
        // Never more entries than the URB and the record have room for.
        const uint32_t room = pipeRoom(urb, recordOffset, record);
        if (pipes > room) pipes = room;
        const uint32_t endpoints = static_cast<uint32_t>(interface->mEndpoints.count());
        if (pipes > endpoints) pipes = endpoints;
        select.ConfigurationHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(kConfigurationHandle);
        record.Class = interface->bInterfaceClass;
        record.SubClass = interface->bInterfaceSubClass;
        record.Protocol = interface->bInterfaceProtocol;
        record.InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(kInterfaceHandle);
        record.NumberOfPipes = pipes;
        for (uint32_t i = 0; i < pipes; ++i) {
            const USBEndpoint* endpoint = interface->getEndpoint(static_cast<int32_t>(i));
            USBD_PIPE_INFORMATION& pipe = record.Pipes[i];
            pipe.MaximumPacketSize = endpoint->wMaxPacketSize;
            pipe.EndpointAddress = endpoint->bEndpointAddress;
            pipe.Interval = endpoint->bInterval;
            pipe.PipeType = static_cast<USBD_PIPE_TYPE>(endpoint->bmAttributes & 3);
            // The index is the endpoint's position in the interface, the same order in which
            // buildMidiChildHandleMap stores the real pipe handles.
            pipe.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(kFirstPipeHandle + i);
        }
        urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
        return completeRequest(irp, STATUS_SUCCESS);
    }
    case URB_FUNCTION_SELECT_INTERFACE: {
        auto& select = urb->UrbSelectInterface;
        constexpr size_t recordOffset = offsetof(_URB_SELECT_INTERFACE, Interface);
        if (urb->UrbHeader.Length < recordOffset + offsetof(USBD_INTERFACE_INFORMATION, Pipes))
            return completeRequest(irp, STATUS_INVALID_PARAMETER);
        USBD_INTERFACE_INFORMATION& record = select.Interface;
        USBInterface* interface = configuration ? configuration->findInterface(record.InterfaceNumber) : nullptr;
        if (interface && record.AlternateSetting) interface = interface->findAlternateSetting(record.AlternateSetting);
        // The audio streaming interfaces are hidden from the child, which is told that they do not
        // exist. This test must come before the next one, which would otherwise forward the
        // request to the device.
        if (interface && (interface->isAudioStreamingIn() || interface->isAudioStreamingOut()))
            return completeRequest(irp, STATUS_NOINTERFACE);
        // Interfaces that are unknown or not MIDI streaming are left to the device to answer, with
        // the URB unchanged.
        if (!interface || !interface->isMidiStreaming()) return forwardMidiChildUrb(child, urb, irp);
        record.Class = interface->bInterfaceClass;
        record.SubClass = interface->bInterfaceSubClass;
        record.Protocol = interface->bInterfaceProtocol;
        record.Reserved = 0;
        record.InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(kInterfaceHandle);
        const uint32_t endpoints = static_cast<uint32_t>(interface->mEndpoints.count());
        // Unlike the select-configuration case, the pipe list is not shortened here: a record too
        // small for all endpoints is refused. Room for 1 pipe on an interface of 2 endpoints gives
        // STATUS_INVALID_PARAMETER.
        if (pipeRoom(urb, recordOffset, record) < endpoints) return completeRequest(irp, STATUS_INVALID_PARAMETER);
        record.NumberOfPipes = endpoints;
        for (uint32_t i = 0; i < endpoints; ++i) {
            const USBEndpoint* endpoint = interface->getEndpoint(static_cast<int32_t>(i));
            USBD_PIPE_INFORMATION& pipe = record.Pipes[i];
            pipe.MaximumPacketSize = endpoint->wMaxPacketSize;
            pipe.EndpointAddress = endpoint->bEndpointAddress;
            pipe.Interval = endpoint->bInterval;
            pipe.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(kFirstPipeHandle + i);
            pipe.PipeType = pipeTypeOf(*endpoint);
        }
        urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
        return completeRequest(irp, STATUS_SUCCESS);
    }
    case URB_FUNCTION_ABORT_PIPE:
        return completeRequest(irp, STATUS_SUCCESS);
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
        auto& request = urb->UrbControlDescriptorRequest;
        const USBInterface* midi = mpDevice ? mpDevice->m_pcMidiInterface : nullptr;
        // The device itself answers other descriptor types, and also a configuration request whose
        // buffer is 8 bytes or less. The limit matters further down, where at least the 9 header
        // bytes are copied without another test. One particular device is excepted and gets its
        // real descriptor.
        if (request.DescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE || !midi || !configuration ||
            !request.TransferBuffer || request.TransferBufferLength <= 8 ||
            (mpDevice && mpDevice->isDevice(0x041E, 0x3000, -1)))
            return forwardMidiChildUrb(child, urb, irp);
        // A configuration of the MIDI interface alone (and the streaming interface after an
        // audio-control one).
        const USBInterface* parts[2] = {midi, nullptr};
        if (midi->isAudioControl()) {
            const USBInterface* next = configuration->findInterface(midi->bInterfaceNumber + 1u);
            if (next && next->isMidiStreaming()) parts[1] = next;
        }
        // The total starts at the 9 bytes of the configuration header and adds the raw descriptors
        // of each part. With parts of 9 and 92 bytes it becomes 110, and the count of interfaces
        // is 2.
        uint32_t total = 9;
        uint8_t count = 0;
        for (const USBInterface* part : parts) {
            if (!part) continue;
            total += part->mRawLength;
            ++count;
        }
        auto* block = static_cast<uint8_t*>(poolNew(total));
        if (!block) return completeRequest(irp, STATUS_INSUFFICIENT_RESOURCES);
        // The total length is stored low byte first, as USB descriptors require: 300 is 0x012C and
        // becomes 0x2C, 0x01.
        const uint8_t header[9] = {9,
                                   USB_CONFIGURATION_DESCRIPTOR_TYPE,
                                   static_cast<uint8_t>(total),
                                   static_cast<uint8_t>(total >> 8),
                                   count,
                                   configuration->bConfigurationValue,
                                   configuration->iConfiguration,
                                   configuration->bmAttributes,
                                   configuration->bMaxPower};
        std::memcpy(block, header, sizeof header);
        uint32_t at = 9;
        for (const USBInterface* part : parts) {
            if (!part || !part->mRawData) continue;
            std::memcpy(block + at, part->mRawData, part->mRawLength);
            at += part->mRawLength;
        }
        // A buffer too small for the whole gets just the header, never a cut-off interface. With a
        // total of 110, a 9-byte or a 100-byte buffer receives 9 bytes, from which the client
        // reads the full length and can ask again.
        const uint32_t given = request.TransferBufferLength < total ? 9 : total;
        std::memcpy(request.TransferBuffer, block, given);
        // The URB's length field now tells the client how many bytes it really received.
        request.TransferBufferLength = given;
        poolFree(block);
        urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
        return completeRequest(irp, STATUS_SUCCESS);
    }
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
        urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
        return completeRequest(irp, STATUS_SUCCESS);
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_CLASS_OTHER:
    case URB_FUNCTION_VENDOR_OTHER:
        return forwardMidiChildUrb(child, urb, irp);
    default:
        return completeRequest(irp, STATUS_INVALID_PARAMETER);
    }
}

// ---- MIDI child: forwarding -------------------------------------------------------------------------------

uint64_t HVKernelDevice::translateHandle(uint64_t handle) const {
    // Small values are looked up in the map, so 4 becomes the real handle of the second endpoint;
    // values of 32 and up pass through as handles the client got elsewhere, for example from the
    // pipe information request. Entry 0 is left empty by the builder, so a null handle stays null.
    return handle < kHandleMapEntries ? mMidiChildHandleMap[handle] : handle;
}

// Rebuilds the map from the current configuration. It starts by clearing, so without a
// configuration or MIDI interface all entries remain zero and bulk transfers with the invented
// handles are refused instead of going to a stale pipe.
void HVKernelDevice::buildMidiChildHandleMap() {
    clearMidiChildHandleMap();
    USBConfiguration* configuration = mpCurrentConfiguration;
    USBInterface* midi = mpDevice ? mpDevice->m_pcMidiInterface : nullptr;
    if (!configuration || !midi) return;
    // When the MIDI interface on record is the audio-control one, the pipes belong to the
    // streaming interface numbered right after it. If that one is missing, the map stays empty.
    if (midi->isAudioControl()) {
        USBInterface* next = configuration->findInterface(midi->bInterfaceNumber + 1u);
        midi = next && next->isMidiStreaming() ? next : nullptr;
        if (!midi) return;
    }
    mMidiChildHandleMap[1] = reinterpret_cast<uintptr_t>(configuration->mConfigurationHandle);
    mMidiChildHandleMap[2] = reinterpret_cast<uintptr_t>(midi->mInterfaceHandle);
    // The bound leaves room for 29 pipes, at entries 3 to 31, and the loop normally ends earlier,
    // at the first index without an endpoint.
    for (uint32_t i = 0; i + kFirstPipeHandle < kHandleMapEntries; ++i) {
        const USBEndpoint* endpoint = midi->getEndpoint(static_cast<int32_t>(i));
        if (!endpoint) break;
        mMidiChildHandleMap[kFirstPipeHandle + i] = reinterpret_cast<uintptr_t>(endpoint->mPipeHandle);
    }
}

void HVKernelDevice::clearMidiChildHandleMap() {
    std::memset(mMidiChildHandleMap, 0, sizeof mMidiChildHandleMap);
}

void HVKernelDevice::suspendMidiChild() {
    if (!mpMidiChild) return;
    // The block goes up before the cancellation, so that requests arriving while the pending ones
    // are being ended already meet it in forwardMidiChildUrb.
    setFlag(mpMidiChild->mbForwardBlocked, true);
    mIrpPool.cancelAll();
}

void HVKernelDevice::resumeMidiChild() {
    if (mpMidiChild) setFlag(mpMidiChild->mbForwardBlocked, false);
}

NTSTATUS HVKernelDevice::forwardMidiChildUrb(HVSubDeviceExtension* child, URB* urb, PIRP irp) {
    // Takes the child's IRP over: on failure it is completed here, otherwise by
    // onForwardedUrbDone. The URB itself is passed down, not a copy, so the lower driver writes
    // its results straight into the client's memory.
    if (!flagOf(child->mbStarted)) return completeRequest(irp, STATUS_NO_SUCH_DEVICE);
    if (flagOf(child->mbForwardBlocked)) {
        // A thread may sleep only at passive level, so a caller at a raised IRQL is turned away as
        // busy, while one at passive level waits.
        if (getCurrentIrql() > kPassiveLevel) return completeRequest(irp, STATUS_DEVICE_BUSY);
        KeSleep(1000);
    }
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
        auto& transfer = urb->UrbBulkOrInterruptTransfer;
        const uint64_t handle = translateHandle(reinterpret_cast<uintptr_t>(transfer.PipeHandle));
        // A map entry that is empty names no pipe of the device.
        if (!handle) return completeRequest(irp, STATUS_INVALID_PARAMETER);
        // The translated handle replaces the invented one in the client's own URB, and it is not
        // put back afterwards. A URB that is sent again then carries a real handle, which
        // translateHandle passes through as long as it is 32 or more.
        transfer.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(handle);
        break;
    }
    case URB_FUNCTION_SELECT_INTERFACE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        break;
    default: { // the vendor and class requests
        auto& request = urb->UrbControlVendorClassRequest;
        request.UrbLink = reinterpret_cast<void*>(translateHandle(reinterpret_cast<uintptr_t>(request.UrbLink)));
        break;
    }
    }
    KIRQL old;
    // The readiness test, the count and the taking of an IRP form one step under the child's lock,
    // so they cannot interleave with another forwarding on the same child. Once the count is up,
    // each way out has to give it back.
    KeAcquireSpinLock(&child->mForwardLock, &old);
    if (!isReady()) {
        KeReleaseSpinLock(&child->mForwardLock, old);
        return completeRequest(irp, STATUS_NO_SUCH_DEVICE);
    }
    ioIncrement({"forwarded request", this});
    PIRP forwarded = mIrpPool.take();
    KeReleaseSpinLock(&child->mForwardLock, old);
    // take gives no IRP when it cannot supply one. The count is returned before the child's
    // request fails, as no completion routine will run for it.
    if (!forwarded) {
        ioDecrement({"forwarded request", this});
        return completeRequest(irp, STATUS_INSUFFICIENT_RESOURCES);
    }
    // The pooled IRP is filled in at its next stack location, the one the lower driver will see as
    // its current location.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(forwarded);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    // The completion routine's context is already taken by the child's IRP, so the device object
    // travels in the driver context of the pooled IRP.
    forwarded->Tail.Overlay.DriverContext[0] = this;
    IoSetCompletionRoutine(forwarded, onForwardedUrbDone, irp, TRUE, TRUE, TRUE);
    // The mark has to be set before the call below. Once the lower driver has the pooled IRP, the
    // child's IRP can be completed at any moment and must not be touched; for the same reason
    // STATUS_PENDING is returned whatever IoCallDriver answers.
    IoMarkIrpPending(irp);
    // Called outside the lock: a request the stack ends at once completes the child's request here.
    IoCallDriver(m_pLowerDriver, forwarded);
    return STATUS_PENDING;
}

// Runs when the lower stack is done with a pooled IRP, on success, error or cancellation alike. It
// passes the result to the child's IRP, then returns the pooled one and the count taken in
// forwardMidiChildUrb.
NTSTATUS HVKernelDevice::onForwardedUrbDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* kd = static_cast<HVKernelDevice*>(irp->Tail.Overlay.DriverContext[0]);
    auto* childIrp = static_cast<PIRP>(context);
    // A cancel mark on the pooled IRP is enough to report the child's request as cancelled with
    // zero information, even if the device finished it with another status.
    const bool cancelled = irp->Cancel || irp->IoStatus.Status == STATUS_CANCELLED;
    if (kd->mIrpPool.isInUse(irp) && childIrp) {
        childIrp->IoStatus.Status = cancelled ? STATUS_CANCELLED : irp->IoStatus.Status;
        childIrp->IoStatus.Information = cancelled ? 0 : irp->IoStatus.Information;
        IoCompleteRequest(childIrp, IO_NO_INCREMENT);
    }
    // The result has to be copied before this, because the IRP can be taken for another request
    // once it is back in the pool. The count goes last, since it stands for the use of the device
    // object made here.
    kd->mIrpPool.release(irp);
    kd->ioDecrement({"forwarded request", kd});
    // This stops the I/O manager from processing the pooled IRP any further; it belongs to the
    // pool and is used again.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// ---- MIDI client ----------------------------------------------------------------------------------------------

MidiClientInterface HVKernelDevice::midiClient() const {
    // Hands out a snapshot, so callers invoke the client's callbacks without holding the spin
    // lock. A callback may then call back into midiClientRequest, which takes the same lock and
    // would deadlock if it were held. The const_cast lets this const method take the lock.
    MidiClientInterface copy;
    KIRQL old;
    KeAcquireSpinLock(const_cast<KSPIN_LOCK*>(&mMidiClientLock), &old);
    std::memcpy(&copy, &mMidiClient, sizeof copy);
    KeReleaseSpinLock(const_cast<KSPIN_LOCK*>(&mMidiClientLock), old);
    return copy;
}

bool HVKernelDevice::hasMidiClient() const {
    return midiClient().clientHandle != 0;
}

void HVKernelDevice::notifyMidiClient(uint32_t event) {
    // The event goes to the client with its own handle, so that it can find its state. Without a
    // registered client the event is dropped.
    const MidiClientInterface client = midiClient();
    if (!client.clientHandle || !client.eventCallback) return;
    reinterpret_cast<MidiClientEventCallback>(static_cast<uintptr_t>(client.eventCallback))(
        reinterpret_cast<void*>(static_cast<uintptr_t>(client.clientHandle)), event, 0);
}

uint32_t HVKernelDevice::midiClientRequest(void* kernelDevice, uint32_t code, uint32_t argument, void* data) {
    auto* kd = static_cast<HVKernelDevice*>(kernelDevice);
    // The pointer comes back from the client as a plain value, so the object's own self pointer is
    // compared with it before use. A null or mismatching one answers 0.
    return kd && kd->mpSelf == kd ? kd->onMidiClientRequest(code, argument, data) : 0;
}

uint32_t HVKernelDevice::onMidiClientRequest(uint32_t code, uint32_t argument, void* data) {
    const MidiClientInterface client = midiClient();
    // Until a client is registered, and again after its release, every code answers 0.
    if (!client.clientHandle) return 0;
    switch (code) {
    case kMidiRequestClientReady:
        // The client proves itself by passing its own handle as data; only then is the configured
        // event sent, from within this call. The answer is 1 in either case.
        if (reinterpret_cast<uintptr_t>(data) == client.clientHandle) notifyMidiClient(kMidiClientConfigured);
        return 1;
    case kMidiRequestRelease: {
        KIRQL old;
        KeAcquireSpinLock(&mMidiClientLock, &old);
        // The old state is read under the same lock that clears it. If two releases run together,
        // only one of them finds a handle, so the count taken at registration is given back once.
        const bool registered = mMidiClient.clientHandle != 0;
        std::memset(&mMidiClient, 0, sizeof mMidiClient);
        KeReleaseSpinLock(&mMidiClientLock, old);
        if (registered) ioDecrement({"midi client", this});
        return 1;
    }
    case kMidiRequestPipeInformation: {
        auto* record = static_cast<MidiPipeInformation*>(data);
        if (!record) return 1;
        // A lookup that fails still returns 1, and the client recognises it by the zeroed record.
        std::memset(record, 0, sizeof *record);
        // The argument packs three numbers: endpoint address in bits 16 to 23, interface in bits 8
        // to 15, alternate setting in the low byte. 0x810100 means endpoint 0x81 of interface 1,
        // setting 0.
        const uint8_t address = static_cast<uint8_t>(argument >> 16);
        USBInterface* interface =
            mpCurrentConfiguration ? mpCurrentConfiguration->findInterface((argument >> 8) & 0xFF) : nullptr;
        if (interface) interface = interface->findAlternateSetting(argument & 0xFF);
        const USBEndpoint* endpoint = interface ? interface->findEndpoint(address) : nullptr;
        if (endpoint) {
            // The low 11 bits hold the packet size; the bits above them carry the extra
            // transactions per microframe of high-speed endpoints. 0x1400 gives 1024.
            record->packetSize = endpoint->wMaxPacketSize & 0x7FF;
            record->endpointAddress = endpoint->bEndpointAddress;
            // This is the device's real handle, not one of the invented ones.
            record->pipeHandle = reinterpret_cast<uintptr_t>(endpoint->mPipeHandle);
            record->maxTransferSize = 4096;
            record->bmAttributes = endpoint->bmAttributes;
        }
        return 1;
    }
    case kMidiRequestWriteCable1:
    case kMidiRequestWriteCable2:
        // The two codes differ only in the port number, 1 or 2. The engine's answer is returned as
        // it is, and 0 when there is no device.
        return mpDevice ? mpDevice->midiEngineWritePort(code == kMidiRequestWriteCable1 ? 1 : 2,
                                                         static_cast<const uint8_t*>(data), argument)
                        : 0;
    default:
        return 0;
    }
}

// ---- MIDI input to the client ------------------------------------------------------------------------------------

void HVKernelDevice::forwardMidiInTwoCable(const uint8_t* packet) {
    // This and the following delivery methods each serve a different callback of the client. A
    // callback left at zero means that the client does not want that form, and the data is
    // dropped.
    const MidiClientInterface client = midiClient();
    if (client.clientHandle && client.twoCablePacketCallback)
        reinterpret_cast<MidiClientPacketCallback>(static_cast<uintptr_t>(client.twoCablePacketCallback))(
            reinterpret_cast<void*>(static_cast<uintptr_t>(client.clientHandle)), packet);
}

void HVKernelDevice::forwardMidiInEvent(const uint8_t* bytes) {
    const MidiClientInterface client = midiClient();
    if (client.clientHandle && client.eventBytesCallback)
        reinterpret_cast<MidiClientPacketCallback>(static_cast<uintptr_t>(client.eventBytesCallback))(
            reinterpret_cast<void*>(static_cast<uintptr_t>(client.clientHandle)), bytes);
}

void HVKernelDevice::forwardMidiInBulk(const uint8_t* packet) {
    const MidiClientInterface client = midiClient();
    if (client.clientHandle && client.packetCallback)
        reinterpret_cast<MidiClientPacketCallback>(static_cast<uintptr_t>(client.packetCallback))(
            reinterpret_cast<void*>(static_cast<uintptr_t>(client.clientHandle)), packet);
}

void HVKernelDevice::forwardMidiInFiltered(const uint8_t* packet) {
    const MidiClientInterface client = midiClient();
    if (!client.clientHandle || !client.countedPacketCallback || !packet) return;
    uint8_t bytes[8];
    uint32_t count = 0;
    // Reads exactly 8 bytes and keeps those other than 0xFD, in their order. 90 3C 40 followed by
    // five FD bytes reaches the client as 90 3C 40 with a count of 3; a packet made up of FD alone
    // causes no call.
    for (uint32_t i = 0; i < 8; ++i)
        if (packet[i] != 0xFD) bytes[count++] = packet[i];
    if (count)
        reinterpret_cast<MidiClientCountedCallback>(static_cast<uintptr_t>(client.countedPacketCallback))(
            reinterpret_cast<void*>(static_cast<uintptr_t>(client.clientHandle)), bytes, count);
}

void HVKernelDevice::forwardMidiInStream(const uint8_t* buffer, uint32_t length) {
    // The buffer is handed on without a copy, and its length is not tested here, so a length of
    // zero reaches the client as well.
    const MidiClientInterface client = midiClient();
    if (client.clientHandle && client.streamCallback)
        reinterpret_cast<MidiClientCountedCallback>(static_cast<uintptr_t>(client.streamCallback))(
            reinterpret_cast<void*>(static_cast<uintptr_t>(client.clientHandle)), buffer, length);
}
