// A mutex the host's audio thread may try without ever calling the system, letting go included.
// A holder that came in through try_lock is light: a thread that finds it there polls (spins,
// yields, then naps briefly) instead of sleeping, so the light holder's unlock has nobody to wake.
// A holder that came in through lock() is heavy: its waiters sleep on a WaitWord (a registered
// thread counts as blocked for settle()) and its unlock wakes them. Light holds are meant to be
// short: whoever waits for one burns a little time polling. A quiet holder (try_lock_quiet) is a
// light one that others can tell apart: a caller that would leave work to the holder (the USB bus
// puts in what was submitted while it was held) waits a quiet one out instead.
#pragma once

#include "platform/clock/WaitWord.h"

#include <atomic>
#include <cstdint>

namespace platform {

// One step of waiting for something another thread does in a moment: `polls` steps came before.
// Pauses, then yields, then naps, so a holder the system stopped gets the core.
void pollAgain(unsigned polls);

class RealtimeMutex {
public:
    RealtimeMutex() = default;
    RealtimeMutex(const RealtimeMutex&) = delete;
    RealtimeMutex& operator=(const RealtimeMutex&) = delete;

    void lock();
    // Never waits; a success makes the caller a light holder.
    bool try_lock() {
        uint32_t free = kFree;
        return state_.load(std::memory_order_relaxed) == kFree &&
               state_.compare_exchange_strong(free, kLight, std::memory_order_seq_cst);
    }
    // As try_lock; others see the holder as quiet until it lets go.
    bool try_lock_quiet() {
        uint32_t free = kFree;
        return state_.load(std::memory_order_relaxed) == kFree &&
               state_.compare_exchange_strong(free, kQuiet, std::memory_order_seq_cst);
    }
    bool heldQuietly() const { return state_.load(std::memory_order_seq_cst) == kQuiet; }
    // Returns once the holder is not a quiet one (free, or held by another kind), polling.
    void waitOutQuietHolder() const;
    void unlock() {
        if (state_.exchange(kFree, std::memory_order_seq_cst) == kHeavy &&
            sleepers_.load(std::memory_order_seq_cst) > 0)
            released_.wakeAll();
    }

private:
    enum : uint32_t { kFree = 0, kHeavy = 1, kLight = 2, kQuiet = 3 };
    std::atomic<uint32_t> state_{kFree};
    // Waiters that counted themselves before their last look at a heavy holder.
    std::atomic<uint32_t> sleepers_{0};
    WaitWord released_;
};

} // namespace platform
