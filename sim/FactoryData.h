// The data the factory programs into a unit's flash: the information block with its scrambled
// serial number, and the operating-system record. The programs that identify units read them back
// with the same key and letters.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sim {

// Key combined by exclusive or with the 11 serial characters. Its first byte maps the generation
// letters 'D' and 'E' onto 6 and 7, the values a valid block carries in its byte 64.
inline constexpr std::array<uint8_t, 11> kSerialKey = {0x42, 0x1F, 0x6A, 0x33, 0x5C, 0x0E, 0x71, 0x29, 0x54, 0x17, 0x48};

// Model letters, the serial number's second character.
inline constexpr char kLetterBase = 'N';
inline constexpr char kLetterPlinth = 'P';
inline constexpr char kLetterClavier = 'C';
inline constexpr char kLetterTundra = 'T';
inline constexpr char kLetterBrio = 'B';
inline constexpr char kLetterBrioAlt = 'R';

// Flash layout.
inline constexpr uint32_t kInformationBlockAddress = 0x7FFFA0;
inline constexpr uint32_t kOldInformationBlockAddress = 0x40FFA0;
inline constexpr uint32_t kOsRecordAddress = 0x400009;
inline constexpr size_t kInformationBlockSize = 96;
inline constexpr size_t kOsRecordSize = 80;

std::array<uint8_t, kInformationBlockSize> makeInformationBlock(const std::string& serial, const std::string& userName,
                                                                uint16_t hardwareA, uint16_t hardwareB);
std::array<uint8_t, kOsRecordSize> makeOsRecord(uint16_t version, const std::string& text);
std::string unscrambleSerial(const uint8_t* blockBytes64to74);

}  // namespace sim
