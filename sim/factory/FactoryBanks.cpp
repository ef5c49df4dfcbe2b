/*
 * Builds the flash contents of a model as a map from bank number to 32 KB bank. buildFactoryBanks
 * fills the operating-system banks with generated bytes, writes the version record into the first,
 * and then packs the ROM banks with copies of the init patch that differ only in name. The same
 * model gives the same bytes on every call, as nothing here depends on time or outside state.
 */
#include "sim/factory/FactoryBanks.h"

#include "sim/factory/UnitDumps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim::factory {
namespace {

// Every model runs the operating system of the release the plug-in requires.
const ModelFirmware kFirmware[kModelCount] = {
    {"oqx.bin", 517, "5.1.7.00", 26},
    {"oqx_brio.bin", 517, "5.1.7.00", 4},
    {"oqx_2.bin", 517, "5.1.7.00", 26},
};

// Operating-system code stands in as a fixed pseudo-random stream per model and bank, so that
// every bank differs and no page of it is blank.
void fillCode(Bank& bank, int model, int number) {
    // The final | 1 keeps the seed from being zero, a state this shift-and-xor generator could
    // never leave.
    uint32_t x = (0x9E3779B9u * static_cast<uint32_t>(model + 1) ^ static_cast<uint32_t>(number) << 16) | 1u;
    for (auto& b : bank) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 11);
    }
}

Bank osBank(int model, int number) {
    Bank bank(kBankSize);
    fillCode(bank, model, number);
    if (number == kFirstOsBank) {
        const ModelFirmware& f = kFirmware[model];
        uint8_t* record = bank.data() + kOsRecordOffset;
        std::fill(record, record + kOsRecordSize, 0);
        // Version 517 is stored as 4 and 5, since 4 * 128 + 5 = 517.
        record[0] = static_cast<uint8_t>(f.osVersion / 128 & 0x7F);
        record[1] = static_cast<uint8_t>(f.osVersion % 128);
        // The text can reach byte 87 at most, which leaves the record's last byte, 88, zero as a
        // terminator.
        std::memcpy(bank.data() + kOsTextOffset, f.osText, std::min(std::strlen(f.osText), kOsTextMax));
    }
    if (number == kFirstOsBank + 1)
        std::fill(bank.begin() + kInformationBlockOffset, bank.end(), 0xFF);
    return bank;
}

} // namespace

const ModelFirmware& modelFirmware(int model) {
    return kFirmware[model];
}

std::string factoryPatchName(int romBank, int slot) {
    char name[16];
    // Bank 2, slot 5 gives "C005 Init ", exactly ten characters with the trailing blank.
    std::snprintf(name, sizeof name, "%c%03d Init ", 'A' + romBank % 26, slot % 1000);
    return std::string(name, dumps::kNameLength);
}

std::array<uint8_t, kPatchRecordSize> factoryPatchRecord(int romBank, int slot) {
    static_assert(dumps::kRecordLength == kPatchRecordSize);
    std::array<uint8_t, kPatchRecordSize> record;
    dumps::toRecord(dumps::initPatch(), record);
    const std::string name = factoryPatchName(romBank, slot);
    // A record starts at dump byte 9, so the name moves from 249 to 240. No checksum needs fixing,
    // as a record holds none.
    std::memcpy(record.data() + (dumps::kNameAt - dumps::kVersionAt), name.data(), dumps::kNameLength);
    return record;
}

std::map<int, Bank> buildFactoryBanks(int model) {
    std::map<int, Bank> banks;
    if (model < 0 || model >= kModelCount) return banks;
    for (int n = kFirstOsBank; n < kFirstOsBank + kOsBankCount; ++n)
        banks.emplace(n, osBank(model, n));
    for (int rom = 0; rom < kFirmware[model].romBanks; ++rom) {
        for (int half = 0; half < 2; ++half) {
            Bank bank(kBankSize);
            for (int i = 0; i < kPatchesPerFlashBank; ++i) {
                // ROM bank 1, half 1 starts at slot 64 and goes to flash bank 195. 64 records of
                // 512 bytes fill the bank exactly.
                const auto record = factoryPatchRecord(rom, half * kPatchesPerFlashBank + i);
                std::memcpy(bank.data() + i * kPatchRecordSize, record.data(), kPatchRecordSize);
            }
            banks.emplace(kFirstRomBank + 2 * rom + half, std::move(bank));
        }
    }
    return banks;
}

} // namespace sim::factory
