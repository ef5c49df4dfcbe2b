/*
 * Gives access to the chunks of a borrowed buffer through one private walk(), which does the
 * bounds checks; counting, indexing, listing and the completeness test only pass it different
 * callbacks. Each call walks again from the header, and the chunks point into the buffer.
 */
#include "base/IFF.h"

namespace Ardent::IO {
namespace {

uint32_t readBigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

} // namespace

template <class F> size_t IFF::walk(F fn) const {
    if (!data_ || size_ < kHeaderSize) return 0;
    size_t offset = kHeaderSize;
    // offset never passes size_, so this subtraction cannot wrap.
    while (size_ - offset >= kChunkHeaderSize) {
        Chunk c;
        c.id = readBigEndian32(data_ + offset);
        c.length = readBigEndian32(data_ + offset + 4);
        // Compared as a remainder so that a huge length cannot wrap the offset.
        if (c.length > size_ - offset - kChunkHeaderSize) break;
        c.data = data_ + offset + kChunkHeaderSize;
        offset += kChunkHeaderSize + c.length;
        if (!fn(c)) break;
    }
    return offset;
}

size_t IFF::chunkCount() const {
    size_t n = 0;
    walk([&](const Chunk&) {
        ++n;
        return true;
    });
    return n;
}

bool IFF::getChunk(size_t index, Chunk& out) const {
    bool found = false;
    walk([&](const Chunk& c) {
        // The test reads index before lowering it: for index 2 the chunks see 2, 1 and 0, and the
        // third is taken.
        if (index-- != 0) return true;
        out = c;
        found = true;
        return false;
    });
    return found;
}

std::vector<IFF::Chunk> IFF::chunks() const {
    std::vector<Chunk> all;
    walk([&](const Chunk& c) {
        all.push_back(c);
        return true;
    });
    return all;
}

bool IFF::isComplete() const {
    // An empty buffer must fail by the size test: walk() returns 0 for it, which would equal
    // size_.
    return data_ && size_ >= kHeaderSize && walk([](const Chunk&) { return true; }) == size_;
}

} // namespace Ardent::IO
