// The one clock of the process. Every sleep, time-out and periodic timer of the stand-ins goes
// through it, so that tests can run on virtual time.
//
// Real clock: a steady clock; waits block for real.
// Virtual clock: time moves only in advance(); every waiter whose deadline passes is woken and every
// due timer fires on the advancing thread, in time order, with the process settled between steps.
//
// Blocking: stand-in code never waits on a std::condition_variable directly. It waits on a
// platform::CondVar, which tells the clock when a registered thread blocks and when it is woken,
// so that settle() can return exactly when every registered thread is blocked.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

using Nanos = std::chrono::nanoseconds;
using Millis = std::chrono::milliseconds;

// Deadline on the clock's own time line (nanoseconds since the clock started).
using Deadline = int64_t;
inline constexpr Deadline kNoDeadline = INT64_MAX;

class CondVar;

class Clock {
public:
    using TimerId = uint64_t;
    using TimerCallback = std::function<void()>;

    virtual ~Clock() = default;

    // The clock in force. The real one unless a test installed the virtual one.
    static Clock& get();

    // Installs a fresh virtual clock (time 0) for as long as the returned object lives. Stand-in
    // threads must be stopped before it is destroyed.
    class VirtualScope;
    // Runs `hook` with the virtual clock as each virtual scope ends, on the thread ending it and
    // before the clock goes: work a test left on a thread of its own finishes there (the hook may
    // advance the clock). A hook added twice runs once.
    static void atVirtualScopeEnd(void (*hook)(Clock&));

    virtual bool isVirtual() const = 0;

    // Time since the clock started.
    virtual int64_t nowNs() const = 0;
    uint64_t nowMs() const { return static_cast<uint64_t>(nowNs() / 1000000); }
    uint64_t nowUs() const { return static_cast<uint64_t>(nowNs() / 1000); }
    Deadline deadlineAfter(Nanos d) const;

    void sleepFor(Nanos d);
    void sleepUntil(Deadline d);

    // Wall time (seconds since 1970, UTC) as an origin plus the clock's time, so that date stamps,
    // log names and time-outs counted in seconds follow virtual time. The real clock starts at the
    // system's time; the virtual clock at kDefaultWallOrigin until a test sets another origin.
    static constexpr int64_t kDefaultWallOrigin = 1767225600; // 2026-01-01 00:00:00 UTC
    void setWallOrigin(int64_t secondsAtClockStart) {
        wallOrigin_.store(secondsAtClockStart, std::memory_order_relaxed);
    }
    int64_t wallSeconds() const { return wallOrigin_.load(std::memory_order_relaxed) + nowNs() / 1000000000; }

    // Periodic timer: `cb` runs every `period` until cancelled. On the virtual clock it runs on the
    // advancing thread, on the real clock on the clock's timer thread. cancelTimer waits until a
    // running callback has returned unless called from inside that callback.
    virtual TimerId addTimer(Nanos period, TimerCallback cb) = 0;
    virtual void cancelTimer(TimerId id) = 0;

    // Virtual clock only: moves time on by `d`, in steps to each deadline and timer tick.
    virtual void advance(Nanos d) = 0;
    // Returns once every registered thread is blocked on a CondVar (at once on the real clock).
    // Gives up after `realLimit` of real time and returns false.
    virtual bool settle(std::chrono::milliseconds realLimit = std::chrono::milliseconds(20000)) = 0;

    // Internal to the clock: one blocked CondVar waiter.
    struct Waiter;

protected:
    std::atomic<int64_t> wallOrigin_{kDefaultWallOrigin};

    friend class CondVar;
    // Blocks until `w` is woken or its deadline passes; `wl` holds the waiter's own mutex.
    virtual void block(Waiter& w, std::unique_lock<std::mutex>& wl) = 0;
    virtual void addDeadline(Waiter& w) = 0;
    virtual void removeDeadline(Waiter& w) = 0;
};

class Clock::VirtualScope {
public:
    VirtualScope();
    ~VirtualScope();
    VirtualScope(const VirtualScope&) = delete;
    VirtualScope& operator=(const VirtualScope&) = delete;
    Clock& clock() { return *clock_; }

private:
    std::unique_ptr<Clock> clock_;
    Clock* previous_;
};

// Marks the calling thread as a stand-in thread for settle() while the object lives. Threads made
// by the stand-ins register themselves; tests register threads they start by hand.
// A thread that is being started is counted from the moment its creator reserves it, so that
// settle() cannot slip in before the new thread runs: reserve() in the creator, then construct
// the registration from the reservation in the new thread.
class ThreadRegistration {
public:
    class Reservation {
    public:
        Reservation(Reservation&& o) noexcept : live_(o.live_) { o.live_ = false; }
        Reservation& operator=(Reservation&&) = delete;
        ~Reservation();

    private:
        friend class ThreadRegistration;
        Reservation() = default;
        bool live_ = true;
    };

    ThreadRegistration();
    explicit ThreadRegistration(Reservation&& r);
    ~ThreadRegistration();
    ThreadRegistration(const ThreadRegistration&) = delete;
    ThreadRegistration& operator=(const ThreadRegistration&) = delete;

    static Reservation reserve();
    static bool isRegistered();

private:
    bool active_;
};

// Starts a std::thread that counts as a registered thread from this call on.
template <class F> std::thread startRegisteredThread(F&& body) {
    return std::thread([r = ThreadRegistration::reserve(), body = std::forward<F>(body)]() mutable {
        ThreadRegistration reg(std::move(r));
        body();
    });
}

// A condition variable on the clock. Same rules as std::condition_variable: change the state
// under the mutex that waiters hold, then notify.
class CondVar {
public:
    CondVar();
    ~CondVar();
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    // Blocks until pred() holds or the deadline passes; returns pred().
    template <class Pred> bool waitUntil(std::unique_lock<std::mutex>& lk, Deadline deadline, Pred pred) {
        while (!pred()) {
            if (!waitOnce(lk, deadline)) return pred();
        }
        return true;
    }
    template <class Pred> bool waitFor(std::unique_lock<std::mutex>& lk, Nanos d, Pred pred) {
        return waitUntil(lk, Clock::get().deadlineAfter(d), pred);
    }
    template <class Pred> void wait(std::unique_lock<std::mutex>& lk, Pred pred) {
        waitUntil(lk, kNoDeadline, pred);
    }

    void notifyAll();

    // One wait: false when the deadline passed without a notification. `lk` must be held.
    bool waitOnce(std::unique_lock<std::mutex>& lk, Deadline deadline);

private:
    // The waiters, linked through their own records on their stacks: a wait takes nothing from the
    // heap. A blocked thread then owns no memory that only its stack points to, which this
    // toolchain's LeakSanitizer reports as leaked when it skips that stack (a live thread whose id
    // an ended one had).
    std::mutex m_;
    Clock::Waiter* waiters_ = nullptr;
};

} // namespace platform
