/*
 * Supplies small drivers that run against the kernel layer so tests can plug in devices and watch
 * what reaches them. A bus driver answers for the PDOs that plug() creates, a function driver
 * attaches above them and handles opens, control codes, power and removal, and a parent driver
 * exposes one child PDO of its own. The function and parent drivers record events in a shared log
 * that tests read through events(). registerAll() has to run before plug(), which looks up the bus
 * driver by name, and registerParent() is a separate step for tests that need the child.
 */
#include "TestDrivers.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace testdrivers {
namespace {

// Guards gEvents and gLastRequest. The accessors return copies, so callers keep no reference into
// them once the lock is released.
std::mutex gLock;
std::vector<std::string> gEvents;
RequestView gLastRequest{};
// The function device added last, or null after its removal. completePending() reaches the device
// through it.
PDEVICE_OBJECT gFdo = nullptr;

void log(const std::string& e) {
    std::lock_guard<std::mutex> lk(gLock);
    gEvents.push_back(e);
}

// Returns the status from its argument because the IRP may already be freed once IoCompleteRequest
// returns. Callers must not touch the IRP afterwards either.
NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR info = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = info;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Widens each char into paged pool. A plain string gets one terminator and a multi-string two, the
// second ending the list: "ID01" takes 5 characters (10 bytes) or 6 (12 bytes). The buffer goes
// out in the IRP's Information field, and whoever sent the query frees it.
PWCH poolString(const std::string& s, bool multi) {
    size_t n = s.size() + (multi ? 2 : 1);
    auto* w = static_cast<PWCH>(ExAllocatePoolWithTag(PagedPool, n * 2, 0));
    for (size_t i = 0; i < s.size(); ++i)
        w[i] = static_cast<WCHAR>(s[i]);
    for (size_t i = s.size(); i < n; ++i)
        w[i] = 0;
    return w;
}

// ---- Bus ---------------------------------------------------------------------------------------
struct PdoExtension {
    // Filled by plug(). Room for 63 characters and a terminator here, and for 31 in the serial.
    char hardwareId[64];
    char serial[32];
};

NTSTATUS busPnp(PDEVICE_OBJECT pdo, PIRP irp) {
    auto* ext = static_cast<PdoExtension*>(pdo->DeviceExtension);
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    // Starts from what the IRP already carries, so a minor function not handled below completes
    // with its status and information unchanged.
    NTSTATUS status = irp->IoStatus.Status;
    ULONG_PTR info = irp->IoStatus.Information;
    switch (s->MinorFunction) {
    case IRP_MN_QUERY_ID:
        switch (s->Parameters.QueryId.IdType) {
        case BusQueryDeviceID:
            info = reinterpret_cast<ULONG_PTR>(poolString(ext->hardwareId, false));
            break;
        case BusQueryHardwareIDs:
            info = reinterpret_cast<ULONG_PTR>(poolString(ext->hardwareId, true));
            break;
        case BusQueryCompatibleIDs:
            info = reinterpret_cast<ULONG_PTR>(poolString("USB\\Class_FF", true));
            break;
        case BusQueryInstanceID:
            info = reinterpret_cast<ULONG_PTR>(poolString(ext->serial, false));
            break;
        // An ID type this bus does not know must not be reported as a success, so it leaves before
        // the status is set.
        default:
            return complete(irp, status, info);
        }
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_DEVICE_TEXT:
        info = reinterpret_cast<ULONG_PTR>(poolString("Test Device", false));
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_CAPABILITIES:
        // The structure belongs to the sender of the query; just these two bits are changed in it.
        s->Parameters.DeviceCapabilities.Capabilities->Removable = 1;
        s->Parameters.DeviceCapabilities.Capabilities->SurpriseRemovalOK = 1;
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_START_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_REMOVE_DEVICE:
        // Completes first, then deletes the device, and returns directly: falling through to the
        // shared completion at the end would complete the same IRP twice.
        complete(irp, STATUS_SUCCESS);
        IoDeleteDevice(pdo);
        return STATUS_SUCCESS;
    default:
        break;
    }
    return complete(irp, status, info);
}

NTSTATUS busPower(PDEVICE_OBJECT, PIRP irp) {
    // Has to come before completion, since the IRP may not be used after it.
    PoStartNextPowerIrp(irp);
    return complete(irp, STATUS_SUCCESS);
}

// Sets no AddDevice routine: this driver's devices are the PDOs that plug() creates.
NTSTATUS busEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_PNP] = busPnp;
    driver->MajorFunction[IRP_MJ_POWER] = busPower;
    return STATUS_SUCCESS;
}

// ---- Function driver -----------------------------------------------------------------------------
struct FdoExtension {
    // Counts opens that fnCreate accepted. A refused create gets no close, so it must not be
    // counted.
    LONG openFiles;
    KEVENT allClosed; // set while no file is open
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower;
    UNICODE_STRING link;
    bool goneAway; // surprise-removed or removed
    KDPC dpc;
    // The one request held by kIoctlPend, or null. dpcRoutine or cancelPending clears it, and a
    // second request is refused while it is set.
    PIRP pending;
};

// Returning STATUS_MORE_PROCESSING_REQUIRED stops completion at this driver, so the waiting
// dispatch routine owns the IRP again and can complete it itself.
NTSTATUS signalDone(PDEVICE_OBJECT, PIRP, PVOID ctx) {
    KeSetEvent(static_cast<PKEVENT>(ctx), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the IRP down and returns when the lower driver is done with it. The stack location is
// copied, not skipped, because the completion routine needs a location of its own. The caller must
// complete the IRP afterwards.
NTSTATUS forwardAndWait(FdoExtension* ext, PIRP irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, signalDone, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(ext->lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

// Hands the IRP over for good. With no completion routine set, it may be gone by the time this
// returns.
NTSTATUS passDown(FdoExtension* ext, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->lower, irp);
}

void dpcRoutine(PKDPC, PVOID context, PVOID, PVOID) {
    auto* ext = static_cast<FdoExtension*>(context);
    PIRP irp = ext->pending;
    ext->pending = nullptr;
    if (!irp) return;
    // A null result means cancellation has already taken the routine, so cancelPending completes
    // the IRP and this path must leave it alone. Otherwise the request can no longer be cancelled
    // and is completed here.
    if (!IoSetCancelRoutine(irp, nullptr)) return; // being cancelled
    *static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer) = 0xC0FFEE;
    // Reports the four bytes just written. fnControl checked that the output buffer holds at least
    // a ULONG before it kept the request.
    complete(irp, STATUS_SUCCESS, 4);
}

void cancelPending(PDEVICE_OBJECT device, PIRP irp) {
    // The cancel routine is entered with the cancel spin lock held and must release it at the IRQL
    // saved in the IRP.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    static_cast<FdoExtension*>(device->DeviceExtension)->pending = nullptr;
    complete(irp, STATUS_CANCELLED);
}

NTSTATUS fnAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    UNICODE_STRING link{};
    NTSTATUS s = IoRegisterDeviceInterface(pdo, &kTestInterface, nullptr, &link);
    if (!NT_SUCCESS(s)) return s;
    IoSetDeviceInterfaceState(&link, TRUE);
    PDEVICE_OBJECT fdo;
    s = IoCreateDevice(driver, sizeof(FdoExtension), nullptr, FILE_DEVICE_UNKNOWN,
                       FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &fdo);
    if (!NT_SUCCESS(s)) {
        RtlFreeUnicodeString(&link);
        return s;
    }
    auto* ext = static_cast<FdoExtension*>(fdo->DeviceExtension);
    ext->self = fdo;
    // The extension takes over the string buffer, which IRP_MN_REMOVE_DEVICE frees. Until here a
    // failure has to free it locally.
    ext->link = link;
    KeInitializeDpc(&ext->dpc, dpcRoutine, ext);
    // Starts signalled because no file is open yet; otherwise removing a device that was never
    // opened would wait for nothing.
    KeInitializeEvent(&ext->allClosed, NotificationEvent, TRUE);
    ext->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    fdo->Flags |= DO_DIRECT_IO;
    // Cleared after the extension is filled in and the device attached, because the I/O manager
    // refuses opens while the flag is set.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    gFdo = fdo;
    log("AddDevice");
    return STATUS_SUCCESS;
}

NTSTATUS fnPnp(PDEVICE_OBJECT fdo, PIRP irp) {
    auto* ext = static_cast<FdoExtension*>(fdo->DeviceExtension);
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // Start runs from the bottom up: the lower device has to finish before this one logs START
        // and completes the IRP with the lower status.
        NTSTATUS s = forwardAndWait(ext, irp);
        log("START");
        return complete(irp, s);
    }
    case IRP_MN_SURPRISE_REMOVAL:
        log("SURPRISE_REMOVAL");
        // From here on fnCreate and fnControl answer STATUS_DELETE_PENDING. Cleanup and close
        // still succeed, so files already open can go away.
        ext->goneAway = true;
        IoSetDeviceInterfaceState(&ext->link, FALSE);
        return passDown(ext, irp);
    case IRP_MN_REMOVE_DEVICE: {
        log("REMOVE");
        // Set again because a removal can arrive without a surprise removal before it.
        ext->goneAway = true;
        IoSetDeviceInterfaceState(&ext->link, FALSE);
        // Open files get up to 10 rounds of 2000 ms to close.
        for (int round = 0; round < 10; ++round) {
            LARGE_INTEGER t;
            // A negative time is relative, in units of 100 ns: 2000 ms times 10000 is 2 seconds. A
            // timeout starts the next round, so the wait lasts at most 20 seconds.
            t.QuadPart = -2000LL * 10000;
            if (KeWaitForSingleObject(&ext->allClosed, Executive, KernelMode, FALSE, &t) == STATUS_SUCCESS)
                break;
        }
        log("REMOVED");
        RtlFreeUnicodeString(&ext->link);
        // The IRP goes down while the device is still attached. Detaching and deleting follow, and
        // since the extension goes with the device, nothing may read ext after the delete. The
        // status is kept in s because the IRP is no longer ours.
        NTSTATUS s = passDown(ext, irp);
        IoDetachDevice(ext->lower);
        gFdo = nullptr;
        IoDeleteDevice(fdo);
        return s;
    }
    default:
        return passDown(ext, irp);
    }
}

// A system set-power asks for the matching device state and completes when that is done.
void devicePowerDone(PDEVICE_OBJECT, UCHAR, POWER_STATE state, PVOID context, PIO_STATUS_BLOCK status) {
    auto* systemIrp = static_cast<PIRP>(context);
    // PowerDeviceD0 has the value 1, so subtracting one gives the usual name: D3 is stored as 4
    // and logged as "D3 done".
    log("D" + std::to_string(state.DeviceState - 1) + " done");
    PoStartNextPowerIrp(systemIrp);
    // The system IRP ends with the status of the device power IRP it was waiting for.
    complete(systemIrp, status->Status);
}

// A system set-power IRP is held while a device power IRP is requested for the same stack. That
// second IRP comes back through this routine and takes the lower branch, so going to sleep in S3
// logs "S3", "D3" and "D3 done".
NTSTATUS fnPower(PDEVICE_OBJECT fdo, PIRP irp) {
    auto* ext = static_cast<FdoExtension*>(fdo->DeviceExtension);
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    if (s->MinorFunction == IRP_MN_SET_POWER && s->Parameters.Power.Type == SystemPowerState) {
        log("S" + std::to_string(s->Parameters.Power.State.SystemState - 1));
        POWER_STATE d;
        // The working state maps to D0 and any other system state to D3.
        d.DeviceState =
            s->Parameters.Power.State.SystemState == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
        // Marked before the request because devicePowerDone may complete the IRP before
        // PoRequestPowerIrp returns. Once marked, the routine has to return STATUS_PENDING, even
        // on the path that completes the IRP here.
        IoMarkIrpPending(irp);
        PDEVICE_OBJECT pdo = ext->lower;
        if (!NT_SUCCESS(PoRequestPowerIrp(pdo, IRP_MN_SET_POWER, d, devicePowerDone, irp, nullptr))) {
            PoStartNextPowerIrp(irp);
            complete(irp, STATUS_UNSUCCESSFUL);
        }
        return STATUS_PENDING;
    }
    if (s->MinorFunction == IRP_MN_SET_POWER) {
        log("D" + std::to_string(s->Parameters.Power.State.DeviceState - 1));
        PoSetPowerState(fdo, DevicePowerState, s->Parameters.Power.State);
    }
    // Called before the stack location is skipped, while the IRP still points at this driver's own
    // location.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(ext->lower, irp);
}

NTSTATUS fnCreate(PDEVICE_OBJECT fdo, PIRP irp) {
    auto* ext = static_cast<FdoExtension*>(fdo->DeviceExtension);
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    std::string name;
    // FileName.Length counts bytes, so half of it is the number of characters.
    for (USHORT i = 0; i < file->FileName.Length / 2; ++i)
        name += static_cast<char>(file->FileName.Buffer[i]);
    // Logged before the checks, so refused opens show up in the events too.
    log("CREATE:" + name);
    if (ext->goneAway) return complete(irp, STATUS_DELETE_PENDING);
    if (!name.empty() && name != "\\IO_SINGLE_INSTANCE") return complete(irp, STATUS_INVALID_PARAMETER);
    // The step from zero to one open file clears the event; later opens find it cleared already.
    if (InterlockedIncrement(&ext->openFiles) == 1) KeClearEvent(&ext->allClosed);
    return complete(irp, STATUS_SUCCESS);
}

NTSTATUS fnCleanup(PDEVICE_OBJECT, PIRP irp) {
    log("CLEANUP");
    return complete(irp, STATUS_SUCCESS);
}

// The last close sets the event that IRP_MN_REMOVE_DEVICE waits on. There is no goneAway check,
// because refusing closes after removal began would make that wait run to its limit.
NTSTATUS fnClose(PDEVICE_OBJECT fdo, PIRP irp) {
    auto* ext = static_cast<FdoExtension*>(fdo->DeviceExtension);
    log("CLOSE");
    if (InterlockedDecrement(&ext->openFiles) == 0) KeSetEvent(&ext->allClosed, IO_NO_INCREMENT, FALSE);
    return complete(irp, STATUS_SUCCESS);
}

NTSTATUS fnControl(PDEVICE_OBJECT fdo, PIRP irp) {
    auto* ext = static_cast<FdoExtension*>(fdo->DeviceExtension);
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    const ULONG in = s->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG out = s->Parameters.DeviceIoControl.OutputBufferLength;
    log("IOCTL");
    if (ext->goneAway) return complete(irp, STATUS_DELETE_PENDING);
    switch (s->Parameters.DeviceIoControl.IoControlCode) {
    case kIoctlReverse: {
        auto* b = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
        // Input and output share one buffer, so the input is copied aside before it is
        // overwritten. With input 1 2 3 4 5 and room for 3 bytes, the result is 5 4 3. Input above
        // 256 bytes is refused because tmp cannot hold it.
        ULONG n = in < out ? in : out;
        UCHAR tmp[256];
        if (in > sizeof tmp) return complete(irp, STATUS_INVALID_PARAMETER);
        std::memcpy(tmp, b, in);
        for (ULONG i = 0; i < n; ++i)
            b[i] = tmp[in - 1 - i];
        return complete(irp, STATUS_SUCCESS, n);
    }
    case kIoctlPattern: {
        // The count arrives in the system buffer while the output goes through the MDL, which is
        // null when the caller gave no output buffer.
        if (in != sizeof(ULONG) || !irp->MdlAddress) return complete(irp, STATUS_INVALID_PARAMETER);
        ULONG n = *static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer);
        // Checked against the MDL because the count comes from the caller and the loop below
        // writes that many bytes. The pattern restarts at 0 after byte 255.
        if (n > MmGetMdlByteCount(irp->MdlAddress)) return complete(irp, STATUS_BUFFER_TOO_SMALL);
        auto* p = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
        for (ULONG i = 0; i < n; ++i)
            p[i] = static_cast<UCHAR>(i);
        return complete(irp, STATUS_SUCCESS, n);
    }
    case kIoctlPend:
        if (out < sizeof(ULONG) || ext->pending) return complete(irp, STATUS_INVALID_PARAMETER);
        // Marked pending before it is stored, since from then on the DPC or a cancel may complete
        // it on another thread.
        IoMarkIrpPending(irp);
        ext->pending = irp;
        IoSetCancelRoutine(irp, cancelPending);
        return STATUS_PENDING;
    case inspectCode(METHOD_BUFFERED):
    case inspectCode(METHOD_IN_DIRECT):
    case inspectCode(METHOD_OUT_DIRECT):
    case inspectCode(METHOD_NEITHER): {
        // Records where the request's buffers were found for each transfer method, so a test can
        // compare them through lastRequest(). The pointers describe a request that is completed
        // right after, so they are for comparing, not for reading through.
        RequestView v{irp->AssociatedIrp.SystemBuffer,
                      irp->MdlAddress,
                      irp->MdlAddress ? MmGetMdlVirtualAddress(irp->MdlAddress) : nullptr,
                      s->Parameters.DeviceIoControl.Type3InputBuffer,
                      irp->UserBuffer,
                      in,
                      out,
                      irp->RequestorMode};
        {
            std::lock_guard<std::mutex> lk(gLock);
            gLastRequest = v;
        }
        return complete(irp, STATUS_SUCCESS, 7);
    }
    default:
        return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS fnEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->DriverExtension->AddDevice = fnAddDevice;
    driver->MajorFunction[IRP_MJ_PNP] = fnPnp;
    driver->MajorFunction[IRP_MJ_CREATE] = fnCreate;
    driver->MajorFunction[IRP_MJ_CLEANUP] = fnCleanup;
    driver->MajorFunction[IRP_MJ_CLOSE] = fnClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = fnControl;
    driver->MajorFunction[IRP_MJ_POWER] = fnPower;
    return STATUS_SUCCESS;
}

// ---- Parent with one child PDO ---------------------------------------------------------------------
constexpr ULONG kChildType = 0x8004;
// Atomic because tests change it through setChildReported() while PnP handling may be reading it.
std::atomic<bool> gChildReported{true};
PDEVICE_OBJECT gChild = nullptr;

struct ParentExtension {
    PDEVICE_OBJECT lower;
    PDEVICE_OBJECT child;
};

// Answers for the child PDO, which parentPnp recognises by its device type. It reports
// kHardwareId, the ID the function driver is registered for, so that driver can be loaded on the
// child.
NTSTATUS childPnp(PDEVICE_OBJECT child, PIRP irp) {
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    switch (s->MinorFunction) {
    case IRP_MN_QUERY_ID:
        if (s->Parameters.QueryId.IdType == BusQueryHardwareIDs)
            return complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(poolString(kHardwareId, true)));
        if (s->Parameters.QueryId.IdType == BusQueryDeviceID)
            return complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(poolString(kHardwareId, false)));
        if (s->Parameters.QueryId.IdType == BusQueryInstanceID)
            return complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(poolString("ID01", false)));
        return complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    case IRP_MN_REMOVE_DEVICE:
        log("CHILD_REMOVE");
        // While the parent still reports the child, the PDO outlives its removal and can be
        // started again. Once it is no longer reported it is deleted here, and gChild is cleared
        // so that the parent's own removal does not delete it a second time.
        if (!gChildReported) {
            // No longer reported: the PDO goes now.
            auto* parent = static_cast<ParentExtension*>(child->DeviceExtension);
            (void)parent;
            gChild = nullptr;
            complete(irp, STATUS_SUCCESS);
            IoDeleteDevice(child);
            return STATUS_SUCCESS;
        }
        return complete(irp, STATUS_SUCCESS);
    case IRP_MN_START_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_QUERY_CAPABILITIES:
        return complete(irp, STATUS_SUCCESS);
    default:
        return complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
}

NTSTATUS parentPnp(PDEVICE_OBJECT device, PIRP irp) {
    // The parent's device and the child PDO belong to the same driver object and so share this
    // dispatch routine. The device type tells them apart.
    if (device->DeviceType == kChildType) return childPnp(device, irp);
    auto* ext = static_cast<ParentExtension*>(device->DeviceExtension);
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    switch (s->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, signalDone, &done, TRUE, TRUE, TRUE);
        if (IoCallDriver(ext->lower, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        PDEVICE_OBJECT child;
        if (NT_SUCCESS(IoCreateDevice(device->DriverObject, 0, nullptr, kChildType,
                                      FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &child))) {
            child->Flags &= ~DO_DEVICE_INITIALIZING;
            ext->child = gChild = child;
        }
        log("PARENT_START");
        return complete(irp, STATUS_SUCCESS);
    }
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        if (s->Parameters.QueryDeviceRelations.Type == BusRelations && gChildReported && gChild) {
            // DEVICE_RELATIONS already includes space for one object pointer, so its plain size is
            // enough for a single child.
            auto* rel =
                static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), 0));
            rel->Count = 1;
            rel->Objects[0] = gChild;
            // Each device in the list carries a reference, which the receiver of the list drops;
            // without this one the child's count would fall too low.
            ObReferenceObject(gChild);
            irp->IoStatus.Status = STATUS_SUCCESS;
            irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(rel);
        } else if (s->Parameters.QueryDeviceRelations.Type == BusRelations) {
            // An empty answer that still succeeds tells the PnP manager that the child is gone.
            // Other relation types travel down with their status unchanged.
            irp->IoStatus.Status = STATUS_SUCCESS;
            irp->IoStatus.Information = 0;
        }
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(ext->lower, irp);
    case IRP_MN_REMOVE_DEVICE: {
        log("PARENT_REMOVE");
        // Null when no child was made or when childPnp has already deleted it.
        if (gChild) {
            IoDeleteDevice(gChild);
            gChild = nullptr;
        }
        IoSkipCurrentIrpStackLocation(irp);
        NTSTATUS st = IoCallDriver(ext->lower, irp);
        IoDetachDevice(ext->lower);
        IoDeleteDevice(device);
        return st;
    }
    default:
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(ext->lower, irp);
    }
}

NTSTATUS parentAdd(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT fdo;
    // The device type must differ from kChildType, or parentPnp would treat the parent as its own
    // child.
    NTSTATUS s = IoCreateDevice(driver, sizeof(ParentExtension), nullptr, 0x8002, 0, FALSE, &fdo);
    if (!NT_SUCCESS(s)) return s;
    auto* ext = static_cast<ParentExtension*>(fdo->DeviceExtension);
    ext->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS parentEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->DriverExtension->AddDevice = parentAdd;
    driver->MajorFunction[IRP_MJ_PNP] = parentPnp;
    return STATUS_SUCCESS;
}

} // namespace

// Resets the flag first, so that a child hidden by an earlier test is reported again.
void registerParent() {
    gChildReported = true;
    platform::kernel::registerDriver(kParentName, parentEntry, {kParentId});
}

// Changes the answer to the next bus relations query and the way the child handles removal. It
// does not start a new enumeration itself.
void setChildReported(bool reported) {
    gChildReported = reported;
}
// Null until the parent has started and again after the child is deleted. No reference is taken
// for the caller.
PDEVICE_OBJECT childPdo() {
    return gChild;
}

std::vector<std::string> events() {
    std::lock_guard<std::mutex> lk(gLock);
    return gEvents;
}

RequestView lastRequest() {
    std::lock_guard<std::mutex> lk(gLock);
    return gLastRequest;
}

void clearEvents() {
    std::lock_guard<std::mutex> lk(gLock);
    gEvents.clear();
}

// Empties the log first, so events() shows what happened since this call.
void registerAll() {
    clearEvents();
    platform::kernel::registerDriver(kBusName, busEntry);
    platform::kernel::registerDriver(kFunctionName, fnEntry, {kHardwareId});
}

// Runs opposite to registration: the function driver goes before the bus driver beneath it.
void unregisterAll() {
    platform::kernel::unregisterDriver(kParentName);
    platform::kernel::unregisterDriver(kFunctionName);
    platform::kernel::unregisterDriver(kBusName);
}

// Creates the PDO on the bus driver's object, so its IRPs reach busPnp and busPower. The IDs must
// be in the extension before deviceArrived(), because busPnp answers ID queries from there.
// Returns null if the device cannot be created.
PDEVICE_OBJECT plug(const std::string& hardwareId, const std::string& serial) {
    PDEVICE_OBJECT pdo = nullptr;
    if (!NT_SUCCESS(IoCreateDevice(platform::kernel::driverObject(kBusName), sizeof(PdoExtension), nullptr,
                                   FILE_DEVICE_UNKNOWN, FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo)))
        return nullptr;
    auto* ext = static_cast<PdoExtension*>(pdo->DeviceExtension);
    // IoCreateDevice zeroes the extension and the copy leaves the last byte alone, so a longer ID
    // is cut to 63 characters and stays terminated.
    std::strncpy(ext->hardwareId, hardwareId.c_str(), sizeof ext->hardwareId - 1);
    std::strncpy(ext->serial, serial.c_str(), sizeof ext->serial - 1);
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    platform::kernel::deviceArrived(pdo);
    return pdo;
}

// busPnp deletes the PDO when the remove IRP reaches it, so the pointer must not be used after
// this.
void unplug(PDEVICE_OBJECT pdo) {
    platform::kernel::deviceRemoved(pdo);
}

// Queues the DPC and returns; the held request completes when dpcRoutine runs. With no device, or
// no request held, nothing is completed.
void completePending() {
    if (gFdo) KeInsertQueueDpc(&static_cast<FdoExtension*>(gFdo->DeviceExtension)->dpc, nullptr, nullptr);
}

} // namespace testdrivers
