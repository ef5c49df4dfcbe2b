// Events, semaphores, unnamed mutexes, waits, APCs, sleeps, critical sections and interlocked
// counts. Every wait runs on platform::Clock, so time-outs follow virtual time in tests.
#pragma once

#include "platform/win32/Dispatcher.h"
#include "platform/win32/Types.h"

#include <atomic>
#include <memory>

using PAPCFUNC = void (*)(ULONG_PTR);

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

inline constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

namespace win32 {

class Event : public Waitable {
public:
    static std::shared_ptr<Event> create(bool manualReset, bool initialState);
    Event(bool manualReset, bool initialState) : manual_(manualReset), signalled_(initialState) {}

    const char* typeName() const override { return "Event"; }
    void set();
    void reset();
    // Releases the threads waiting now (all for manual reset, one for auto reset) and leaves the
    // event not signalled.
    void pulse();
    bool isSet() const;

    bool ready(detail::ThreadState& t) override;
    DWORD take(detail::ThreadState& t) override;

private:
    const bool manual_;
    bool signalled_;
};

class Semaphore : public Waitable {
public:
    Semaphore(LONG initial, LONG maximum) : count_(initial), max_(maximum) {}
    const char* typeName() const override { return "Semaphore"; }
    // False (count unchanged) when the count would pass the maximum.
    bool release(LONG n, LONG* previous);

    bool ready(detail::ThreadState&) override { return count_ > 0; }
    DWORD take(detail::ThreadState&) override;

private:
    LONG count_;
    const LONG max_;
};

// A mutex owned by one thread at a time, re-entrant for its owner. A thread that ends while it
// owns the mutex abandons it: the next owner's wait returns WAIT_ABANDONED. The cross-process
// claim hooks are used by named mutexes (Named.cpp).
class MutexObject : public Waitable {
public:
    const char* typeName() const override { return "Mutex"; }
    // Gives up one level of ownership; false when the caller does not own the mutex.
    bool release();
    // Makes the calling thread the owner (CreateMutex with initial ownership).
    DWORD acquireNow();
    // Thread end (dispatchLock held): ownership is dropped and the mutex marked abandoned.
    void abandonLocked();

    bool ready(detail::ThreadState& t) override;
    DWORD take(detail::ThreadState& t) override;
    void unprobe(detail::ThreadState& t) override;

protected:
    // Takes the claim that other processes see; `wasAbandoned` when the last owner died.
    virtual bool claimAcrossProcesses(bool& wasAbandoned) {
        wasAbandoned = false;
        return true;
    }
    // Marks the claim as owned (a death from now on abandons the mutex).
    virtual void markOwnedAcrossProcesses() {}
    // Gives the claim back; `clean` clears the owned mark.
    virtual void releaseAcrossProcesses(bool clean) { (void)clean; }

private:
    detail::ThreadState* owner_ = nullptr;
    unsigned count_ = 0;
    bool claimed_ = false; // the cross-process claim is held by this process
    bool claimAbandoned_ = false;
    bool abandoned_ = false;
};

// Queues `fn(arg)` to run in the thread's next alertable wait. False for an unknown or ended thread.
bool queueUserApc(DWORD threadId, void (*fn)(ULONG_PTR), ULONG_PTR arg);

} // namespace win32

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL PulseEvent(HANDLE event);

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                               BOOL alertable);

DWORD QueueUserAPC(PAPCFUNC routine, HANDLE thread, ULONG_PTR data);
void Sleep(DWORD milliseconds);
// 0 when the time passed, WAIT_IO_COMPLETION when queued APCs ran (alertable only).
DWORD SleepEx(DWORD milliseconds, BOOL alertable);

// Critical sections: re-entrant for the owning thread; contended entries block on the clock.
struct CRITICAL_SECTION {
    void* impl;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);

// Interlocked operations return the new value (Increment, Decrement) or the old one (the others).
inline LONG InterlockedIncrement(volatile LONG* p) {
    return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(volatile LONG* p) {
    return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(volatile LONG* p, LONG v) {
    return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(volatile LONG* p, LONG v) {
    return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) {
    return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
