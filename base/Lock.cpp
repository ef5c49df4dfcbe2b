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
    if (!owner_.compare_exchange_strong(none, self, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    depth_ = 1;
    return true;
}

void Lock::enter() {
    if (claim()) return;
    std::unique_lock<std::mutex> lk(m_);
    waiting_.fetch_add(1, std::memory_order_seq_cst);
    released_.wait(lk, [&] { return claim(); });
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
    // Only a waiter needs the mutex: it holds it just between its look at the owner and its sleep.
    if (waiting_.load(std::memory_order_seq_cst) == 0) return;
    { std::lock_guard<std::mutex> lk(m_); }
    released_.notifyAll();
}

} // namespace Ardent::Threading
