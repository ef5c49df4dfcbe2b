// The unit's own reading and writing of its patch dumps and flash records, kept apart from the
// product's code so that a fault in either shows as a disagreement on the bus.
//
// A dump is a system-exclusive message of 524 bytes (267 in the older format):
//   0-4 F0 00 20 33 01, 5 device id (10), 6 type (10 = single dump), 7 bank (0: a part's edit
//   buffer), 8 slot (or part), 9 format version, 249-258 the name (10 characters),
//   265 first checksum: sum of bytes 5..264 & 7F,
//   266-521 second half (long format only),
//   522 second checksum: the same sum carried on over 265..521 & 7F, 523 F7.
// A flash record (512 bytes) is dump bytes 9..264 followed by 266..521: no header, address,
// checksums or end byte. The unit keeps its bank patches at version 9; its factory material (the
// init patch and the ROM records) is at version 8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim::dumps {

inline constexpr uint8_t kHeader[5] = {0xF0, 0x00, 0x20, 0x33, 0x01};
inline constexpr uint8_t kDeviceId = 0x10;
inline constexpr uint8_t kSingleDumpType = 0x10;
inline constexpr size_t kLength = 524;
inline constexpr size_t kShortLength = 267;
inline constexpr size_t kDeviceIdAt = 5;
inline constexpr size_t kTypeAt = 6;
inline constexpr size_t kBankAt = 7;
inline constexpr size_t kSlotAt = 8;
inline constexpr size_t kVersionAt = 9;
inline constexpr size_t kNameAt = 249;
inline constexpr size_t kNameLength = 10;
inline constexpr size_t kFirstChecksumAt = 265;
inline constexpr size_t kSecondHalfAt = 266;
inline constexpr size_t kSecondHalfLength = 256;
inline constexpr size_t kSecondChecksumAt = 522;
inline constexpr size_t kRecordLength = 512;
inline constexpr size_t kFirstHalfLength = kFirstChecksumAt - kVersionAt; // dump bytes 9..264
inline constexpr uint8_t kFactoryVersion = 8;
inline constexpr uint8_t kStoredVersion = 9;
static_assert(kFirstHalfLength + kSecondHalfLength == kRecordLength);
static_assert(kSecondHalfAt + kSecondHalfLength == kSecondChecksumAt);
static_assert(kFirstChecksumAt + 2 == kShortLength && kSecondChecksumAt + 2 == kLength);
static_assert(kNameAt + kNameLength < kFirstChecksumAt);

using Record = std::array<uint8_t, kRecordLength>;

// The unit's init patch: bank 5 slot 127, version 8, named " -Init-   ", checksums valid.
const std::array<uint8_t, kLength>& initPatch();

// The header and type of a single dump, in at least 267 bytes.
bool isDump(std::span<const uint8_t> bytes);

// Writes byte 265 of anything longer than 265 bytes and byte 522 of anything 524 bytes or longer.
void fixChecksums(std::span<uint8_t> bytes);
// Both checksums (the second only in the long format) hold; false for fewer than 267 bytes.
bool checksumsValid(std::span<const uint8_t> bytes);

// Device id 10, bank and slot, checksums fixed; false, and nothing changed, for anything that is
// not a dump longer than 265 bytes or for a slot below 0.
bool address(std::span<uint8_t> dump, int bank, int slot);

// Bytes 249..258 up to the first zero; empty for anything too short to hold them.
std::string name(std::span<const uint8_t> dump);
// Writes ten name characters (a control character becomes a blank, one above 127 becomes 127,
// padded with blanks) and fixes the checksums; false, and nothing changed, for a non-dump.
bool rename(std::span<uint8_t> dump, const std::string& text);

// The 14-bit hash the unit reports per slot: (sum of bytes 13..521 - byte 265) & 3FFF; 0 for
// anything too short to hold byte 265.
uint32_t hash(std::span<const uint8_t> dump);

// The record of a 524-byte dump; false for any other length.
bool toRecord(std::span<const uint8_t> dump, Record& record);
// A record as a 524-byte dump addressed to bank and slot (the init patch's header and checksums).
std::vector<uint8_t> fromRecord(const Record& record, int bank, int slot);

// Brings a 524-byte bank dump (byte 7 not 0) of version 8 to the version the unit stores, fixing
// its checksums; true when it did. Anything else is left as it is: the unit holds nothing older.
bool upgradeStored(std::vector<uint8_t>& dump);

} // namespace sim::dumps
