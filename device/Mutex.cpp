#include "device/Mutex.h"

#include "platform/win32/Handles.h"
#include "platform/win32/Named.h"
#include "platform/win32/Thread.h"

bool Mutex::create(const char* name, bool owned, bool failIfExists) {
    if (mHandle) return false;
    HANDLE h = CreateMutexA(nullptr, owned ? TRUE : FALSE, name);
    if (!h) return false;
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (failIfExists && existed) {
        CloseHandle(h);
        return false;
    }
    mHandle = h;
    // An existing mutex is not taken by the create: only a new one belongs to us at once.
    if (owned && !existed) {
        mHolds = 1;
        mOwner.store(GetCurrentThreadId(), std::memory_order_release);
    }
    return true;
}

int Mutex::lock(DWORD timeoutMs) {
    if (!mHandle) return kFailed;
    const DWORD self = GetCurrentThreadId();
    if (mOwner.load(std::memory_order_acquire) == self) {
        ++mHolds;
        return kLocked;
    }
    switch (WaitForSingleObject(mHandle, timeoutMs)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
        mHolds = 1;
        mOwner.store(self, std::memory_order_release);
        return kLocked;
    case WAIT_TIMEOUT:
        return kTimedOut;
    default:
        return kFailed;
    }
}

void Mutex::unlock() {
    if (!mHandle || mOwner.load(std::memory_order_acquire) != GetCurrentThreadId()) return;
    if (--mHolds > 0) return;
    mOwner.store(0, std::memory_order_release);
    ReleaseMutex(mHandle);
}

void Mutex::close() {
    if (mHandle) {
        // A holder closing its handle gives the mutex up first, so that no other waiter sees it abandoned.
        if (mOwner.load(std::memory_order_acquire) == GetCurrentThreadId()) ReleaseMutex(mHandle);
        CloseHandle(mHandle);
    }
    mHandle = nullptr;
    mHolds = 0;
    mOwner.store(0, std::memory_order_release);
}
