// A signed 32-bit count changed only by interlocked increment and decrement.
#pragma once

#include <atomic>
#include <cstdint>

class InterlockedCounter {
public:
    int32_t reset() {
        mCount.store(0);
        return 0;
    }
    int32_t increment() { return mCount.fetch_add(1) + 1; }
    int32_t decrement() { return mCount.fetch_sub(1) - 1; }
    int32_t value() const { return mCount.load(); }

private:
    std::atomic<int32_t> mCount{0};
};
