// The data the factory programs into a unit's flash: the operating system and sound banks of the
// firmware package, the information block with its scrambled serial number and "FLSH" record, and
// the mark of a completed update. The programs that identify units read them back with the same key
// and letters.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class Flash;
struct UnitConfig;

// Key combined by exclusive or with the 11 serial characters. Its first byte maps the generation
// letters 'D' and 'E' onto 6 and 7, the values a valid block carries in its byte 64.
inline constexpr std::array<uint8_t, 11> kSerialKey = {0x42, 0x1F, 0x6A, 0x33, 0x5C, 0x0E,
                                                       0x71, 0x29, 0x54, 0x17, 0x48};

// Model letters, the serial number's second character (the first is the generation, 'D' or 'E').
inline constexpr char kLetterPlinth = 'D';
inline constexpr char kLetterTundra = 'P';
inline constexpr char kLetterClavier = 'K';
inline constexpr char kLetterBase = 'R';
inline constexpr char kLetterBrio = 'S';
inline constexpr char kLetterBrioAlt = 'T';

// Flash layout.
inline constexpr uint32_t kInformationBlockAddress = 0x7FFFA0;    // bank 255
inline constexpr uint32_t kOldInformationBlockAddress = 0x40FFA0; // bank 129
inline constexpr uint32_t kOsRecordAddress = 0x400009;            // bank 128
inline constexpr uint32_t kInstallCompleteAddress = 0x5F8000;     // bank 191: 0x00 when complete
inline constexpr size_t kInformationBlockSize = 96;
inline constexpr size_t kOsRecordSize = 80;
inline constexpr size_t kFlashRecordSize = 32;

// The 32-byte "FLSH" record: the letters, a 14-digit date stamp, then the user-bank field (big-endian,
// the top 26 bits mark user-written ROM banks A..Z) and zeros.
std::array<uint8_t, kFlashRecordSize> makeFlashRecord(uint32_t userBanks = 0);
// Bytes 0-31 the user-given name (0xFF when none), 32-63 the "FLSH" record (zero without it), 64-74
// the scrambled serial number, 79-80 and 81-82 the hardware values.
std::array<uint8_t, kInformationBlockSize> makeInformationBlock(const std::string& serial,
                                                                const std::string& userName,
                                                                uint16_t hardwareA, uint16_t hardwareB,
                                                                bool withFlashRecord = true);
std::array<uint8_t, kOsRecordSize> makeOsRecord(uint16_t version, const std::string& text);
std::string unscrambleSerial(const uint8_t* blockBytes64to74);

// The model's banks of the firmware package by flash bank number (factory::buildFactoryBanks), made
// once per process and shared.
const std::map<int, std::shared_ptr<const std::vector<uint8_t>>>& packageBanks(int model);

// Programs a new unit's flash as the factory leaves it for `config`: the model's banks of the
// firmware package, the operating system asked for, the information block and the install mark.
void programFactoryFlash(Flash& flash, const UnitConfig& config);

} // namespace sim
