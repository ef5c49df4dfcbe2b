// A named mutex with its owner thread, shared by every process of the login that names it. The
// owner's nested holds are counted: a thread that holds it may lock again without waiting, and the
// mutex is released by the unlock that matches its first lock, so an inner lock/unlock pair (a
// stream stop inside a close) cannot free it while the outer holder still relies on it.
#pragma once

#include "platform/win32/Types.h"

#include <atomic>
#include <cstdint>

class Mutex {
public:
    static constexpr int kLocked = 0;
    static constexpr int kFailed = 1;
    static constexpr int kTimedOut = 2;

    Mutex() = default;
    ~Mutex() { close(); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Creates or opens `name`. False when this object has a handle already, when the call fails,
    // or when `failIfExists` and the name existed (the handle is then closed again). `owned` makes
    // the calling thread the owner when the mutex is created by this call.
    bool create(const char* name, bool owned, bool failIfExists);
    // kLocked (the owner thread at once, one more hold), kTimedOut, or kFailed (also without a handle).
    int lock(DWORD timeoutMs);
    // Only the owner thread's call counts; the last hold releases the mutex.
    void unlock();
    void close();

    bool isOpen() const { return mHandle != nullptr; }
    // 0 when nobody in this process holds it.
    DWORD owner() const { return mOwner.load(std::memory_order_acquire); }

private:
    HANDLE mHandle = nullptr;
    std::atomic<DWORD> mOwner{0};
    uint32_t mHolds = 0; // changed by the owner thread only
};
