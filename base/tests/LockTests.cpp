#include "base/Lock.h"

#include "platform/clock/Clock.h"
#include "tests/support/ThreadCostWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using Ardent::Threading::Lock;

TEST(Lock, OwnerMayEnterAgainAndOthersWaitUntilTheLastLeave) {
    Lock lock;
    lock.enter();
    lock.enter();
    EXPECT_TRUE(lock.tryEnter());
    auto otherTries = [&] {
        bool got = false;
        std::thread([&] {
            got = lock.tryEnter();
            if (got) lock.leave();
        }).join();
        return got;
    };
    lock.leave();
    lock.leave();
    EXPECT_FALSE(otherTries());
    // A thread that does not hold the lock cannot release it.
    std::thread([&] { lock.leave(); }).join();
    EXPECT_FALSE(otherTries());
    lock.leave();
    EXPECT_TRUE(otherTries());
}

TEST(Lock, AWaitingThreadCountsAsBlockedForSettle) {
    platform::Clock::VirtualScope scope;
    Lock lock;
    std::atomic<bool> entered{false};
    lock.enter();
    std::thread t = platform::startRegisteredThread([&] {
        std::lock_guard<Lock> g(lock);
        entered = true;
    });
    EXPECT_TRUE(scope.clock().settle(std::chrono::milliseconds(5000)));
    EXPECT_FALSE(entered);
    lock.leave();
    // The woken thread runs until it ends before settle() may call everything blocked again.
    EXPECT_TRUE(scope.clock().settle(std::chrono::milliseconds(5000)));
    EXPECT_TRUE(entered);
    t.join();
}

// The host's audio thread tries the lock and leaves it while another thread of the plug-in waits
// in enter: that thread polls instead of sleeping, so the leave has nobody to wake and makes no
// system call and takes no mutex.
TEST(Lock, ALeaveOfAHoldBegunByTryEnterCallsTheSystemForNothing) {
    Lock lock;
    ASSERT_TRUE(lock.tryEnter());
    std::atomic<bool> trying{false}, entered{false};
    std::thread t([&] {
        trying = true;
        std::lock_guard<Lock> g(lock);
        entered = true;
    });
    while (!trying)
        std::this_thread::yield();
    // Time for the waiter to get past its first looks (it would be asleep by now if it slept).
    for (int i = 0; i < 2000; ++i)
        std::this_thread::yield();
    EXPECT_FALSE(entered);
    testsupport::watchThisThread();
    lock.leave();
    const testsupport::ThreadCosts costs = testsupport::stopWatchingThisThread();
    t.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(costs.own.futexCalls, 0u);
    EXPECT_EQ(costs.own.systemCalls, 0u);
    EXPECT_EQ(costs.own.locks + costs.own.tryLocks, 0u);
    EXPECT_EQ(costs.own.allocations, 0u);
}

// Holds begun by enter and by tryEnter, mixed, on three threads.
TEST(Lock, KeepsThreadsOutOfEachOther) {
    Lock lock;
    long counter = 0;
    auto work = [&](bool tries) {
        for (int i = 0; i < 20000; ++i) {
            if (tries) {
                while (!lock.tryEnter()) {
                }
            } else {
                lock.enter();
            }
            lock.enter();
            long v = counter;
            counter = v + 1;
            lock.leave();
            lock.leave();
        }
    };
    std::thread a(work, false), b(work, false), c(work, true);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(counter, 60000);
}
