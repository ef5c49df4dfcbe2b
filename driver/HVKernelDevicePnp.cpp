// Plug and Play and power of the function device: the start sequence, stop and removal with the
// bounded wait for outstanding I/O, the child devices in the bus relations, device power states and
// the hub's port operations with the recovery built on them.
#include "driver/HVKernelDevice.h"
#include "driver/core/Irql.h"
#include "driver/core/KernelWait.h"
#include "driver/core/Registry.h"
#include "driver/core/Trace.h"
#include "driver/devices/DeviceTables.h"
#include "platform/usb/Usbd.h"

#include <cstring>

namespace {

// Gives back the PnP call's own I/O reference when it leaves, unless it was handed to a removal.
class OwnReference {
public:
    // Taking no reference here is deliberate: the one labelled "call" must already be held when
    // the object is made, and the destructor then gives it back on whichever path onPnp returns.
    OwnReference(HVKernelDevice* device, PIRP irp) : mDevice(device), mIrp(irp) {}
    ~OwnReference() { release(); }
    // Clearing mDevice makes this work once, so the destructor does nothing after an earlier
    // release.
    void release() {
        if (mDevice) mDevice->ioDecrement({"call", mIrp});
        mDevice = nullptr;
    }
    // The removal gives it back itself, once, before it waits for the rest.
    void handOver() { mDevice = nullptr; }

private:
    // Null means there is nothing left to give back.
    HVKernelDevice* mDevice;
    PIRP mIrp;
};

} // namespace

// The IRP ends in one of two ways: passDown hands it to the driver below, or completeRequest
// finishes it here, after forwardSynchronously where the bus has to act first. The lock is passed
// on for the removal, which must let go of it before it waits.
NTSTATUS HVKernelDevice::onPnp(PIRP irp, KeDispatchLock& lock) {
    OwnReference own(this, irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // The bus has to start the device before it can answer USB requests, so the IRP goes down
        // first and startDevice runs once it is back.
        forwardSynchronously(irp);
        // startDevice refuses a power state other than D0, so the state must be set before the
        // call.
        mDevicePowerState = PowerDeviceD0;
        mPowerDownCount = 0;
        return completeRequest(irp, startDevice());
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
        if (mbStarted) {
            mbRemovePending = true;
            // The wait has no time limit: the query is not passed down until mStopEvent is
            // signalled. A device that was not started skips it and leaves mbRemovePending alone.
            KeWaitForSingleObject(&mStopEvent, Executive, KernelMode, FALSE, nullptr);
            irp->IoStatus.Status = STATUS_SUCCESS;
        }
        return passDown(irp);
    case IRP_MN_REMOVE_DEVICE:
        // onRemoveDevice gives this reference back itself. Without the hand-over the destructor
        // would do it a second time, after the device object has been deleted.
        own.handOver();
        return onRemoveDevice(irp, lock);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        if (mbStarted) mbRemovePending = false;
        return passDown(irp);
    case IRP_MN_STOP_DEVICE:
        driverTrace("IRP_MN_STOP_DEVICE\n");
        // Clients, child requests, streams and the thread are stopped before the configuration is
        // deselected, because that takes away the pipes they use. unconfigureAndStop then clears
        // mbStopPending and mbStarted together.
        mbStopPending = true;
        detachWDM(false, true);
        cancelChildRequests();
        if (mpDevice) {
            mpDevice->stopStreaming(false);
            mpDevice->stopRtsThread();
        }
        KeSleep(500);
        unconfigureAndStop();
        irp->IoStatus.Status = STATUS_SUCCESS;
        return passDown(irp);
    case IRP_MN_QUERY_STOP_DEVICE:
        if (mbStarted) {
            // The base reference, the dispatch lock's and this call's own: a started device refuses.
            if (mIoCount.value() >= 3) return completeRequest(irp, STATUS_UNSUCCESSFUL);
            mbStopPending = true;
            irp->IoStatus.Status = STATUS_SUCCESS;
        }
        return passDown(irp);
    case IRP_MN_CANCEL_STOP_DEVICE:
        if (mbStarted) mbStopPending = false;
        return passDown(irp);
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        return onQueryDeviceRelations(irp);
    case IRP_MN_QUERY_CAPABILITIES: {
        // The lower drivers fill in the structure first. Flags set before the call could be
        // overwritten on the way down.
        forwardSynchronously(irp);
        if (PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities) {
            caps->Removable = 1;
            caps->SurpriseRemovalOK = 1;
        }
        return completeRequest(irp, STATUS_SUCCESS, irp->IoStatus.Information);
    }
    case IRP_MN_SURPRISE_REMOVAL:
        driverTrace("IRP_MN_SURPRISE_REMOVAL\n");
        // The device is already gone, but IRP_MN_REMOVE_DEVICE still follows once the open handles
        // are closed. So I/O and the configuration end here, while the children, the IRP pool and
        // the device object stay for onRemoveDevice.
        m_bSurpriseRemovalCalled = true;
        detachWDM(true, true);
        notifyMidiClient(1);
        if (mpDevice) mpDevice->onDeviceRemoved();
        stopAndAbortPipes();
        unconfigureAndStop();
        setInterfaceState(false, false);
        forwardSynchronously(irp);
        return completeRequest(irp, STATUS_SUCCESS);
    default:
        return passDown(irp);
    }
}

// The order matters: traffic stops first, then the children go, then the references, and after the
// bounded wait the state and the device object. The IRP is passed down before the wait, so its
// result is kept in a local and the IRP is not touched afterwards.
NTSTATUS HVKernelDevice::onRemoveDevice(PIRP irp, KeDispatchLock& lock) {
    driverTrace("IRP_MN_REMOVE_DEVICE\n");
    mbRemoving = true;
    detachWDM(true, true);
    if (mpDevice) mpDevice->onDeviceRemoved();
    cancelChildRequests();
    freeIrpPool();
    stopAndAbortPipes();
    unconfigureAndStop();
    if (mpMidiChild) {
        // The pointer is cleared because onQueryDeviceRelations reports a child whenever its
        // pointer is set.
        mpMidiChild->removeDevice();
        mpMidiChild = nullptr;
    }
    if (mpMmeChild) {
        detachWDM(true, true);
        mpMmeChild->removeDevice();
        mpMmeChild = nullptr;
    }
    // The wait below is for references held by others, so the two this removal answers for, base
    // and call, are given back before it starts.
    ioDecrement({"base", this}); // from AddDevice
    mbRemoved = true;
    irp->IoStatus.Status = STATUS_SUCCESS;
    const NTSTATUS result = passDown(irp);
    ioDecrement({"call", irp}); // this call's own
    // The interface functions belong to the stack below, so they are released while this device is
    // still attached to it.
    releaseBusInterfaces();
    // Requests still on their way need the dispatch mutex to finish and give back their
    // references. Waiting with it held would keep out the very requests waited for.
    lock.unlock();
    bool drained = false;
    // A round that ends without STATUS_SUCCESS leaves drained false and the next begins. After
    // kRemoveWaitRounds rounds the removal goes on whatever the count is.
    for (uint32_t round = 0; round < kRemoveWaitRounds && !drained; ++round)
        drained = KeWaitForEvent(&mRemoveEvent, kRemoveWaitMs, 3) == STATUS_SUCCESS;
    // Past the time limit only the files clients keep open, and requests on their way, hold one.
    if (platform::kernel::verifierEnabled())
        platform::kernel::verifierEnded(&mIoCount, mIoCount.value(), drained,
                                        {"file", "control file", "dispatch lock", "call"});
    // Closes and requests still on their way take the mutex too: none runs while the state goes.
    const NTSTATUS locked = KeWaitForSingleObject(&mDispatchMutex, Executive, KernelMode, FALSE, nullptr);
    term();
    // An abandoned wait also makes this thread the owner, so both results need the release. After
    // another result the mutex is not ours, and releasing it would be a fatal error.
    if (locked == STATUS_SUCCESS || locked == STATUS_ABANDONED_WAIT_0) KeReleaseMutex(&mDispatchMutex, FALSE);
    // The pointer is kept in a local because the member is cleared before the deletion. Nothing in
    // this object is used after IoDeleteDevice.
    PDEVICE_OBJECT fdo = mpDeviceObject;
    IoDetachDevice(m_pLowerDriver);
    mpDeviceObject = nullptr;
    IoDeleteDevice(fdo);
    return result;
}

NTSTATUS HVKernelDevice::onQueryDeviceRelations(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // While driver setup is active no child is reported. A non-zero DRIVERSETUP_REENUM ends that
    // state once: it is written back to 0 and the flag cleared, so the same query, if it asks for
    // bus relations, already lists the children.
    if (mDriverSetupActive) {
        driverTrace("IRP_MN_QUERY_DEVICE_RELATIONS Setup:%d\n", static_cast<int>(mDriverSetupActive));
        if (registryGetLong(gServiceKeyPath, u"DRIVERSETUP_REENUM", 0)) {
            driverTrace("IRP_MN_QUERY_DEVICE_RELATIONS Force Reenumerate(DRIVERSETUP_REENUM)\n");
            registrySetLong(gServiceKeyPath, u"DRIVERSETUP_REENUM", 0);
            mDriverSetupActive = 0;
        }
    }
    if (stack->Parameters.QueryDeviceRelations.Type != BusRelations) return passDown(irp);
    PDEVICE_OBJECT children[2];
    ULONG count = 0;
    if (!mDriverSetupActive) {
        if (mpMidiChild) {
            driverTrace("register SubDevice - MIDI\n");
            mpMidiChild->mbReported = true;
            children[count++] = mpMidiChild->mpDeviceObject;
        }
        if (mpMmeChild) {
            driverTrace("register SubDevice - WDM\n");
            mpMmeChild->mbReported = true;
            children[count++] = mpMmeChild->mpDeviceObject;
        }
    }
    // With no child to add, the IRP goes down with the status and list it came with.
    if (!count) return passDown(irp);
    // DEVICE_RELATIONS already has room for one object, so two children need one pointer more: 16
    // + 8 = 24 bytes with 64-bit pointers. The return above keeps count at 1 or 2, so count - 1
    // cannot wrap.
    const size_t size = sizeof(DEVICE_RELATIONS) + (count - 1) * sizeof(PDEVICE_OBJECT);
    // The PnP manager frees this list with ExFreePool, so the block must come from the system pool
    // and is not freed here.
    auto* relations = static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, size, 0));
    if (!relations) return completeRequest(irp, STATUS_INSUFFICIENT_RESOURCES);
    relations->Count = count;
    for (ULONG i = 0; i < count; ++i) {
        relations->Objects[i] = children[i];
        // The PnP manager drops one reference for each object in the list when it has finished
        // with it, so one is taken here per child.
        ObReferenceObject(children[i]);
    }
    if (auto* previous = reinterpret_cast<PDEVICE_RELATIONS>(irp->IoStatus.Information)) {
        for (ULONG i = 0; i < previous->Count; ++i)
            ObDereferenceObject(previous->Objects[i]);
        ExFreePool(previous);
    }
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
    irp->IoStatus.Status = STATUS_SUCCESS;
    // The drivers below see the list with a success status. Setting the status again afterwards
    // keeps a failure from below from discarding the children.
    forwardSynchronously(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// ---- Start -------------------------------------------------------------------------------------------

NTSTATUS HVKernelDevice::startDevice() {
    // Reached from IRP_MN_START_DEVICE and from restartDevice. The second does not set the power
    // state, so a restart of a powered-down device ends here.
    if (mbRemoved || mDevicePowerState != PowerDeviceD0) return STATUS_INVALID_DEVICE_STATE;
    // The start sleeps, waits for USB requests and reads the registry, which needs PASSIVE_LEVEL.
    if (getCurrentIrql() > kPassiveLevel) return STATUS_INVALID_LEVEL;
    if (!mpDevice) return STATUS_INSUFFICIENT_RESOURCES;

    // Parsed from the bytes received only, the rest zero.
    uint8_t descriptor[18] = {};
    uint32_t received = 0;
    // This stays the result when there is no lower driver to ask.
    NTSTATUS result = STATUS_INSUFFICIENT_RESOURCES;
    if (m_pLowerDriver) {
        URB urb{};
        UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST),
                                     USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, descriptor, nullptr, sizeof descriptor,
                                     nullptr);
        result = USB::sendAndWait(&urb, m_pLowerDriver);
        if (NT_SUCCESS(result)) received = urb.UrbControlDescriptorRequest.TransferBufferLength;
        // The count comes from the USB stack and becomes the reader's limit, so it must not pass
        // the 18 bytes of the buffer. After a failed read it is 0 and the reader is empty.
        if (received > sizeof descriptor) received = sizeof descriptor;
    }
    ByteReader reader(descriptor, received);
    mpDevice->initDeviceSpecific(reader);
    // This may set mbHighSpeed, which the next steps test, so it has to come before them.
    queryControllerInterface();
    if (mbHighSpeed) mpDevice->setUSB2Device();
    // One stack location is added to those of the lower driver: a StackSize of 3 gives 4. Without
    // a lower driver the count is 1.
    mpDevice->allocateIsocRBs(static_cast<CCHAR>(m_pLowerDriver ? m_pLowerDriver->StackSize + 1 : 1));
    // The failure is recorded without leaving: configureDevice and the creation of the MME child
    // below ask hasHardwareFailure and decide for themselves.
    if (mpDevice->deviceSpecific().requiresHighSpeed && !mbHighSpeed)
        mpDevice->onHardwareDeviceFailure(STATUS_NOT_SUPPORTED);
    mpDevice->scanFirmwareVersion();
    if (mReflashOpen == 1) {
        // Started for the firmware updater only: unconfigured, without children; a device whose
        // descriptor could not be read does not start.
        if (!NT_SUCCESS(result)) return result;
        mbStarted = true;
        return STATUS_SUCCESS;
    }
    if (NT_SUCCESS(result)) {
        NTSTATUS status = readDescriptors();
        if (NT_SUCCESS(status)) status = configureDevice(false);
        if (!NT_SUCCESS(status)) return status;
    }
    mbStarted = true;
    // The start IRP is held up for five seconds here, but just for devices in the list whose
    // register write returned true.
    if (mpDevice->inList(DeviceTables::rateRegister()) && mpDevice->writeRateRegister(0x81)) KeSleep(5000);

    // A vendor-protocol device with neither the MIDI engine nor a USB MIDI interface gets no MIDI
    // child, even if m_pcMidiInterface was found.
    const bool midiIgnored =
        mpDevice->isVendorProtocolDevice() && !mpDevice->usesMidiEngine() && !mpDevice->hasUsbMidiInterface();
    // An interface without endpoints carries no MIDI; its child would also carry the parent's own
    // hardware id (interface 0, no suffix) and get this driver bound to it a second time.
    const bool midiCarried = mpDevice->m_pcMidiInterface && mpDevice->m_pcMidiInterface->bNumEndpoints != 0;
    // A restart keeps the existing children, and this test, like the one for the MME child, keeps
    // a second one from being created.
    if (!mpMidiChild && midiCarried && !midiIgnored) {
        if (mpDevice->deviceSpecific().hideMidiInterface) {
            driverTrace("USB: Hide MIDI Interface\n");
        } else {
            driverTrace("Create MIDI Device\n");
            HVSubDeviceExtension* child = nullptr;
            const NTSTATUS status = createChildDevice(kDeviceTypeMidiChild, child);
            if (!NT_SUCCESS(status)) return status;
            const uint8_t number = mpDevice->m_pcMidiInterface->bInterfaceNumber;
            child->init(this, child->mpDeviceObject, mpDevice->mDeviceDescriptor.idVendor,
                        mpDevice->mDeviceDescriptor.idProduct, number,
                        number != 0 || mpDevice->usesMidiEngine() || mpDevice->hasUsbMidiInterface(), nullptr,
                        u"Midi Device", mpDevice->hasUsbMidiInterface());
            mpMidiChild = child;
        }
    }
    // A device with a hardware failure gets no MME child, except while driver setup is active.
    if (!mpMmeChild && (!mpDevice->hasHardwareFailure() || mDriverSetupActive)) {
        driverTrace("Create MME Device\n");
        HVSubDeviceExtension* child = nullptr;
        const NTSTATUS status = createChildDevice(kDeviceTypeMmeChild, child);
        if (!NT_SUCCESS(status)) return status;
        child->init(this, child->mpDeviceObject, 0, 0, 0, false, u"MEDIA\\OQXAUDIOADAPTER", u"Orvix NX Audio",
                    false);
        mpMmeChild = child;
    }
    return result;
}

NTSTATUS HVKernelDevice::createChildDevice(ULONG type, HVSubDeviceExtension*& child) {
    child = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    const NTSTATUS status = IoCreateDevice(mpDriverObject, sizeof(HVSubDeviceExtension), nullptr, type,
                                           FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo);
    if (!NT_SUCCESS(status)) return status;
    // The I/O manager clears this flag just for devices created in DriverEntry. Left set here, it
    // would keep others from attaching to or opening the device.
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    child = static_cast<HVSubDeviceExtension*>(pdo->DeviceExtension);
    child->mpDeviceObject = pdo;
    return STATUS_SUCCESS;
}

NTSTATUS HVKernelDevice::restartDevice() {
    // The child devices survive a restart. What is rebuilt is the descriptor tree, the
    // configuration and the device state.
    unconfigureAndStop();
    return startDevice();
}

NTSTATUS HVKernelDevice::unconfigureAndStop() {
    unconfigureDevice();
    mbStarted = false;
    mbStopPending = false;
    return STATUS_SUCCESS;
}

NTSTATUS HVKernelDevice::stopAndAbortPipes() {
    if (getCurrentIrql() > kPassiveLevel) return STATUS_INVALID_LEVEL;
    if (!mpDevice) return STATUS_SUCCESS;
    mpDevice->stopStreaming(false);
    NTSTATUS result = STATUS_SUCCESS;
    // Aborting completes the transfers still queued on a pipe, and it needs the pipe handle, so it
    // belongs before unconfigureDevice. Pipes without a handle were not configured and are
    // skipped; the result is that of the last pipe aborted.
    for (USBEndpoint* pipe : {mpDevice->m_pcFeedbackPipe, mpDevice->m_pcOutPipeKeepAlive,
                              mpDevice->m_pcInPipeIsoc, mpDevice->m_pcOutPipe}) {
        if (!pipe || !pipe->mPipeHandle) continue;
        URB urb{};
        urb.UrbPipeRequest.Hdr.Length = sizeof(_URB_PIPE_REQUEST);
        urb.UrbPipeRequest.Hdr.Function = URB_FUNCTION_ABORT_PIPE;
        urb.UrbPipeRequest.PipeHandle = pipe->mPipeHandle;
        result = USB::sendAndWait(&urb, m_pLowerDriver);
    }
    return result;
}

// ---- Port operations -----------------------------------------------------------------------------------

NTSTATUS HVKernelDevice::internalPortRequest(ULONG code, ULONG* argument) {
    if (!m_pLowerDriver) return STATUS_NO_SUCH_DEVICE;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK status{};
    PIRP irp =
        IoBuildDeviceIoControlRequest(code, m_pLowerDriver, nullptr, 0, nullptr, 0, TRUE, &done, &status);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    // The hub driver takes the argument from this field of its own stack location; for the port
    // status it is the address of the caller's variable. The IRP belongs to the I/O manager, which
    // frees it on completion, so it is not used after IoCallDriver.
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument;
    const NTSTATUS called = IoCallDriver(m_pLowerDriver, irp);
    if (called != STATUS_PENDING) return called;
    // The event and the status block are on this stack, so the wait has no time limit: returning
    // early would let the completion write into a dead frame.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return status.Status;
}

NTSTATUS HVKernelDevice::getPortStatus(ULONG& status) {
    // The caller reads 0, neither enabled nor connected, when the request fails.
    status = 0;
    return internalPortRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &status);
}

NTSTATUS HVKernelDevice::resetPort() {
    return internalPortRequest(IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
}

// The hub treats this as an unplug and a new plug-in, so the device is removed and started again.
// resetPort by contrast leaves the device stack in place.
NTSTATUS HVKernelDevice::cyclePort() {
    driverTrace("before IoCallDriver cycle port\n");
    const NTSTATUS status = internalPortRequest(IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr);
    driverTrace("IoCallDriver cycle port returned :%08X\n", static_cast<unsigned>(status));
    return status;
}

NTSTATUS HVKernelDevice::resetAndReconfigure() {
    ULONG port = 0;
    // The port is reset just when it is both enabled and connected; the configuration is selected
    // anew in either case, because a USB reset returns the device to its unconfigured state.
    if (NT_SUCCESS(getPortStatus(port)) && (port & USBD_PORT_ENABLED) && (port & USBD_PORT_CONNECTED)) {
        resetPort();
        KeSleep(20);
        getPortStatus(port);
    }
    KeSleep(20);
    unconfigureDevice();
    getPortStatus(port);
    return configureDevice(false);
}

// ---- Power -----------------------------------------------------------------------------------------------

NTSTATUS HVKernelDevice::onPower(PIRP irp) {
    // A system power IRP is held pending while a device power IRP is requested for it, and
    // onDevicePowerIrpDone completes it. That device IRP comes back through this method, changes
    // the state and goes down. Other power requests pass straight through.
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == SystemPowerState) {
        // The working state maps to D0; sleep, hibernation and shutdown alike map to D3.
        const DEVICE_POWER_STATE wanted =
            stack->Parameters.Power.State.SystemState == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
        if (wanted == static_cast<DEVICE_POWER_STATE>(mDevicePowerState)) {
            IoCopyCurrentIrpStackLocationToNext(irp);
            // The power manager must be told before the IRP is passed on that the next one may
            // come; afterwards the IRP is no longer ours.
            PoStartNextPowerIrp(irp);
            return PoCallDriver(m_pLowerDriver, irp);
        }
        // Pending first: the device IRP may complete this one before the request returns.
        IoMarkIrpPending(irp);
        // The completion callback finds the IRP through this member and may run before
        // PoRequestPowerIrp returns, so it is stored first. The reference keeps the device until
        // the callback gives it back.
        mpPendingSystemPowerIrp = irp;
        ioIncrement({"system power", this});
        POWER_STATE state;
        state.DeviceState = wanted;
        const NTSTATUS status = PoRequestPowerIrp(mpPhysicalDeviceObject, IRP_MN_SET_POWER, state,
                                                  onDevicePowerIrpDone, this, nullptr);
        // No callback follows a refused request, so its work is undone here and the IRP goes down.
        // The return value remains STATUS_PENDING because the IRP has been marked pending.
        if (!NT_SUCCESS(status)) {
            mpPendingSystemPowerIrp = nullptr;
            ioDecrement({"system power", this});
            IoCopyCurrentIrpStackLocationToNext(irp);
            PoStartNextPowerIrp(irp);
            PoCallDriver(m_pLowerDriver, irp);
        }
        return STATUS_PENDING;
    }
    if (stack->MinorFunction == IRP_MN_SET_POWER) {
        // Powering down takes effect before the IRP goes down, while the device can still answer.
        // A return to D0 gets a completion routine, since the device is usable just after the
        // lower drivers have powered it.
        const bool toD0 = setDevicePowerState(stack->Parameters.Power.State.DeviceState);
        IoCopyCurrentIrpStackLocationToNext(irp);
        if (toD0)
            IoSetCompletionRoutine(irp, PwrPowerIrp_CompletionToD0, this, TRUE, TRUE, TRUE);
        else
            ioIncrement({"power down", this}); // given back by the completion of the next return to D0
        PoStartNextPowerIrp(irp);
        const NTSTATUS status = PoCallDriver(m_pLowerDriver, irp);
        driverTrace("PoCallDriver(pKDEV->m_pLowerDriver, pIrp) returned 0x%08X\n",
                    static_cast<unsigned>(status));
        return status;
    }
    IoCopyCurrentIrpStackLocationToNext(irp);
    PoStartNextPowerIrp(irp);
    return PoCallDriver(m_pLowerDriver, irp);
}

bool HVKernelDevice::setDevicePowerState(DEVICE_POWER_STATE state) {
    mDevicePowerState = state;
    if (state == PowerDeviceD3) {
        ++mPowerDownCount;
        // Streaming and the clients stop before unconfigureDevice takes the pipes away.
        if (mpDevice) mpDevice->stopStreaming(true);
        detachWDM(false, true);
        unconfigureDevice();
        mbPoweredDown = true;
    }
    if (state == PowerDeviceD0) return true;
    POWER_STATE reported;
    reported.DeviceState = state;
    PoSetPowerState(mpDeviceObject, DevicePowerState, reported);
    return false;
}

void HVKernelDevice::onDevicePowerIrpDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context,
                                          PIO_STATUS_BLOCK status) {
    auto* kd = static_cast<HVKernelDevice*>(context);
    PIRP irp = kd->mpPendingSystemPowerIrp;
    // The member is cleared before the IRP is completed, because the next system power IRP may
    // then arrive and store itself here.
    kd->mpPendingSystemPowerIrp = nullptr;
    if (irp) {
        irp->IoStatus.Status = status ? status->Status : STATUS_SUCCESS;
        PoStartNextPowerIrp(irp);
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    // This comes last: once the reference is gone, a waiting removal may go on and take the device
    // with it.
    kd->ioDecrement({"system power", kd});
}

NTSTATUS HVKernelDevice::PwrPowerIrp_CompletionToD0(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    driverTrace("HVKernelDevice::PwrPowerIrp_CompletionToD0");
    // A completion routine that lets completion continue has to pass the pending mark on to its
    // own stack location.
    if (irp->PendingReturned) IoMarkIrpPending(irp);
    auto* kd = static_cast<HVKernelDevice*>(context);
    kd->mDevicePowerState = PowerDeviceD0;
    --kd->mPowerDownCount;
    irp->IoStatus.Status = STATUS_SUCCESS;
    // This balances the reference onPower took when the device was powered down.
    kd->ioDecrement({"power down", kd});
    // The device enumerates again and is started afresh. The cycle waits for the hub, which a
    // completion at DISPATCH_LEVEL cannot: it then goes to a system worker.
    if (getCurrentIrql() == kPassiveLevel) {
        kd->cyclePort();
    } else if (PIO_WORKITEM item = IoAllocateWorkItem(kd->mpDeviceObject)) {
        // The reference keeps the device alive until the worker has run. The item is its own
        // context, so that cyclePortWork can free it.
        kd->ioIncrement({"port cycle work", item});
        IoQueueWorkItem(item, cyclePortWork, DelayedWorkQueue, item);
    }
    return STATUS_CONTINUE_COMPLETION;
}

void HVKernelDevice::cyclePortWork(PDEVICE_OBJECT device, PVOID context) {
    HVKernelDevice* kd = fromDevice(device);
    // A worker thread runs this at PASSIVE_LEVEL, where the port request may wait. After
    // termination the cycle is skipped, but the reference and the work item are still given back.
    if (kd && !kd->mbTerminated) kd->cyclePort();
    if (kd) kd->ioDecrement({"port cycle work", context});
    IoFreeWorkItem(static_cast<PIO_WORKITEM>(context));
}
