/*
 * Drives CVSTGUITimer on a virtual clock, so time passes only when a test advances it and tick
 * counts are exact. Ticks reach a callback, a target's notify or, with a dispatcher set, a queue
 * the test empties by hand. Each test opens its clock scope before creating a timer and gives the
 * timer up before the scope ends. The dispatcher is shared by all timers, so the test that sets
 * one also clears it.
 */
#include "platform/clock/Clock.h"
#include "platform/gui/CVSTGUITimer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace VSTGUI;

namespace {

using platform::Millis;

class TimerTarget : public CBaseObject {
public:
    CMessageResult notify(CBaseObject* sender, const char* message) override {
        if (!isMessage(message, CVSTGUITimer::kMsgTimer)) return kMessageUnknown;
        senders.push_back(sender);
        return kMessageNotified;
    }
    std::vector<CBaseObject*> senders;
};

TEST(Timer, FiresEveryPeriodWhileTheClockAdvances) {
    platform::Clock::VirtualScope scope;
    int ticks = 0;
    auto* timer = new CVSTGUITimer([&](CVSTGUITimer*) { ++ticks; }, 50);
    EXPECT_TRUE(timer->isRunning());
    scope.clock().advance(Millis(49));
    EXPECT_EQ(ticks, 0);
    scope.clock().advance(Millis(1));
    EXPECT_EQ(ticks, 1);
    // Three more periods end here, at 100, 150 and 200 ms, which takes the count from 1 to 4.
    scope.clock().advance(Millis(150));
    EXPECT_EQ(ticks, 4);

    // A new period starts counting from the change.
    EXPECT_TRUE(timer->setFireTime(100));
    scope.clock().advance(Millis(99));
    EXPECT_EQ(ticks, 4);
    scope.clock().advance(Millis(1));
    EXPECT_EQ(ticks, 5);
    // A zero period is refused and the earlier 100 ms stays in force.
    EXPECT_FALSE(timer->setFireTime(0));
    EXPECT_EQ(timer->getFireTime(), 100);

    EXPECT_TRUE(timer->stop());
    scope.clock().advance(Millis(1000));
    EXPECT_EQ(ticks, 5);
    EXPECT_TRUE(timer->start());
    scope.clock().advance(Millis(100));
    EXPECT_EQ(ticks, 6);
    // The timer is still running here; giving up the last reference is enough to end its ticks.
    timer->forget();
    scope.clock().advance(Millis(1000));
    EXPECT_EQ(ticks, 6);
}

TEST(Timer, NotifiesItsTargetOnlyOnceStarted) {
    platform::Clock::VirtualScope scope;
    TimerTarget target;
    auto* timer = new CVSTGUITimer(&target, 20);
    // Five periods pass without a message: unlike the callback form above, a timer made with a
    // target waits for start.
    scope.clock().advance(Millis(100));
    EXPECT_TRUE(target.senders.empty());
    timer->start();
    scope.clock().advance(Millis(40));
    EXPECT_EQ(target.senders, (std::vector<CBaseObject*>{timer, timer}));
    timer->forget();
}

TEST(Timer, MayStopAndReleaseItselfWhileFiring) {
    platform::Clock::VirtualScope scope;
    int ticks = 0;
    // No pointer is kept outside, so the callback gives up the only reference and must not touch
    // the timer after forget.
    new CVSTGUITimer(
        [&](CVSTGUITimer* t) {
            ++ticks;
            t->stop();
            t->forget();
        },
        10);
    scope.clock().advance(Millis(100));
    EXPECT_EQ(ticks, 1);
}

TEST(Timer, DispatcherCarriesTicksAndDropsThoseOfAStoppedTimer) {
    platform::Clock::VirtualScope scope;
    std::vector<std::function<void()>> queue;
    CVSTGUITimer::setDispatcher([&](std::function<void()> f) { queue.push_back(std::move(f)); });
    int ticks = 0;
    auto* timer = new CVSTGUITimer([&](CVSTGUITimer*) { ++ticks; }, 10);
    // Three periods end, and each queues one call without running it.
    scope.clock().advance(Millis(30));
    EXPECT_EQ(ticks, 0);
    ASSERT_EQ(queue.size(), 3u);
    queue[0]();
    EXPECT_EQ(ticks, 1);
    timer->forget();
    // These calls were queued before the timer was released; they must still be callable and do
    // nothing.
    queue[1]();
    queue[2]();
    EXPECT_EQ(ticks, 1);
    // The dispatcher refers to the local queue, so it must be gone before this test returns.
    CVSTGUITimer::setDispatcher(nullptr);
}

} // namespace
