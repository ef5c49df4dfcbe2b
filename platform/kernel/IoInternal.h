// The I/O manager's internal records shared by its files; not for drivers.
#pragma once

#include "platform/kernel/Io.h"

#include <atomic>
#include <functional>
#include <string>

namespace platform::kernel::detail {

struct DevNode;

// DEVICE_OBJECT::Internal.
struct DeviceInfo {
    std::atomic<bool> deleted{false}; // changed under the I/O manager's lock, read without it
    DevNode* devnode = nullptr;       // set for PDOs the PnP manager knows
    DEVICE_POWER_STATE power = PowerDeviceD0;
};

inline DeviceInfo* deviceInfo(PDEVICE_OBJECT d) {
    return static_cast<DeviceInfo*>(d->Internal);
}
bool isDeviceDeleted(PDEVICE_OBJECT d);

// The system default of every major function a driver does not set: fails the request with
// STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS invalidDeviceRequest(PDEVICE_OBJECT device, PIRP irp);

// What the I/O manager keeps of a request that user mode issued, in its IRP's block: `done` runs
// once the IRP has left every driver, and the IRP is freed after it returns.
struct UserIoRequest {
    void (*done)(PIRP irp, UserIoRequest& request) = nullptr;
    void* file = nullptr;       // the caller's
    void* completion = nullptr; // the caller's
    PVOID output = nullptr;
    ULONG outputLength = 0;
    ULONG method = 0;
    bool ownsSystemBuffer = false; // a pool block, not the block's own buffer
};
// An IRP for a user request from the kernel's lookaside of request blocks (no allocation once the
// blocks are there), with a zeroed system buffer of `systemBufferBytes` when that is not 0: the
// block's own for the small records user mode passes, pool above that. Null when the stack is too
// deep or no memory is left.
PIRP allocateUserIrp(CCHAR stackSize, ULONG systemBufferBytes, UserIoRequest*& request);

// Sends a PnP or power IRP built by `setup` to the top of `pdo`'s stack and waits for it at
// PASSIVE_LEVEL. Status preset as the PnP manager does (STATUS_NOT_SUPPORTED).
NTSTATUS sendSynchronous(PDEVICE_OBJECT target, UCHAR major, UCHAR minor,
                         const std::function<void(PIO_STACK_LOCATION)>& setup, ULONG_PTR* information,
                         PFILE_OBJECT file = nullptr);

// UTF-16 helpers.
std::u16string toUtf16(const std::string& s);
std::string toUtf8(const char16_t* s, size_t units);
std::string lowerAscii(std::string s);
std::string guidToString(const GUID& g); // "{xxxxxxxx-xxxx-...}" lower case

} // namespace platform::kernel::detail
