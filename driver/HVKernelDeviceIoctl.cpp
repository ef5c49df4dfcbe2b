// The private I/O-control interface: opens by name suffix, closes, and the HVIOCTL requests.
//
// Buffers (L is the caller's output length; the input length is never looked at):
//  - out: the reply goes to the system buffer and back for Information bytes;
//  - req-out: the record is read once from the caller's output buffer (copyFromUser; an unreadable
//    range fails with STATUS_ACCESS_VIOLATION); a reply goes through the system buffer;
//  - req-in: the record is in the system buffer (the caller passes one buffer both ways).
#include "driver/FileContexts.h"
#include "driver/HVKernelDevice.h"
#include "driver/core/Pool.h"
#include "driver/core/Trace.h"

#include <cstring>
#include <memory>

namespace {

// Lets PoolBuffer return its block through poolFree, so each early return in a request handler
// gives the memory back without a call of its own.
struct PoolDeleter {
    void operator()(void* p) const { poolFree(p); }
};
using PoolBuffer = std::unique_ptr<uint8_t, PoolDeleter>;

// Exact, case-sensitive match. UNICODE_STRING counts Length in bytes and need not be terminated,
// so a text of 4 characters needs Length 8, and the loop never reads past the compared length. The
// Buffer test guards a name that has a length but no characters behind it.
bool nameIs(const UNICODE_STRING& name, const char* text) {
    const size_t n = std::strlen(text);
    if (name.Length != n * 2 || (n && !name.Buffer)) return false;
    for (size_t i = 0; i < n; ++i)
        if (name.Buffer[i] != static_cast<WCHAR>(text[i])) return false;
    return true;
}

// Only an empty name selects shared memory. A missing file object and an unknown suffix both give
// kFileKindNone, which onCreate refuses with STATUS_INVALID_PARAMETER once its readiness checks
// have passed.
DriverFileKind kindOf(PFILE_OBJECT file) {
    if (!file) return kFileKindNone;
    const UNICODE_STRING& name = file->FileName;
    if (name.Length == 0) return kFileKindSharedMemory;
    if (nameIs(name, kFileSuffixAsio)) return kFileKindAsio;
    if (nameIs(name, kFileSuffixSingleInstance)) return kFileKindSingleInstance;
    if (nameIs(name, kFileSuffixControl)) return kFileKindControl;
    if (nameIs(name, kFileSuffixFirmwareUpdate)) return kFileKindFirmwareUpdate;
    return kFileKindNone;
}

// A wide name as 8-bit text for the trace (other characters as '?').
void traceName(const UNICODE_STRING& name) {
    char text[128];
    // Length is in bytes, so half of it is the character count. A name of 200 characters is cut to
    // 127, which leaves room for the terminator written after the loop.
    size_t n = name.Length / 2;
    if (n >= sizeof text) n = sizeof text - 1;
    for (size_t i = 0; i < n; ++i)
        text[i] = name.Buffer[i] < 0x80 ? static_cast<char>(name.Buffer[i]) : '?';
    text[n] = 0;
    driverTrace("CreateFile Name: %s\n", text);
}

} // namespace

// ---- Create and close ------------------------------------------------------------------------------

NTSTATUS HVKernelDevice::onCreate(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT fileObject = stack->FileObject;
    // Tested before anything else, so an open during power-down leaves the file object untouched.
    if (mbPoweredDown) return completeRequest(irp, STATUS_UNSUCCESSFUL);
    const DriverFileKind kind = kindOf(fileObject);
    if (fileObject) {
        traceName(fileObject->FileName);
        // Cleared ahead of the refusals below, so a refused open leaves no stale context. onClose
        // takes a null FsContext to mean that there is nothing to undo.
        fileObject->FsContext = nullptr;
    }
    // Requests 37 and 40 in onIoControl set the halted state. While it holds, only a
    // firmware-update open gets past this point; even a shared-memory open is answered with
    // STATUS_DELETE_PENDING.
    const bool halted = mpDevice && mpDevice->isHalted();
    if (!isReady() || (halted && kind != kFileKindFirmwareUpdate))
        return completeRequest(irp, STATUS_DELETE_PENDING);
    if (!fileObject) return completeRequest(irp, STATUS_INVALID_PARAMETER);

    if (kind == kFileKindSharedMemory) {
        // A shared-memory file uses a slot of mpDriverSM and not a context from FileContexts. The
        // two are given back in different ways, and mSharedMemory is the mark by which onClose
        // chooses.
        KeFile* slot = mpDriverSM ? mpDriverSM->fileCreate() : nullptr;
        if (!slot) return completeRequest(irp, STATUS_INVALID_PARAMETER);
        driverTrace("Driver Opened**************************\n");
        slot->mSharedMemory = 1;
        // Each successful open takes one I/O count under the file object's tag; onClose gives it
        // back with the same tag. The refusals take none, so they have nothing to balance.
        ioIncrement({"file", fileObject});
        fileObject->FsContext = slot;
        // The IRP is finished here and must not be touched again. What follows changes only the
        // driver's own count and returns a constant status.
        completeRequest(irp, STATUS_SUCCESS);
        ++mSharedFileCount;
        return STATUS_SUCCESS;
    }

    // The other kinds share one path: a context is made first, the kind then attaches its part to
    // it, and `created` stays false unless that succeeds. A null context or a missing device skips
    // the switch and ends in the refusal.
    KeFile* keFile = FileContexts::create(this);
    bool created = false;
    if (keFile && mpDevice) {
        // A recorded hardware failure blocks streaming and firmware-update opens. A control file
        // can still be opened, since its case does not look at the flag.
        const bool failed = mpDevice->hasHardwareFailure();
        switch (kind) {
        case kFileKindAsio:
        case kFileKindSingleInstance:
            if (!failed) {
                // ASIO and single-instance files differ only in the last argument. A null result
                // leaves `created` false, so the open is refused.
                keFile->mpDeviceFile = mpDevice->createFile(keFile, kind == kFileKindSingleInstance);
                created = keFile->mpDeviceFile != nullptr;
            }
            break;
        case kFileKindControl:
            if (ControlFile* control = mpDevice->createControlFile()) {
                keFile->mpControlFile = control;
                // The link goes both ways: the context finds its control file for onClose, and the
                // control file points back at the context. The context must therefore outlive the
                // control file.
                control->mpKeFile = keFile;
                created = true;
            }
            break;
        case kFileKindFirmwareUpdate:
            if (!failed) {
                keFile->mFirmwareUpdate = 1;
                created = true;
            }
            break;
        default:
            break;
        }
    }
    if (!created) {
        // Neither the I/O count nor FsContext has been set yet, so the context is all there is to
        // undo.
        FileContexts::destroy(keFile);
        return completeRequest(irp, STATUS_INVALID_PARAMETER);
    }
    ioIncrement({"file", fileObject});
    fileObject->FsContext = keFile;
    return completeRequest(irp, STATUS_SUCCESS);
}

// Undoes onCreate in reverse and answers success in every case, also when the open left no
// context. The device's parts go first, then the context, then the I/O count.
NTSTATUS HVKernelDevice::onClose(PIRP irp) {
    PFILE_OBJECT fileObject = IoGetCurrentIrpStackLocation(irp)->FileObject;
    auto* keFile = fileObject ? static_cast<KeFile*>(fileObject->FsContext) : nullptr;
    bool shared = false;
    if (keFile) {
        // Copied now because the context is given back before the shared-file count is adjusted at
        // the end.
        shared = keFile->mSharedMemory != 0;
        if (mpDevice) {
            // Gives back in one call the readers that request 59 counted and request 60 did not
            // take off. A file that attached three times and detached once passes 2 here.
            mpDevice->onLevelinfoExDetach(keFile->mLevelInfoExReaders);
            mpDevice->dataPipeFileClosing(fileObject);
            // The streaming and control files are deleted while keFile still exists, because a
            // control file holds a pointer to it.
            if (keFile->mpDeviceFile) mpDevice->deleteFile(keFile->mpDeviceFile);
            if (keFile->mpControlFile) mpDevice->deleteControlFile(keFile->mpControlFile);
        }
        if (shared) {
            driverTrace("Closing Generic File\n");
            // The slot is shut down before it is handed back, and this happens on both paths, with
            // or without mpDriverSM.
            keFile->term();
            if (mpDriverSM)
                mpDriverSM->fileClose(keFile);
            else
                HvDriverSM::closeOrphanFile(keFile); // the device ended while the file was open
        } else {
            FileContexts::destroy(keFile);
        }
        ioDecrement({"file", fileObject});
        // The context is gone by now, so the pointer is cleared to keep a later look at this file
        // object from reaching it.
        fileObject->FsContext = nullptr;
    }
    completeRequest(irp, STATUS_SUCCESS);
    if (shared) --mSharedFileCount;
    return STATUS_SUCCESS;
}

// Works in place on the kernel copy that request 4 captured, and any answer is written into that
// same record. On success request 4 sends the whole record back; on failure nothing is returned.
NTSTATUS HVKernelDevice::onGenericRequest(KeFile* file, HnIOCTL* request) {
    if (!file) {
        driverTrace("HVKernelDevice::onGenericRequest - !pKeFile\n");
        return STATUS_INVALID_HANDLE;
    }
    if (!request) {
        driverTrace("HVKernelDevice::onGenericRequest - !pBuffer \n");
        return STATUS_INVALID_PARAMETER;
    }
    // The record carries its own size, so a caller built with another layout is refused even
    // though the outer buffer length matched.
    if (request->mSize != sizeof(HnIOCTL)) {
        driverTrace("HVKernelDevice::onGenericRequest - pBuffer->mSize(%d) != sizeof(HnIOCTL)(%d)\n",
                    static_cast<int>(request->mSize), static_cast<int>(sizeof(HnIOCTL)));
        return STATUS_INVALID_PARAMETER;
    }
    switch (request->mKind) {
    case kHnIoctlMapSharedBlock:
        return mpDriverSM ? mpDriverSM->mapToUser(file, request) : STATUS_NO_SUCH_DEVICE;
    case kHnIoctlGetNotification:
        file->getNotificationCode(*request);
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

// ---- I/O controls -----------------------------------------------------------------------------------

NTSTATUS HVKernelDevice::onDataPipeWrite(PIRP irp) {
    // Runs under the entry gate and not under the dispatch lock that onIoControl receives, so a
    // write need not wait for a locked request. The readiness tests are repeated here for that
    // reason.
    NTSTATUS status = STATUS_DELETE_PENDING;
    {
        // Inside the gate the device object stays; the pipe keeps its blocks and endpoints itself.
        const EntryGate::Pass pass(mUnlockedRequests);
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        const ULONG L = stack->Parameters.DeviceIoControl.OutputBufferLength;
        if (!pass || !isReady()) {
            status = STATUS_DELETE_PENDING;
        } else if (!mpDevice) {
            status = STATUS_INVALID_PARAMETER;
        } else if (L == 0 || !irp->AssociatedIrp.SystemBuffer) {
            // An empty write succeeds without looking at the caller's address.
            status = STATUS_SUCCESS;
        } else {
            // The pipe copies the bytes into its ring: a host block's MIDI passes through the stack,
            // and only a long message takes pool.
            uint8_t small[1024];
            // Up to and including 1024 bytes the stack array is used and `data` stays null; 1025
            // bytes is the first length that allocates. `bytes` can therefore be null only when
            // the allocation failed.
            PoolBuffer data(L > sizeof small ? static_cast<uint8_t*>(poolAllocate(L)) : nullptr);
            uint8_t* bytes = L > sizeof small ? data.get() : small;
            if (!bytes)
                status = STATUS_INSUFFICIENT_RESOURCES;
            else if (!NT_SUCCESS(platform::kernel::copyFromUser(bytes, irp->UserBuffer, L)))
                status = STATUS_ACCESS_VIOLATION;
            else
                status = mpDevice->dataPipeWrite(bytes, L);
        }
    }
    // The scope above has ended, so the gate pass and the pool block are released before the IRP
    // is completed.
    completeRequest(irp, status);
    return status;
}

// Gives the answer of request 42 under the entry gate, without the dispatch lock. The status alone
// does not show whether a reply was written: a wrong length also succeeds, but with Information 0.
NTSTATUS HVKernelDevice::onDataPipeFifoStatus(PIRP irp) {
    NTSTATUS status = STATUS_DELETE_PENDING;
    ULONG_PTR information = 0;
    {
        const EntryGate::Pass pass(mUnlockedRequests);
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        const ULONG L = stack->Parameters.DeviceIoControl.OutputBufferLength;
        auto* system = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
        if (!pass || !isReady()) {
            status = STATUS_DELETE_PENDING;
        } else if (!mpDevice) {
            status = STATUS_INVALID_PARAMETER;
        } else if (L != sizeof(DataPipeFifoStatus) || !system) {
            status = STATUS_SUCCESS; // as the locked path answers a wrong length: nothing returned
        } else {
            DataPipeFifoStatus fifo{};
            status = mpDevice->dataPipeFifoStatus(fifo);
            if (NT_SUCCESS(status)) {
                // The reply is built in a local record and copied out only on success, so a failed
                // query returns no bytes.
                std::memcpy(system, &fifo, sizeof fifo);
                information = sizeof fifo;
            }
        }
    }
    completeRequest(irp, status, information);
    return status;
}

// Decodes one request and runs it, but does not complete the IRP: the caller gets the status and,
// through `information`, the number of reply bytes. It is entered with `lock` held; requests 37
// and 40 release it early, so after the call the caller cannot assume it is still held.
NTSTATUS HVKernelDevice::onIoControl(PIRP irp, KeDispatchLock& lock, ULONG_PTR& information) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG L = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* system = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    void* user = irp->UserBuffer;
    PFILE_OBJECT fileObject = stack->FileObject;
    KeFile* keFile = fileObject ? static_cast<KeFile*>(fileObject->FsContext) : nullptr;
    HVDevice* device = mpDevice;
    // The caller's streaming file, when it belongs to this device.
    HVDeviceFile* deviceFile =
        keFile && device && device->isDeviceFile(keFile->mpDeviceFile) ? keFile->mpDeviceFile : nullptr;
    // Starts at zero so that each early return reports no reply bytes; a case must set it to
    // return data.
    information = 0;
    // Request codes step by 4 because the low two bits are the transfer method, which must be 0
    // (buffered). So 0x220000 is function 0, 0x220004 is function 1 and 0x220100, the last one
    // accepted, is function 64.
    if (code < 0x220000 || code > 0x220100 || (code & 3) != 0) return STATUS_INVALID_PARAMETER;
    const uint32_t function = (code - 0x220000) / 4;

    // The record of a req-out request, read once from the caller's own buffer.
    auto capture = [&](void* record, uint32_t length) -> NTSTATUS {
        return platform::kernel::copyFromUser(record, user, length);
    };
    // Checks neither the buffer nor the length. Each case must have compared L with the record
    // size and tested `system` before calling it.
    auto reply = [&](const void* data, uint32_t length) {
        std::memcpy(system, data, length);
        information = length;
        return STATUS_SUCCESS;
    };
    // An "out" request of one exact length: refused with `refused` otherwise.
    auto needOut = [&](uint32_t length) { return L == length && system; };
    if (!device) {
        // Without the device object every handler refuses its work; the frame answers as for a
        // missing buffer.
        switch (function) {
        case 6:
        case 35:
        case 36:
        case 37:
        case 40:
        case 43:
        case 56:
        case 59:
        case 60:
            break;
        default:
            // Past this switch the functions not listed may use `device` without a test. A new
            // request that has to work without a device needs an entry in the list and its own
            // null check.
            return STATUS_INVALID_PARAMETER;
        }
    }

    switch (function) {
    case 0:
    case 1: {
        if (!system) return STATUS_INVALID_PARAMETER_3;
        const char* text = function == 0 ? device->mManufacturer : device->mProduct;
        std::memset(system, 0, L);
        // The length includes the terminator and is capped by the capacity, so an unterminated
        // field is not overrun. With the text "ABC", L = 10 returns 4 bytes, while L = 3 copies
        // "ABC" and then overwrites the last byte, giving "AB". With L = 0 nothing is written.
        const uint32_t length = static_cast<uint32_t>(strnlen(text, HVDevice::kStringCapacity - 1)) + 1;
        const uint32_t n = L < length ? L : length;
        if (n) {
            std::memcpy(system, text, n);
            system[n - 1] = 0;
        }
        information = n;
        return STATUS_SUCCESS;
    }
    case 2: {
        // The data length goes into a 16-bit setup field: more cannot be sent.
        if (L < sizeof(VENDOR_OR_CLASS_REQUEST) || !system || L - sizeof(VENDOR_OR_CLASS_REQUEST) > 0xFFFF) {
            driverTrace("Error: sHVIOCTL_STD_VENDOR_REQUEST STATUS_INVALID_PARAMETER_3 uBufferLength:%d "
                        "VENDOR_OR_CLASS_REQUEST:%d\n",
                        static_cast<int>(L), static_cast<int>(sizeof(VENDOR_OR_CLASS_REQUEST)));
            return STATUS_INVALID_PARAMETER_3;
        }
        // The buffer holds this header followed directly by the data. The header is copied out,
        // while the transfer works on the data in place, so an IN answer is already where the
        // caller expects it.
        VENDOR_OR_CLASS_REQUEST header;
        std::memcpy(&header, system, sizeof header);
        // The request type byte is split as USB defines it: bit 7 direction, bits 5 and 6 type,
        // the low five bits recipient. 0xC0 gives 0x80, 0x40 and 0: a device-to-host vendor
        // request to the device.
        const uint8_t direction = header.bmRequestType & 0x80;
        uint32_t length = L - sizeof header;
        const NTSTATUS status = deviceRequest(direction, header.bmRequestType & 0x60,
                                              header.bmRequestType & 0x1F, header.bRequest, header.wValue,
                                              header.wIndex, system + sizeof header, length, true, 5, false);
        driverTrace("HVIOCTL_STD_VENDOR_REQUEST deviceRequest returned:%08X\n",
                    static_cast<unsigned>(status));
        // Only a device-to-host transfer returns bytes, counted with the header in front. `length`
        // is read again after the call, and the sum is held to L so that Information never exceeds
        // the caller's buffer.
        if (direction && NT_SUCCESS(status)) {
            ULONG_PTR answer = sizeof header + static_cast<ULONG_PTR>(length);
            if (answer > L) {
                driverTrace("pIrp->IoStatus.Information > uBufferLength uUserLength:%08X uBufferLength:%08X "
                            "sizeof(VENDOR_OR_CLASS_REQUEST):%08X\n",
                            static_cast<unsigned>(length), static_cast<unsigned>(L),
                            static_cast<unsigned>(sizeof header));
                answer = L;
            }
            information = answer;
        }
        return status;
    }
    case 3:
        if (!needOut(sizeof(DeviceDescriptorInfo))) return STATUS_INVALID_PARAMETER_3;
        device->fillDescriptorInfo(*reinterpret_cast<DeviceDescriptorInfo*>(system));
        information = sizeof(DeviceDescriptorInfo);
        return STATUS_SUCCESS;
    case 4: {
        // A wrong length or a file that is not a shared-memory file is answered with success and
        // no bytes, so a caller has to check the returned length to know whether the request ran.
        if (!keFile || !keFile->mSharedMemory || L != sizeof(HnIOCTL) || !system) return STATUS_SUCCESS;
        HnIOCTL request;
        if (!NT_SUCCESS(capture(&request, sizeof request))) return STATUS_ACCESS_VIOLATION;
        const NTSTATUS status = onGenericRequest(keFile, &request);
        if (!NT_SUCCESS(status)) return status;
        return reply(&request, sizeof request);
    }
    case 5: {
        if (!needOut(sizeof(DeviceSettingsHeader))) return STATUS_INVALID_PARAMETER_3;
        DeviceSettingsHeader header;
        device->getStreamConfig(header);
        return reply(&header, sizeof header);
    }
    case 6:
        // Counted before it is queued: the routine may run and give it back at once.
        ioIncrement({"dpc", &mDpc});
        // KeInsertQueueDpc returns FALSE when the DPC is already queued. No further run will come
        // for this request, so the count just taken is given back here.
        if (!KeInsertQueueDpc(&mDpc, reinterpret_cast<PVOID>(1), reinterpret_cast<PVOID>(2)))
            ioDecrement({"dpc", &mDpc});
        return STATUS_SUCCESS;
    case 7:
        // Streaming stops before the configuration it uses is taken down, and the port is cycled
        // last. The status of that last step is the answer.
        device->stopStreaming(true);
        unconfigureDevice();
        return cyclePort();
    case 9: {
        if (L != sizeof(CurrentConfig) || !system) return STATUS_SUCCESS;
        CurrentConfig config;
        if (!NT_SUCCESS(capture(&config, sizeof config))) return STATUS_ACCESS_VIOLATION;
        // Only STATUS_INVALID_PARAMETER is passed on; any other result is answered as success.
        return device->setCurrentConfig(config) == STATUS_INVALID_PARAMETER ? STATUS_INVALID_PARAMETER
                                                                            : STATUS_SUCCESS;
    }
    case 10: {
        constexpr uint32_t kUiBlock = 1376;
        if (!needOut(kUiBlock)) {
            driverTrace("ReadMixerData uBufferLength:%d != sizeof(US3xx_UI):%d\n", static_cast<int>(L),
                        static_cast<int>(kUiBlock));
            return STATUS_INVALID_PARAMETER;
        }
        const NTSTATUS status = device->us3xxMixerEff_READ(system);
        if (NT_SUCCESS(status)) information = kUiBlock;
        return status;
    }
    case 11: {
        constexpr uint32_t kUiBlock = 1376;
        if (!needOut(kUiBlock)) {
            driverTrace("WriteMixerData uBufferLength:%d != sizeof(US3xx_UI):%d\n", static_cast<int>(L),
                        static_cast<int>(kUiBlock));
            return STATUS_INVALID_PARAMETER;
        }
        const NTSTATUS status = device->us3xxMixerEff_WRITE(system);
        if (!NT_SUCCESS(status)) return status;
        // Saved only after the device accepted the block, so a refused write does not reach the
        // stored settings.
        device->saveMixerBinaries();
        information = kUiBlock;
        return STATUS_SUCCESS;
    }
    case 12: {
        // Needs a streaming file that belongs to this device; a control, firmware-update or
        // shared-memory file has none and is refused.
        if (L != sizeof(StreamControlRequest) || !deviceFile) return STATUS_INVALID_PARAMETER;
        StreamControlRequest request;
        if (!NT_SUCCESS(capture(&request, sizeof request))) return STATUS_ACCESS_VIOLATION;
        return deviceFile->attach(request);
    }
    case 14: {
        // All checks come before takeNotification, so a request with a wrong length does not make
        // that call.
        if (L != sizeof(NotificationReply) || !system || !keFile) return STATUS_INVALID_PARAMETER;
        const NotificationReply notification = keFile->takeNotification();
        return reply(&notification, sizeof notification);
    }
    case 19:
        if (!needOut(4)) return STATUS_SUCCESS;
        return reply(&kInterfaceVersion, 4);
    case 25: {
        if (L != sizeof(DeviceMixerInfo) || !system) return STATUS_SUCCESS;
        // The record is worked on in a pool block to keep it off the limited kernel stack; `block`
        // frees it on each return below.
        PoolBuffer block(static_cast<uint8_t*>(poolAllocate(sizeof(DeviceMixerInfo))));
        if (!block) return STATUS_INSUFFICIENT_RESOURCES;
        if (!NT_SUCCESS(capture(block.get(), sizeof(DeviceMixerInfo)))) return STATUS_ACCESS_VIOLATION;
        device->setMixerInfo(*reinterpret_cast<DeviceMixerInfo*>(block.get()));
        // The request works on the caller's record: it gets the block as applied, and whether the
        // device restarted.
        platform::kernel::copyToUser(user, block.get(), sizeof(DeviceMixerInfo));
        return STATUS_SUCCESS;
    }
    case 26:
        if (!needOut(sizeof(DeviceMixerInfo))) return STATUS_SUCCESS;
        device->getMixerInfo(*reinterpret_cast<DeviceMixerInfo*>(system));
        information = sizeof(DeviceMixerInfo);
        return STATUS_SUCCESS;
    case 28: {
        if (!needOut(4)) return STATUS_SUCCESS;
        const uint32_t port = device->reportHubPort();
        return reply(&port, 4);
    }
    case 31:
    case 32: {
        if (!needOut(4)) return STATUS_SUCCESS;
        uint32_t size = 0;
        const NTSTATUS status =
            function == 31 ? device->dataPipeInPacketSize(size) : device->dataPipeOutPacketSize(size);
        if (!NT_SUCCESS(status)) return status;
        return reply(&size, 4);
    }
    case 34:
        if (L == 0 || !system) return STATUS_SUCCESS;
        // Here the pipe gets the caller's own address, with no copy made first. The reader is
        // identified by the file object, as in the rearm, detach, resume and reset requests and in
        // onClose.
        return device->dataPipeAttachReader(fileObject, user, L);
    case 35:
        return device ? device->dataPipeRearm(fileObject) : STATUS_SUCCESS;
    case 36:
        return device ? device->dataPipeDetachReader(fileObject) : STATUS_SUCCESS;
    case 55:
        return device ? device->dataPipeResume(fileObject) : STATUS_SUCCESS;
    case 37:
        if (device && !device->isHalted()) {
            // The halted state is set while the lock is still held, so a second request arriving
            // during the slow teardown finds it and does nothing. Only then is the lock dropped,
            // and the teardown runs without it.
            device->setHalted();
            lock.unlock();
            device->stopStreaming(true);
            unconfigureDevice();
        }
        return STATUS_SUCCESS;
    case 38:
        if (!needOut(sizeof(USBDeviceDescriptor))) return STATUS_SUCCESS;
        return reply(&device->mDeviceDescriptor, sizeof(USBDeviceDescriptor));
    case 39: {
        if (!needOut(4)) return STATUS_SUCCESS;
        const uint32_t high = device->isUSB2Device() ? 1 : 0;
        return reply(&high, 4);
    }
    case 40:
        if (device && !device->isHalted()) {
            device->setHalted();
            // Unlike request 37, streaming is stopped with the lock still held. The lock is
            // released only for the device traffic that follows: the old configuration goes, the
            // descriptors are read afresh, and the device is configured from them.
            device->stopStreaming(true);
            lock.unlock();
            unconfigureDevice();
            readDescriptors();
            configureDevice(true);
        }
        return STATUS_SUCCESS;
    case 41:
        if (!needOut(4)) return STATUS_SUCCESS;
        return reply(&kDriverVersion, 4);
    case 42: {
        if (!needOut(sizeof(DataPipeFifoStatus))) return STATUS_SUCCESS;
        DataPipeFifoStatus fifo{};
        const NTSTATUS status = device->dataPipeFifoStatus(fifo);
        if (!NT_SUCCESS(status)) return status;
        return reply(&fifo, sizeof fifo);
    }
    case 43:
        return device ? device->dataPipeReset(fileObject) : STATUS_SUCCESS;
    case 44: {
        if (L != 4 || !deviceFile) return STATUS_INVALID_PARAMETER;
        uint32_t processId;
        if (!NT_SUCCESS(capture(&processId, 4))) return STATUS_ACCESS_VIOLATION;
        // Request 45 hands this same file to countFilesOfProcess, so a caller should set its
        // process id before asking for that count.
        deviceFile->mProcessId = processId;
        return STATUS_SUCCESS;
    }
    case 45: {
        if (!needOut(4)) return STATUS_INVALID_PARAMETER;
        // Unlike request 44 this one does not insist on a streaming file: deviceFile may be null
        // here and is passed on as it is.
        const uint32_t count = device->countFilesOfProcess(deviceFile);
        return reply(&count, 4);
    }
    case 46: {
        if (!needOut(4)) return STATUS_INVALID_PARAMETER;
        const uint32_t count = device->getFileCount();
        return reply(&count, 4);
    }
    case 47: {
        if (!needOut(sizeof(InterruptInReply))) return STATUS_INVALID_PARAMETER;
        // Zeroed first, so whatever readInterruptIn leaves unset goes out as zero and not as old
        // stack contents.
        InterruptInReply answer{};
        device->readInterruptIn(&answer);
        return reply(&answer, sizeof answer);
    }
    case 48:
    case 49: {
        if (L == 0 || !system) return STATUS_INVALID_PARAMETER;
        // The message is copied whole before the device sees it, so the caller cannot change it
        // during processing. `system` is only tested; the data comes from the caller's own buffer.
        PoolBuffer data(static_cast<uint8_t*>(poolAllocate(L)));
        if (!data) return STATUS_INSUFFICIENT_RESOURCES;
        if (!NT_SUCCESS(capture(data.get(), L))) return STATUS_ACCESS_VIOLATION;
        // Nothing is written back for either: Information stays 0.
        return function == 48 ? device->midiEngineWrite(data.get(), L)
                              : device->setSerialVolumeParameters(data.get(), L);
    }
    case 50: {
        if (L == 0 || !system) return STATUS_INVALID_PARAMETER;
        const NTSTATUS status = device->getSerialVolumeParameters(system, L);
        if (NT_SUCCESS(status)) information = L;
        return status;
    }
    case 51: {
        if (!needOut(sizeof(LevelsReply))) return STATUS_INVALID_PARAMETER;
        LevelsReply levels;
        device->getLevels(levels);
        return reply(&levels, sizeof levels);
    }
    case 52:
    case 53: {
        if (!needOut(sizeof(PropertyCommand))) return STATUS_SUCCESS;
        // The command is handled in place: the system buffer holds the request on entry and the
        // answer on return. Function 53 also passes the caller's streaming file, which may be
        // null.
        auto* command = reinterpret_cast<PropertyCommand*>(system);
        const NTSTATUS status = function == 52 ? device->handleEptCommand(*command)
                                               : device->handleEptFileCommand(deviceFile, *command);
        if (NT_SUCCESS(status)) information = sizeof(PropertyCommand);
        return status;
    }
    case 56:
        driverTrace("HVIOCTL_IoInvalidateDeviceRelations mDriverSetupActive:%d\n",
                    static_cast<int>(mDriverSetupActive));
        if (mDriverSetupActive) {
            // Cleared before the call, so one activation leads to one bus rescan; a repeated
            // request finds 0 and only succeeds.
            mDriverSetupActive = 0;
            IoInvalidateDeviceRelations(mpPhysicalDeviceObject, BusRelations);
        }
        return STATUS_SUCCESS;
    case 57:
    case 58: {
        if (L != sizeof(WakeupRegistration) || !keFile) return STATUS_INVALID_PARAMETER;
        WakeupRegistration registration;
        if (!NT_SUCCESS(capture(&registration, sizeof registration))) return STATUS_ACCESS_VIOLATION;
        const bool bs = function == 57;
        driverTrace(bs ? "ENTER HVIOCTL_REGISTER_APC_BS\n" : "ENTER HVIOCTL_REGISTER_APC_Notify\n");
        // Both requests take the same record and differ only in the registration they fill: 57
        // goes to registerAPC_BS, 58 to registerAPC_Notify.
        const NTSTATUS status =
            bs ? keFile->registerAPC_BS(&registration) : keFile->registerAPC_Notify(&registration);
        driverTrace(bs ? "END HVIOCTL_REGISTER_APC_BS\n" : "END HVIOCTL_REGISTER_APC_Notify\n");
        return status;
    }
    case 59:
        if (keFile && device) {
            // Counted per file as well as in the device, so that request 60 cannot take off
            // another file's reader and onClose can return what this file still holds.
            ++keFile->mLevelInfoExReaders;
            device->onLevelinfoExAttach(1);
        }
        return STATUS_SUCCESS;
    case 60:
        // Only a file that attached a reader can detach one.
        if (keFile && device && keFile->mLevelInfoExReaders > 0) {
            --keFile->mLevelInfoExReaders;
            device->onLevelinfoExDetach(1);
        }
        return STATUS_SUCCESS;
    case 61: {
        if (!needOut(sizeof(LevelInfoEx))) return STATUS_INVALID_PARAMETER;
        LevelInfoEx levels;
        device->getLevelInfoEx(levels);
        return reply(&levels, sizeof levels);
    }
    case 62: {
        if (!needOut(sizeof(LevelInfoExTiming))) return STATUS_INVALID_PARAMETER;
        LevelInfoExTiming levels;
        device->getLevelInfoEx(levels.levels);
        device->getLevelInfoExRecord(levels.record);
        return reply(&levels, sizeof levels);
    }
    case 63:
    case 64: {
        constexpr uint32_t kFlashBlock = 4100;
        if (!needOut(kFlashBlock)) return STATUS_INVALID_PARAMETER;
        // The record is read from the caller into the system buffer for both directions, since the
        // read request works on it in place too. On success the whole block goes back, after a
        // write as well.
        if (!NT_SUCCESS(capture(system, kFlashBlock))) return STATUS_ACCESS_VIOLATION;
        const NTSTATUS status =
            function == 63 ? device->writeUC3UserFlash(system) : device->readUC3UserFlash(system);
        if (NT_SUCCESS(status)) information = kFlashBlock;
        return status;
    }
    default:
        // Function numbers inside the accepted code range but without a case, such as 8 or 13, end
        // here.
        return STATUS_INVALID_PARAMETER;
    }
}
