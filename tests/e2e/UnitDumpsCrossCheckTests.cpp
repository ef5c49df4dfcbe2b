// The virtual unit's dump codec against the product's, on the same bytes: the factory patches of
// every model, the edit buffers, the unit's RAM patches and hand-made dumps. The two are written
// apart, so they agree only by both being right.
#include "model/MidiMessage.h"
#include "model/SingleDump.h"
#include "sim/SynthBrain.h"
#include "sim/factory/FactoryBanks.h"
#include "sim/factory/UnitDumps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace dumps = sim::dumps;
namespace factory = sim::factory;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes productDefault() {
    return Bytes(initialSingleDump, initialSingleDump + SingleDump::kLength);
}

// Every operation the two sides share, applied by each to its own copy of `d`.
void expectAgreement(const Bytes& d) {
    const uint32_t n = uint32_t(d.size());
    EXPECT_EQ(dumps::isDump(d), hasSingleDumpHeader(d.data(), n, SingleDump::kShortLength));
    EXPECT_EQ(dumps::name(d), singleDumpName(d.data(), n));

    Bytes unit = d, product = d;
    if (n > 265) unit[265] = product[265] = uint8_t(d[265] ^ 0x55);
    if (n > 522) unit[522] = product[522] = uint8_t(d[522] ^ 0x2A);
    dumps::fixChecksums(unit);
    fixSingleDumpChecksum(product.data(), int(n));
    EXPECT_EQ(unit, product) << "checksums";

    for (auto [bank, slot] : {std::pair{0, 3}, {4, 127}, {9, 0}, {1, -1}}) {
        unit = product = d;
        EXPECT_EQ(dumps::address(unit, bank, slot), readdressDump(product.data(), n, bank, slot));
        EXPECT_EQ(unit, product) << "address " << bank << "/" << slot;
    }

    for (const char* text : {"Cross Chk", "Far too long a name", "\x7F\x01"}) {
        unit = product = d;
        EXPECT_EQ(dumps::rename(unit, text), setSingleDumpName(product.data(), int(n), text));
        EXPECT_EQ(unit, product) << "rename " << text;
    }

    // The upgrade: the unit only ever brings its factory-version bank patches to the stored version.
    if (n == dumps::kLength && dumps::isDump(d) && d[7] != 0 && d[9] == dumps::kFactoryVersion) {
        unit = product = d;
        EXPECT_TRUE(dumps::upgradeStored(unit));
        EXPECT_TRUE(upgradeSingleDump(product));
        EXPECT_EQ(unit, product) << "upgrade";
    }
}

// The product's way of making a ROM patch out of a package record.
Bytes productRomPatch(const uint8_t* record, int bank, int slot) {
    Bytes d = productDefault();
    std::memcpy(d.data() + SingleDump::kFormat, record, kDumpSecondHalfLength);
    std::memcpy(d.data() + kDumpSecondHalf, record + kDumpSecondHalfLength, kDumpSecondHalfLength);
    readdressDump(d.data(), uint32_t(d.size()), bank, slot);
    return d;
}

} // namespace

TEST(UnitDumpsCrossCheck, InitPatchIsTheProductsDefault) {
    EXPECT_EQ(Bytes(dumps::initPatch().begin(), dumps::initPatch().end()), productDefault());
    expectAgreement(productDefault());
}

TEST(UnitDumpsCrossCheck, EveryFactoryPatchOfEveryModel) {
    for (int model : {factory::kModelNx, factory::kModelBrio, factory::kModelNx2}) {
        SCOPED_TRACE(model);
        const auto banks = factory::buildFactoryBanks(model);
        sim::SynthBrain brain(model, 0);
        ASSERT_EQ(brain.romBanks(), factory::modelFirmware(model).romBanks);
        for (int rom = 0; rom < brain.romBanks(); ++rom)
            for (int slot = 0; slot < sim::SynthBrain::kSlots; ++slot) {
                const uint8_t* record = banks.at(factory::kFirstRomBank + 2 * rom + slot / 64).data() +
                                        (slot % 64) * factory::kPatchRecordSize;
                const int bank = sim::SynthBrain::kFirstRomBank + rom;
                const Bytes held = brain.patch(bank, slot);
                ASSERT_EQ(held, productRomPatch(record, bank, slot)) << rom << "/" << slot;
                EXPECT_EQ(singleDumpName(held.data(), uint32_t(held.size())),
                          factory::factoryPatchName(rom, slot));
                if (slot % 16 == rom % 16) expectAgreement(held);
            }
    }
}

TEST(UnitDumpsCrossCheck, EditBuffersAndRamPatches) {
    sim::SynthBrain brain(factory::kModelNx, 4);
    for (int part = 0; part < sim::SynthBrain::kParts; ++part) {
        SCOPED_TRACE(part);
        Bytes expected = productDefault();
        readdressDump(expected.data(), uint32_t(expected.size()), 0, part);
        const Bytes held = brain.patch(0, part);
        EXPECT_EQ(held, expected);
        expectAgreement(held);
    }
    // A RAM patch made the product's way: the default upgraded for its bank, named, two sound bytes.
    for (auto [bank, slot] : {std::pair{1, 0}, {2, 45}, {4, 127}}) {
        SCOPED_TRACE(std::to_string(bank) + "/" + std::to_string(slot));
        Bytes expected = productDefault();
        expected[SingleDump::kBank] = uint8_t(bank);
        EXPECT_TRUE(upgradeSingleDump(expected));
        char name[16];
        std::snprintf(name, sizeof name, "U%c%03d Pad", 'A' + (bank - 1), slot);
        setSingleDumpName(expected.data(), int(expected.size()), name);
        expected[20] = uint8_t(slot);
        expected[21] = uint8_t(bank);
        readdressDump(expected.data(), uint32_t(expected.size()), bank, slot);
        EXPECT_EQ(brain.patch(bank, slot), expected);
        EXPECT_EQ(sim::SynthBrain::initialRamPatch(bank, slot), expected);
        expectAgreement(expected);
    }
}

TEST(UnitDumpsCrossCheck, HandMadeDumps) {
    // Seven-bit noise over the sound bytes, with the bytes the upgrade tests set to each side of
    // their thresholds.
    uint32_t x = 0x2545F491;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return uint8_t(x & 0x7F);
    };
    const struct {
        size_t length;
        uint8_t bank, version, b263, b296, b301;
    } cases[] = {
        {524, 1, 8, 0x00, 0x00, 0x03}, {524, 3, 8, 0x01, 0x03, 0x04}, {524, 4, 8, 0x02, 0x04, 0x00},
        {524, 2, 8, 0x7F, 0x7F, 0x7F}, {524, 0, 8, 0x05, 0x01, 0x01}, {524, 2, 9, 0x03, 0x00, 0x00},
        {267, 1, 7, 0x00, 0x00, 0x00}, {266, 0, 8, 0x00, 0x00, 0x00}, {300, 1, 8, 0x02, 0x02, 0x02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.length << " bytes, bank " << int(c.bank) << " v" << int(c.version));
        Bytes d(c.length);
        std::memcpy(d.data(), dumps::kHeader, sizeof dumps::kHeader);
        d[5] = next();
        d[6] = 0x10;
        d[7] = c.bank;
        d[8] = next();
        d[9] = c.version;
        for (size_t i = 10; i < c.length; ++i)
            d[i] = next();
        if (c.length > 301) {
            d[263] = c.b263;
            d[296] = c.b296;
            d[301] = c.b301;
        }
        d.back() = 0xF7;
        expectAgreement(d);
    }
    // Not dumps at all: another maker, another message type, too short.
    Bytes otherMaker = productDefault(), otherType = productDefault(),
          tooShort(initialSingleDump, initialSingleDump + 200);
    otherMaker[3] = 0x34;
    otherType[6] = 0x14;
    for (const Bytes* d : {&otherMaker, &otherType, &tooShort})
        expectAgreement(*d);
}
