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
// in enter: its leave wakes that thread without a mutex, so it never waits for a preempted waiter.
TEST(Lock, ALeaveThatWakesAWaiterTakesNoMutex) {
    platform::Clock::VirtualScope scope;
    Lock lock;
    ASSERT_TRUE(lock.tryEnter());
    std::atomic<bool> entered{false};
    std::thread t = platform::startRegisteredThread([&] {
        std::lock_guard<Lock> g(lock);
        entered = true;
    });
    ASSERT_TRUE(scope.clock().settle(std::chrono::milliseconds(5000)));
    testsupport::watchThisThread();
    lock.leave();
    const testsupport::ThreadCosts costs = testsupport::stopWatchingThisThread();
    t.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(costs.own.locks, 0u);
    EXPECT_EQ(costs.own.allocations, 0u);
}

TEST(Lock, KeepsTwoThreadsOutOfEachOther) {
    Lock lock;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            lock.enter();
            lock.enter();
            long v = counter;
            counter = v + 1;
            lock.leave();
            lock.leave();
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}
