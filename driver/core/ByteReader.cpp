/*
 * Implements the cursor moves of the reader. skip and read shorten a request to the bytes left,
 * and readByte and readWord turn a short read into false.
 */
#include "driver/core/ByteReader.h"

#include <cstring>

void ByteReader::attach(const uint8_t* data, uint32_t size) {
    mData = data;
    // Without data the size is 0, so skip and read have nothing to move over.
    mSize = data ? size : 0;
    mPosition = 0;
}

void ByteReader::skip(uint32_t n) {
    mPosition += n < remaining() ? n : remaining();
}

uint8_t ByteReader::peek(uint32_t offset) const {
    if (!mData || offset >= remaining()) return 0;
    return mData[mPosition + offset];
}

uint32_t ByteReader::read(void* destination, uint32_t n) {
    if (!destination || !mData) return 0;
    const uint32_t count = n < remaining() ? n : remaining();
    std::memcpy(destination, mData + mPosition, count);
    mPosition += count;
    return count;
}

bool ByteReader::readByte(uint8_t& destination) {
    destination = 0;
    return read(&destination, 1) == 1;
}

bool ByteReader::readWord(uint16_t& destination) {
    // Low byte first: 0x34, 0x12 gives 0x1234. With a single byte left, that byte is consumed and
    // stored as the low half, and the result is false.
    uint8_t lo = 0, hi = 0;
    const bool first = readByte(lo);
    const bool second = readByte(hi);
    const bool ok = first && second;
    destination = static_cast<uint16_t>(lo | (hi << 8));
    return ok;
}
