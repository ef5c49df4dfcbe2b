// Bounded reader over descriptor bytes: no read goes past the size.
#pragma once

#include <cstdint>

// Walks forward through a block of bytes that it does not own, so the block must outlive the
// reader. mPosition never exceeds mSize, which keeps remaining() from wrapping. attach switches to
// another block and starts again at 0.
class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const uint8_t* data, uint32_t size) { attach(data, size); }

    void attach(const uint8_t* data, uint32_t size);
    uint32_t remaining() const { return mSize - mPosition; }
    void skip(uint32_t n);
    uint8_t peek(uint32_t offset) const;
    uint32_t read(void* destination, uint32_t n);
    bool readByte(uint8_t& destination);
    bool readWord(uint16_t& destination);

    const uint8_t* data() const { return mData; }
    uint32_t size() const { return mSize; }
    uint32_t position() const { return mPosition; }

private:
    const uint8_t* mData = nullptr;
    uint32_t mSize = 0;
    uint32_t mPosition = 0;
};
