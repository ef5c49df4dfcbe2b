// A re-entrant lock with the rules of a critical section: the owning thread may enter again and
// leaves as often as it entered. Waiters sleep on a clock WaitWord, so that settle() sees them
// blocked. The owner is claimed with one atomic exchange, and a leave wakes its waiters without a
// lock, so tryEnter and leave never wait themselves, waiters or not (the host's audio thread uses
// them while the plug-in's other threads may wait in enter).
#pragma once

#include "platform/clock/WaitWord.h"

#include <atomic>
#include <thread>

namespace Ardent::Threading {

class Lock {
public:
    Lock();
    virtual ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void enter();
    bool tryEnter();
    void leave();

    // Whether the calling thread holds the lock (at any depth).
    bool isHeldByCaller() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

    // So that std::lock_guard and std::unique_lock can hold it.
    void lock() { enter(); }
    bool try_lock() { return tryEnter(); }
    void unlock() { leave(); }

private:
    // Takes the lock for the calling thread when it is free or already the caller's.
    bool claim();

    platform::WaitWord released_;
    std::atomic<std::thread::id> owner_{};
    std::atomic<unsigned> waiting_{0};
    unsigned depth_ = 0; // the owner's own count
};

} // namespace Ardent::Threading
