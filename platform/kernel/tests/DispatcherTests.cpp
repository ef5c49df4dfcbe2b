/*
 * Checks the kernel's waits on events, semaphores, mutexes and threads, and with them spin locks,
 * DPCs and system threads. The usual pattern is to let threads block, call settle(), signal an
 * object, settle again and read what the threads stored. Timeouts run on the fixture's clock, so a
 * timed wait ends when the test advances it, and many tests use such a timeout to free the threads
 * that were meant to stay blocked. Threads that block across a settle() are started through
 * startRegisteredThread, while those that merely poll are plain std::thread objects.
 */
#include "KernelFixture.h"

#include "tests/support/ThreadCostWatch.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
// Defined for AddressSanitizer builds alone; without it BlockedWaitsHoldNoHeapMemory skips itself.
// The two conditions are nested because a compiler that lacks __has_feature could not parse the
// inner one.
#define ORVIX_HEAP_STATISTICS 1
#endif
#endif

namespace {

using Dispatcher = KernelTest;

// At DISPATCH_LEVEL a thread must not block, so what counts is the timeout: one second and no
// timeout at all are refused, while a zero timeout returns at once and is allowed. The refusal
// must also leave a line in the debug log.
TEST_F(Dispatcher, WaitsAboveDispatchLevelOrWithATimeAtDispatchAreRefused) {
    KEVENT ev;
    KeInitializeEvent(&ev, NotificationEvent, FALSE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    LARGE_INTEGER oneSecond = relativeMs(1000), zero{};
    EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &oneSecond), STATUS_INVALID_LEVEL);
    EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, nullptr), STATUS_INVALID_LEVEL);
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &oneSecond), STATUS_INVALID_LEVEL);
    // A poll is allowed at DISPATCH_LEVEL.
    EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    KeSetEvent(&ev, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    KeLowerIrql(old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_TRUE(platform::kernel::debugContains("STATUS_INVALID_LEVEL"));
}

// Ten waits in a row, each started after the one before timed out, are covered by a single advance
// of 10 x 2000 = 20000 ms. The clock therefore has to let the thread begin its next wait partway
// through the advance.
TEST_F(Dispatcher, TenWaitsOfTwoSecondsRunOnVirtualTime) {
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    std::vector<NTSTATUS> results;
    auto realStart = std::chrono::steady_clock::now();
    std::thread t = platform::startRegisteredThread([&] {
        for (int i = 0; i < 10; ++i) {
            LARGE_INTEGER timeout = relativeMs(2000);
            results.push_back(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout));
        }
    });
    settle();
    clock_.clock().advance(std::chrono::milliseconds(20000));
    t.join();
    // results is a plain vector written by the other thread, so it is read only after the join.
    ASSERT_EQ(results.size(), 10u);
    for (NTSTATUS s : results)
        EXPECT_EQ(s, STATUS_TIMEOUT);
    EXPECT_EQ(clock_.clock().nowMs(), 20000u);
    // Twenty virtual seconds must pass in under five real ones, which rules out real sleeping.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
}

TEST_F(Dispatcher, SynchronizationEventReleasesOneWaiterAndResets) {
    KEVENT sync, notification;
    KeInitializeEvent(&sync, SynchronizationEvent, FALSE);
    KeInitializeEvent(&notification, NotificationEvent, FALSE);
    std::atomic<int> woken{0};
    auto waiter = [&] {
        // The timeout is the way out for the waiter that is not released. Without it the join
        // below would hang.
        LARGE_INTEGER t = relativeMs(1000);
        if (KeWaitForSingleObject(&sync, Executive, KernelMode, FALSE, &t) == STATUS_SUCCESS) ++woken;
    };
    std::thread a = platform::startRegisteredThread(waiter), b = platform::startRegisteredThread(waiter);
    settle();
    KeSetEvent(&sync, IO_NO_INCREMENT, FALSE);
    settle();
    EXPECT_EQ(woken.load(), 1);
    // Releasing the one waiter used up the signal, so the other has nothing left to take. A
    // notification event, checked at the end, stays signaled after a successful wait.
    EXPECT_EQ(KeReadStateEvent(&sync), 0);
    clock_.clock().advance(std::chrono::milliseconds(1000));
    a.join();
    b.join();
    // Still 1 after both joins: the second thread left by its timeout and not through a late wake.
    EXPECT_EQ(woken.load(), 1);

    KeSetEvent(&notification, IO_NO_INCREMENT, FALSE);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&notification), 1);
}

// A pulse releases two waiters of a notification event but one of a synchronization event, and in
// both cases the event ends up reset.
TEST_F(Dispatcher, PulseReleasesTheWaitersPresentAndLeavesTheEventReset) {
    struct Case {
        EVENT_TYPE type;
        int released;
    } cases[] = {{NotificationEvent, 2}, {SynchronizationEvent, 1}};
    for (const Case& c : cases) {
        KEVENT ev;
        KeInitializeEvent(&ev, c.type, FALSE);
        std::atomic<int> woken{0};
        auto waiter = [&] {
            LARGE_INTEGER t = relativeMs(1000);
            if (KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &t) == STATUS_SUCCESS) ++woken;
        };
        std::thread a = platform::startRegisteredThread(waiter), b = platform::startRegisteredThread(waiter);
        settle();
        // The return value is the state before the pulse, hence 0.
        EXPECT_EQ(KePulseEvent(&ev, IO_NO_INCREMENT, FALSE), 0);
        settle();
        EXPECT_EQ(woken.load(), c.released) << c.type;
        EXPECT_EQ(KeReadStateEvent(&ev), 0);
        // Lets the synchronization event's second waiter time out. Both threads have to be joined
        // before the next round, because ev and woken belong to this one.
        clock_.clock().advance(std::chrono::milliseconds(1000));
        a.join();
        b.join();
        EXPECT_EQ(woken.load(), c.released) << "a later waiter saw the pulse";
    }
}

// State 1 means free, and ownership is counted: two waits by the same thread need two releases
// before another thread can get the mutex.
TEST_F(Dispatcher, MutexIsRecursiveForItsOwnerAndRefusesOtherReleasers) {
    KMUTEX m;
    KeInitializeMutex(&m, 1);
    LARGE_INTEGER zero{};
    ASSERT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    NTSTATUS other = STATUS_SUCCESS;
    // A plain thread suffices, as its wait only polls. It shares zero and other by reference,
    // which is fine because the join follows directly.
    std::thread t([&] {
        other = KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, &zero);
        KeReleaseMutex(&m, FALSE); // not the owner: refused
    });
    t.join();
    EXPECT_EQ(other, STATUS_TIMEOUT);
    EXPECT_TRUE(platform::kernel::debugContains("not owned"));
    KeReleaseMutex(&m, FALSE);
    // After the first of two releases the state is still not 1, so the mutex remains owned.
    EXPECT_LE(KeReadStateMutex(&m), 0) << "one level of ownership is left";
    KeReleaseMutex(&m, FALSE);
    EXPECT_EQ(KeReadStateMutex(&m), 1);
    std::thread u([&] { other = KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, &zero); });
    u.join();
    EXPECT_EQ(other, STATUS_SUCCESS);
}

TEST_F(Dispatcher, WaitAnyAnswersTheIndexAndWaitAllNeedsEveryObject) {
    KEVENT a, b;
    KSEMAPHORE sem;
    KeInitializeEvent(&a, NotificationEvent, FALSE);
    KeInitializeEvent(&b, SynchronizationEvent, FALSE);
    KeInitializeSemaphore(&sem, 0, 2);
    PVOID objects[3] = {&a, &b, &sem};
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, &zero, nullptr),
              STATUS_TIMEOUT);
    KeReleaseSemaphore(&sem, 0, 1, FALSE);
    // The answer is STATUS_WAIT_0 plus the position in the array: the semaphore is the third
    // object, so index 2. The wait also takes its count from 1 back to 0.
    EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, &zero, nullptr),
              STATUS_WAIT_0 + 2);
    EXPECT_EQ(KeReadStateSemaphore(&sem), 0);
    KeSetEvent(&a, 0, FALSE);
    PVOID two[2] = {&a, &b};
    // One signaled object of two does not satisfy WaitAll. It succeeds after b is set as well, and
    // then resets b, which is a synchronization event.
    EXPECT_EQ(KeWaitForMultipleObjects(2, two, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr),
              STATUS_TIMEOUT);
    KeSetEvent(&b, 0, FALSE);
    EXPECT_EQ(KeWaitForMultipleObjects(2, two, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&b), 0) << "the synchronization event was consumed";
    // The limit is 2 and the count is 0, so adding 3 would exceed it. The count is left alone
    // rather than raised to the limit.
    EXPECT_EQ(KeReleaseSemaphore(&sem, 0, 3, FALSE), 0);
    EXPECT_EQ(KeReadStateSemaphore(&sem), 0) << "a release past the limit is refused";
}

// A signal releases the threads blocked on that object, whichever kind it is and however many
// objects they wait on; a thread blocked on other objects stays blocked.
TEST_F(Dispatcher, EachSignalReleasesTheWaitersOfItsObject) {
    KEVENT a, b, unrelated;
    KSEMAPHORE sem;
    KMUTEX mutex;
    KeInitializeEvent(&a, NotificationEvent, FALSE);
    KeInitializeEvent(&b, SynchronizationEvent, FALSE);
    KeInitializeEvent(&unrelated, NotificationEvent, FALSE);
    KeInitializeSemaphore(&sem, 0, 1);
    KeInitializeMutex(&mutex, 1);
    // Taken by the test's thread first, so that mutexWaiter has something to block on.
    ASSERT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);

    // -1 stands for "has not returned yet"; it differs from the statuses expected below.
    std::atomic<NTSTATUS> any{-1}, all{-1}, onMutex{-1}, onUnrelated{-1};
    std::thread anyWaiter = platform::startRegisteredThread([&] {
        PVOID objects[2] = {&unrelated, &sem};
        // The semaphore comes second in the array, so its release must answer index 1 and not 0.
        any = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
    });
    std::thread allWaiter = platform::startRegisteredThread([&] {
        PVOID objects[2] = {&a, &b};
        all = KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, nullptr, nullptr);
    });
    std::thread mutexWaiter = platform::startRegisteredThread([&] {
        onMutex = KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
        // Released by the thread that acquired it, since a release by another thread is refused.
        KeReleaseMutex(&mutex, FALSE);
    });
    std::thread unrelatedWaiter = platform::startRegisteredThread([&] {
        LARGE_INTEGER t = relativeMs(1000);
        onUnrelated = KeWaitForSingleObject(&unrelated, Executive, KernelMode, FALSE, &t);
    });
    settle();
    KeReleaseSemaphore(&sem, IO_NO_INCREMENT, 1, FALSE);
    settle();
    EXPECT_EQ(any.load(), STATUS_WAIT_0 + 1);
    KeSetEvent(&a, IO_NO_INCREMENT, FALSE);
    settle();
    // a is a notification event and stays signaled, so setting b later completes the pair without
    // setting a again.
    EXPECT_EQ(all.load(), -1) << "one of two objects";
    KeSetEvent(&b, IO_NO_INCREMENT, FALSE);
    settle();
    EXPECT_EQ(all.load(), STATUS_SUCCESS);
    EXPECT_EQ(onMutex.load(), -1);
    KeReleaseMutex(&mutex, FALSE);
    settle();
    EXPECT_EQ(onMutex.load(), STATUS_SUCCESS);
    EXPECT_EQ(onUnrelated.load(), -1) << "nothing it waits on changed";
    // Ends the one wait whose object was not signaled, so that the four threads can be joined.
    clock_.clock().advance(std::chrono::milliseconds(1000));
    for (std::thread* t : {&anyWaiter, &allWaiter, &mutexWaiter, &unrelatedWaiter})
        t->join();
    EXPECT_EQ(onUnrelated.load(), STATUS_TIMEOUT);
}

// Filled in by recordDpc and read by the test after the queue is flushed. hold is optional: while
// it points to a true flag, the DPC does not finish.
struct DpcRecord {
    std::atomic<int> runs{0};
    KIRQL irql = PASSIVE_LEVEL;
    std::thread::id thread;
    PVOID arg1 = nullptr;
    NTSTATUS waitStatus = STATUS_SUCCESS;
    std::atomic<bool>* hold = nullptr;
};

void recordDpc(PKDPC, PVOID context, PVOID arg1, PVOID) {
    auto* r = static_cast<DpcRecord*>(context);
    r->irql = KeGetCurrentIrql();
    r->thread = std::this_thread::get_id();
    r->arg1 = arg1;
    KEVENT ev;
    KeInitializeEvent(&ev, NotificationEvent, FALSE);
    LARGE_INTEGER t = relativeMs(10);
    // The timed wait is made on purpose, to record how it is answered at the DPC's level.
    r->waitStatus = KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &t);
    // Yields in a loop, because a blocking wait would be refused here. The run counter rises last,
    // once the other fields are stored.
    while (r->hold && r->hold->load())
        std::this_thread::yield();
    ++r->runs;
}

// A watched thread sees each spin lock it takes, and the one it found held and waited for, which
// no mutex or futex count shows; its waiting is sched_yield calls.
TEST_F(Dispatcher, SpinLocksTakenAndWaitedForAreCountedOnTheWatchedThread) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    testsupport::watchThisThread();
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    KeReleaseSpinLock(&lock, old);
    const testsupport::ThreadCosts free = testsupport::stopWatchingThisThread();
    // An uncontended lock costs one acquisition with no wait and no yield, which gives the
    // contended case below something to differ from.
    EXPECT_EQ(free.own.spinLocks, 1u);
    EXPECT_EQ(free.own.spinWaits, 0u);
    EXPECT_EQ(free.own.yields, 0u);

    std::atomic<bool> held{false}, letGo{false};
    std::thread holder([&] {
        KIRQL irql;
        KeAcquireSpinLock(&lock, &irql);
        held = true;
        while (!letGo)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        KeReleaseSpinLock(&lock, irql);
    });
    // Done before watching starts, so these yields are not counted as part of the lock's cost.
    while (!held)
        std::this_thread::yield();
    // The watched thread is about to spin on the lock and cannot free it itself, so another thread
    // ends the holder's loop. The 20 ms delay gives the watched thread time to find the lock held.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        letGo = true;
    });
    testsupport::watchThisThread();
    KeAcquireSpinLock(&lock, &old);
    KeReleaseSpinLock(&lock, old);
    const testsupport::ThreadCosts waited = testsupport::stopWatchingThisThread();
    holder.join();
    release.join();
    EXPECT_EQ(waited.own.spinLocks, 1u);
    EXPECT_EQ(waited.own.spinWaits, 1u);
    EXPECT_GT(waited.own.yields, 0u);
    EXPECT_EQ(waited.own.locks, 0u) << "a mutex count would not have seen it";
}

TEST_F(Dispatcher, DpcsRunOnceAtDispatchLevelOnTheDpcThread) {
    ASSERT_TRUE(platform::kernel::start());
    std::atomic<bool> hold{true};
    DpcRecord first, second;
    // The first DPC keeps the DPC thread busy, so the second is sure to be still queued when it is
    // inserted again.
    first.hold = &hold;
    KDPC a, b;
    KeInitializeDpc(&a, recordDpc, &first);
    KeInitializeDpc(&b, recordDpc, &second);
    int marker;
    EXPECT_TRUE(KeInsertQueueDpc(&a, &marker, nullptr));
    EXPECT_TRUE(KeInsertQueueDpc(&b, &marker, nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(&b, nullptr, nullptr)) << "already queued";
    // Cleared before the flush, which waits for queued DPCs and would otherwise wait for one that
    // cannot finish.
    hold = false;
    KeFlushQueuedDpcs();
    EXPECT_EQ(first.runs.load(), 1);
    EXPECT_EQ(second.runs.load(), 1);
    EXPECT_EQ(second.irql, DISPATCH_LEVEL);
    EXPECT_NE(second.thread, std::this_thread::get_id());
    // The refused second insertion passed a null argument, so finding marker here shows that it
    // did not overwrite the queued one.
    EXPECT_EQ(second.arg1, &marker);
    EXPECT_EQ(second.waitStatus, STATUS_INVALID_LEVEL) << "a timed wait inside a DPC is refused";
}

struct ThreadRecord {
    KEVENT go;
    KPRIORITY priority = 0;
    std::atomic<bool> pastTerminate{false};
};

void systemThread(PVOID context) {
    auto* r = static_cast<ThreadRecord*>(context);
    KeSetPriorityThread(KeGetCurrentThread(), 24);
    // Stored before the wait on go, so the test can read this plain field after the thread object
    // is signaled.
    r->priority = KeQueryPriorityThread(KeGetCurrentThread());
    KeWaitForSingleObject(&r->go, Executive, KernelMode, FALSE, nullptr);
    // Ends the thread at this point. The line after it must not run, which the test checks through
    // pastTerminate.
    PsTerminateSystemThread(STATUS_SUCCESS);
    r->pastTerminate = true;
}

TEST_F(Dispatcher, SystemThreadIsWaitableThroughItsHandle) {
    ASSERT_TRUE(platform::kernel::start());
    ThreadRecord r;
    KeInitializeEvent(&r.go, NotificationEvent, FALSE);
    HANDLE h = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, systemThread, &r),
              STATUS_SUCCESS);
    PVOID thread = nullptr;
    // The handle is a thread's, so asking for it as an event fails on the type. The next call
    // names the right type and gets a reference.
    EXPECT_EQ(
        ObReferenceObjectByHandle(h, THREAD_ALL_ACCESS, *ExEventObjectType, KernelMode, &thread, nullptr),
        STATUS_OBJECT_TYPE_MISMATCH);
    ASSERT_EQ(ObReferenceObjectByHandle(h, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
              STATUS_SUCCESS);
    // The reference, not the handle, keeps the object usable for the waits below, and
    // ObDereferenceObject at the end gives it back.
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
    settle();
    LARGE_INTEGER zero{};
    // Times out because the thread is still waiting for go; a thread object becomes signaled when
    // its thread ends.
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    KeSetEvent(&r.go, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(r.priority, 24);
    EXPECT_FALSE(r.pastTerminate.load());
    ObDereferenceObject(thread);
}

struct Ending {
    KEVENT* go;
    std::atomic<int>* returned;
};

void waitThenEnd(PVOID context) {
    auto* e = static_cast<Ending*>(context);
    KeWaitForSingleObject(e->go, Executive, KernelMode, FALSE, nullptr);
    // Skipped when returned is null, as for the thread that is meant to stay blocked and is not
    // counted.
    if (e->returned) e->returned->fetch_add(1);
}

// A thread lets go of its own object after its routine returned, and a driver only waits for the
// object's signal: a caller that must see ended threads gone with what they free (a fuzz run) joins
// them, and a thread still waiting is not waited for.
TEST_F(Dispatcher, EndedSystemThreadsAreJoinedAndOneStillRunningIsNotWaitedFor) {
    ASSERT_TRUE(platform::kernel::start());
    const long before = platform::kernel::outstandingAllocations();
    KEVENT go, later;
    KeInitializeEvent(&go, NotificationEvent, FALSE);
    KeInitializeEvent(&later, NotificationEvent, FALSE);
    std::atomic<int> returned{0};
    Ending ending{&go, &returned}, waiting{&later, nullptr};
    auto start = [](Ending* e, PVOID* object) {
        HANDLE h = nullptr;
        ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, waitThenEnd, e),
                  STATUS_SUCCESS);
        // Takes a reference only on request. The handle is closed either way, so for the 16 ending
        // threads nothing outside the thread holds its object.
        if (object)
            EXPECT_EQ(ObReferenceObjectByHandle(h, SYNCHRONIZE, *PsThreadType, KernelMode, object, nullptr),
                      STATUS_SUCCESS);
        ZwClose(h);
    };
    // Many at once and nobody else holding their objects: each frees its own on its way out.
    constexpr int kEnding = 16;
    for (int i = 0; i < kEnding; ++i)
        start(&ending, nullptr);
    PVOID stillWaiting = nullptr;
    start(&waiting, &stillWaiting);
    KeSetEvent(&go, IO_NO_INCREMENT, FALSE);
    // The counter rises inside the routine, just before it returns, so a thread may not have freed
    // its object yet when the loop ends. Joining closes that gap before allocations are compared.
    while (returned.load() < kEnding)
        std::this_thread::yield();
    platform::kernel::joinEndedSystemThreads();
    EXPECT_EQ(platform::kernel::outstandingAllocations(), before + 1) << "only the waiting thread's object";
    KeSetEvent(&later, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(stillWaiting, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    // Gives back the test's own reference. Together with the thread's end and the join, that
    // brings the count down from before + 1 to before.
    ObDereferenceObject(stillWaiting);
    platform::kernel::joinEndedSystemThreads();
    EXPECT_EQ(platform::kernel::outstandingAllocations(), before);
}

// LeakSanitizer skips the stack of a live thread whose thread id an ended thread of the process
// had, and reports what only that stack owns as leaked: a driver thread blocked in its wait must own
// nothing on the heap.
TEST_F(Dispatcher, BlockedWaitsHoldNoHeapMemory) {
#ifndef ORVIX_HEAP_STATISTICS
    GTEST_SKIP() << "needs the sanitizer allocator's statistics";
#else
    KEVENT a, b;
    KeInitializeEvent(&a, NotificationEvent, FALSE);
    KeInitializeEvent(&b, NotificationEvent, FALSE);
    struct Case {
        const char* name;
        ULONG count;
        WAIT_TYPE type;
    };
    for (const Case& c :
         {Case{"one object", 1, WaitAny}, Case{"any of two", 2, WaitAny}, Case{"all of two", 2, WaitAll}}) {
        SCOPED_TRACE(c.name);
        // Notification events stay signaled from the previous case, and a wait on them would then
        // not block.
        KeClearEvent(&a);
        KeClearEvent(&b);
        std::mutex m;
        // Holds the thread alive after its wait. Memory released by the end of the thread would
        // otherwise be mixed into the second reading.
        platform::CondVar gate;
        bool leave = false;
        std::atomic<NTSTATUS> status{STATUS_PENDING};
        std::thread waiter = platform::startRegisteredThread([&] {
            PVOID objects[2] = {&a, &b};
            status = KeWaitForMultipleObjects(c.count, objects, c.type, Executive, KernelMode, FALSE, nullptr,
                                              nullptr);
            std::unique_lock<std::mutex> lk(m);
            gate.wait(lk, [&] { return leave; });
        });
        settle();
        // Both readings are made with the waiter alive and blocked, first in the kernel wait and
        // then at the gate, so a difference would be memory held by the wait itself. Code that
        // leaves an allocation behind must not be added between them.
        const size_t inWait = __sanitizer_get_current_allocated_bytes();
        KeSetEvent(&a, IO_NO_INCREMENT, FALSE);
        KeSetEvent(&b, IO_NO_INCREMENT, FALSE);
        settle();
        const size_t pastWait = __sanitizer_get_current_allocated_bytes();
        EXPECT_EQ(status.load(), STATUS_SUCCESS);
        EXPECT_EQ(inWait, pastWait);
        {
            std::lock_guard<std::mutex> lk(m);
            // Set under the mutex the gate waits with, so the thread cannot miss the change
            // between testing leave and going to sleep.
            leave = true;
        }
        gate.notifyAll();
        waiter.join();
    }
#endif
}

} // namespace
