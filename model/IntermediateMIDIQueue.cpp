#include "model/IntermediateMIDIQueue.h"

#include <cstring>

// The items are taken zeroed from the system once; the ring never allocates for them again.
CIntermediateMIDIQueue::CIntermediateMIDIQueue(int32_t capacity, uint32_t stageBytes, Residency residency)
    : storage(static_cast<size_t>(capacity > 0 ? capacity : 0), residency), ring(new Ring),
      stage(stageBytes, residency), stageSize(stageBytes) {
    ring->capacity = capacity > 0 ? capacity : 0;
    ring->items = storage.get();
}

// The stage's free bytes run from the writer to the reader; the writer never catches up with the
// reader (equal: empty). A message that does not fit before the end starts again at 0, and the
// reader, taking it, moves past the skipped end.
uint8_t* CIntermediateMIDIQueue::stagePlace(uint64_t length) {
    const uint32_t w = stageWrite, r = stageRead.load(std::memory_order_acquire);
    uint32_t at;
    if (length >= stageSize) return nullptr;
    if (w >= r) {
        if (stageSize - w > length || (stageSize - w == length && r > 0))
            at = w;
        else if (r > length)
            at = 0;
        else
            return nullptr;
    } else if (r - w > length) {
        at = w;
    } else {
        return nullptr;
    }
    stageWrite = static_cast<uint32_t>((at + length) % stageSize);
    return stage.get() + at;
}

CIntermediateMIDIQueue::~CIntermediateMIDIQueue() {
    if (ring->capacity) {
        int32_t end = ring->writeIndex.load(std::memory_order_acquire);
        for (int32_t i = ring->readIndex.load(std::memory_order_relaxed); i != end; i = next(i)) {
            Item& item = ring->items[i];
            if (item.length > kInlineBytes && !inStage(item.cell.heap)) delete[] item.cell.heap;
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
        uint8_t* copy = stageSize ? stagePlace(length) : nullptr;
        if (!copy) copy = new uint8_t[length];
        std::memcpy(copy, data, length);
        item.cell.heap = copy;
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
    if (item.length > kInlineBytes) {
        if (inStage(item.cell.heap))
            stageRead.store(static_cast<uint32_t>((item.cell.heap - stage.get() + item.length) % stageSize),
                            std::memory_order_release);
        else
            delete[] item.cell.heap;
    }
    ring->readIndex.store(next(r), std::memory_order_release);
    return true;
}
