// A gate for requests that must not wait on the device's dispatch mutex (the host's audio thread
// writing MIDI): they pass through it without a lock, and whoever changes what they use (blocks,
// endpoints, the device object itself) closes it first, which returns once the last request inside
// has left. A request inside never waits for anything the closer holds, so the close is brief.
// One word holds the closed bit and the count of requests inside; it starts closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

class EntryGate {
public:
    // True when the caller is inside (it must leave); false, taking nothing, while closed.
    bool enter() {
        uint32_t word = mWord.load(std::memory_order_relaxed);
        do {
            if (word & kClosed) return false;
        } while (!mWord.compare_exchange_weak(word, word + 1, std::memory_order_acquire, std::memory_order_relaxed));
        return true;
    }
    void leave() { mWord.fetch_sub(1, std::memory_order_release); }

    // Closes the gate; with `wait`, returns once no request is inside (a caller above PASSIVE_LEVEL
    // passes false and only shuts the way in). True when it was open.
    bool close(bool wait = true) {
        const uint32_t before = mWord.fetch_or(kClosed, std::memory_order_acq_rel);
        if (wait)
            while ((mWord.load(std::memory_order_acquire) & ~kClosed) != 0)
                std::this_thread::yield();
        return (before & kClosed) == 0;
    }
    void open() { mWord.fetch_and(~kClosed, std::memory_order_release); }
    bool isOpen() const { return (mWord.load(std::memory_order_acquire) & kClosed) == 0; }

    // One request's passage: inside while it lives, when the gate let it in.
    class Pass {
    public:
        explicit Pass(EntryGate& gate) : mGate(gate.enter() ? &gate : nullptr) {}
        ~Pass() {
            if (mGate) mGate->leave();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        explicit operator bool() const { return mGate != nullptr; }

    private:
        EntryGate* mGate;
    };

private:
    static constexpr uint32_t kClosed = 1u << 31;
    std::atomic<uint32_t> mWord{kClosed};
};
