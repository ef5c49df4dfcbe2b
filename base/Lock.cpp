#include "base/Lock.h"

namespace Ardent::Threading {

Lock::Lock() = default;
Lock::~Lock() = default;

void Lock::enter() {
    if (heldByCaller()) {
        ++depth_;
        return;
    }
    mutex_.lock();
    owner_.store(pthread_self(), std::memory_order_relaxed);
    depth_ = 1;
}

bool Lock::tryEnter() {
    if (heldByCaller()) {
        ++depth_;
        return true;
    }
    if (!mutex_.try_lock()) return false;
    owner_.store(pthread_self(), std::memory_order_relaxed);
    depth_ = 1;
    return true;
}

void Lock::leave() {
    // Leaving a lock the thread does not hold is a caller bug; ignore it rather than free another
    // thread's claim.
    if (!heldByCaller() || depth_ == 0) return;
    if (--depth_ > 0) return;
    owner_.store(pthread_t{}, std::memory_order_relaxed);
    mutex_.unlock();
}

} // namespace Ardent::Threading
