// A re-entrant lock with the rules of a critical section: the owning thread may enter again and
// leaves as often as it entered. tryEnter never waits, and a hold it began ends without a system
// call: the host's audio thread uses it while the plug-in's other threads may wait in enter (they
// poll while such a hold lasts, and sleep on a clock WaitWord, seen blocked by settle(), while a
// hold begun by enter lasts).
#pragma once

#include "platform/clock/RealtimeMutex.h"

#include <pthread.h>

#include <atomic>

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
    bool isHeldByCaller() const { return heldByCaller(); }

    // So that std::lock_guard and std::unique_lock can hold it.
    void lock() { enter(); }
    bool try_lock() { return tryEnter(); }
    void unlock() { leave(); }

private:
    bool heldByCaller() const { return pthread_equal(owner_.load(std::memory_order_relaxed), pthread_self()); }

    platform::RealtimeMutex mutex_;
    // Only the owner finds itself here; another thread reads some other id or none.
    std::atomic<pthread_t> owner_{};
    unsigned depth_ = 0; // the owner's own count
};

} // namespace Ardent::Threading
