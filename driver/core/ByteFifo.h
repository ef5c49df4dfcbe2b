// Lock-free byte FIFO for one producer and one consumer. Only the count is shared (interlocked);
// the producer alone moves the write index, the consumer alone the read index.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

// Passes bytes from a producer to a consumer through a fixed circular array without a lock. Each
// side loads the count, copies one contiguous run, moves its own index and then adjusts the count,
// repeating until the request is met or the FIFO is full or empty. init and clear reset both
// indices, so neither side may be active while they run.
template <uint32_t Capacity, class Index> class ByteFifo {
public:
    static constexpr uint32_t kCapacity = Capacity;

    void init() {
        clear();
        std::memset(mData, 0, sizeof mData);
    }
    void clear() {
        mCount.store(0);
        mWrite = 0;
        mRead = 0;
    }

    // Copies up to n bytes in; returns the number accepted.
    uint32_t write(const uint8_t* source, uint32_t n) {
        uint32_t total = 0;
        // Each pass stops at the end of the array. With capacity 256, write index 250 and an empty
        // FIFO, 10 bytes take two passes: 6 at the end, then 4 at the beginning.
        while (n > 0 && source) {
            const uint32_t held = static_cast<uint32_t>(mCount.load(std::memory_order_acquire));
            // Full: the rest is not taken, and the caller sees this from the smaller return value.
            if (held >= Capacity) break;
            const uint32_t free = Capacity - held;
            const uint32_t toEnd = Capacity - static_cast<uint32_t>(mWrite);
            const uint32_t room = free < toEnd ? free : toEnd;
            const uint32_t k = n < room ? n : room;
            std::memcpy(mData + static_cast<uint32_t>(mWrite), source, k);
            mWrite = advance(mWrite, k);
            // Raised after the copy, with release order, so that the consumer's acquire load does
            // not count bytes that are not yet in place.
            mCount.fetch_add(static_cast<int32_t>(k), std::memory_order_release);
            total += k;
            source += k;
            n -= k;
        }
        return total;
    }

    // Copies up to n bytes out; returns the number delivered.
    uint32_t read(uint8_t* destination, uint32_t n) {
        uint32_t total = 0;
        while (n > 0 && destination) {
            const int32_t held = mCount.load(std::memory_order_acquire);
            if (held <= 0) break;
            const uint32_t toEnd = Capacity - static_cast<uint32_t>(mRead);
            const uint32_t run = static_cast<uint32_t>(held) < toEnd ? static_cast<uint32_t>(held) : toEnd;
            const uint32_t k = n < run ? n : run;
            std::memcpy(destination, mData + static_cast<uint32_t>(mRead), k);
            mRead = advance(mRead, k);
            // Lowering the count hands the space to the producer, so it must follow the copy;
            // otherwise unread bytes could be overwritten.
            mCount.fetch_sub(static_cast<int32_t>(k), std::memory_order_release);
            total += k;
            destination += k;
            n -= k;
        }
        return total;
    }

    int32_t count() const { return mCount.load(); }
    uint32_t writeIndex() const { return mWrite; }
    uint32_t readIndex() const { return mRead; }

private:
    static Index advance(Index index, uint32_t k) {
        uint32_t next = static_cast<uint32_t>(index) + k;
        // k never goes beyond the end of the array, so one subtraction is enough. The sum is
        // formed in 32 bits: 250 + 6 = 256 becomes 0 before it is narrowed to an 8-bit index.
        if (next >= Capacity) next -= Capacity;
        return static_cast<Index>(next);
    }

    // Equal indices can mean empty or full; the count tells them apart.
    std::atomic<int32_t> mCount{0};
    uint8_t mData[Capacity] = {};
    Index mWrite = 0;
    Index mRead = 0;
};

using ByteFifo256 = ByteFifo<256, uint8_t>;
using ByteFifo2048 = ByteFifo<2048, uint32_t>;
