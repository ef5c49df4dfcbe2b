/*
 * Implements the real and the virtual clock, and the condition variable whose waits run on
 * whichever of them is in force. A wait links a record on its own stack into the CondVar's list
 * and hands its deadline to the clock; a notification or the passing of the deadline ends the wait
 * through that record. Registered and blocked threads are counted together, so that the virtual
 * clock can let them come to rest before it moves to the next deadline or timer. Mutexes nest in
 * one order: a clock's or CondVar's m_, then a waiter's m, then the accounting's m.
 */
#include "platform/clock/Clock.h"
#include "platform/clock/CallRegistration.h"
#include "platform/clock/WaitWord.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <set>
#include <span>
#include <thread>
#include <vector>

namespace platform {

struct Clock::Waiter {
    std::mutex m;
    std::condition_variable cv;
    Deadline deadline = kNoDeadline;
    bool woken = false;     // notified
    bool expired = false;   // deadline passed (virtual clock)
    bool counted = false;   // counted as blocked for settle()
    Waiter* prev = nullptr; // in its CondVar's list, under that CondVar's mutex
    Waiter* next = nullptr;
};

namespace {

// Which registered threads are blocked, for settle(): both counts in one word, so that settle()
// reads them together, and a wake-up (fewer blocked) changes it without a lock.
struct SettleAccounting {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<int64_t> counts{0}; // registered * 2^32 + blocked

    // The low half is read as signed and subtracted before the shift, so a negative blocked count
    // would not borrow from the registered one: 2 registered and -1 blocked are stored as 2 * 2^32
    // - 1 and still read back as -1 and 2.
    static int32_t blockedOf(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
    static int64_t registeredOf(int64_t v) { return (v - blockedOf(v)) >> 32; }
    bool allBlocked() const {
        const int64_t v = counts.load(std::memory_order_seq_cst);
        return blockedOf(v) >= registeredOf(v);
    }

    // Only a change that may leave every thread blocked wakes settle(): waking it on every block and
    // wake-up made each hand-off between stand-in threads cost the advancing thread a round trip too.
    void change(int dRegistered, int dBlocked) {
        const int64_t delta = int64_t(dRegistered) * (int64_t(1) << 32) + dBlocked;
        const int64_t v = counts.fetch_add(delta, std::memory_order_seq_cst) + delta;
        if ((dRegistered >= 0 && dBlocked <= 0) || blockedOf(v) < registeredOf(v)) return;
        // counts changes without m. Taking m here keeps the notification from falling between
        // settle()'s test of the counts and its wait, where it would be lost.
        std::lock_guard<std::mutex> lk(m);
        cv.notify_all();
    }
};

// Never destroyed: a registered thread still ending while the process exits (a detached or not yet
// joined one) signals it after the static destructors have run.
SettleAccounting& accounting() {
    static SettleAccounting* a = new SettleAccounting;
    return *a;
}

// How many registration objects are alive on this thread; only the outermost one changes the
// shared count.
thread_local int tlsRegistration = 0;

// Wakes `w` unless it is already awake; the caller holds w.m.
void wakeLocked(Clock::Waiter& w, bool byDeadline) {
    // The first cause wins: a waiter that has expired is not marked woken by a later notification,
    // nor the other way round.
    if (w.woken || w.expired) return;
    (byDeadline ? w.expired : w.woken) = true;
    // The waker lowers the count, not the woken thread, which may get to run only later: until
    // then settle() would still take it for blocked and time could move on without it.
    if (w.counted) {
        w.counted = false;
        accounting().change(0, -1);
    }
    w.cv.notify_one();
}

// ---------------------------------------------------------------------------------------------
class RealClock final : public Clock {
public:
    RealClock() : start_(std::chrono::steady_clock::now()) {
        setWallOrigin(std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count());
    }
    ~RealClock() override { stopTimerThread(); }

    bool isVirtual() const override { return false; }
    int64_t nowNs() const override {
        return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now() - start_).count();
    }

    TimerId addTimer(Nanos period, TimerCallback cb) override {
        std::lock_guard<std::mutex> lk(m_);
        TimerId id = ++nextId_;
        auto p = std::max<int64_t>(period.count(), 1);
        // Shared, so that timerLoop() can hold on to the callback it is running while
        // cancelTimer() erases the entry.
        timers_[id] = Timer{p, nowNs() + p, std::make_shared<TimerCallback>(std::move(cb))};
        if (!thread_.joinable()) thread_ = std::thread([this] { timerLoop(); });
        cv_.notify_all();
        return id;
    }

    void cancelTimer(TimerId id) override {
        std::unique_lock<std::mutex> lk(m_);
        timers_.erase(id);
        // A callback cancelling its own timer runs on the timer thread and would wait here for its
        // own return, hence the exception.
        if (std::this_thread::get_id() != thread_.get_id()) cv_.wait(lk, [&] { return running_ != id; });
    }

    void advance(Nanos) override {}
    bool settle(std::chrono::milliseconds) override { return true; }

protected:
    void block(Waiter& w, std::unique_lock<std::mutex>& wl) override {
        if (w.deadline == kNoDeadline) {
            w.cv.wait(wl, [&] { return w.woken; });
            return;
        }
        // After a time-out woken is still false, which is how waitOnce() tells it from a
        // notification; this clock never sets expired.
        auto until = start_ + Nanos(w.deadline);
        w.cv.wait_until(wl, until, [&] { return w.woken; });
    }
    void addDeadline(Waiter&) override {}
    void removeDeadline(Waiter&) override {}

private:
    struct Timer {
        int64_t period;
        int64_t due;
        std::shared_ptr<TimerCallback> cb;
    };

    void timerLoop() {
        std::unique_lock<std::mutex> lk(m_);
        while (!stop_) {
            if (timers_.empty()) {
                cv_.wait(lk);
                continue;
            }
            auto next = std::min_element(timers_.begin(), timers_.end(),
                                         [](auto& a, auto& b) { return a.second.due < b.second.due; });
            int64_t now = nowNs();
            if (next->second.due > now) {
                // No predicate is needed: whether the time came or addTimer() or stopTimerThread()
                // notified, the loop picks the earliest timer afresh.
                cv_.wait_until(lk, start_ + Nanos(next->second.due));
                continue;
            }
            TimerId id = next->first;
            auto cb = next->second.cb;
            next->second.due += next->second.period;
            // Ticks missed by a slow callback are dropped, not made up: with period 10, due 100
            // and now 135, due becomes 110, which is past, and then 145.
            if (next->second.due < now) next->second.due = now + next->second.period;
            // Set while m_ is still held, so cancelTimer() sees it once the lock goes. Ids start
            // at 1, which leaves 0 to mean that no callback runs.
            running_ = id;
            lk.unlock();
            (*cb)();
            lk.lock();
            running_ = 0;
            cv_.notify_all();
        }
    }

    void stopTimerThread() {
        {
            std::lock_guard<std::mutex> lk(m_);
            stop_ = true;
            cv_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

    std::chrono::steady_clock::time_point start_;
    std::mutex m_;
    std::condition_variable cv_;
    std::map<TimerId, Timer> timers_;
    TimerId nextId_ = 0;
    TimerId running_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// ---------------------------------------------------------------------------------------------
class VirtualClock final : public Clock {
public:
    bool isVirtual() const override { return true; }
    int64_t nowNs() const override { return now_.load(std::memory_order_acquire); }

    TimerId addTimer(Nanos period, TimerCallback cb) override {
        std::lock_guard<std::mutex> lk(m_);
        TimerId id = ++nextId_;
        // With a period of 0 the due time would not move, and advance() would fire the same timer
        // without end.
        auto p = std::max<int64_t>(period.count(), 1);
        timers_[id] = Timer{p, nowNs() + p, std::make_shared<TimerCallback>(std::move(cb))};
        return id;
    }

    void cancelTimer(TimerId id) override {
        std::unique_lock<std::mutex> lk(m_);
        timers_.erase(id);
        // The caller may free what the callback uses once this returns.
        idle_.wait(lk, [&] { return running_ != id || firing_ == std::this_thread::get_id(); });
    }

    // Goes from event to event: with one timer of period 10 set at time 0, advance(25) stops at 10
    // and 20, finds 30 beyond the target and ends at 25. Each round settles first, because threads
    // woken by the last step may add earlier deadlines or timers.
    void advance(Nanos d) override {
        const int64_t target = nowNs() + std::max<int64_t>(d.count(), 0);
        for (;;) {
            settleOrWarn();
            int64_t next = INT64_MAX;
            {
                std::lock_guard<std::mutex> lk(m_);
                if (!deadlines_.empty()) next = deadlines_.begin()->first;
                for (auto& [id, t] : timers_)
                    next = std::min(next, t.due);
            }
            if (next > target) break;
            // An event already overdue is handled at the present time; the clock does not step
            // back to it.
            now_.store(std::max(next, nowNs()), std::memory_order_release);
            expireWaiters();
            fireTimers();
        }
        now_.store(target, std::memory_order_release);
        settleOrWarn();
    }

    // The caller must not be a registered thread: it is not counted as blocked while it waits
    // here, so the counts could not meet and the limit would run out.
    bool settle(std::chrono::milliseconds realLimit) override {
        auto& a = accounting();
        // Mostly everything is blocked already: no lock, no real-time deadline to work out then (a
        // test that advances a millisecond at a time settles millions of times).
        if (a.allBlocked()) return true;
        std::unique_lock<std::mutex> lk(a.m);
        return a.cv.wait_for(lk, realLimit, [&] { return a.allBlocked(); });
    }

protected:
    void block(Waiter& w, std::unique_lock<std::mutex>& wl) override {
        w.cv.wait(wl, [&] { return w.woken || w.expired; });
    }
    void addDeadline(Waiter& w) override {
        if (w.deadline == kNoDeadline) return;
        std::lock_guard<std::mutex> lk(m_);
        // A deadline already reached is woken here, as otherwise it would stay blocked until some
        // later advance().
        if (w.deadline <= nowNs()) {
            std::lock_guard<std::mutex> wl(w.m); // a notification may reach w already
            wakeLocked(w, true);
            return;
        }
        deadlines_.emplace(w.deadline, &w);
    }
    void removeDeadline(Waiter& w) override {
        if (w.deadline == kNoDeadline) return;
        std::lock_guard<std::mutex> lk(m_);
        // Several waiters may share a deadline, so the entry is found by address. It is gone
        // already if expireWaiters() woke this one.
        auto range = deadlines_.equal_range(w.deadline);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == &w) {
                deadlines_.erase(it);
                break;
            }
        }
    }

private:
    struct Timer {
        int64_t period;
        int64_t due;
        std::shared_ptr<TimerCallback> cb;
    };

    void settleOrWarn() {
        if (!settle(std::chrono::milliseconds(20000)))
            std::fprintf(stderr, "virtual clock: registered threads did not settle within 20 s\n");
    }

    void expireWaiters() {
        // m_ is held throughout: a woken waiter must take it in removeDeadline() before its record
        // leaves the stack, so the record outlives its use here.
        std::lock_guard<std::mutex> lk(m_);
        const int64_t now = nowNs();
        for (auto it = deadlines_.begin(); it != deadlines_.end() && it->first <= now;) {
            {
                std::lock_guard<std::mutex> wl(it->second->m);
                wakeLocked(*it->second, true);
            }
            it = deadlines_.erase(it);
        }
    }

    void fireTimers() {
        const int64_t now = nowNs();
        // Mostly one timer (the bus's frame) is due: the list is kept where no allocation is needed.
        std::pair<int64_t, TimerId> few[8];
        std::vector<std::pair<int64_t, TimerId>> many;
        size_t count = 0;
        {
            std::lock_guard<std::mutex> lk(m_);
            for (auto& [id, t] : timers_) {
                if (t.due > now) continue;
                if (count < std::size(few)) {
                    few[count] = {t.due, id};
                } else {
                    // The ninth due timer moves the list to the heap: the eight collected so far
                    // are copied, then this and later ones are appended.
                    if (many.empty()) many.assign(few, few + count);
                    many.emplace_back(t.due, id);
                }
                ++count;
            }
        }
        const std::span<std::pair<int64_t, TimerId>> due =
            many.empty() ? std::span(few, count) : std::span(many.data(), many.size());
        // Sorts by due time, then by id, so timers due together fire in the order they were added.
        std::sort(due.begin(), due.end());
        for (auto& [when, id] : due) {
            std::shared_ptr<TimerCallback> cb;
            {
                std::lock_guard<std::mutex> lk(m_);
                auto it = timers_.find(id);
                // An earlier callback of this round may have cancelled this timer, so it is looked
                // up again by id.
                if (it == timers_.end()) continue;
                cb = it->second.cb;
                it->second.due += it->second.period;
                running_ = id;
                firing_ = std::this_thread::get_id();
            }
            (*cb)();
            {
                std::lock_guard<std::mutex> lk(m_);
                running_ = 0;
            }
            idle_.notifyAll();
        }
    }

    std::atomic<int64_t> now_{0};
    std::mutex m_;
    std::multimap<Deadline, Waiter*> deadlines_;
    std::map<TimerId, Timer> timers_;
    TimerId nextId_ = 0;
    TimerId running_ = 0;    // the timer whose callback runs now
    std::thread::id firing_; // the thread that runs it
    CondVar idle_;           // running_ changed
};

RealClock& realClock() {
    static RealClock c;
    return c;
}

// Null stands for the real clock, which get() makes when first needed.
std::atomic<Clock*> gClock{nullptr};

} // namespace

Clock& Clock::get() {
    Clock* c = gClock.load(std::memory_order_acquire);
    return c ? *c : realClock();
}

Deadline Clock::deadlineAfter(Nanos d) const {
    if (d.count() < 0) return nowNs();
    int64_t now = nowNs();
    // Compared by subtraction, since now + d could overflow; a wait that long counts as having no
    // deadline.
    if (d.count() >= kNoDeadline - now) return kNoDeadline;
    return now + d.count();
}

void Clock::sleepFor(Nanos d) {
    sleepUntil(deadlineAfter(d));
}

void Clock::sleepUntil(Deadline d) {
    std::mutex m;
    CondVar cv;
    std::unique_lock<std::mutex> lk(m);
    // Nobody can notify this local CondVar, so only the deadline ends the wait; kNoDeadline would
    // sleep forever.
    cv.waitUntil(lk, d, [] { return false; });
}

Clock::VirtualScope::VirtualScope() : clock_(std::make_unique<VirtualClock>()) {
    previous_ = gClock.exchange(clock_.get(), std::memory_order_acq_rel);
}

namespace {
std::mutex gScopeEndMutex;
std::vector<void (*)(Clock&)>& scopeEndHooks() {
    static std::vector<void (*)(Clock&)> hooks;
    return hooks;
}
} // namespace

void Clock::atVirtualScopeEnd(void (*hook)(Clock&)) {
    std::lock_guard<std::mutex> lk(gScopeEndMutex);
    auto& hooks = scopeEndHooks();
    if (std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}

Clock::VirtualScope::~VirtualScope() {
    std::vector<void (*)(Clock&)> hooks;
    {
        // The hooks run from a copy with the mutex released, so one of them may call
        // atVirtualScopeEnd(); what it adds runs from the next scope end on.
        std::lock_guard<std::mutex> lk(gScopeEndMutex);
        hooks = scopeEndHooks();
    }
    for (auto hook : hooks)
        hook(*clock_);
    // Puts back the clock found at construction, so nested scopes must end in reverse order.
    gClock.store(previous_, std::memory_order_release);
}

void detail::changeBlocked(int delta) {
    accounting().change(0, delta);
}

ThreadRegistration::ThreadRegistration() : active_(tlsRegistration++ == 0) {
    if (active_) accounting().change(+1, 0);
}

ThreadRegistration::Reservation::~Reservation() {
    if (live_) accounting().change(-1, 0);
}

ThreadRegistration::Reservation ThreadRegistration::reserve() {
    // Counted as registered but not blocked, which holds settle() back until the new thread first
    // blocks or ends.
    accounting().change(+1, 0);
    return Reservation();
}

ThreadRegistration::ThreadRegistration(Reservation&& r) : active_(tlsRegistration++ == 0) {
    if (!active_) return; // already registered: the reservation's destructor gives its count back
    // Takes over the count made by reserve(), so nothing is added here and the reservation's
    // destructor takes nothing off.
    r.live_ = false;
}

ThreadRegistration::~ThreadRegistration() {
    --tlsRegistration;
    if (active_) accounting().change(-1, 0);
}

bool ThreadRegistration::isRegistered() {
    return tlsRegistration > 0;
}

CallRegistration::CallRegistration() : active_(tlsRegistration == 0 && Clock::get().isVirtual()) {
    if (!active_) return;
    // Makes isRegistered() true, so waits inside the call count as blocked; without that, settle()
    // would wait for this thread while it sleeps.
    ++tlsRegistration;
    accounting().change(+1, 0);
}

CallRegistration::~CallRegistration() {
    if (!active_) return;
    --tlsRegistration;
    accounting().change(-1, 0);
}

// ---------------------------------------------------------------------------------------------
CondVar::CondVar() = default;
CondVar::~CondVar() = default;

void CondVar::notifyAll() {
    // Held for the whole walk: a waiter unlinks itself under m_, so no record disappears while the
    // list is read.
    std::lock_guard<std::mutex> lk(m_);
    for (Clock::Waiter* w = waiters_; w; w = w->next) {
        std::lock_guard<std::mutex> wl(w->m);
        wakeLocked(*w, false);
    }
}

bool CondVar::waitOnce(std::unique_lock<std::mutex>& lk, Deadline deadline) {
    Clock& clock = Clock::get();
    Clock::Waiter w;
    w.deadline = deadline;
    {
        std::lock_guard<std::mutex> il(m_);
        w.next = waiters_;
        if (waiters_) waiters_->prev = &w;
        waiters_ = &w;
    }
    // Listed, so no notification is lost from here on. The caller's mutex is let go before the
    // clock's own is taken: the clock takes a waiter's mutex under its own, and a caller's mutex may
    // be a waiter's (or lie where one lay), so holding both the other way round would be a cycle.
    lk.unlock();
    clock.addDeadline(w);
    {
        std::unique_lock<std::mutex> wl(w.m);
        // A notification or an expired deadline may have come since the record was listed; then
        // the thread neither counts as blocked nor blocks.
        if (!w.woken && !w.expired && ThreadRegistration::isRegistered()) {
            w.counted = true;
            accounting().change(0, +1);
        }
        if (!w.woken && !w.expired) clock.block(w, wl);
        if (w.counted) { // woken by the real clock's own time-out
            w.counted = false;
            accounting().change(0, -1);
        }
    }
    // The clock and the list both point to w on this stack, so both must let go of it before the
    // return.
    clock.removeDeadline(w);
    {
        std::lock_guard<std::mutex> il(m_);
        (w.prev ? w.prev->next : waiters_) = w.next;
        if (w.next) w.next->prev = w.prev;
    }
    lk.lock();
    return w.woken;
}

} // namespace platform
