#include "tools/orvix-demo/UnitWait.h"

#include "platform/clock/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::string textOf(std::FILE* f) {
    std::string text;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += char(c);
    return text;
}

// The wait on a thread of its own while the test moves the virtual clock in 10 ms steps; the unit
// answers once `answersAtMs` of virtual time have passed (never when negative). Stops the clock
// at `stopAtMs` at the latest, so a wait that does not end fails instead of hanging.
struct WaitRun {
    UnitWait result;
    std::string said;
    bool ended = false;
    int64_t endedAtMs = -1;
};

WaitRun runWait(int64_t answersAtMs, int64_t stopAtMs = 40000) {
    platform::Clock::VirtualScope scope;
    auto& clock = scope.clock();
    std::FILE* out = std::tmpfile();
    WaitRun run;
    std::atomic<bool> done{false};
    std::atomic<int> looks{0};
    std::thread waiter = platform::startRegisteredThread([&] {
        run.result = waitForUnit(
            [&] {
                ++looks;
                const bool answered = answersAtMs >= 0 && int64_t(clock.nowMs()) >= answersAtMs;
                return PlugInLink{answered, answered ? 0 : 3};
            },
            kUnitWaitLimit, out);
        run.endedAtMs = int64_t(clock.nowMs());
        done = true;
    });
    while (!done && int64_t(clock.nowMs()) < stopAtMs) {
        clock.settle();
        if (!done) clock.advance(10ms);
    }
    clock.settle();
    run.ended = done;
    waiter.join();
    run.said = textOf(out);
    std::fclose(out);
    EXPECT_GT(looks.load(), 0);
    return run;
}

// A unit already there: no wait and nothing said about one.
TEST(UnitWait, AConnectedPlugInIsNotWaitedFor) {
    const WaitRun run = runWait(0);
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(run.result.last.connected);
    EXPECT_FALSE(run.result.waited);
    EXPECT_EQ(run.endedAtMs, 0);
    EXPECT_EQ(run.said, "");
}

// The busy machine's case: the plug-in reaches its unit seconds after resume. The run waits for
// it, says so, and goes on as soon as it is connected rather than at the limit.
TEST(UnitWait, AUnitThatAnswersLateIsWaitedForAndTheWaitSaid) {
    for (const int64_t late : {1500, 12000, 29990}) {
        SCOPED_TRACE(late);
        const WaitRun run = runWait(late);
        ASSERT_TRUE(run.ended);
        EXPECT_TRUE(run.result.last.connected);
        EXPECT_TRUE(run.result.waited);
        EXPECT_GE(run.endedAtMs, late);
        EXPECT_LT(run.endedAtMs, late + 30);
        EXPECT_NEAR(run.result.waitedMs, double(run.endedAtMs), 0.5);
        EXPECT_NE(run.said.find("waiting for the plug-in to reach its unit (at most 30 s)"),
                  std::string::npos)
            << run.said;
        EXPECT_NE(run.said.find("...connected after"), std::string::npos) << run.said;
    }
}

// A unit that never answers: the wait is bounded, ends at its limit and not before, and says so.
TEST(UnitWait, AUnitThatNeverAnswersEndsTheWaitAtItsLimit) {
    const WaitRun run = runWait(-1);
    ASSERT_TRUE(run.ended) << "the wait did not end by 40 s";
    EXPECT_FALSE(run.result.last.connected);
    EXPECT_EQ(run.result.last.status, 3);
    EXPECT_EQ(run.endedAtMs, 30000);
    EXPECT_NE(run.said.find("...still not connected after 30.0 s"), std::string::npos) << run.said;
}

} // namespace
