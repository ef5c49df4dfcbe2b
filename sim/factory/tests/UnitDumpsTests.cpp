// The unit's own dump codec: checksums, names, addresses, records and the upgrade of its stored
// patches, each with the inputs it must refuse.
#include "sim/factory/UnitDumps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sim::dumps;

namespace {

// Copies the shared patch into a fresh vector, so a test can change bytes without affecting the
// others.
std::vector<uint8_t> init() {
    return {initPatch().begin(), initPatch().end()};
}

// Sum of bytes from..to (inclusive) & 7F, written out here rather than taken from the codec.
uint8_t sum7(const std::vector<uint8_t>& d, size_t from, size_t to) {
    unsigned s = 0;
    for (size_t i = from; i <= to; ++i)
        s += d[i];
    return uint8_t(s & 0x7F);
}

TEST(UnitDumps, InitPatchIsAValidFactoryDump) {
    const auto d = init();
    EXPECT_TRUE(isDump(d));
    // Byte 7 is the bank (5), byte 8 the slot (127) and byte 9 the version (8) that upgradeStored
    // raises to 9.
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 10),
              (std::vector<uint8_t>{0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x10, 0x05, 0x7F, 0x08}));
    EXPECT_EQ(name(d), " -Init-   ");
    EXPECT_EQ(d[265], sum7(d, 5, 264));
    // The second sum also runs over byte 265, the first checksum, so the first must be right
    // before the second is computed.
    EXPECT_EQ(d[522], sum7(d, 5, 521));
    EXPECT_EQ(d[523], 0xF7);
    EXPECT_TRUE(checksumsValid(d));
}

TEST(UnitDumps, ChecksumsCoverTheirHalves) {
    auto d = init();
    d[100] = uint8_t(d[100] + 1); // first half: both sums move
    EXPECT_FALSE(checksumsValid(d));
    fixChecksums(d);
    EXPECT_EQ(d[265], sum7(d, 5, 264));
    EXPECT_EQ(d[522], sum7(d, 5, 521));
    const uint8_t first = d[265];
    d[400] = uint8_t(d[400] + 1); // second half: only the second
    fixChecksums(d);
    EXPECT_EQ(d[265], first);
    EXPECT_EQ(d[522], sum7(d, 5, 521));

    // The older format is 267 bytes: the first checksum stays at 265 and the end byte follows at
    // 266, where a full dump has its second half begin.
    std::vector<uint8_t> shortDump(d.begin(), d.begin() + 267);
    shortDump[266] = 0xF7;
    // Makes the copied checksum stale, so the check below passes only if fixChecksums really
    // rewrites byte 265.
    shortDump[20] = uint8_t(shortDump[20] + 3);
    fixChecksums(shortDump);
    EXPECT_EQ(shortDump[265], sum7(shortDump, 5, 264));
    EXPECT_EQ(shortDump[266], 0xF7); // no second checksum in the older format
    EXPECT_TRUE(checksumsValid(shortDump));

    // With 265 bytes the last index is 264, leaving no place for the checksum at 265; the buffer
    // must come back untouched.
    std::vector<uint8_t> tooShort(265, 0x11);
    fixChecksums(tooShort);
    EXPECT_EQ(tooShort, std::vector<uint8_t>(265, 0x11));
    EXPECT_FALSE(checksumsValid(tooShort));
}

TEST(UnitDumps, RenameWritesTenCleanCharacters) {
    const struct {
        std::string given, stored;
    } cases[] = {
        {"Bright Pad", "Bright Pad"},
        {"Short", "Short     "},
        {"Twelve chars", "Twelve cha"},
        {"", "          "},
        {std::string("\x01Tab\tX\x7F\xC3\xA9", 9), std::string(" Tab X\x7F\x7F\x7F ", 10)},
    };
    // Names are cut or padded with spaces to ten characters. Bytes below 0x20 become spaces and
    // bytes above 0x7F become 0x7F, so 0xC3 0xA9 is stored as two 0x7F.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        auto d = init();
        ASSERT_TRUE(rename(d, c.given));
        EXPECT_EQ(name(d), c.stored);
        EXPECT_TRUE(checksumsValid(d));
    }
    std::vector<uint8_t> tooShort(initPatch().begin(), initPatch().begin() + 266);
    auto otherType = init();
    otherType[6] = 0x11;
    auto otherMaker = init();
    otherMaker[3] = 0x34;
    for (auto* bad : {&tooShort, &otherType, &otherMaker}) {
        // A refused rename must leave the dump exactly as it was, not half written.
        const auto before = *bad;
        EXPECT_FALSE(rename(*bad, "Nope"));
        EXPECT_EQ(*bad, before);
    }
    // The name occupies bytes 249 to 258, so a buffer of 258 bytes ends one short of its last
    // character and yields an empty name.
    EXPECT_EQ(name(std::vector<uint8_t>(258, 0x41)), "");
}

TEST(UnitDumps, AddressSetsDeviceBankAndSlot) {
    auto d = init();
    // The initial patch already holds 0x10 here; another value first proves that address() writes
    // the byte.
    d[5] = 0x7F;
    ASSERT_TRUE(address(d, 3, 77));
    EXPECT_EQ(d[5], 0x10);
    EXPECT_EQ(d[7], 3);
    EXPECT_EQ(d[8], 77);
    EXPECT_TRUE(checksumsValid(d));

    // 266 bytes reach just past the first checksum, which is enough for address() although
    // rename() refuses that length.
    std::vector<uint8_t> partial(initPatch().begin(), initPatch().begin() + 266);
    EXPECT_TRUE(address(partial, 0, 2));
    EXPECT_EQ(partial[265], sum7(partial, 5, 264));

    // Each case breaks one condition: 265 bytes lack the checksum byte, while the full-length dump
    // has a negative slot.
    for (auto [length, slot] : {std::pair<size_t, int>{265, 1}, {524, -1}}) {
        std::vector<uint8_t> bad(initPatch().begin(), initPatch().begin() + length);
        const auto before = bad;
        EXPECT_FALSE(address(bad, 1, slot));
        EXPECT_EQ(bad, before);
    }
}

TEST(UnitDumps, RecordsAreTheDumpWithoutAddressAndChecksums) {
    auto d = init();
    // Neighbouring bytes differ under this pattern, so a copy shifted by one shows: byte 264
    // becomes 56 and byte 266 becomes 70.
    for (size_t i = 9; i < 522; ++i)
        if (i != 265) d[i] = uint8_t(i * 7 & 0x7F);
    Record r;
    ASSERT_TRUE(toRecord(d, r));
    // Record index i comes from dump byte i + 9 up to 255 and from i + 10 after that, because the
    // checksum at 265 is skipped.
    EXPECT_EQ(r[0], d[9]);
    EXPECT_EQ(r[255], d[264]);
    EXPECT_EQ(r[256], d[266]);
    EXPECT_EQ(r[511], d[521]);
    const auto back = fromRecord(r, 7, 12);
    ASSERT_EQ(back.size(), kLength);
    EXPECT_TRUE(std::equal(back.begin() + 9, back.begin() + 265, d.begin() + 9));
    EXPECT_TRUE(std::equal(back.begin() + 266, back.begin() + 522, d.begin() + 266));
    EXPECT_EQ(back[7], 7);
    EXPECT_EQ(back[8], 12);
    EXPECT_TRUE(checksumsValid(back));
    EXPECT_FALSE(toRecord(std::vector<uint8_t>(initPatch().begin(), initPatch().begin() + 267), r));
}

TEST(UnitDumps, StoredPatchesGoFromTheFactoryVersionToTheStoredOne) {
    auto d = init();
    d[7] = 2;
    d[263] = 0x02;
    // 3 and 4 sit on either side of the limit, so one of the two dependent bytes, 308 and 328, is
    // replaced and the other keeps its 0x11.
    d[296] = 0x03;
    d[301] = 0x04;
    d[308] = d[328] = 0x11;
    ASSERT_TRUE(upgradeStored(d));
    EXPECT_EQ(d[9], 9);
    EXPECT_EQ(d[263], 0x00);
    EXPECT_EQ(d[308], 0x40); // 296 below 4
    EXPECT_EQ(d[328], 0x11); // 301 not below 4
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 276, d.begin() + 293),
              (std::vector<uint8_t>{0x00, 0x00, 0x03, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x40,
                                    0x40, 0x7F, 0x7F, 0x00, 0x00}));
    EXPECT_EQ(d[338], 0x7F);
    EXPECT_TRUE(checksumsValid(d));

    auto kept = init();
    kept[7] = 1;
    // Unlike the 0x02 above, which is cleared to 0, a value of 1 must survive the upgrade.
    kept[263] = 0x01;
    ASSERT_TRUE(upgradeStored(kept));
    EXPECT_EQ(kept[263], 0x01);

    // Edit buffers, stored versions, the older format and non-dumps stay as they are.
    auto editBuffer = init();
    editBuffer[7] = 0;
    // This dump was upgraded above and now carries version 9, so a second upgrade must refuse it.
    auto stored = d;
    auto older = std::vector<uint8_t>(initPatch().begin(), initPatch().begin() + 267);
    older[7] = 1;
    auto foreign = init();
    foreign[7] = 1;
    foreign[1] = 0x43;
    for (auto* x : {&editBuffer, &stored, &older, &foreign}) {
        const auto before = *x;
        EXPECT_FALSE(upgradeStored(*x));
        EXPECT_EQ(*x, before);
    }
}

} // namespace
