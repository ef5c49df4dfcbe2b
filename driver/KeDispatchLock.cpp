/*
 * Takes and gives back a device's dispatch mutex and its count of outstanding I/O. Both guards
 * remember the device in mpDevice, and unlock, which the destructors also call, uses that pointer
 * to give the count back. KeDispatchLock first polls the mutex and then blocks on it, through a
 * wait function held in one atomic pointer that all its objects share.
 */
#include "driver/KeDispatchLock.h"

#include "driver/HVKernelDevice.h"
#include "driver/core/Irql.h"
#include "driver/core/Trace.h"

namespace {

NTSTATUS waitForMutex(PKMUTEX mutex, PLARGE_INTEGER timeout) {
    return KeWaitForMutexObject(mutex, Executive, KernelMode, FALSE, timeout);
}

std::atomic<KeDispatchLock::MutexWait> gWait{waitForMutex};

// An abandoned mutex is owned all the same.
bool acquired(NTSTATUS status) {
    return status == STATUS_SUCCESS || status == STATUS_ABANDONED_WAIT_0;
}

} // namespace

KeDispatchLock::MutexWait KeDispatchLock::setMutexWait(MutexWait wait) {
    // Null puts the standard wait back. The previous function is returned so that the caller can
    // restore it.
    return gWait.exchange(wait ? wait : waitForMutex);
}

NTSTATUS KeDispatchLock::lock(HVKernelDevice* device, const char* label) {
    if (!device) {
        driverTrace("KeDispatchLock::lock - pKDEV is NULL\n");
        return STATUS_INVALID_PARAMETER;
    }
    if (mpMutex || mpDevice) {
        driverTrace("KeDispatchLock::lock - already locked\n");
        return STATUS_SUCCESS;
    }
    // Recorded before the count and the wait, so that unlock gives the count back even when the
    // wait fails below.
    mpDevice = device;
    PKMUTEX mutex = &device->mDispatchMutex;
    const uint8_t irql = getCurrentIrql();
    if (irql > kPassiveLevel) {
        driverTrace("KeDispatchLock::lock - IRQ Level is %d - no Mutex %s\n", irql, label);
        mutex = nullptr;
    }
    device->ioIncrement({"dispatch lock", this});
    if (!mutex) return STATUS_SUCCESS;
    const MutexWait wait = gWait.load();
    // A zero timeout turns the first wait into a poll that returns STATUS_TIMEOUT at once when
    // another thread owns the mutex, so contention is traced before the blocking wait.
    LARGE_INTEGER poll;
    poll.QuadPart = 0;
    NTSTATUS status = wait(mutex, &poll);
    if (status == STATUS_TIMEOUT) {
        driverTrace("KeDispatchLock::lock(%s) - Mutex appears to be locked i'm waiting...\n", label);
        status = wait(mutex, nullptr);
        driverTrace("KeDispatchLock::lock(%s) - done waiting\n", label);
    }
    if (!acquired(status)) {
        driverTrace("KeDispatchLock::lock - KeWaitForMutexObject failed with status 0x%08X",
                    static_cast<unsigned>(status));
        // A status such as STATUS_USER_APC is no error code and could pass for success, hence the
        // replacement. mpMutex stays null here, so unlock does not release a mutex that was never
        // acquired.
        return NT_ERROR(status) ? status : STATUS_UNSUCCESSFUL;
    }
    mpMutex = mutex;
    return STATUS_SUCCESS;
}

void KeDispatchLock::unlock() {
    // The mutex is part of the device, so it is released while this I/O is still counted.
    if (mpMutex) KeReleaseMutex(mpMutex, FALSE);
    if (mpDevice) mpDevice->ioDecrement({"dispatch lock", this});
    mpMutex = nullptr;
    mpDevice = nullptr;
}

void KeDispatchIOIncDec::lock(HVKernelDevice* device, const char* label) {
    (void)label;
    if (!device) {
        driverTrace("KeDispatchIOIncDec::lock - pKDEV is NULL\n");
        return;
    }
    if (mpDevice) {
        driverTrace("KeDispatchIOIncDec::lock - already locked\n");
        return;
    }
    mpDevice = device;
    device->ioIncrement({"dispatch reference", this});
}

void KeDispatchIOIncDec::unlock() {
    if (mpDevice) mpDevice->ioDecrement({"dispatch reference", this});
    mpDevice = nullptr;
}
