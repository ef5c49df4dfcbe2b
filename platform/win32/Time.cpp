/*
 * Derives tick counts, performance counts and callback timers from the one platform clock. A timer
 * is put in a shared id map, then given to the clock with a weak reference; when it comes due,
 * fire runs the callback or signals the event outside the map's lock. Killing a timer removes it
 * from the map, waits for a callback running on another thread and cancels the clock timer.
 */
#include "platform/win32/Time.h"

#include "platform/clock/Clock.h"
#include "platform/win32/Sync.h"

#include <map>
#include <memory>
#include <thread>

DWORD GetTickCount() {
    // Keeps the low 32 bits, so the count goes back to 0 after 4,294,967,296 ms, about 49.7 days.
    return static_cast<DWORD>(platform::Clock::get().nowMs());
}
ULONGLONG GetTickCount64() {
    return platform::Clock::get().nowMs();
}
DWORD timeGetTime() {
    return static_cast<DWORD>(platform::Clock::get().nowMs());
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) return FALSE;
    // 1,000,000,000 / 10,000,000 gives 100 ns a tick, rounded down: 1,250 ns reads as 12.
    count->QuadPart = platform::Clock::get().nowNs() / (1000000000 / win32::kPerformanceFrequency);
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) return FALSE;
    frequency->QuadPart = win32::kPerformanceFrequency;
    return TRUE;
}

MMRESULT timeBeginPeriod(UINT period) {
    return period >= 1 && period <= 1000 ? TIMERR_NOERROR : TIMERR_NOCANDO;
}
MMRESULT timeEndPeriod(UINT period) {
    return period >= 1 && period <= 1000 ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

namespace {

struct MmTimer {
    UINT id = 0;
    LPTIMECALLBACK callback = nullptr;
    DWORD_PTR user = 0;
    UINT flags = 0;
    platform::Clock::TimerId clockId = 0;
    bool killed = false;
    int running = 0;
    // Last thread to start the callback; lets timeKillEvent see that it is called from inside it.
    std::thread::id runner;
};

struct MmTimers {
    std::mutex m;
    platform::CondVar idle; // a callback has returned
    std::map<UINT, std::shared_ptr<MmTimer>> byId;
    UINT next = 0;
};

MmTimers& mmTimers() {
    static MmTimers* t = new MmTimers;
    return *t;
}

void fire(const std::shared_ptr<MmTimer>& t) {
    auto& all = mmTimers();
    {
        std::lock_guard<std::mutex> lk(all.m);
        if (t->killed) return;
        ++t->running;
        t->runner = std::this_thread::get_id();
        if (!(t->flags & TIME_PERIODIC)) {
            t->killed = true; // a one-shot timer goes once
            all.byId.erase(t->id);
        }
    }
    // The lock is free here because the callback may itself set or kill timers, which takes the
    // same non-recursive mutex.
    if (t->flags & (TIME_CALLBACK_EVENT_SET | TIME_CALLBACK_EVENT_PULSE)) {
        HANDLE event = reinterpret_cast<HANDLE>(t->callback);
        (t->flags & TIME_CALLBACK_EVENT_SET) ? SetEvent(event) : PulseEvent(event);
    } else {
        t->callback(t->id, 0, t->user, 0, 0);
    }
    platform::Clock::TimerId done = 0;
    {
        std::lock_guard<std::mutex> lk(all.m);
        --t->running;
        // Stays 0 while timeSetEvent has yet to store the clock id; that call then sees killed and
        // cancels instead.
        if (!(t->flags & TIME_PERIODIC)) done = t->clockId;
        all.idle.notifyAll();
    }
    if (done) platform::Clock::get().cancelTimer(done);
}

} // namespace

MMRESULT timeSetEvent(UINT delay, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
    if (delay == 0 || !callback) return 0;
    auto t = std::make_shared<MmTimer>();
    t->callback = callback;
    t->user = user;
    t->flags = flags;
    auto& all = mmTimers();
    {
        std::lock_guard<std::mutex> lk(all.m);
        t->id = ++all.next;
        // 0 means failure to the caller, so a wrapped counter moves on to 1.
        if (t->id == 0) t->id = ++all.next;
        all.byId[t->id] = t;
    }
    std::weak_ptr<MmTimer> weak = t;
    auto clockId = platform::Clock::get().addTimer(std::chrono::milliseconds(delay), [weak] {
        if (auto s = weak.lock()) fire(s);
    });
    bool gone = false;
    {
        std::lock_guard<std::mutex> lk(all.m);
        t->clockId = clockId;
        // Fired (one-shot) or killed before its clock id was known: nobody else cancels it.
        gone = t->killed;
    }
    if (gone) platform::Clock::get().cancelTimer(clockId);
    return t->id;
}

MMRESULT timeKillEvent(UINT timerId) {
    auto& all = mmTimers();
    std::shared_ptr<MmTimer> t;
    {
        std::unique_lock<std::mutex> lk(all.m);
        auto it = all.byId.find(timerId);
        if (it == all.byId.end()) return MMSYSERR_INVALPARAM;
        t = it->second;
        all.byId.erase(it);
        t->killed = true;
        // A callback that kills its own timer must not wait, since running cannot reach 0 until it
        // returns.
        if (t->runner != std::this_thread::get_id()) all.idle.wait(lk, [&] { return t->running == 0; });
    }
    platform::Clock::get().cancelTimer(t->clockId);
    return TIMERR_NOERROR;
}
