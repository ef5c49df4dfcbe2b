/*
 * Checks the win32 waiting calls: sleeps, queued APCs, events, semaphores, critical sections,
 * thread handles and waits on several objects. Tests that depend on a time-out, or on a win32
 * thread being blocked, hold a VirtualScope and follow one pattern: start the threads, settle
 * until they wait, signal or advance the clock, then join. The settle before acting fixes the
 * outcome, because a signal sent before a thread waits would exercise a different case. Tests that
 * stay on one thread use zero time-outs and do without the virtual clock.
 */
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"
#include "platform/win32/tests/Win32TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using win32test::join;
using win32test::startThread;

namespace {

void advance(std::chrono::milliseconds d) {
    platform::Clock::get().advance(d);
}
// Callers assert on the result, since the checks that follow hold only if the other threads have
// reached their waits.
bool settle() {
    return platform::Clock::get().settle();
}

} // namespace

// Ten sleeps of 2000 ms end at virtual time 20000. Each sleep starts where the last one ended, so
// advance has to let the sleepers run at 2000, 4000 and so on. If it jumped to 19999 in one step,
// the second sleep would start there and the final 1 ms would not finish the thread.
TEST(Sleeps, VirtualSleepsOnTwoThreadsTakeNoRealTimeAndSettleWaitsForBoth) {
    platform::Clock::VirtualScope scope;
    std::atomic<int> reached{0}, done{0};
    auto sleeper = [&]() -> DWORD {
        std::this_thread::sleep_for(20ms); // real work before the first wait: settle must not slip past it
        reached++;
        for (int i = 0; i < 10; ++i)
            Sleep(2000);
        done++;
        return 0;
    };
    const auto realStart = std::chrono::steady_clock::now();
    HANDLE a = startThread(sleeper), b = startThread(sleeper);
    ASSERT_TRUE(settle());
    // Both threads count themselves before their first Sleep, so 2 shows that settle waited
    // through the 20 ms of real work.
    EXPECT_EQ(reached.load(), 2);
    advance(19999ms);
    EXPECT_EQ(done.load(), 0);
    advance(1ms);
    HANDLE both[] = {a, b};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(done.load(), 2);
    EXPECT_EQ(platform::Clock::get().nowMs(), 20000u);
    // The bound is real time: 20 virtual seconds must pass in well under 10 real ones.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 10s);
    join(a);
    join(b);
}

namespace {
std::atomic<DWORD> gApcThread{0};
std::atomic<int> gApcCount{0};
// Adds its argument instead of counting calls, so the total shows which APCs ran: 2 from the first
// and 3 from the second make 5.
void countingApc(ULONG_PTR arg) {
    gApcThread = GetCurrentThreadId();
    gApcCount += static_cast<int>(arg);
}
} // namespace

// The thread makes three alertable waits in a row, and each queued APC ends one of them. The first
// APC ends the infinite wait and the second ends the sleep. The third wait finds the queue empty
// and runs to its time-out.
TEST(Apcs, AlertableWaitRunsQueuedApcOnItsThreadAndReturnsIoCompletion) {
    platform::Clock::VirtualScope scope;
    gApcCount = 0;
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<DWORD> results;
    DWORD id = 0;
    HANDLE t = startThread(
        [&]() -> DWORD {
            results.push_back(WaitForSingleObjectEx(never, INFINITE, TRUE));
            results.push_back(SleepEx(50, TRUE));
            results.push_back(WaitForSingleObjectEx(never, 50, TRUE)); // the queue is empty again
            return 0;
        },
        &id);
    ASSERT_TRUE(settle());
    EXPECT_NE(QueueUserAPC(countingApc, t, 2), 0u);
    // Brings the thread into its SleepEx before the next APC is queued. If both APCs were pending
    // at once, one wait could run them both and the results would shift.
    ASSERT_TRUE(settle());
    EXPECT_EQ(gApcCount.load(), 2);
    EXPECT_EQ(gApcThread.load(), id);
    EXPECT_TRUE(win32::queueUserApc(id, countingApc, 3));
    ASSERT_TRUE(settle());
    EXPECT_EQ(gApcCount.load(), 5);
    // The clock has stood still until here, so the third wait began at 0 and is due at exactly 50.
    advance(50ms);
    join(t);
    EXPECT_EQ(results, (std::vector<DWORD>{WAIT_IO_COMPLETION, WAIT_IO_COMPLETION, WAIT_TIMEOUT}));
    CloseHandle(never);
}

// The test queues an APC to its own thread, so each call below shows whether that kind of wait
// runs it.
TEST(Apcs, OnlyAlertableWaitsRunApcsAndASignalledObjectComesFirst) {
    gApcCount = 0;
    HANDLE set = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(win32::queueUserApc(GetCurrentThreadId(), countingApc, 1));
    EXPECT_EQ(SleepEx(0, FALSE), 0u);
    // The wait is alertable, but the event is already set, so the wait reports the object and
    // leaves the APC queued. The count of 0 below confirms it.
    EXPECT_EQ(WaitForSingleObjectEx(set, 0, TRUE), WAIT_OBJECT_0);
    EXPECT_EQ(gApcCount.load(), 0);
    EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(gApcCount.load(), 1);
    // The APC was removed when it ran, so the same call now sleeps normally and returns 0.
    EXPECT_EQ(SleepEx(0, TRUE), 0u);
    EXPECT_EQ(QueueUserAPC(nullptr, GetCurrentThread(), 0), 0u);
    EXPECT_FALSE(win32::queueUserApc(0x7FFFFFF0, countingApc, 1));
    CloseHandle(set);
}

// Two waiters block on one event, which is then set or pulsed. A manual-reset event releases both
// and an auto-reset event releases one. Only a manual-reset event that was set stays signalled
// afterwards, since a pulse resets the event and an auto-reset release consumes the signal.
TEST(Events, ManualAutoAndPulseReleaseTheRightWaiters) {
    struct Case {
        BOOL manual;
        bool pulse;
        int released; // of two waiters
        DWORD stateAfter;
    };
    for (Case c : {Case{TRUE, false, 2, WAIT_OBJECT_0}, Case{FALSE, false, 1, WAIT_TIMEOUT},
                   Case{TRUE, true, 2, WAIT_TIMEOUT}, Case{FALSE, true, 1, WAIT_TIMEOUT}}) {
        platform::Clock::VirtualScope scope;
        HANDLE e = CreateEventA(nullptr, c.manual, FALSE, nullptr);
        std::atomic<int> released{0};
        auto waiter = [&]() -> DWORD {
            if (WaitForSingleObject(e, 1000) == WAIT_OBJECT_0) released++;
            return 0;
        };
        HANDLE a = startThread(waiter), b = startThread(waiter);
        ASSERT_TRUE(settle());
        c.pulse ? PulseEvent(e) : SetEvent(e);
        ASSERT_TRUE(settle());
        EXPECT_EQ(released.load(), c.released) << c.manual << c.pulse;
        EXPECT_EQ(WaitForSingleObject(e, 0), c.stateAfter) << c.manual << c.pulse;
        // In the auto-reset cases one waiter is still blocked. Its 1000 ms must run out, or the
        // joins below would never return.
        advance(1000ms);
        join(a);
        join(b);
        CloseHandle(e);
    }
}

TEST(Waits, TimeOutFollowsVirtualTime) {
    platform::Clock::VirtualScope scope;
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The starting value is not a wait result, so it shows that the wait has not returned yet.
    std::atomic<DWORD> result{0xDEAD};
    HANDLE t = startThread([&]() -> DWORD {
        result = WaitForSingleObject(e, 100);
        return 0;
    });
    ASSERT_TRUE(settle());
    advance(99ms);
    EXPECT_EQ(result.load(), 0xDEADu);
    advance(1ms);
    join(t);
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
    CloseHandle(e);
}

// All three events are auto-reset, so a successful wait clears what it took. The first wait-any
// takes b at index 1, and the second finds b cleared and takes c at index 2.
TEST(Waits, WaitAnyPicksLowestReadyIndexAndWaitAllConsumesNothingUntilAllAreReady) {
    HANDLE a = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE b = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE c = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE abc[] = {a, b, c};
    EXPECT_EQ(WaitForMultipleObjects(3, abc, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, abc, FALSE, 0), WAIT_OBJECT_0 + 2);
    SetEvent(b);
    SetEvent(c);
    EXPECT_EQ(WaitForMultipleObjects(3, abc, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0); // still set after the failed wait-all
    SetEvent(a);
    // The check above consumed b, so it is set again here. c needs no new signal, because the
    // failed wait-all left it set.
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(3, abc, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(3, abc, FALSE, 0), WAIT_TIMEOUT); // all three consumed
    for (HANDLE h : abc)
        CloseHandle(h);
}

// A count of 65 is one over the Win32 limit of 64. The array holds just two handles, so the count
// has to be rejected before the handles are read.
TEST(Waits, BadArgumentsFail) {
    HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE twice[] = {e, e};
    HANDLE bogus = reinterpret_cast<HANDLE>(0x7654);
    struct Case {
        DWORD count;
        const HANDLE* handles;
        BOOL all;
        DWORD error;
    };
    for (Case c :
         {Case{0, twice, FALSE, ERROR_INVALID_PARAMETER}, Case{65, twice, FALSE, ERROR_INVALID_PARAMETER},
          Case{2, twice, TRUE, ERROR_INVALID_PARAMETER}, Case{1, &bogus, FALSE, ERROR_INVALID_HANDLE}}) {
        // Clears the error so that a code left by the previous case cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0); // wait-any accepts repeats
    CloseHandle(e);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
    EXPECT_EQ(SetEvent(e), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The semaphore starts at 1 with a maximum of 2. Releasing 2 would make 3, so the call fails as a
// whole and adds nothing. The next release therefore still reports a previous count of 1, and
// exactly two waits succeed afterwards.
TEST(Semaphores, CountIsBoundedByTheMaximum) {
    HANDLE s = CreateSemaphoreA(nullptr, 1, 2, nullptr);
    LONG previous = -1;
    EXPECT_EQ(ReleaseSemaphore(s, 2, &previous), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(ReleaseSemaphore(s, 1, &previous), TRUE);
    EXPECT_EQ(previous, 1);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
    CloseHandle(s);
}

TEST(CriticalSections, ReentrantForTheOwnerAndBlockingForOthers) {
    platform::Clock::VirtualScope scope;
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // This second entry by the owner succeeds and raises the hold to two, so two leaves are needed
    // before another thread gets in.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    std::atomic<bool> entered{false};
    HANDLE t = startThread([&]() -> DWORD {
        // Another thread must fail here while the section is held. Exit code 1 would report that
        // it got in, which is why the join below expects 0.
        if (TryEnterCriticalSection(&cs)) return 1;
        EnterCriticalSection(&cs);
        entered = true;
        LeaveCriticalSection(&cs);
        return 0;
    });
    ASSERT_TRUE(settle());
    LeaveCriticalSection(&cs);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(entered.load()); // still held once
    LeaveCriticalSection(&cs);
    EXPECT_EQ(join(t), 0u);
    EXPECT_TRUE(entered.load());
    DeleteCriticalSection(&cs);
}

TEST(Threads, IdsExitCodesPrioritiesAndWaitingOnTheHandle) {
    platform::Clock::VirtualScope scope;
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD seenId = 0, id = 0;
    HANDLE t = startThread(
        [&]() -> DWORD {
            seenId = GetCurrentThreadId();
            // Keeps the thread alive while its handle is examined, so STILL_ACTIVE and the
            // timed-out wait do not depend on scheduling.
            WaitForSingleObject(go, INFINITE);
            return 42;
        },
        &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(GetThreadId(t), id);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_TIME_CRITICAL));
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_FALSE(SetThreadPriority(t, 7));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(settle());
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    SetEvent(go);
    EXPECT_EQ(join(t), 42u);
    // seenId is a plain variable written by the thread, so it is read after the join.
    EXPECT_EQ(seenId, id);
    EXPECT_EQ(OpenThread(THREAD_ALL_ACCESS, FALSE, id), nullptr); // ended
    CloseHandle(go);
}

// A thread the process did not make through CreateThread, that only asked for its id (as a host's
// audio thread does), can be named while it runs and is found ended once it has gone, whether it
// named itself or another thread named it first: no call waits for a thread that is not there.
TEST(Threads, AThreadThatOnlyAskedForItsIdIsFoundEndedOnceGone) {
    for (const bool namesItself : {true, false}) {
        DWORD id = 0;
        HANDLE own = nullptr;
        std::thread bare([&] {
            id = GetCurrentThreadId();
            if (namesItself) own = OpenThread(THREAD_ALL_ACCESS, FALSE, id);
        });
        bare.join();
        ASSERT_NE(id, 0u);
        EXPECT_EQ(OpenThread(THREAD_ALL_ACCESS, FALSE, id), nullptr) << "names itself: " << namesItself;
        // The thread's own handle outlives it and has to be signalled by then, although its id can
        // no longer be opened.
        if (own) {
            EXPECT_EQ(WaitForSingleObject(own, 0), WAIT_OBJECT_0) << "its handle is signalled: it ended";
            CloseHandle(own);
        }
    }
    std::atomic<bool> go{false};
    DWORD running = 0;
    std::atomic<bool> named{false};
    std::thread bare([&] {
        running = GetCurrentThreadId();
        // Set after the id is stored, so the test thread reads a complete id once it sees the
        // flag.
        named = true;
        while (!go) std::this_thread::yield();
    });
    while (!named) std::this_thread::yield();
    HANDLE h = OpenThread(THREAD_ALL_ACCESS, FALSE, running);
    // An ASSERT here would leave the test while bare is still joinable, and the std::thread
    // destructor would then terminate the process.
    EXPECT_NE(h, nullptr) << "a running thread is found by its id";
    go = true;
    bare.join();
    if (h) {
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0) << "the state made for it ends with it";
        CloseHandle(h);
    }
    EXPECT_EQ(OpenThread(THREAD_ALL_ACCESS, FALSE, running), nullptr);
}
