/*
 * Builds the byte images a new unit starts with and lays them into its Flash. The small makers are
 * pure functions over fixed-size arrays; programFactoryFlash joins them, first placing the shared
 * package banks and then overwriting single records inside them. That order matters because
 * setBank replaces a whole bank, records included. makeInformationBlock and unscrambleSerial are
 * inverses through kSerialKey.
 */
#include "sim/FactoryData.h"

#include "sim/Flash.h"
#include "sim/Unit.h"
#include "sim/factory/FactoryBanks.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace sim {

// Every unit of a model starts from the same package banks: made once, shared by all flashes and
// synthesizers.
const std::map<int, std::shared_ptr<const std::vector<uint8_t>>>& packageBanks(int model) {
    // The lock stays held while the banks are built, so a second caller waits instead of building
    // them again. The returned reference outlives the lock because entries are never removed and
    // std::map does not move its elements on insertion.
    static std::mutex m;
    static std::map<int, std::map<int, Flash::SharedBank>> cache;
    std::lock_guard<std::mutex> lk(m);
    auto it = cache.find(model);
    if (it == cache.end()) {
        std::map<int, Flash::SharedBank> banks;
        for (auto& [n, bank] : factory::buildFactoryBanks(model))
            banks.emplace(n, std::make_shared<const std::vector<uint8_t>>(std::move(bank)));
        it = cache.emplace(model, std::move(banks)).first;
    }
    return it->second;
}

std::array<uint8_t, kFlashRecordSize> makeFlashRecord(uint32_t userBanks) {
    std::array<uint8_t, kFlashRecordSize> r{};
    std::memcpy(r.data(), "FLSH20090301120000", 18);
    // Big-endian into bytes 18 to 21: 0x80000000 puts 0x80 in byte 18 and zeros in the next three.
    for (int i = 0; i < 4; ++i)
        r[18 + i] = static_cast<uint8_t>(userBanks >> (24 - 8 * i));
    return r;
}

std::array<uint8_t, kInformationBlockSize> makeInformationBlock(const std::string& serial,
                                                                const std::string& userName,
                                                                uint16_t hardwareA, uint16_t hardwareB,
                                                                bool withFlashRecord) {
    std::array<uint8_t, kInformationBlockSize> b{};
    std::fill(b.begin(), b.begin() + 32, 0xFF);
    if (!userName.empty()) {
        // Only 31 bytes are cleared, so byte 31 stays 0xFF even with a name. Shorter names are
        // padded with zeros, longer ones cut at 31 characters.
        std::fill(b.begin(), b.begin() + 31, 0);
        std::copy_n(userName.begin(), std::min<size_t>(userName.size(), 31), b.begin());
    }
    if (withFlashRecord) {
        const auto record = makeFlashRecord();
        std::copy(record.begin(), record.end(), b.begin() + 32);
    }
    // A missing character counts as zero and so stores the bare key byte, which unscrambleSerial
    // takes as the end. 'D' (0x44) with key byte 0x42 is stored as 0x06.
    for (size_t i = 0; i < 11; ++i) {
        const uint8_t c = i < serial.size() ? static_cast<uint8_t>(serial[i]) : 0;
        b[64 + i] = c ^ kSerialKey[i];
    }
    b[79] = static_cast<uint8_t>(hardwareA >> 8);
    b[80] = static_cast<uint8_t>(hardwareA);
    b[81] = static_cast<uint8_t>(hardwareB >> 8);
    b[82] = static_cast<uint8_t>(hardwareB);
    return b;
}

std::array<uint8_t, kOsRecordSize> makeOsRecord(uint16_t version, const std::string& text) {
    std::array<uint8_t, kOsRecordSize> r{};
    // Two 7-bit halves, high first: version 300 gives 2 and 44. Bits above the fourteenth are
    // dropped.
    r[0] = static_cast<uint8_t>((version / 128) & 0x7F);
    r[1] = static_cast<uint8_t>(version % 128);
    // At most 42 characters from byte 37 on, so the last byte, 79, stays zero and ends the text.
    std::copy_n(text.begin(), std::min<size_t>(text.size(), kOsRecordSize - 38), r.begin() + 37);
    return r;
}

std::string unscrambleSerial(const uint8_t* b) {
    std::string s;
    for (size_t i = 0; i < 11; ++i) {
        const char c = static_cast<char>(b[i] ^ kSerialKey[i]);
        if (!c) break;
        s.push_back(c);
    }
    return s;
}

void programFactoryFlash(Flash& flash, const UnitConfig& config) {
    const int model = modelInfo(config.model).packageModel;
    // Without an operating system the banks below kFirstRomBank are left out, and on a new flash
    // they read 0xFF.
    for (const auto& [n, bank] : packageBanks(model))
        if (config.osInstalled || n >= factory::kFirstRomBank) flash.setBank(static_cast<uint32_t>(n), bank);
    // With neither a version nor a text asked for, the package's own record stays. If only one is
    // given, the other comes from the model's firmware.
    if (config.osInstalled && (config.osVersion || !config.osText.empty())) {
        const factory::ModelFirmware& f = factory::modelFirmware(model);
        const auto os = makeOsRecord(config.osVersion ? config.osVersion : f.osVersion,
                                     config.osText.empty() ? f.osText : config.osText);
        flash.write(kOsRecordAddress, os);
    }
    const auto block = makeInformationBlock(config.serial, config.userName, 0x0001, 0x0002, config.flashRecord);
    // The older address gets the block for every choice but None, the newer one only for Both.
    if (config.infoBlock == InfoBlock::Both) flash.write(kInformationBlockAddress, block);
    if (config.infoBlock != InfoBlock::None) flash.write(kOldInformationBlockAddress, block);
    if (config.installComplete) {
        uint8_t mark[32];
        std::fill(std::begin(mark), std::end(mark), 0xFF);
        mark[0] = 0x00;
        flash.write(kInstallCompleteAddress, mark);
    }
}

} // namespace sim
