// Parameter values the plug-in reports from a thread other than the host's user-interface thread
// (its own message thread, when the host gives it no run loop), waiting for the audio thread, which
// hands them to the host as output parameter changes at its next process call. A VST 3 host's
// component handler belongs to its user-interface thread: an edit performed from another thread
// races the host's own use of its parameter queues. One slot per parameter keeps the latest value,
// so a burst (a whole bank read from the unit) is never cut short, and no operation waits.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

class ReportedValues {
public:
    // Slots for parameters 0..count-1, none waiting. Not while another operation runs.
    void resize(uint32_t count) {
        count_ = count;
        words_ = (count + 63) / 64;
        values_ = count ? std::make_unique<std::atomic<uint32_t>[]>(count) : nullptr;
        waiting_ = words_ ? std::make_unique<std::atomic<uint64_t>[]>(words_) : nullptr;
        for (uint32_t w = 0; w < words_; ++w)
            waiting_[w].store(0, std::memory_order_relaxed);
    }

    // Any thread: the value waits, replacing one still waiting for that parameter. False outside
    // the slots.
    bool put(uint32_t id, float value) {
        if (id >= count_) return false;
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        values_[id].store(bits, std::memory_order_relaxed);
        waiting_[id / 64].fetch_or(uint64_t(1) << (id % 64), std::memory_order_release);
        return true;
    }

    // Any thread: whether a value waits for the parameter (false outside the slots).
    bool isWaiting(uint32_t id) const {
        return id < count_ && (waiting_[id / 64].load(std::memory_order_acquire) >> (id % 64) & 1);
    }

    // Any thread: the value waiting for the parameter, if any, no longer waits. True when one did.
    bool cancel(uint32_t id) {
        if (id >= count_) return false;
        const uint64_t bit = uint64_t(1) << (id % 64);
        return waiting_[id / 64].fetch_and(~bit, std::memory_order_acq_rel) & bit;
    }

    // Any thread: nothing waits any more (a drain meanwhile hands each value at most once).
    void clear() {
        for (uint32_t w = 0; w < words_; ++w)
            waiting_[w].exchange(0, std::memory_order_acq_rel);
    }

    // One consumer: hands every waiting (id, value) to take, in order of id, and clears them. A
    // value put meanwhile goes now or at the next drain.
    template <class Take> void drain(Take take) {
        for (uint32_t w = 0; w < words_; ++w) {
            uint64_t bits = waiting_[w].exchange(0, std::memory_order_acquire);
            while (bits) {
                const uint32_t id = w * 64 + static_cast<uint32_t>(std::countr_zero(bits));
                bits &= bits - 1;
                const uint32_t raw = values_[id].load(std::memory_order_relaxed);
                float value;
                std::memcpy(&value, &raw, sizeof value);
                take(id, value);
            }
        }
    }

private:
    uint32_t count_ = 0;
    uint32_t words_ = 0;
    std::unique_ptr<std::atomic<uint32_t>[]> values_;
    std::unique_ptr<std::atomic<uint64_t>[]> waiting_;
};
