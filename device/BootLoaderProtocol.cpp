/*
 * Turns boot-loader requests into bytes and checks or computes what comes back, without doing any
 * transfer itself. The command builders fill a fixed buffer through make(), and the checksum
 * functions share one table computed at compile time.
 */
#include "device/BootLoaderProtocol.h"

#include <array>
#include <cstring>
#include <initializer_list>

namespace bootloader {

namespace {

// There is no bounds check, so a list must fit the 36-byte buffer.
Command make(std::initializer_list<uint8_t> bytes) {
    Command c;
    for (uint8_t b : bytes)
        c.bytes[c.length++] = b;
    return c;
}

} // namespace

Command versionCommand() { return make({kCommandVersion, 0, 0, 0}); }

Command readPageCommand(uint32_t bank, uint32_t offset) {
    // Clears the low five bits and bit 15: 0x1234 becomes 0x1220 and goes out as 0x12, 0x20.
    offset &= 0x7FE0;
    return make({kCommandReadPage, static_cast<uint8_t>(bank), static_cast<uint8_t>(offset >> 8),
                 static_cast<uint8_t>(offset)});
}

Command writePageCommand(uint32_t bank, uint32_t offset, const uint8_t* data) {
    // Chosen by the low eight bits, the same ones that are sent as the bank. The offset's low bits
    // go out unrounded, unlike in readPageCommand().
    const uint8_t command = (bank & 0xFF) < kFirstFlashBank ? kCommandWriteMemoryPage : kCommandWriteFlashPage;
    Command c = make({command, static_cast<uint8_t>(bank), static_cast<uint8_t>((offset >> 8) & 0x7F),
                      static_cast<uint8_t>(offset)});
    std::memcpy(c.bytes + c.length, data, kPageSize);
    c.length += kPageSize;
    return c;
}

// Bank 131 (0x83) gives 0x02, just as bank 130 does.
Command erasePairCommand(uint32_t bank) { return make({kCommandErasePair, static_cast<uint8_t>(bank & 0x7E)}); }

Command checksumCommand(uint32_t bank) { return make({kCommandChecksum, static_cast<uint8_t>(bank | 0x80)}); }

Command commitScreenCommand() { return make({kCommandCommitScreen}); }

Command leaveCommand() { return make({kCommandLeave}); }

Command oldReadRequest(uint32_t bank, uint32_t offset) {
    // Blocks here are 16 bytes, so 0x1234 becomes 0x1230.
    offset &= 0x7FF0;
    return make({static_cast<uint8_t>(bank), static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset)});
}

bool isValidReply(const uint8_t* reply, size_t length) {
    return length >= 2 && reply[0] == kReplyHeader0 && reply[1] == kReplyHeader1;
}

namespace {

// A byte at a time: the updater sums every bank it writes twice, and bit by bit that was most of
// an update's own time.
constexpr std::array<uint16_t, 256> kCrcTable = [] {
    std::array<uint16_t, 256> table{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint16_t crc = static_cast<uint16_t>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        table[byte] = crc;
    }
    return table;
}();

} // namespace

uint16_t crc16Modbus(const uint8_t* data, size_t length) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

// A CRC of 0x1234 is returned as 0x3412.
uint16_t bankChecksum(const uint8_t* bank, size_t length) {
    const uint16_t crc = crc16Modbus(bank, length);
    return static_cast<uint16_t>((crc << 8) | (crc >> 8));
}

uint32_t screenPageOffset(size_t page) {
    // Page 7 is row 1, column 2, so page 930 and offset 29,760. Rows start eight pages apart but
    // use five.
    const uint32_t row = static_cast<uint32_t>(page / 5), column = static_cast<uint32_t>(page % 5);
    return (920 + row * 8 + column) * kPageSize;
}

} // namespace bootloader
