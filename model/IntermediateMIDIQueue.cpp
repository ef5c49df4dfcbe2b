#include "model/IntermediateMIDIQueue.h"

#include <cstring>

// The items are taken zeroed from the system once; the ring never allocates for them again.
CIntermediateMIDIQueue::CIntermediateMIDIQueue(int32_t capacity)
    : storage(static_cast<size_t>(capacity > 0 ? capacity : 0)), ring(new Ring) {
    ring->capacity = capacity > 0 ? capacity : 0;
    ring->items = storage.get();
}

CIntermediateMIDIQueue::~CIntermediateMIDIQueue() {
    if (ring->capacity) {
        int32_t end = ring->writeIndex.load(std::memory_order_acquire);
        for (int32_t i = ring->readIndex.load(std::memory_order_relaxed); i != end; i = next(i)) {
            Item& item = ring->items[i];
            if (item.length > kInlineBytes) delete[] item.cell.heap;
        }
    }
    delete ring;
}

bool CIntermediateMIDIQueue::write(const uint8_t* data, uint64_t length, int32_t tag) {
    if (ring->capacity == 0 || (!data && length)) return false;
    int32_t w = ring->writeIndex.load(std::memory_order_relaxed);
    int32_t n = next(w);
    if (n == ring->readIndex.load(std::memory_order_acquire)) return false;
    Item& item = ring->items[w];
    item.length = length;
    item.tag = tag;
    if (length <= kInlineBytes) {
        std::memset(item.cell.bytes, 0, sizeof item.cell.bytes);
        if (length) std::memcpy(item.cell.bytes, data, length);
    } else {
        item.cell.heap = new uint8_t[length];
        std::memcpy(item.cell.heap, data, length);
    }
    ring->writeIndex.store(n, std::memory_order_release);
    return true;
}

bool CIntermediateMIDIQueue::read(std::vector<uint8_t>& data, int32_t& tag) {
    if (ring->capacity == 0) return false;
    int32_t r = ring->readIndex.load(std::memory_order_relaxed);
    if (r == ring->writeIndex.load(std::memory_order_acquire)) return false;
    Item& item = ring->items[r];
    data.assign(item.data(), item.data() + item.length);
    tag = item.tag;
    if (item.length > kInlineBytes) delete[] item.cell.heap;
    ring->readIndex.store(next(r), std::memory_order_release);
    return true;
}
