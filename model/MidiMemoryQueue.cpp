/*
 * Holds MIDI messages as private copies in a locked deque and turns them into one blob and back: a
 * header with the total, then each message behind its four-byte length. Tags stay in memory and
 * aren't written. The lock lasts for one call, so a count or index may be outdated by the next.
 */
#include "model/MidiMemoryQueue.h"

#include <cstring>

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Lengths are big-endian; a value with any of its top ten bits set was written little-endian.
uint32_t readLength(const uint8_t* p) {
    // Bytes 03 00 00 00 read as 0x03000000, past the limit of 4,194,303, so they are taken
    // reversed, as 3.
    uint32_t be = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    if ((be & 0xFFC00000u) == 0) return be;
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

void writeBigEndian(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

} // namespace

CMidiMemoryQueue::Block CMidiMemoryQueue::makeBlock(const uint8_t* data, uint32_t length, int tag) {
    // An empty message still gets one byte, so its pointer isn't null; CMidiCollector drops null
    // data.
    Block b{std::make_unique<uint8_t[]>(length ? length : 1), length, tag == -1 ? kDefaultTag : tag};
    if (length) std::memcpy(b.data.get(), data, length);
    return b;
}

bool CMidiMemoryQueue::push(const uint8_t* data, uint32_t length, int, int tag) {
    if (!data && length) return false;
    Block b = makeBlock(data, length, tag);
    Guard g(lock);
    blocks.push_back(std::move(b));
    return true;
}

void CMidiMemoryQueue::clear() {
    Guard g(lock);
    blocks.clear();
}

size_t CMidiMemoryQueue::count() {
    Guard g(lock);
    return blocks.size();
}

uint32_t CMidiMemoryQueue::blockLength(size_t index) {
    Guard g(lock);
    return index < blocks.size() ? blocks[index].length : 0;
}

int CMidiMemoryQueue::blockTag(size_t index) {
    Guard g(lock);
    return index < blocks.size() ? blocks[index].tag : 0;
}

size_t CMidiMemoryQueue::totalBytes() {
    Guard g(lock);
    size_t total = 0;
    for (const Block& b : blocks)
        total += b.length;
    return total;
}

size_t CMidiMemoryQueue::blobSize() {
    Guard g(lock);
    size_t size = kHeaderBytes;
    for (const Block& b : blocks)
        size += 4 + size_t(b.length);
    return size;
}

uint32_t CMidiMemoryQueue::writeBlob(uint8_t* buffer, size_t size) {
    if (!buffer || size < kHeaderBytes) return kWriteFailed;
    Guard g(lock);
    std::memcpy(buffer, "MIDI", 4);
    // With room for 10 bytes, one of two 3-byte messages fits: it takes 7, and both would need 14.
    size_t written = 0, room = size - kHeaderBytes;
    uint32_t count = 0;
    for (const Block& b : blocks) {
        // A blob cut short stays consistent: only whole blocks go in.
        if (written + 4 + size_t(b.length) > room) break;
        writeBigEndian(buffer + kHeaderBytes + written, b.length);
        std::memcpy(buffer + kHeaderBytes + written + 4, b.data.get(), b.length);
        written += 4 + size_t(b.length);
        ++count;
    }
    writeBigEndian(buffer + kTotalOffset, uint32_t(written));
    return count;
}

bool CMidiMemoryQueue::readBlob(const uint8_t* buffer, size_t size) {
    if (!buffer || size < kHeaderBytes || std::memcmp(buffer, "MIDI", 4) != 0) return false;
    uint64_t total = readLength(buffer + kTotalOffset);
    if (total > size - kHeaderBytes) return false;
    std::deque<Block> read;
    const uint8_t* p = buffer + kHeaderBytes;
    uint64_t remaining = total;
    while (remaining != 0) {
        // Keeps the unsigned remaining - 4 below from wrapping round.
        if (remaining < 4) return false;
        uint64_t length = readLength(p);
        if (length > remaining - 4) return false;
        read.push_back(makeBlock(p + 4, uint32_t(length), kDefaultTag));
        p += 4 + length;
        remaining -= 4 + length;
    }
    Guard g(lock);
    // Swapped in only once the whole blob has parsed, so a bad one leaves the queue as it was. The
    // old messages are freed after the lock is released.
    blocks.swap(read);
    return true;
}

bool CMidiMemoryQueue::popTo(CMidiQueue* target, int tag) {
    if (!target) return false;
    Block b;
    {
        Guard g(lock);
        if (blocks.empty()) return false;
        b = std::move(blocks.front());
        blocks.pop_front();
    }
    // Delivered outside the lock, so a slow target doesn't hold up other threads. The message has
    // left the queue whatever the target answers.
    target->push(b.data.get(), b.length, -1, tag == -1 ? b.tag : tag);
    return true;
}

void CMidiMemoryQueue::copyAllTo(CMidiQueue* target, int tag) {
    if (!target) return;
    // Held throughout, unlike in popTo. The target may call back on this thread, but must not add
    // to or remove from this queue during the loop.
    Guard g(lock);
    for (const Block& b : blocks)
        target->push(b.data.get(), b.length, 0, tag == -1 ? b.tag : tag);
}

// Later messages move down by one, so indexes held for them must be adjusted.
void CMidiMemoryQueue::removeAt(size_t index) {
    Guard g(lock);
    if (index < blocks.size()) blocks.erase(blocks.begin() + std::ptrdiff_t(index));
}
