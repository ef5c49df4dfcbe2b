// What the factory puts into a unit's flash and what the firmware package carries for each model:
// the operating system in the F banks (flash banks 128 and up) and the ROM sound banks in the P
// banks (ROM bank r in flash banks 192 + 2r and 193 + 2r, 64 patches of 512 bytes each). The
// package generator writes these banks into the package and the virtual unit programs them into its
// flash, so a unit fresh from the factory always equals the package.
//
// A patch record is single-dump bytes 9..264 followed by bytes 266..521: the dump without its
// header, bank and slot bytes, checksums and end byte. Every factory patch is the initial single
// dump under a name of its own.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim::factory {

// Model numbers of the package and of the model table.
enum PackageModel : int { kModelNx = 0, kModelBrio = 1, kModelNx2 = 2 };
inline constexpr int kModelCount = 3;

inline constexpr uint32_t kBankSize = 0x8000;
inline constexpr int kFirstOsBank = 128;
inline constexpr int kOsBankCount = 8;
inline constexpr int kFirstRomBank = 192;
inline constexpr int kPatchRecordSize = 512;
inline constexpr int kPatchesPerFlashBank = 64;

// The operating-system record inside the first F bank, where the unit's OS area (flash address
// 0x400009) lies: the version as two 7-bit bytes at bank bytes 9 and 10, the text from byte 46. The
// text starts with the dotted version number and ends inside the 80-byte record.
inline constexpr int kOsRecordOffset = 9;
inline constexpr int kOsRecordSize = 80;
inline constexpr int kOsTextOffset = 46;
inline constexpr size_t kOsTextMax = 42;
// The unit's information block lies at the end of flash bank 129; the package leaves it erased.
inline constexpr uint32_t kInformationBlockOffset = 0x7FA0;

struct ModelFirmware {
    const char* imageName; // entry name of the model's image in the package
    uint16_t osVersion;
    const char* osText;
    int romBanks;
};

// The model's firmware; model must be one of the three model numbers.
const ModelFirmware& modelFirmware(int model);

using Bank = std::vector<uint8_t>; // kBankSize bytes

// Every factory bank of the model by flash bank number: the F banks, then the P banks. Empty for an
// unknown model.
std::map<int, Bank> buildFactoryBanks(int model);

// The 10-character name of the factory patch in ROM bank `romBank` (0 = A), slot 0..127.
std::string factoryPatchName(int romBank, int slot);
// Its 512-byte record.
std::array<uint8_t, kPatchRecordSize> factoryPatchRecord(int romBank, int slot);

} // namespace sim::factory
