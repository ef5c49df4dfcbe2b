/*
 * Holds the one process-wide pointer to the kernel's broker and turns driver statuses into Win32
 * errors. Callers take their own shared reference through deviceBroker() and make their calls on
 * it after the lock is released, so replacing the broker does not pull it away from under a call
 * in progress.
 */
#include "platform/win32/DeviceBroker.h"

#include <mutex>

namespace win32 {
namespace {

std::mutex& brokerLock() {
    // Allocated once and not deleted, so that static destructors can still use the lock at exit;
    // the slot below does the same.
    static std::mutex* m = new std::mutex;
    return *m;
}

std::shared_ptr<DeviceBroker>& brokerSlot() {
    static auto* b = new std::shared_ptr<DeviceBroker>;
    return *b;
}

} // namespace

std::shared_ptr<DeviceBroker> deviceBroker() {
    std::lock_guard<std::mutex> lk(brokerLock());
    return brokerSlot();
}

void setDeviceBroker(std::shared_ptr<DeviceBroker> broker) {
    std::lock_guard<std::mutex> lk(brokerLock());
    // If the slot held the last reference, the old broker is destroyed here under the lock, so its
    // destructor must not call deviceBroker() or setDeviceBroker().
    brokerSlot() = std::move(broker);
}

DWORD errorFromStatus(LONG status) {
    // Failure statuses are negative as LONG; the cast makes them match the unsigned labels. For
    // example -1073741811 becomes 0xC000000D and gives ERROR_INVALID_PARAMETER.
    switch (static_cast<uint32_t>(status)) {
    case 0x00000000u:
        return ERROR_SUCCESS;
    case 0x00000103u:
        return ERROR_IO_PENDING;
    case 0x80000005u:
        // Negative as LONG, so DeviceIoControl reports failure, but it has already stored the byte
        // count by then.
        return ERROR_MORE_DATA; // STATUS_BUFFER_OVERFLOW
    case 0x80000011u:
        return 170; // STATUS_DEVICE_BUSY: ERROR_BUSY
    case 0xC0000001u:
        return ERROR_GEN_FAILURE; // STATUS_UNSUCCESSFUL
    case 0xC0000002u:
        return ERROR_INVALID_FUNCTION; // STATUS_NOT_IMPLEMENTED
    case 0xC0000005u:
        return ERROR_NOACCESS; // STATUS_ACCESS_VIOLATION
    case 0xC0000008u:
        return ERROR_INVALID_HANDLE;
    case 0xC000000Du:
        return ERROR_INVALID_PARAMETER;
    case 0xC000000Eu:
        return ERROR_FILE_NOT_FOUND; // STATUS_NO_SUCH_DEVICE
    case 0xC000000Fu:
        return ERROR_FILE_NOT_FOUND; // STATUS_NO_SUCH_FILE
    case 0xC0000010u:
        return ERROR_INVALID_FUNCTION; // STATUS_INVALID_DEVICE_REQUEST
    case 0xC0000017u:
        return ERROR_NOT_ENOUGH_MEMORY;
    case 0xC0000022u:
        return ERROR_ACCESS_DENIED;
    case 0xC0000023u:
        return ERROR_INSUFFICIENT_BUFFER;
    case 0xC0000024u:
        return 1784; // STATUS_OBJECT_TYPE_MISMATCH
    case 0xC0000034u:
        return ERROR_FILE_NOT_FOUND; // STATUS_OBJECT_NAME_NOT_FOUND
    case 0xC000003Au:
        return ERROR_PATH_NOT_FOUND;
    case 0xC0000056u:
        return ERROR_ACCESS_DENIED; // STATUS_DELETE_PENDING
    case 0xC000009Au:
        return 1450; // STATUS_INSUFFICIENT_RESOURCES
    case 0xC000009Du:
        return ERROR_DEVICE_NOT_CONNECTED; // STATUS_DEVICE_NOT_CONNECTED
    case 0xC00000BBu:
        return ERROR_NOT_SUPPORTED;
    case 0xC00000C0u:
        return ERROR_FILE_NOT_FOUND; // STATUS_DEVICE_DOES_NOT_EXIST
    case 0xC00000EFu:
    case 0xC00000F0u:
    case 0xC00000F1u:
        return ERROR_INVALID_PARAMETER; // STATUS_INVALID_PARAMETER_1..3
    case 0xC0000120u:
        return ERROR_OPERATION_ABORTED; // STATUS_CANCELLED
    case 0xC0000148u:
        return 124; // STATUS_INVALID_LEVEL: ERROR_INVALID_LEVEL
    case 0xC0000184u:
        return 22; // STATUS_INVALID_DEVICE_STATE: ERROR_BAD_COMMAND
    case 0xC0000185u:
        return 1117; // STATUS_IO_DEVICE_ERROR
    case 0xC00002B6u:
        return ERROR_DEVICE_REMOVED;
    default:
        break;
    }
    // Unlisted statuses end here, even positive ones that mean success, so test for status < 0
    // before asking for the error.
    return ERROR_GEN_FAILURE;
}

} // namespace win32
