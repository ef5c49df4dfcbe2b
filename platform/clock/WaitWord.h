// A word that threads sleep on until it moves, for waits whose waker must never wait itself: a
// wake is one atomic exchange and, when someone sleeps, one futex wake; no mutex, no allocation.
// A registered thread asleep on it counts as blocked for settle(), and the wake gives that count
// back itself, so settle() never sees the woken thread as still asleep. No time-outs: a wait that
// needs one goes through CondVar.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

namespace detail {
// A registered thread counted blocked for settle(), or given back (defined with the clock's
// accounting); giving back takes no lock.
void changeBlocked(int delta);
} // namespace detail

class WaitWord {
public:
    // Read before looking at the condition the caller waits for; hand it to waitFrom.
    uint32_t sequence() const { return uint32_t(word_.load(std::memory_order_seq_cst)); }
    // Blocks until wakeAll was called after `seen` was read; returns at once if it already was.
    void waitFrom(uint32_t seen);
    // Wakes every thread in waitFrom; never blocks, takes no lock.
    void wakeAll();

private:
    // Low half: the wake sequence the futex sleeps on (little-endian: at the word's own address).
    // High half: sleepers counted as blocked for settle() that no wake has given back yet.
    alignas(8) std::atomic<uint64_t> word_{0};
    std::atomic<uint32_t> sleepers_{0};
};

} // namespace platform
