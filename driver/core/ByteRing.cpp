#include "driver/core/ByteRing.h"

#include "driver/core/Trace.h"

#include <cstring>

bool ByteRing::init(uint32_t capacity) {
    if (capacity < kMinCapacity || capacity > kMaxCapacity) return false;
    header.writeIndex = 0;
    header.readIndex = 0;
    header.fill = 0;
    header.capacity = capacity;
    std::memset(data(), 0, capacity);
    return true;
}

// A header changed by its other user must not send a copy outside the data area.
bool ByteRing::headerSound() const {
    const uint32_t cap = header.capacity;
    if (cap < kMinCapacity || cap > kMaxCapacity || header.writeIndex > cap || header.readIndex > cap ||
        header.fill > cap) {
        driverTrace("WARNING ByteRing header damaged w:%u r:%u fill:%u cap:%u\n", header.writeIndex,
                    header.readIndex, header.fill, cap);
        return false;
    }
    return true;
}

uint32_t ByteRing::storePart(const uint8_t* source, uint32_t n) {
    const uint32_t cap = header.capacity;
    const uint32_t fillBefore = header.fill;
    const uint32_t oldWrite = header.writeIndex;
    if (source) std::memcpy(data() + oldWrite, source, n);
    header.writeIndex = oldWrite + n;
    const uint32_t free = cap - fillBefore;
    const uint32_t result = n < free ? n : free;
    if (fillBefore == 0 || oldWrite >= header.readIndex || header.readIndex >= header.writeIndex) {
        if (fillBefore + n <= cap) {
            header.fill = fillBefore + n;
            return result;
        }
    }
    // Overrun: the oldest unread bytes are lost.
    header.readIndex = header.writeIndex;
    header.fill = cap;
    return result;
}

uint32_t ByteRing::write(const uint8_t* source, uint32_t n) {
    if (!headerSound()) return 0;
    const uint32_t cap = header.capacity;
    if (n > cap) {
        // More than the whole ring: only the last capacity bytes could survive anyway.
        if (source) source += n - cap;
        n = cap;
    }
    const uint32_t room = cap - header.writeIndex;
    if (n < room) return storePart(source, n);
    uint32_t total = storePart(source, room);
    header.writeIndex = 0;
    if (header.readIndex == cap) header.readIndex = 0;
    total += storePart(source ? source + room : nullptr, n - room);
    return total;
}

uint32_t ByteRing::read(uint8_t* destination, uint32_t n) {
    if (!headerSound()) return 0;
    const uint32_t cap = header.capacity;
    uint32_t total = 0;
    while (n > 0) {
        uint32_t k;
        if (header.writeIndex < header.readIndex || header.fill >= cap) {
            const uint32_t run = cap - header.readIndex;
            if (run < n) {
                if (destination) std::memcpy(destination + total, data() + header.readIndex, run);
                header.readIndex = 0;
                header.fill = header.fill > run ? header.fill - run : 0;
                total += run;
                n -= run;
                continue;
            }
            k = n;
        } else {
            const uint32_t held = header.writeIndex - header.readIndex;
            k = n < held ? n : held;
        }
        if (destination) std::memcpy(destination + total, data() + header.readIndex, k);
        header.readIndex += k;
        header.fill = header.fill > k ? header.fill - k : 0;
        if (header.readIndex >= cap) header.readIndex = 0;
        total += k;
        break;
    }
    return total;
}

void ByteRing::status(uint32_t& fill, uint32_t& free) const {
    fill = header.fill;
    free = header.capacity > header.fill ? header.capacity - header.fill : 0;
}
