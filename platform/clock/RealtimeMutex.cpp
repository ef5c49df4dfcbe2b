#include "platform/clock/RealtimeMutex.h"

#include "platform/clock/SpinWatch.h"

#include <sched.h>
#include <time.h>

namespace platform {

// Waiting out a light holder: it holds for microseconds, unless the system stopped it.
void pollAgain(unsigned polls) {
    if (polls < 64) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } else if (polls < 256) {
        sched_yield();
    } else {
        const timespec nap{0, 50'000};
        nanosleep(&nap, nullptr);
    }
}

void RealtimeMutex::lock() {
    for (unsigned polls = 0;;) {
        uint32_t seen = state_.load(std::memory_order_seq_cst);
        if (seen == kFree) {
            if (state_.compare_exchange_strong(seen, kHeavy, std::memory_order_seq_cst)) return;
            continue;
        }
        if (seen == kLight || seen == kQuiet) {
            if (polls == 0) spin::report(spin::Event::Waited);
            pollAgain(polls++);
            continue;
        }
        // Counted before the last look: a heavy holder that lets go after it sees the count and
        // wakes; one that let go before leaves the look seeing another state.
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        const uint32_t sequence = released_.sequence();
        if (state_.load(std::memory_order_seq_cst) == kHeavy) released_.waitFrom(sequence);
        sleepers_.fetch_sub(1, std::memory_order_seq_cst);
        polls = 0;
    }
}

void RealtimeMutex::waitOutQuietHolder() const {
    for (unsigned polls = 0; state_.load(std::memory_order_seq_cst) == kQuiet;) {
        if (polls == 0) spin::report(spin::Event::Waited);
        pollAgain(polls++);
    }
}

} // namespace platform
