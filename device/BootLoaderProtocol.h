// The unit's boot-loader protocol as bytes: the request channels (wIndex of a vendor control
// transfer), the command layouts on channel 17 and their replies on channel 16, and the bank
// checksum. Addresses are bank x 0x8000 + offset; banks 128-255 are flash, the rest working memory.
// Every multi-byte address in a command goes most significant byte first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bootloader {

// wIndex of each channel.
enum FlashRequestIndex : uint16_t {
    kIndexOldReadStatus = 1,   // in, 1 byte: 16 = data ready
    kIndexReply = 16,          // in, 4 or 34 bytes beginning 6F 11
    kIndexCommand = 17,        // out, 1-36 bytes: a FlashCommand
    kIndexOldReadRequest = 18, // out, 3 bytes: bank, address high, address low
    kIndexControlValue = 32,   // out, 1 byte
    kIndexStatusBlock = 34,    // in, 16 bytes
    kIndexReboot = 39,         // out, the byte 0x55
    kIndexOldReadData = 48,    // in, 16 bytes
};

enum FlashCommand : uint8_t {
    kCommandVersion = 0xFE,
    kCommandReadPage = 'r',
    kCommandWriteMemoryPage = 'u', // banks below 128
    kCommandWriteFlashPage = 'w',  // banks 128 and up
    kCommandErasePair = 'e',
    kCommandChecksum = 's',
    kCommandCommitScreen = 'z',
    kCommandLeave = 'x',
};

// Control transfer fields: vendor type, interface recipient, value 0.
inline constexpr uint8_t kDirectionOut = 0x00;
inline constexpr uint8_t kDirectionIn = 0x80;
inline constexpr uint8_t kTypeVendor = 0x40;
inline constexpr uint8_t kRecipientInterface = 1;
inline constexpr uint8_t kRequestOut = 0x01;
inline constexpr uint8_t kRequestIn = 0x81;

inline constexpr uint8_t kReplyHeader0 = 0x6F;
inline constexpr uint8_t kReplyHeader1 = 0x11;
inline constexpr uint8_t kStatusNotReady = 0xFF; // status byte 0
inline constexpr uint8_t kStatusBootLoader = 27; // status byte 15
inline constexpr uint8_t kRebootByte = 0x55;
inline constexpr uint8_t kOldReadReady = 16;

inline constexpr size_t kStatusSize = 16;
inline constexpr size_t kPageSize = 32;
inline constexpr size_t kOldBlockSize = 16;
inline constexpr uint32_t kBankSize = 0x8000;
inline constexpr uint32_t kFirstFlashBank = 128;
inline constexpr size_t kScreenSize = 640;
inline constexpr size_t kScreenPages = 20;
inline constexpr size_t kMaxCommandSize = 4 + kPageSize;

inline constexpr uint32_t bankOf(uint32_t address) { return (address >> 15) & 0xFF; }
inline constexpr uint32_t offsetOf(uint32_t address) { return address & 0x7FFF; }

// One command as sent on channel 17.
struct Command {
    uint8_t bytes[kMaxCommandSize] = {};
    uint32_t length = 0;
};

Command versionCommand();
// `offset` is rounded down to its page.
Command readPageCommand(uint32_t bank, uint32_t offset);
// 'u' below bank 128, 'w' from 128 on; `data` holds kPageSize bytes.
Command writePageCommand(uint32_t bank, uint32_t offset, const uint8_t* data);
// The pair holding `bank` (banks 128-255; the command carries the even bank's low 7 bits).
Command erasePairCommand(uint32_t bank);
Command checksumCommand(uint32_t bank);
Command commitScreenCommand();
Command leaveCommand();
// The older 3-byte read request of a 16-byte block (normal mode, channel 18).
Command oldReadRequest(uint32_t bank, uint32_t offset);

// True for a reply of at least two bytes beginning 6F 11.
bool isValidReply(const uint8_t* reply, size_t length);

// CRC-16/MODBUS (reflected 0xA001, initial 0xFFFF, no final XOR).
uint16_t crc16Modbus(const uint8_t* data, size_t length);
// The checksum as the unit answers it: the CRC of a whole bank with its two bytes swapped.
uint16_t bankChecksum(const uint8_t* bank, size_t length = kBankSize);

// The working-memory offset (bank 0) of screen page i (0..19): pages 920-924, 928-932, 936-940,
// 944-948; each row of 160 bytes of the picture fills five pages.
uint32_t screenPageOffset(size_t page);

} // namespace bootloader
