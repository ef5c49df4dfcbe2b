// Locks that spin (the kernel stand-in's spin locks, the driver's reader/writer and registration
// words, the pollers of a light hold) tell a watcher what they do: a lock taken, and a lock found
// held that the caller then waited for. No pthread or futex counter sees such a wait, and on a busy
// machine it lasts for as long as the scheduler keeps the holder off its core. Tests and benchmarks
// that count a thread's costs install the watcher; without one a report is a single relaxed load.
#pragma once

#include <atomic>

namespace platform::spin {

enum class Event {
    Taken,  // a spin lock held by the caller from now on
    Waited, // a spin lock found held: the caller waits for it (once per acquisition)
};

using Watcher = void (*)(Event);

inline std::atomic<Watcher> gWatcher{nullptr};

// Every report from now on goes to `watcher` (null: none); it runs on the reporting thread, inside
// the lock's code, and must neither block nor take a lock.
inline void setWatcher(Watcher watcher) {
    gWatcher.store(watcher, std::memory_order_release);
}

inline void report(Event event) {
    if (Watcher watcher = gWatcher.load(std::memory_order_relaxed)) watcher(event);
}

} // namespace platform::spin
