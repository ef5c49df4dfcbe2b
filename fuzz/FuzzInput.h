// A fuzz input read front to back as typed values: past its end every value is 0, so a short input
// still drives a whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzzing {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    template <class T> T take() {
        T v{};
        if (at + sizeof(T) <= size) std::memcpy(&v, data + at, sizeof(T));
        at += sizeof(T);
        return v;
    }
    // Up to max bytes of the input, as many as its next byte (or two, for max of 256 and more) says.
    std::vector<uint8_t> bytes(size_t max) {
        const size_t wanted = max < 256 ? take<uint8_t>() % (max + 1) : take<uint16_t>() % (max + 1);
        std::vector<uint8_t> out;
        for (size_t i = 0; i < wanted && at < size; ++i)
            out.push_back(data[at++]);
        return out;
    }
    bool more() const { return at < size; }
};

} // namespace fuzzing
