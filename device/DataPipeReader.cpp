/*
 * Takes bytes out of a ring whose indices and fill live in shared memory. Each read works from one
 * local snapshot of the header and checks that copy, so later changes to the shared words cannot
 * move an access out of bounds. Consumed bytes are handed back by storing the read index and then
 * lowering the fill.
 */
#include "device/DataPipeReader.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {
std::atomic_ref<uint32_t> word(const uint32_t& w) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(w));
}

struct Header {
    uint32_t size, read, write, held;
    bool usable() const {
        return size >= 16 && size <= sizeof(DataPipeReaderRing::data) && read < size && write < size && held <= size;
    }
};

Header snapshot(const DataPipeReaderRing& ring) {
    return {word(ring.header.capacity).load(std::memory_order_relaxed),
            word(ring.header.readIndex).load(std::memory_order_relaxed),
            word(ring.header.writeIndex).load(std::memory_order_acquire),
            word(ring.header.fill).load(std::memory_order_acquire)};
}
} // namespace

bool initReaderRing(DataPipeReaderRing& ring, uint32_t size) {
    if (size < 16 || size > sizeof ring.data) return false;
    ring.header.capacity = size;
    ring.header.writeIndex = 0;
    ring.header.readIndex = 0;
    ring.header.fill = 0;
    std::memset(ring.data, 0, sizeof ring.data);
    return true;
}

uint32_t readReaderRing(DataPipeReaderRing& ring, uint8_t* destination, uint32_t n) {
    Header h = snapshot(ring);
    if (!h.usable()) return 0;
    // Never more than the driver says it holds.
    n = std::min(n, h.held);
    uint32_t taken = 0;
    while (taken < n) {
        // Contiguous bytes from the read index: up to the end of the area when the data wraps or
        // the ring is full, else up to the write index.
        const bool wraps = h.write < h.read || h.held >= h.size;
        // With size 16, read 12, write 4 and 8 bytes held, the first run is 4 bytes to the end and
        // the second 4 from the start.
        const uint32_t run = wraps ? h.size - h.read : h.write - h.read;
        const uint32_t take = std::min(run, n - taken);
        // A fill larger than the distance between the indices ends here instead of looping
        // forever.
        if (take == 0) break;
        // A null destination discards the bytes but still consumes them.
        if (destination) std::memcpy(destination + taken, ring.data + h.read, take);
        taken += take;
        h.read = (h.read + take) % h.size;
        h.held -= take;
        word(ring.header.readIndex).store(h.read, std::memory_order_relaxed);
        // Subtracting keeps bytes added since the snapshot, which storing h.held would lose.
        word(ring.header.fill).fetch_sub(take, std::memory_order_acq_rel);
    }
    return taken;
}

void readerRingFill(const DataPipeReaderRing& ring, uint32_t& held, uint32_t& free) {
    const Header h = snapshot(ring);
    if (!h.usable()) {
        held = free = 0;
        return;
    }
    held = h.held;
    free = h.size - h.held;
}
