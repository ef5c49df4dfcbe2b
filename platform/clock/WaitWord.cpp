#include "platform/clock/WaitWord.h"

#include "platform/clock/Clock.h"

#include <cerrno>
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the futex sleeps on the word's low half");

namespace {

constexpr uint64_t kCountedOne = uint64_t(1) << 32;

uint32_t* futexWord(std::atomic<uint64_t>& word) {
    return reinterpret_cast<uint32_t*>(&word);
}

} // namespace

void WaitWord::waitFrom(uint32_t seen) {
    // Counted blocked in the same step that checks no wake came: the wake that moves the sequence
    // past `seen` takes every count made before it, this one included, and gives them back.
    if (ThreadRegistration::isRegistered()) {
        uint64_t w = word_.load(std::memory_order_seq_cst);
        while (uint32_t(w) == seen && !word_.compare_exchange_weak(w, w + kCountedOne, std::memory_order_seq_cst)) {
        }
        if (uint32_t(w) != seen) return;
        detail::changeBlocked(+1);
    }
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    while (uint32_t(word_.load(std::memory_order_seq_cst)) == seen) {
        syscall(SYS_futex, futexWord(word_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    }
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

void WaitWord::wakeAll() {
    uint64_t w = word_.load(std::memory_order_relaxed);
    while (!word_.compare_exchange_weak(w, uint64_t(uint32_t(w) + 1), std::memory_order_seq_cst)) {
    }
    if (const uint32_t counted = uint32_t(w >> 32)) detail::changeBlocked(-int(counted));
    if (sleepers_.load(std::memory_order_seq_cst) > 0)
        syscall(SYS_futex, futexWord(word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace platform
