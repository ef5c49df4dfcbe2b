/*
 * These tests check the clock's virtual mode, where a test moves time by hand, and in two cases
 * its real mode. A virtual test opens a VirtualScope, starts threads that sleep or wait, calls
 * settle() until they are blocked, moves time with advance() and then compares what the threads
 * recorded. Thread bodies and timer callbacks capture the test's locals by reference, so threads
 * are joined and timers cancelled before those locals go out of scope. Results are read after a
 * join, through atomics or under a mutex, except where the callback runs on the test's own thread.
 */
#include "platform/clock/CallRegistration.h"
#include "platform/clock/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Threads that settle() must count from their start come through here; a plain std::thread is used
// where the test wants one that is not registered.
template <class F> std::thread registeredThread(F body) {
    return startRegisteredThread(std::move(body));
}

} // namespace

// Ten sleeps of 2000 ms end at virtual 20000 in both threads. At 19999 each is still in its tenth
// sleep, so done stays 0, and the last millisecond releases both.
TEST(VirtualClock, SleepsOnTwoThreadsAdvanceTogetherWithoutRealTime) {
    Clock::VirtualScope scope;
    Clock& clock = Clock::get();
    std::atomic<int> done{0};
    // Each thread writes only its own element and the test reads them after the joins, so no lock
    // is needed.
    std::vector<int64_t> ends(2);
    auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.push_back(registeredThread([&, t] {
            for (int i = 0; i < 10; ++i)
                clock.sleepFor(2000ms);
            ends[t] = static_cast<int64_t>(clock.nowMs());
            ++done;
        }));
    }
    // Both threads must be blocked in their first sleep before settle() returns.
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(done.load(), 0);
    clock.advance(19999ms);
    EXPECT_EQ(done.load(), 0);
    clock.advance(1ms);
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(done.load(), 2);
    EXPECT_EQ(ends[0], 20000);
    EXPECT_EQ(ends[1], 20000);
    EXPECT_EQ(clock.nowMs(), 20000u);
    // Twenty virtual seconds must pass in under five real ones, which fails if a sleep falls back
    // to real time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// The second settle() follows the notify directly, perhaps before the woken thread has had the
// core. The thread must count as running from the notify on, or settle() would return with
// finishedWork still false.
TEST(VirtualClock, SettleWaitsForARunningRegisteredThread) {
    Clock::VirtualScope scope;
    Clock& clock = Clock::get();
    std::mutex m;
    CondVar cv;
    bool go = false;
    std::atomic<bool> finishedWork{false};
    auto th = registeredThread([&] {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return go; });
        lk.unlock();
        // Busy for a moment without blocking: settle() must not return meanwhile.
        std::this_thread::sleep_for(50ms);
        finishedWork = true;
        lk.lock();
        // A second wait gives settle() a blocked thread to return on while the thread is still
        // alive; clearing go ends it.
        cv.wait(lk, [&] { return !go; });
    });
    ASSERT_TRUE(clock.settle());
    {
        std::lock_guard<std::mutex> lk(m);
        go = true;
    }
    cv.notifyAll();
    ASSERT_TRUE(clock.settle());
    EXPECT_TRUE(finishedWork.load());
    {
        std::lock_guard<std::mutex> lk(m);
        go = false;
    }
    cv.notifyAll();
    th.join();
}

// settle() is woken only when the last thread blocks or ends: a relay of hand-offs between
// threads must hold it until the relay is through, and a thread that ends instead of blocking must
// release it at once rather than at its real-time limit.
TEST(VirtualClock, SettleOutlastsARelayOfHandOffsAndReturnsWhenTheLastRunnerEnds) {
    Clock::VirtualScope scope;
    Clock& clock = Clock::get();
    constexpr int kRunners = 4;
    std::mutex m;
    CondVar cv;
    // No runner has number -1, so all four block until the test sets the baton to 0.
    int baton = -1; // the runner that holds it
    std::atomic<int> passed{0};
    std::vector<std::thread> runners;
    for (int r = 0; r < kRunners; ++r) {
        runners.push_back(registeredThread([&, r] {
            std::unique_lock<std::mutex> lk(m);
            cv.wait(lk, [&] { return baton == r; });
            lk.unlock();
            std::this_thread::sleep_for(5ms); // running, not blocked
            ++passed;
            lk.lock();
            // The last runner sets 4, which no runner waits for, so the relay stops there.
            baton = r + 1;
            lk.unlock();
            cv.notifyAll();
            if (r == kRunners - 1) std::this_thread::sleep_for(20ms); // the last one ends running
        }));
    }
    ASSERT_TRUE(clock.settle());
    {
        std::lock_guard<std::mutex> lk(m);
        baton = 0;
    }
    cv.notifyAll();
    const auto started = std::chrono::steady_clock::now();
    // The relay needs roughly 4 x 5 + 20 = 40 ms. Finishing under 4000 ms shows that the last
    // thread's end released settle(), not the 5000 ms limit.
    ASSERT_TRUE(clock.settle(5000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4000ms);
    EXPECT_EQ(passed.load(), kRunners);
    for (auto& th : runners)
        th.join();
}

// A thread of a host or a test is the machine's while it is in a call into the stand-ins: settle()
// waits for its work there and returns once it blocks, as for a stand-in thread, and counts a
// stand-in thread's call only once.
TEST(VirtualClock, SettleWaitsForTheCallOfAnyThreadAndReturnsWhenItBlocks) {
    for (const bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "a registered thread" : "a thread not registered");
        Clock::VirtualScope scope;
        Clock& clock = Clock::get();
        std::mutex m;
        CondVar cv;
        bool go = false;
        std::atomic<bool> inside{false}, worked{false};
        const auto body = [&] {
            // Lives until the body returns, so the wait below also happens inside the call and
            // must count as blocked.
            CallRegistration call;
            inside = true;
            std::this_thread::sleep_for(50ms); // running, not blocked
            worked = true;
            std::unique_lock<std::mutex> lk(m);
            cv.wait(lk, [&] { return go; });
        };
        std::thread th = registered ? registeredThread(body) : std::thread(body);
        // Before the call is registered, settle() has no reason to wait for an unregistered thread
        // and could return ahead of its work.
        while (!inside.load())
            std::this_thread::yield();
        EXPECT_TRUE(clock.settle(2000ms));
        EXPECT_TRUE(worked.load()) << "settled while the call ran";
        {
            std::lock_guard<std::mutex> lk(m);
            go = true;
        }
        cv.notifyAll();
        th.join();
        // With the thread gone its call must have been given back; a count left over would keep
        // settle() waiting until its limit.
        EXPECT_TRUE(clock.settle(2000ms));
    }
}

TEST(VirtualClock, TimedWaitReturnsFalseAtDeadlineAndTrueOnNotify) {
    Clock::VirtualScope scope;
    Clock& clock = Clock::get();
    std::mutex m;
    CondVar cv;
    bool flag = false;
    std::atomic<int> result{-1};
    std::atomic<int64_t> wokeAt{-1};
    auto th = registeredThread([&] {
        std::unique_lock<std::mutex> lk(m);
        result = cv.waitFor(lk, 100ms, [&] { return flag; }) ? 1 : 0;
        wokeAt = static_cast<int64_t>(clock.nowMs());
    });
    // The wait starts at virtual 0 and is due at 100, so 99 ms must leave the result at -1.
    clock.advance(99ms);
    EXPECT_EQ(result.load(), -1);
    clock.advance(1ms);
    th.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(wokeAt.load(), 100);

    // Reset so that the 0 of the first wait cannot be taken for a result of the second.
    result = -1;
    auto th2 = registeredThread([&] {
        std::unique_lock<std::mutex> lk(m);
        result = cv.waitFor(lk, 100ms, [&] { return flag; }) ? 1 : 0;
    });
    // The thread must be inside its wait before the flag is set; otherwise the predicate would
    // hold at once and the notify would go untested.
    ASSERT_TRUE(clock.settle());
    {
        std::lock_guard<std::mutex> lk(m);
        flag = true;
    }
    cv.notifyAll();
    th2.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(clock.nowMs(), 100u); // no time passed
}

// At 3 and 6 ms both timers are due, and the one added first fires first. Timer a is cancelled at
// 6, so the advance to 9 brings only b.
TEST(VirtualClock, PeriodicTimersFireOnTheAdvancingThreadInTimeOrder) {
    Clock::VirtualScope scope;
    Clock& clock = Clock::get();
    // Needs no lock, because the callbacks run inside advance() on this thread, which otherThread
    // checks.
    std::vector<std::pair<uint64_t, char>> fired;
    auto self = std::this_thread::get_id();
    bool otherThread = false;
    auto a = clock.addTimer(1ms, [&] {
        fired.emplace_back(clock.nowMs(), 'a');
        otherThread |= std::this_thread::get_id() != self;
    });
    auto b = clock.addTimer(3ms, [&] { fired.emplace_back(clock.nowMs(), 'b'); });
    clock.advance(6ms);
    clock.cancelTimer(a);
    clock.advance(3ms);
    clock.cancelTimer(b);
    std::vector<std::pair<uint64_t, char>> expected = {{1, 'a'}, {2, 'a'}, {3, 'a'}, {3, 'b'}, {4, 'a'},
                                                       {5, 'a'}, {6, 'a'}, {6, 'b'}, {9, 'b'}};
    EXPECT_EQ(fired, expected);
    EXPECT_FALSE(otherThread);
}

// No other thread would advance the clock here, so a wait that blocked would hang the test.
TEST(VirtualClock, ZeroTimeoutDoesNotBlock) {
    Clock::VirtualScope scope;
    std::mutex m;
    CondVar cv;
    std::unique_lock<std::mutex> lk(m);
    EXPECT_FALSE(cv.waitFor(lk, 0ms, [] { return false; }));
    EXPECT_EQ(Clock::get().nowMs(), 0u);
}

TEST(RealClock, TimerAndTimedWaitUseRealTime) {
    Clock& clock = Clock::get();
    ASSERT_FALSE(clock.isVirtual());
    std::mutex m;
    CondVar cv;
    int ticks = 0;
    auto id = clock.addTimer(1ms, [&] {
        std::lock_guard<std::mutex> lk(m);
        ++ticks;
        cv.notifyAll();
    });
    {
        std::unique_lock<std::mutex> lk(m);
        EXPECT_TRUE(cv.waitFor(lk, 10s, [&] { return ticks >= 3; }));
    }
    // Cancelled after the lock is released: a callback may be waiting for m, and a cancel that
    // waits for that callback would then deadlock.
    clock.cancelTimer(id);
    int64_t before = clock.nowNs();
    clock.sleepFor(2ms);
    EXPECT_GE(clock.nowNs() - before, 2000000);
}

// The callback runs inside advance() on the test thread and holds there until the canceller is
// about to call cancelTimer. If the cancel returns before the callback has set finished,
// returnedEarly records it.
TEST(VirtualClock, CancelFromAnotherThreadWaitsForTheRunningCallback) {
    Clock::VirtualScope scope;
    Clock& clock = Clock::get();
    std::atomic<bool> entered{false}, cancelling{false}, finished{false}, returnedEarly{false};
    const Clock::TimerId id = clock.addTimer(1ms, [&] {
        // Only the first firing takes part in the hand-over; a later one returns at once.
        if (entered.exchange(true)) return;
        while (!cancelling)
            std::this_thread::yield();
        // Gives the other thread time to reach cancelTimer; it must still be waiting afterwards.
        std::this_thread::sleep_for(30ms);
        finished = true;
    });
    std::thread canceller([&] {
        while (!entered)
            std::this_thread::yield();
        cancelling = true;
        clock.cancelTimer(id);
        returnedEarly = !finished;
    });
    clock.advance(1ms);
    canceller.join();
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(returnedEarly.load());
}

TEST(VirtualClock, WallTimeIsTheOriginPlusVirtualTime) {
    Clock::VirtualScope scope;
    Clock& c = scope.clock();
    EXPECT_EQ(c.wallSeconds(), Clock::kDefaultWallOrigin);
    c.setWallOrigin(1'800'000'000);
    c.advance(2500ms);
    // 2500 ms add two whole seconds to the origin; the half second is dropped.
    EXPECT_EQ(c.wallSeconds(), 1'800'000'002);
}

TEST(RealClock, WallTimeFollowsTheSystemClock) {
    int64_t system =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Both values are whole seconds read at slightly different moments, so they may differ by one
    // without an error.
    EXPECT_NEAR(static_cast<double>(Clock::get().wallSeconds()), static_cast<double>(system), 2.0);
}
