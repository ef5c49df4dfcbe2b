// Byte ring laid over a 16-byte header followed by the data. It also lies in client memory (the
// data pipe's reader ring), so every operation first checks the header it finds there.
#pragma once

#include "driver/core/DriverInterface.h"

#include <cstdint>

class ByteRing {
public:
    static constexpr uint32_t kMinCapacity = 16;
    static constexpr uint32_t kMaxCapacity = 32768;

    // The ring lives at `header`; its data area (at least `capacity` bytes) follows the header.
    static ByteRing* at(ByteRingHeader* header) { return reinterpret_cast<ByteRing*>(header); }

    bool init(uint32_t capacity);
    uint32_t write(const uint8_t* source, uint32_t n);
    uint32_t read(uint8_t* destination, uint32_t n);
    void status(uint32_t& fill, uint32_t& free) const;

    ByteRingHeader header;

private:
    struct State {
        uint32_t write, read, fill, capacity;
    };

    uint8_t* data() { return reinterpret_cast<uint8_t*>(&header + 1); }
    bool snapshot(State& state) const;
    void publish(const State& before, const State& after);
    uint32_t storePart(State& state, const uint8_t* source, uint32_t n);
};
static_assert(sizeof(ByteRing) == sizeof(ByteRingHeader));
