/*
 * Checks the win32 tick counters and multimedia timers against the virtual clock. Each test opens
 * a VirtualScope, advances the clock by a fixed amount and compares exact counts. The timer
 * callbacks report through shared atomics, and the counts are read straight after advance, so
 * callbacks that fall due must have finished when it returns.
 */
#include "platform/win32/Sync.h"
#include "platform/win32/Time.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;

TEST(TickCounts, FollowTheVirtualClock) {
    platform::Clock::VirtualScope scope;
    LARGE_INTEGER f{}, c0{}, c1{};
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 10000000);
    // Start values are kept because the test compares differences. Unsigned subtraction also stays
    // right if a 32-bit counter wraps.
    const DWORD t0 = GetTickCount(), m0 = timeGetTime();
    const ULONGLONG l0 = GetTickCount64();
    QueryPerformanceCounter(&c0);
    platform::Clock::get().advance(1500ms);
    QueryPerformanceCounter(&c1);
    EXPECT_EQ(GetTickCount() - t0, 1500u);
    EXPECT_EQ(timeGetTime() - m0, 1500u);
    EXPECT_EQ(GetTickCount64() - l0, 1500u);
    // At 10000000 counts a second, 1.5 seconds is 15000000 counts.
    EXPECT_EQ(c1.QuadPart - c0.QuadPart, 15000000);
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
}

namespace {
std::atomic<int> gTicks{0};
std::atomic<UINT> gLastId{0};
std::atomic<DWORD_PTR> gLastUser{0};
void CALLBACK_tick(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    gTicks++;
    gLastId = id;
    gLastUser = user;
}
void CALLBACK_killSelf(UINT id, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    gTicks++;
    timeKillEvent(id); // from inside its own callback: must not wait for itself
}
} // namespace

// Covers the life of a timer by callback, by one-shot and by event.
TEST(MultimediaTimers, PeriodicOneShotEventAndKill) {
    platform::Clock::VirtualScope scope;
    gTicks = 0;
    UINT periodic = timeSetEvent(10, 1, CALLBACK_tick, 77, TIME_PERIODIC | TIME_CALLBACK_FUNCTION);
    ASSERT_NE(periodic, 0u);
    platform::Clock::get().advance(100ms);
    // A 10 ms timer ticks at 10, 20 and so on up to 100, so the tick due at the very end of the
    // advance counts too.
    EXPECT_EQ(gTicks.load(), 10);
    EXPECT_EQ(gLastId.load(), periodic);
    EXPECT_EQ(gLastUser.load(), 77u);
    EXPECT_EQ(timeKillEvent(periodic), TIMERR_NOERROR);
    platform::Clock::get().advance(100ms);
    EXPECT_EQ(gTicks.load(), 10);
    // The first kill retired the id, so a second one is an error.
    EXPECT_EQ(timeKillEvent(periodic), MMSYSERR_INVALPARAM);

    gTicks = 0;
    ASSERT_NE(timeSetEvent(30, 1, CALLBACK_tick, 0, TIME_ONESHOT), 0u);
    ASSERT_NE(timeSetEvent(5, 1, CALLBACK_killSelf, 0, TIME_PERIODIC), 0u);
    platform::Clock::get().advance(200ms);
    EXPECT_EQ(gTicks.load(), 2); // the one-shot once, the self-killing one once

    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // With TIME_CALLBACK_EVENT_SET the callback argument carries an event handle, hence the cast.
    UINT setter =
        timeSetEvent(20, 1, reinterpret_cast<LPTIMECALLBACK>(e), 0, TIME_PERIODIC | TIME_CALLBACK_EVENT_SET);
    platform::Clock::get().advance(20ms);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    timeKillEvent(setter);
    CloseHandle(e);
    // A delay of 0 is refused, and 0 is the failure value because it is not a timer id.
    EXPECT_EQ(timeSetEvent(0, 1, CALLBACK_tick, 0, TIME_PERIODIC), 0u);
}
