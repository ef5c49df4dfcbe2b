#include "base/Lock.h"

namespace Ardent::Threading {

Lock::Lock() = default;
Lock::~Lock() = default;

bool Lock::claim() {
    const auto self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return true;
    }
    std::thread::id none{};
    if (!owner_.compare_exchange_strong(none, self, std::memory_order_seq_cst))
        return false;
    depth_ = 1;
    return true;
}

void Lock::enter() {
    if (claim()) return;
    // Counted before the look at the owner, so a leave after that look sees a waiter and wakes it.
    waiting_.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
        const uint32_t seen = released_.sequence();
        if (claim()) break;
        released_.waitFrom(seen);
    }
    waiting_.fetch_sub(1, std::memory_order_relaxed);
}

bool Lock::tryEnter() {
    return claim();
}

void Lock::leave() {
    // Leaving a lock the thread does not hold is a caller bug; ignore it rather than free another
    // thread's claim.
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id() || depth_ == 0) return;
    if (--depth_ > 0) return;
    owner_.store(std::thread::id{}, std::memory_order_seq_cst);
    if (waiting_.load(std::memory_order_seq_cst) == 0) return;
    released_.wakeAll();
}

} // namespace Ardent::Threading
