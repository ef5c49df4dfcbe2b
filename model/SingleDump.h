// The synthesizer's single dump as the librarian handles it: addressing, the default patch and the
// upgrade of dumps written by older firmware.
#pragma once

#include "model/MidiMessage.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int kDumpNameOffset = 249;
constexpr int kDumpNameLength = 10;
constexpr int kDumpCategoryOffset = 260;
constexpr int kDumpFirstChecksum = 265;
constexpr int kDumpSecondChecksum = 522;
constexpr int kDumpSecondHalf = 266;
constexpr int kDumpSecondHalfLength = 256;
static_assert(kDumpNameOffset == SingleDump::kName && kDumpNameLength == SingleDump::kNameLength);
static_assert(kDumpFirstChecksum == SingleDump::kChecksum1 && kDumpSecondChecksum == SingleDump::kChecksum2);
static_assert(kDumpSecondHalf + kDumpSecondHalfLength == kDumpSecondChecksum, "second half ends at its checksum");
static_assert(kDumpCategoryOffset + 1 < kDumpFirstChecksum, "categories lie inside the first checksum");

// 524 bytes, bank 5 slot 127, version 8, named " -Init-   ", both checksums valid.
extern const uint8_t initialSingleDump[524];
// Written over bytes 266..521 when a dump is upgraded to the long format.
extern const uint8_t singleDumpSecondHalf[256];

// Bytes 0-4 F0 00 20 33 01 and byte 6 = 10 in a dump of at least `minimum` bytes.
bool hasSingleDumpHeader(const uint8_t* dump, uint32_t length, uint32_t minimum);

// Addresses a single dump (longer than 265 bytes) to bank and slot and fixes its checksums; a slot
// below 0 leaves the dump alone. False, and nothing changed, for any other message.
bool readdressDump(uint8_t* dump, uint32_t length, int bank, int slot);

// Brings a dump of at least 267 bytes to the current format; a shorter long-format dump grows to 524
// bytes first. True when the version on entry was below 9. Shorter data is left alone.
bool upgradeSingleDump(std::vector<uint8_t>& dump);

// Bytes 249..258 up to the first zero; empty for a dump too short to hold them.
std::string singleDumpName(const uint8_t* dump, uint32_t length);
