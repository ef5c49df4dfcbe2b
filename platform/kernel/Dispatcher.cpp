// IRQL, dispatcher objects and waits, spin locks, time.
#include "platform/clock/SpinWatch.h"
#include "platform/kernel/DebugLog.h"
#include "platform/kernel/KernelInternal.h"
#include "platform/kernel/UserObjects.h"
#include "platform/win32/Handles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace platform::kernel::detail {

// The one lock over all dispatcher object states, mutex owners and the list of blocked waits. It
// is never destroyed, so threads that outlive static destruction can still use it.
std::mutex& dispatcherLock() {
    static std::mutex* m = &inheritingPriority(*new std::mutex);
    return *m;
}

// Does not return. Callers rely on that and carry on as if the checked condition held.
void bugCheck(const char* what) {
    std::fprintf(stderr, "*** kernel stop: %s\n", what);
    std::abort();
}

// Turns a kernel timeout in 100 ns units into a clock deadline in nanoseconds. Null means no
// deadline, zero or negative is relative to now, positive is an absolute system time. For example,
// -10000 becomes 1,000,000 ns, a deadline 1 ms ahead.
platform::Deadline deadlineFromTimeout(const LARGE_INTEGER* timeout) {
    auto& clock = platform::Clock::get();
    if (!timeout) return platform::kNoDeadline;
    LONGLONG q = timeout->QuadPart;
    if (q <= 0) {
        // Relative; guard the negation of the smallest value.
        LONGLONG units = q == INT64_MIN ? INT64_MAX : -q;
        // Anything larger would overflow when multiplied by 100, so it is treated as waiting
        // forever.
        if (units > INT64_MAX / 100) return platform::kNoDeadline;
        return clock.deadlineAfter(platform::Nanos(units * 100));
    }
    // Inverse of KeQuerySystemTime(): removing the base leaves 100 ns units on the clock's own
    // scale. A time at or before the base has already passed and gives a deadline of now.
    LONGLONG since = q - kSystemTimeBase;
    if (since <= 0) return clock.nowNs();
    if (since > INT64_MAX / 100) return platform::kNoDeadline;
    return since * 100;
}

} // namespace platform::kernel::detail

using namespace platform::kernel::detail;

namespace {

// The level belongs to the thread alone. Raising it only changes what the checks in this code
// allow; it does not keep other threads from running, so shared data still needs a lock.
thread_local KIRQL tlsIrql = PASSIVE_LEVEL;

// The thread object of a thread the kernel did not create (tests, user threads, the DPC thread).
struct HostThread {
    // Its address serves as the thread's identity, for instance as a mutex owner, and is valid
    // only until the thread ends.
    KTHREAD k{};
    HostThread() {
        k.Header.Type = kDispatcherThread;
        k.Priority = 8;
        k.BasePriority = 8;
    }
};
thread_local HostThread tlsHostThread;
// Null until setCurrentThreadObject() is called; KeGetCurrentThread() then falls back to the host
// object.
thread_local PKTHREAD tlsCurrentThread = nullptr;

// A blocked wait, woken only by a change of one of its objects: a signal wakes the threads that
// wait on that object rather than every waiting thread, so that each request through a driver does
// not stir its idle worker threads. A pulse also marks the objects it released, as the event is
// reset again before the waiters get to look at it. Guarded by the dispatcher lock.
struct BlockedWait {
    ULONG count;
    // Borrowed from the waiting caller, whose array must stay unchanged until the wait is over.
    PVOID* objects;
    uint64_t pulsed = 0; // bit i: objects[i] was pulsed during the wait
    platform::CondVar changed;

    bool waitsOn(const void* object) const {
        for (ULONG i = 0; i < count; ++i)
            if (objects[i] == object) return true;
        return false;
    }
};
// Holds pointers to records on the waiting threads' stacks, in the order the waits began. Each
// wait adds and removes its own record under the dispatcher lock.
std::vector<BlockedWait*>& blockedWaits() {
    static auto* v = new std::vector<BlockedWait*>;
    return *v;
}

// Caller holds the dispatcher lock.
bool satisfiedLocked(DISPATCHER_HEADER* h, PKTHREAD self) {
    // A mutex also satisfies its current owner, whatever its count; this is what makes recursive
    // acquisition work.
    if (h->Type == kDispatcherMutant) {
        auto* m = reinterpret_cast<KMUTANT*>(h);
        return h->SignalState > 0 || m->OwnerThread == self;
    }
    return h->SignalState > 0;
}

// Takes what a satisfied wait is due; call it under the same lock hold as the check. A mutex goes
// from 1 (free) to 0, then to -1 when its owner takes it again. Notification events and other
// types stay signalled, so all their waiters pass.
void consumeLocked(DISPATCHER_HEADER* h, PKTHREAD self) {
    switch (h->Type) {
    case kDispatcherSynchronizationEvent:
        h->SignalState = 0;
        break;
    case kDispatcherMutant:
        --h->SignalState;
        reinterpret_cast<KMUTANT*>(h)->OwnerThread = self;
        break;
    case kDispatcherSemaphore:
        --h->SignalState;
        break;
    default:
        break;
    }
}

} // namespace

namespace platform::kernel::detail {
// Call after changing the object, still under the dispatcher lock. Woken threads check their whole
// condition again and may go back to sleep.
void wakeWaitersLocked(const void* object) {
    for (BlockedWait* w : blockedWaits())
        if (w->waitsOn(object)) w->changed.notifyAll();
}

void setCurrentThreadObject(PKTHREAD t) {
    tlsCurrentThread = t;
}
} // namespace platform::kernel::detail

// ---- IRQL ------------------------------------------------------------------------------------
KIRQL KeGetCurrentIrql() {
    return tlsIrql;
}

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
    // Raising to the current level is allowed; only a lower one stops the process.
    if (newIrql < tlsIrql) bugCheck("IRQL_NOT_GREATER_OR_EQUAL (KeRaiseIrql to a lower level)");
    if (oldIrql) *oldIrql = tlsIrql;
    tlsIrql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
    if (newIrql > tlsIrql) bugCheck("IRQL_NOT_LESS_OR_EQUAL (KeLowerIrql to a higher level)");
    tlsIrql = newIrql;
}

// Stops the process if the thread is already above DISPATCH_LEVEL.
KIRQL KeRaiseIrqlToDpcLevel() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

// ---- Events ----------------------------------------------------------------------------------
void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
    auto lk = holdBriefly(dispatcherLock());
    // The stored type decides later whether a satisfied wait resets the event (synchronization) or
    // leaves it set (notification).
    event->Header = DISPATCHER_HEADER{};
    event->Header.Type =
        type == SynchronizationEvent ? kDispatcherSynchronizationEvent : kDispatcherNotificationEvent;
    event->Header.Size = sizeof(KEVENT) / sizeof(LONG);
    event->Header.SignalState = state ? 1 : 0;
}

// Returns the previous state, except for a user event, which is passed on before the dispatcher
// lock is taken and always answers 0.
LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN) {
    if (event->Header.Type == kDispatcherUserEvent) {
        setUserEvent(event);
        return 0;
    }
    auto lk = holdBriefly(dispatcherLock());
    const LONG old = event->Header.SignalState;
    event->Header.SignalState = 1;
    // Only the change from 0 to 1 can satisfy a wait that was not satisfied before, so setting a
    // set event wakes no one.
    if (old == 0) wakeWaitersLocked(event);
    return old;
}

LONG KeResetEvent(PRKEVENT event) {
    if (event->Header.Type == kDispatcherUserEvent) {
        resetUserEvent(event);
        return 0;
    }
    auto lk = holdBriefly(dispatcherLock());
    LONG old = event->Header.SignalState;
    event->Header.SignalState = 0;
    return old;
}

void KeClearEvent(PRKEVENT event) {
    KeResetEvent(event);
}

LONG KeReadStateEvent(PRKEVENT event) {
    auto lk = holdBriefly(dispatcherLock());
    return event->Header.SignalState;
}

LONG KePulseEvent(PRKEVENT event, KPRIORITY, BOOLEAN) {
    // Every current waiter of a notification event is released, one of a synchronization event.
    auto lk = holdBriefly(dispatcherLock());
    const LONG old = event->Header.SignalState;
    // The event ends up reset whatever it was before. Waiters learn of the pulse from their bit,
    // not from this state.
    event->Header.SignalState = 0;
    const bool one = event->Header.Type == kDispatcherSynchronizationEvent;
    for (BlockedWait* w : blockedWaits()) {
        bool released = false;
        for (ULONG i = 0; i < w->count; ++i) {
            if (w->objects[i] == event) {
                w->pulsed |= uint64_t{1} << i;
                released = true;
            }
        }
        if (released) w->changed.notifyAll();
        // A synchronization event releases only the earliest blocked wait in the list that names
        // it.
        if (one && released) break;
    }
    return old;
}

// ---- Mutexes ---------------------------------------------------------------------------------
void KeInitializeMutex(PRKMUTEX mutex, ULONG) {
    auto lk = holdBriefly(dispatcherLock());
    *mutex = KMUTANT{};
    mutex->Header.Type = kDispatcherMutant;
    mutex->Header.Size = sizeof(KMUTANT) / sizeof(LONG);
    // One means free. Zero and below mean held, one lower for each further acquisition by the
    // owner.
    mutex->Header.SignalState = 1;
}

// Undoes one acquisition and returns the count from before: after two acquisitions the first
// release goes from -1 to 0 and the mutex stays owned, the second goes from 0 to 1 and frees it. A
// caller that does not own it changes nothing.
LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN) {
    PKTHREAD self = KeGetCurrentThread();
    auto lk = holdBriefly(dispatcherLock());
    const LONG old = mutex->Header.SignalState;
    if (mutex->OwnerThread != self || old > 0) {
        // Unlocked first, so that writing the trace does not hold up other threads' waits.
        lk.unlock();
        DbgPrint("KeReleaseMutex: mutex %p not owned by the caller (STATUS_MUTANT_NOT_OWNED)\n",
                 static_cast<void*>(mutex));
        return old;
    }
    if (++mutex->Header.SignalState == 1) {
        // The owner is cleared only at the last release; until then satisfiedLocked() must still
        // recognise it.
        mutex->OwnerThread = nullptr;
        wakeWaitersLocked(mutex);
    }
    return old;
}

LONG KeReadStateMutex(PRKMUTEX mutex) {
    auto lk = holdBriefly(dispatcherLock());
    return mutex->Header.SignalState;
}

// ---- Semaphores ------------------------------------------------------------------------------
void KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit) {
    auto lk = holdBriefly(dispatcherLock());
    *semaphore = KSEMAPHORE{};
    semaphore->Header.Type = kDispatcherSemaphore;
    semaphore->Header.SignalState = count;
    semaphore->Limit = limit;
}

LONG KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY, LONG adjustment, BOOLEAN) {
    LONG old;
    {
        auto lk = holdBriefly(dispatcherLock());
        old = semaphore->Header.SignalState;
        // Compares by subtraction so that a large adjustment cannot overflow the sum. With limit
        // 10, count 8 and adjustment 3, 8 > 7 refuses the call and the count stays 8.
        if (adjustment <= 0 || old > semaphore->Limit - adjustment) {
            DbgPrint("KeReleaseSemaphore: limit exceeded (count %d + %d > %d)\n", static_cast<int>(old),
                     static_cast<int>(adjustment), static_cast<int>(semaphore->Limit));
            return old;
        }
        semaphore->Header.SignalState += adjustment;
        // Wakes every wait that names the semaphore; each takes one count under the lock, and
        // those that find none left block again.
        wakeWaitersLocked(semaphore);
    }
    return old;
}

LONG KeReadStateSemaphore(PKSEMAPHORE semaphore) {
    auto lk = holdBriefly(dispatcherLock());
    return semaphore->Header.SignalState;
}

// ---- Waits -----------------------------------------------------------------------------------
NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType, KWAIT_REASON,
                                  KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout, PKWAIT_BLOCK) {
    const KIRQL irql = KeGetCurrentIrql();
    // A zero timeout only tests the objects without blocking, which is why it is still allowed at
    // DISPATCH_LEVEL.
    const bool poll = timeout && timeout->QuadPart == 0;
    if (irql > DISPATCH_LEVEL || (irql == DISPATCH_LEVEL && !poll)) {
        DbgPrint("KeWaitForSingleObject/KeWaitForMultipleObjects refused at IRQL %d (STATUS_INVALID_LEVEL)\n",
                 irql);
        return STATUS_INVALID_LEVEL;
    }
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS_KERNEL || !objects) return STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < count; ++i) {
        // Only a user event's proxy carries its type: the object table is asked about those alone.
        if (!objects[i] || (static_cast<DISPATCHER_HEADER*>(objects[i])->Type == kDispatcherUserEvent &&
                            isUserEventProxy(objects[i]))) {
            DbgPrint("KeWaitForMultipleObjects: object %u cannot be waited on\n", i);
            return STATUS_INVALID_PARAMETER;
        }
    }
    PKTHREAD self = KeGetCurrentThread();
    auto header = [&](ULONG i) { return static_cast<DISPATCHER_HEADER*>(objects[i]); };
    // Lives on this stack frame, so it must be off the blocked list before the function returns.
    BlockedWait blocked{count, objects, 0, {}};
    // A pulse bit counts as signalled even though the event itself is already reset.
    auto satisfied = [&](ULONG i) { return (blocked.pulsed >> i & 1) || satisfiedLocked(header(i), self); };
    int chosen = -1;
    // Evaluated under the dispatcher lock. WaitAny picks the lowest satisfied index; WaitAll
    // passes only when all are satisfied at once and takes nothing before that, so a wait never
    // holds part of its objects.
    auto ready = [&] {
        if (waitType == WaitAny) {
            for (ULONG i = 0; i < count; ++i) {
                if (satisfied(i)) {
                    chosen = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        }
        for (ULONG i = 0; i < count; ++i)
            if (!satisfied(i)) return false;
        return true;
    };
    // Fixed before the lock is taken, so time spent getting the lock counts against the timeout.
    const platform::Deadline deadline = deadlineFromTimeout(timeout);
    auto lk = holdBriefly(dispatcherLock());
    bool ok;
    if (poll) {
        ok = ready();
    } else {
        auto& all = blockedWaits();
        // Added under the same lock that signalling code holds, so no change can slip in between
        // checking the objects and going to sleep.
        all.push_back(&blocked);
        ok = blocked.changed.waitUntil(lk, deadline, ready);
        // Runs after a timeout as well, as the record dies with this frame.
        all.erase(std::find(all.begin(), all.end(), &blocked));
    }
    if (!ok) return STATUS_TIMEOUT;
    if (waitType == WaitAny) {
        // Still under the lock that saw the object satisfied, so no other thread can take the
        // signal first. The result carries the index: the third object gives STATUS_WAIT_0 + 2.
        consumeLocked(header(chosen), self);
        return STATUS_WAIT_0 + chosen;
    }
    for (ULONG i = 0; i < count; ++i)
        consumeLocked(header(i), self);
    return STATUS_SUCCESS;
}

// A WaitAny over one object, so success is STATUS_WAIT_0 + 0.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout) {
    PVOID objects[1] = {object};
    return KeWaitForMultipleObjects(1, objects, WaitAny, reason, mode, alertable, timeout, nullptr);
}

// Takes the interval by the same rule as a wait timeout: negative is relative, positive is an
// absolute system time. It always counts as blocking, so it is refused above APC_LEVEL.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
    if (KeGetCurrentIrql() > APC_LEVEL) {
        DbgPrint("KeDelayExecutionThread refused at IRQL %d (STATUS_INVALID_LEVEL)\n", KeGetCurrentIrql());
        return STATUS_INVALID_LEVEL;
    }
    if (!interval) return STATUS_INVALID_PARAMETER;
    platform::Clock::get().sleepUntil(deadlineFromTimeout(interval));
    return STATUS_SUCCESS;
}

// ---- Spin locks ------------------------------------------------------------------------------
namespace {
// Only its address matters: it differs between live threads and is never 0, the value of a free
// lock.
thread_local char tlsSpinOwnerMark;

void spinAcquire(PKSPIN_LOCK lock) {
    const auto me = reinterpret_cast<ULONG_PTR>(&tlsSpinOwnerMark);
    // A relaxed read is enough, because only this thread ever stores its own mark. Without the
    // check a second acquisition would spin forever.
    if (__atomic_load_n(lock, __ATOMIC_RELAXED) == me) bugCheck("SPIN_LOCK_ALREADY_OWNED");
    auto take = [lock, me] {
        ULONG_PTR expected = 0;
        // Acquire ordering pairs with the release store in spinRelease(), so the new owner sees
        // everything written under the lock before.
        return __atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
    };
    if (!take()) {
        // Reported once per contended acquisition, however many attempts follow.
        platform::spin::report(platform::spin::Event::Waited);
        do {
            std::this_thread::yield();
        } while (!take());
    }
    platform::spin::report(platform::spin::Event::Taken);
}

void spinRelease(PKSPIN_LOCK lock) {
    const auto me = reinterpret_cast<ULONG_PTR>(&tlsSpinOwnerMark);
    if (__atomic_load_n(lock, __ATOMIC_RELAXED) != me) bugCheck("SPIN_LOCK_NOT_OWNED");
    __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
}
} // namespace

void KeInitializeSpinLock(PKSPIN_LOCK lock) {
    __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
}

// Raises first and locks second, so the thread never holds the lock below DISPATCH_LEVEL;
// KeReleaseSpinLock() undoes the two in reverse. The level stored in oldIrql is the one to pass to
// the release.
void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
    KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
    spinAcquire(lock);
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) {
    spinRelease(lock);
    KeLowerIrql(newIrql);
}

// For callers already at DISPATCH_LEVEL or above: the level is left alone, so pair it with
// KeReleaseSpinLockFromDpcLevel().
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
    if (KeGetCurrentIrql() < DISPATCH_LEVEL) bugCheck("KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
    spinAcquire(lock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) {
    spinRelease(lock);
}

// ---- Threads (identity and priority) -----------------------------------------------------------
PKTHREAD KeGetCurrentThread() {
    return tlsCurrentThread ? tlsCurrentThread : &tlsHostThread.k;
}
PETHREAD PsGetCurrentThread() {
    return KeGetCurrentThread();
}
// A hash of the C++ thread id, stable for the thread's life. It is an identifier, not a handle
// that can be waited on or closed.
HANDLE PsGetCurrentThreadId() {
    return reinterpret_cast<HANDLE>(
        static_cast<uintptr_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
}
HANDLE PsGetCurrentProcessId() {
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(GetCurrentProcessId()));
}
// An opaque token, the same for every caller. It points to a single char, so it may be compared
// but not read as a process object.
PEPROCESS PsGetCurrentProcess() {
    static char processMark;
    return reinterpret_cast<PEPROCESS>(&processMark);
}

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) {
    if (!thread) return 0;
    // Exchanged atomically, so concurrent callers each get the value they replaced and
    // KeQueryPriorityThread() can read without a lock.
    KPRIORITY old = __atomic_exchange_n(&thread->Priority, priority, __ATOMIC_ACQ_REL);
    setUserThreadPriority(thread, priority);
    return old;
}

KPRIORITY KeQueryPriorityThread(PKTHREAD thread) {
    return thread ? __atomic_load_n(&thread->Priority, __ATOMIC_ACQUIRE) : 0;
}

// ---- Time ------------------------------------------------------------------------------------
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency) {
    // Ticks per second, matching the 100 ns counter below: one second is 1,000,000,000 ns / 100 =
    // 10,000,000 ticks.
    if (frequency) frequency->QuadPart = 10000000;
    LARGE_INTEGER r;
    r.QuadPart = platform::Clock::get().nowNs() / 100;
    return r;
}

// Uses the same base as deadlineFromTimeout(), so a time read here plus 10000 is a valid absolute
// timeout 1 ms later.
void KeQuerySystemTime(PLARGE_INTEGER time) {
    time->QuadPart = kSystemTimeBase + platform::Clock::get().nowNs() / 100;
}

ULONGLONG KeQueryInterruptTime() {
    return static_cast<ULONGLONG>(platform::Clock::get().nowNs() / 100);
}

ULONG KeQueryTimeIncrement() {
    // In 100 ns units, so one tick is 15.625 ms.
    return 156250;
}

void KeQueryTickCount(PLARGE_INTEGER ticks) {
    // One second is 10,000,000 / 156250 = 64 ticks; a part of a tick is dropped.
    ticks->QuadPart = platform::Clock::get().nowNs() / 100 / KeQueryTimeIncrement();
}

void KeStallExecutionProcessor(ULONG) {}
