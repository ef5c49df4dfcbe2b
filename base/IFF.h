// Reader of IFF-style chunk buffers: an 8-byte header that is skipped unchecked, then chunks back to
// back, each a 4-byte identifier, a 4-byte big-endian length and that many data bytes, no padding.
// The walk never leaves the buffer: a chunk whose header or data runs past the end ends the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Ardent::IO {

class IFF {
public:
    static constexpr size_t kHeaderSize = 8;
    static constexpr size_t kChunkHeaderSize = 8;

    struct Chunk {
        uint32_t id = 0; // first identifier byte in the most significant byte
        const uint8_t* data = nullptr;
        uint32_t length = 0;
    };

    IFF() = default;
    // `data` is not owned and must outlive the reader.
    IFF(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    virtual ~IFF() = default;

    void assign(const void* data, size_t size) {
        data_ = static_cast<const uint8_t*>(data);
        size_ = size;
    }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

    // Number of whole chunks after the header.
    size_t chunkCount() const;
    // The chunk at `index` (0 = the first after the header); false when there is no such whole chunk.
    bool getChunk(size_t index, Chunk& out) const;
    // Every whole chunk in order.
    std::vector<Chunk> chunks() const;
    // True when the chunks end exactly at the end of the buffer (no truncated or stray bytes).
    bool isComplete() const;

private:
    // Walks the chunks, calling fn(chunk) until it returns false; returns the offset where the walk
    // stopped.
    template <class F> size_t walk(F fn) const;

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace Ardent::IO
