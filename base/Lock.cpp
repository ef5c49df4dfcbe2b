#include "base/Lock.h"

namespace Ardent::Threading {

Lock::Lock() = default;
Lock::~Lock() = default;

void Lock::enter() {
    std::unique_lock<std::mutex> lk(m_);
    const auto self = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == self) {
        ++depth_;
        return;
    }
    released_.wait(lk, [&] { return depth_ == 0; });
    owner_ = self;
    depth_ = 1;
}

bool Lock::tryEnter() {
    std::lock_guard<std::mutex> lk(m_);
    const auto self = std::this_thread::get_id();
    if (depth_ > 0 && owner_ != self) return false;
    owner_ = self;
    ++depth_;
    return true;
}

void Lock::leave() {
    std::lock_guard<std::mutex> lk(m_);
    // Leaving a lock the thread does not hold is a caller bug; ignore it rather than free another
    // thread's claim.
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
    if (--depth_ == 0) {
        owner_ = {};
        released_.notifyAll();
    }
}

} // namespace Ardent::Threading
