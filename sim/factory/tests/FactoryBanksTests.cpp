// The factory banks of each model: which banks exist, the operating-system record the programs read
// back, and sound banks made of the initial dump under distinct names.
#include "sim/factory/FactoryBanks.h"
#include "sim/factory/UnitDumps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

using namespace sim::factory;
namespace dumps = sim::dumps;

namespace {

TEST(FactoryBanks, EachModelHasItsOsAndRomBanks) {
    struct Case {
        int model;
        int romBanks;
        uint16_t osVersion;
    };
    for (const Case& c : {Case{kModelNx, 26, 517}, Case{kModelBrio, 4, 517}, Case{kModelNx2, 26, 517}}) {
        SCOPED_TRACE(c.model);
        const auto banks = buildFactoryBanks(c.model);
        std::set<int> numbers;
        for (const auto& [n, bank] : banks) {
            numbers.insert(n);
            EXPECT_EQ(bank.size(), 32768u);
        }
        std::set<int> expected;
        for (int n = 128; n < 136; ++n)
            expected.insert(n);
        for (int n = 192; n < 192 + 2 * c.romBanks; ++n)
            expected.insert(n);
        EXPECT_EQ(numbers, expected);

        // The OS area as the programs read it: 80 bytes from bank byte 9, version in its first two
        // bytes, text from its byte 37 ending inside the record: the release's dotted number, whose
        // first three parts are the version's digits.
        const uint8_t* os = banks.at(128).data() + 9;
        EXPECT_EQ(os[0] * 128 + os[1], c.osVersion);
        const std::string text(reinterpret_cast<const char*>(os + 37));
        EXPECT_LT(37 + text.size(), 80u);
        EXPECT_EQ(text, modelFirmware(c.model).osText);
        EXPECT_EQ(text, "5.1.7.00");
        EXPECT_EQ(text.rfind(std::to_string(c.osVersion / 100) + "." + std::to_string(c.osVersion / 10 % 10) + "." +
                                 std::to_string(c.osVersion % 10) + ".",
                             0),
                  0u);
        // The information block's place at the end of bank 129 stays erased.
        const auto& b129 = banks.at(129);
        EXPECT_TRUE(std::all_of(b129.begin() + 0x7FA0, b129.end(), [](uint8_t b) { return b == 0xFF; }));
    }
    EXPECT_NE(buildFactoryBanks(kModelNx).at(131), buildFactoryBanks(kModelNx2).at(131));
    EXPECT_TRUE(buildFactoryBanks(3).empty());
}

TEST(FactoryBanks, RomBanksHoldTheInitialDumpUnderDistinctNames) {
    const auto banks = buildFactoryBanks(kModelNx);
    std::set<std::string> names;
    for (int rom = 0; rom < 26; ++rom) {
        for (int slot = 0; slot < 128; ++slot) {
            const uint8_t* record = banks.at(192 + 2 * rom + slot / 64).data() + (slot % 64) * 512;
            // The two halves of the record between the init patch's header and checksums.
            const auto& init = dumps::initPatch();
            uint8_t dump[524];
            std::memcpy(dump, init.data(), sizeof dump);
            std::memcpy(dump + 9, record, 256);
            std::memcpy(dump + 266, record + 256, 256);
            const std::string name = dumps::name(dump);
            names.insert(name);
            ASSERT_EQ(name, factoryPatchName(rom, slot));
            std::memcpy(dump + 249, init.data() + 249, 10);
            ASSERT_EQ(std::memcmp(dump, init.data(), sizeof dump), 0) << rom << "/" << slot;
        }
    }
    EXPECT_EQ(names.size(), 26u * 128u);
    EXPECT_EQ(factoryPatchName(2, 7), "C007 Init ");
}

} // namespace
