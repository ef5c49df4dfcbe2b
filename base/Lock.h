// A re-entrant lock with the rules of a critical section: the owning thread may enter again and
// leaves as often as it entered. Waiting goes through the clock so that settle() sees a thread
// blocked on it as blocked.
#pragma once

#include "platform/clock/Clock.h"

#include <mutex>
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

    // So that std::lock_guard and std::unique_lock can hold it.
    void lock() { enter(); }
    bool try_lock() { return tryEnter(); }
    void unlock() { leave(); }

private:
    std::mutex m_;
    platform::CondVar released_;
    std::thread::id owner_;
    unsigned depth_ = 0;
};

} // namespace Ardent::Threading
