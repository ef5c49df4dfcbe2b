/*
 * Keeps one 64-bit atomic word per host index, holding a value together with the count of sets
 * that still wait. A put raises the count and then flags the index in a bitmap; applyWaiting
 * collects the flagged indices, zeroes their counts and hands the values on. show writes a word
 * only while its count is zero, so a displayed value can't overwrite one that waits. Because value
 * and count share a word, one compare-exchange changes both and no reader sees them mixed.
 */
#include "plugin/HostParameterValues.h"

#include <bit>
#include <cstring>

namespace {

// One set in the high half. The mask below it keeps the float's bits and drops the count: two puts
// of 1.0f on a fresh index give 0x000000023F800000.
constexpr uint64_t kSetsUnit = uint64_t(1) << 32;
constexpr uint64_t kValueMask = kSetsUnit - 1;

uint64_t valueBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float valueOf(uint64_t word) {
    const auto bits = static_cast<uint32_t>(word & kValueMask);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint32_t setsOf(uint64_t word) {
    return static_cast<uint32_t>(word >> 32);
}

} // namespace

// A negative slot count becomes 0, and the bitmap size rounds up: 65 slots need (65 + 63) / 64 = 2
// words.
HostParameterValues::HostParameterValues(int slots, float initial)
    : slots_(slots > 0 ? slots : 0), words_((slots_ + kBitsPerWord - 1) / kBitsPerWord),
      values_(new std::atomic<uint64_t>[size_t(slots_)]), waiting_(new std::atomic<uint64_t>[size_t(words_)]),
      watched_(new std::atomic<uint64_t>[size_t(words_)]) {
    for (int i = 0; i < slots_; ++i)
        values_[size_t(i)].store(valueBits(initial), std::memory_order_relaxed);
    for (int w = 0; w < words_; ++w) {
        waiting_[size_t(w)].store(0, std::memory_order_relaxed);
        watched_[size_t(w)].store(0, std::memory_order_relaxed);
    }
}

bool HostParameterValues::put(int index, float value) {
    if (index < 0 || index >= slots_) return false;
    std::atomic<uint64_t>& word = values_[size_t(index)];
    uint64_t current = word.load(std::memory_order_relaxed);
    uint64_t next;
    // A failed exchange reloads `current`, so the count is worked out again from what another
    // thread has just stored.
    do {
        // The count stops at its top rather than wrap to "nothing waits".
        const uint32_t sets = setsOf(current);
        next = valueBits(value) | (uint64_t(sets == UINT32_MAX ? sets : sets + 1) << 32);
    } while (
        !word.compare_exchange_weak(current, next, std::memory_order_release, std::memory_order_relaxed));
    // The bit must follow the value. Set first, it could be taken by an apply that still finds a
    // zero count, and the value would then wait with no bit to lead to it.
    waiting_[size_t(index / kBitsPerWord)].fetch_or(uint64_t(1) << (index % kBitsPerWord),
                                                    std::memory_order_release);
    return true;
}

float HostParameterValues::read(int index, float outside) const {
    if (index < 0 || index >= slots_) return outside;
    return valueOf(values_[size_t(index)].load(std::memory_order_acquire));
}

bool HostParameterValues::isWaiting(int index) const {
    if (index < 0 || index >= slots_) return false;
    return setsOf(values_[size_t(index)].load(std::memory_order_acquire)) != 0;
}

void HostParameterValues::applyWaiting(const std::function<void(int, float, uint32_t)>& apply) {
    for (int w = 0; w < words_; ++w) {
        // A plain load spares idle words the exchange; a bit missed here stays set for the next
        // apply.
        if (waiting_[size_t(w)].load(std::memory_order_relaxed) == 0) continue;
        uint64_t bits = waiting_[size_t(w)].exchange(0, std::memory_order_acquire);
        while (bits) {
            const int index = w * kBitsPerWord + std::countr_zero(bits);
            bits &= bits - 1;
            std::atomic<uint64_t>& word = values_[size_t(index)];
            uint64_t current = word.load(std::memory_order_acquire);
            // Taken off before it is applied: a set meanwhile waits again, with its own bit.
            while (setsOf(current) != 0 &&
                   !word.compare_exchange_weak(current, current & kValueMask, std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
            }
            // The count can be zero although the bit was set: a put that lands between the
            // exchange and the load is taken in this pass, and its bit then leads the next pass to
            // an empty index.
            if (setsOf(current) != 0) apply(index, valueOf(current), setsOf(current));
        }
    }
}

void HostParameterValues::watch(int index) {
    if (index < 0 || index >= slots_) return;
    std::atomic<uint64_t>& word = watched_[size_t(index / kBitsPerWord)];
    const uint64_t bit = uint64_t(1) << (index % kBitsPerWord);
    // Repeated calls for an index only load, with no write to the shared word. Bits are never
    // cleared, so a watched index stays watched.
    if (!(word.load(std::memory_order_relaxed) & bit)) word.fetch_or(bit, std::memory_order_relaxed);
}

void HostParameterValues::showWatched(const std::function<float(int)>& value) {
    for (int w = 0; w < words_; ++w) {
        uint64_t bits = watched_[size_t(w)].load(std::memory_order_relaxed);
        while (bits) {
            const int index = w * kBitsPerWord + std::countr_zero(bits);
            bits &= bits - 1;
            show(index, value(index));
        }
    }
}

// The count is checked again after each failed exchange, so a put that slips in ends the loop and
// its value stays.
void HostParameterValues::show(int index, float value) {
    if (index < 0 || index >= slots_) return;
    std::atomic<uint64_t>& word = values_[size_t(index)];
    uint64_t current = word.load(std::memory_order_relaxed);
    while (setsOf(current) == 0 &&
           !word.compare_exchange_weak(current, valueBits(value), std::memory_order_release,
                                       std::memory_order_relaxed)) {
    }
}
