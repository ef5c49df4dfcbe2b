/*
 * Stores and fetches bytes in a ring whose indices, fill and capacity sit in a header shared with
 * another party. read and write take a checked snapshot of the header, work on a private copy and
 * publish the fields that changed; a damaged header makes them return 0. write splits its input at
 * the end of the data area, and storePart places each piece and drops old bytes on an overrun.
 */
#include "driver/core/ByteRing.h"

#include "driver/core/Trace.h"

#include <atomic>
#include <cstring>

namespace {

// The header may lie in client memory that changes under the driver's feet: each field is read once
// per call and only the values checked are used.
uint32_t load(const uint32_t& field) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(field)).load(std::memory_order_acquire);
}
void store(uint32_t& field, uint32_t value) {
    std::atomic_ref<uint32_t>(field).store(value, std::memory_order_release);
}

} // namespace

bool ByteRing::init(uint32_t capacity) {
    // A refused capacity leaves the header and the data untouched.
    if (capacity < kMinCapacity || capacity > kMaxCapacity) return false;
    header.writeIndex = 0;
    header.readIndex = 0;
    header.fill = 0;
    header.capacity = capacity;
    std::memset(data(), 0, capacity);
    return true;
}

bool ByteRing::snapshot(State& state) const {
    state = State{load(header.writeIndex), load(header.readIndex), load(header.fill), load(header.capacity)};
    const uint32_t cap = state.capacity;
    // An index equal to the capacity is accepted: a transfer then finds no bytes before the end
    // and goes on at 0.
    if (cap < kMinCapacity || cap > kMaxCapacity || state.write > cap || state.read > cap || state.fill > cap) {
        driverTrace("WARNING ByteRing header damaged w:%u r:%u fill:%u cap:%u\n", state.write, state.read,
                    state.fill, cap);
        return false;
    }
    return true;
}

// Writes back only what the call changed, so that the other side's fields are not overwritten with
// stale values.
void ByteRing::publish(const State& before, const State& after) {
    if (after.write != before.write) store(header.writeIndex, after.write);
    if (after.read != before.read) store(header.readIndex, after.read);
    if (after.fill != before.fill) store(header.fill, after.fill);
}

uint32_t ByteRing::storePart(State& state, const uint8_t* source, uint32_t n) {
    const uint32_t cap = state.capacity;
    const uint32_t fillBefore = state.fill;
    const uint32_t oldWrite = state.write;
    // With a null source the indices and the fill still move, and the bytes already in the ring
    // count as data.
    if (source) std::memcpy(data() + oldWrite, source, n);
    state.write = oldWrite + n;
    const uint32_t free = cap - fillBefore;
    // Counts the bytes that fit without overwriting unread ones, which on an overrun is less than
    // the n bytes stored.
    const uint32_t result = n < free ? n : free;
    // The new bytes stay clear of unread ones when the ring was empty, when the writer was level
    // with or ahead of the reader, or when the part ends no later than the read index; the fill
    // must also stay within the capacity.
    if (fillBefore == 0 || oldWrite >= state.read || state.read >= state.write) {
        if (fillBefore + n <= cap) {
            state.fill = fillBefore + n;
            return result;
        }
    }
    // Overrun: the oldest unread bytes are lost.
    state.read = state.write;
    state.fill = cap;
    return result;
}

uint32_t ByteRing::write(const uint8_t* source, uint32_t n) {
    State before;
    if (!snapshot(before)) return 0;
    State state = before;
    const uint32_t cap = state.capacity;
    if (n > cap) {
        // More than the whole ring: only the last capacity bytes could survive anyway.
        if (source) source += n - cap;
        n = cap;
    }
    const uint32_t room = cap - state.write;
    uint32_t total;
    if (n < room) {
        total = storePart(state, source, n);
    } else {
        total = storePart(state, source, room);
        state.write = 0;
        // An overrun in the first part left the read index at the end together with the write
        // index, so it wraps as well.
        if (state.read == cap) state.read = 0;
        total += storePart(state, source ? source + room : nullptr, n - room);
    }
    publish(before, state);
    return total;
}

uint32_t ByteRing::read(uint8_t* destination, uint32_t n) {
    State before;
    if (!snapshot(before)) return 0;
    State state = before;
    const uint32_t cap = state.capacity;
    uint32_t total = 0;
    while (n > 0) {
        uint32_t k;
        // The unread bytes reach the end of the area. Capacity 16, read 12, write 4: a read of 6
        // takes 4 bytes here, wraps to 0 and takes the other 2 in the next pass. The fill test
        // comes in because a full ring has equal indices.
        if (state.write < state.read || state.fill >= cap) {
            const uint32_t run = cap - state.read;
            if (run < n) {
                if (destination) std::memcpy(destination + total, data() + state.read, run);
                state.read = 0;
                // The fill in the header may disagree with the indices; stopping at 0 keeps the
                // subtraction from wrapping.
                state.fill = state.fill > run ? state.fill - run : 0;
                total += run;
                n -= run;
                continue;
            }
            k = n;
        } else {
            const uint32_t held = state.write - state.read;
            k = n < held ? n : held;
        }
        if (destination) std::memcpy(destination + total, data() + state.read, k);
        state.read += k;
        state.fill = state.fill > k ? state.fill - k : 0;
        if (state.read >= cap) state.read = 0;
        total += k;
        break;
    }
    publish(before, state);
    return total;
}

// Reports the header's values without the range check of snapshot; free is 0 when the fill exceeds
// the capacity.
void ByteRing::status(uint32_t& fill, uint32_t& free) const {
    const uint32_t held = load(header.fill);
    const uint32_t cap = load(header.capacity);
    fill = held;
    free = cap > held ? cap - held : 0;
}
