/*
 * These tests check the readers that turn chunk files into memory: a binfile into an image set of
 * slots, its version record, and a firmware package into a table of models and screens. The tests
 * of the readers put bytes together with the chunkfiles builders or take the generated package,
 * wrap pointer and size in an IFF and pass its address to the reader. The byte vector stays a
 * named local beside its IFF. Return value, filled structure and trace text are then compared,
 * because a reader can fail and still leave part of its result behind. The version comparison at
 * the end works on plain strings.
 */
#include "base/System.h"
#include "controlcenter/Binfile.h"
#include "controlcenter/FirmwareContents.h"
#include "controlcenter/tests/ChunkFiles.h"
#include "tools/firmware/GeneratedPackage.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace chunkfiles;

namespace {

// Compares as many bytes as the bank holds, so the bank must not be longer than a slot, and an
// empty one would match anything.
bool slotEquals(const binfile::FlashImageSet& set, size_t slot, const Bytes& bank) {
    return std::memcmp(set.slot(slot), bank.data(), bank.size()) == 0;
}

} // namespace

TEST(Binfile, UnpacksEachChunkIntoItsSlot) {
    // Seeds one apart make the banks differ at each byte, so a chunk that lands in the wrong slot
    // cannot pass by chance.
    const Bytes a = patternBank(1), b = patternBank(2), c = patternBank(3), d = patternBank(4);
    Bytes chunks;
    appendChunk(chunks, "F000", records(a));
    appendChunk(chunks, "F001", records(b, true)); // the spare bytes change nothing
    appendChunk(chunks, "P064", records(c));       // first half of ROM bank A
    appendChunk(chunks, "S129", records(d));       // working-memory bank 1
    // Expected in slot 133, that is 128 + 5, while S129 above lands in slot 129 as written.
    appendChunk(chunks, "S005", records(c));       // working-memory bank 5, not flash bank 5
    appendChunk(chunks, "S127", records(c));       // no such working-memory bank: skipped
    appendChunk(chunks, "F254", records(a));       // past the last slot: skipped, no error
    appendChunk(chunks, "P064", records(d, true)); // a later chunk of a slot overwrites it
    const Bytes file = form(chunks);
    const Ardent::IO::IFF iff(file.data(), file.size());
    binfile::FlashImageSet set;
    std::memset(set.present, 1, sizeof set.present); // cleared by the reader
    ASSERT_TRUE(readBinfile(&iff, set));
    EXPECT_TRUE(slotEquals(set, 0, a));
    EXPECT_TRUE(slotEquals(set, 1, b));
    EXPECT_TRUE(slotEquals(set, 64, d));
    EXPECT_TRUE(slotEquals(set, 129, d));
    EXPECT_TRUE(slotEquals(set, 133, c));
    // Walking all slots also catches a skipped chunk that left a flag somewhere unexpected.
    for (size_t s = 0; s < binfile::kSlotCount; ++s)
        EXPECT_EQ(set.present[s], (s == 0 || s == 1 || s == 64 || s == 129 || s == 133) ? 1 : 0) << s;
    // The counts are of chunks taken, not of slots filled: F000, F001 and P064 twice make 4, S129
    // and S005 make 2. F254 and S127 add nothing.
    EXPECT_EQ(set.flashCount, 4) << "P064 counted twice";
    EXPECT_EQ(set.sramCount, 2);

    // A header with no chunks, and even a null file, count as success with nothing loaded, so
    // callers cannot take true to mean that a bank was found.
    const Bytes empty = form({});
    const Ardent::IO::IFF none(empty.data(), empty.size());
    binfile::FlashImageSet nothing;
    EXPECT_TRUE(readBinfile(&none, nothing));
    EXPECT_TRUE(readBinfile(nullptr, nothing));
    EXPECT_EQ(nothing.flashCount + nothing.sramCount, 0);
}

TEST(Binfile, AMalformedChunkEndsTheReadAndKeepsWhatCameBefore) {
    // Has the right size, so the "type X" case can fail only because of its type letter.
    const Bytes good = records(patternBank(9));
    Bytes shortChunk(100, 0);
    struct Case {
        const char* what;
        std::string id;
        Bytes data;
        bool cut; // the file ends inside this chunk
        const char* trace;
    };
    // The traces count chunks from zero: the good F002 is chunk 0 and the bad one chunk 1. The
    // size must match exactly, as one byte over is refused although the form with two spare bytes
    // passes in the test above.
    const Case cases[] = {
        {"type X", "X003", good, false, "ERROR: Chunk 1 has unidentified type 'X'\n"},
        {"zero length", "F003", {}, false, "ERROR: Chunk 1 has zero size!\n"},
        {"wrong length", "F003", shortChunk, false, "ERROR: Chunk 1 is corrupt!\n"},
        {"one byte over", "F003", Bytes(binfile::kChunkSize + 1, 0), false, "ERROR: Chunk 1 is corrupt!\n"},
        {"cut short", "F003", good, true, "ERROR: Chunk 1 has bad data pointer\n"},
    };
    for (const Case& c : cases) {
        Bytes chunks;
        appendChunk(chunks, "F002", good);
        appendChunk(chunks, c.id, c.data);
        Bytes file = form(chunks);
        // The chunk header still announces 35,840 bytes but only 35,835 follow, which gives the
        // data pointer error instead of the size error.
        if (c.cut) file.resize(file.size() - 5);
        const Ardent::IO::IFF iff(file.data(), file.size());
        binfile::FlashImageSet set;
        Ardent::TraceCapture trace;
        EXPECT_FALSE(readBinfile(&iff, set)) << c.what;
        EXPECT_TRUE(trace.contains(c.trace)) << c.what;
        // On failure the set keeps slot 2, so only the return value tells a partial read from a
        // whole one.
        EXPECT_EQ(set.present[2], 1) << c.what;
        EXPECT_EQ(set.present[3], 0) << c.what;
    }
}

TEST(Binfile, VersionRecordComesFromTheFirstF000) {
    Bytes bank(32768, 0);
    // Each step is worth 128, not 256: a plain 16-bit reading of 2 and 5 would give 517.
    bank[9] = 2;
    bank[10] = 5; // 2 x 128 + 5
    std::memcpy(bank.data() + 46, "9.99 Test OS", 12);
    // These four bytes straddle two records. Bank bytes 62 and 63 sit at chunk offsets 68 and 69,
    // but byte 64 is at 73, after the next record's 3 header bytes, which the reader has to leave
    // out.
    bank[62] = 0x12;
    bank[63] = 0x34;
    bank[64] = 0x56;
    bank[65] = 0x78;
    Bytes chunks;
    // F000 is not the first chunk, so it must be found by its id. Were the second F000 used, its
    // bytes 68 and 75 would give 68 x 128 + 75 = 8779.
    appendChunk(chunks, "P064", records(patternBank(1)));
    appendChunk(chunks, "F000", records(bank));
    appendChunk(chunks, "F000", records(patternBank(5)));
    const Bytes file = form(chunks);
    const Ardent::IO::IFF iff(file.data(), file.size());
    // Holds bank bytes 46 to 65, which is 20 bytes, and a closing zero; bank byte 62 therefore
    // appears at index 16.
    char record[21];
    int version = 0;
    ASSERT_TRUE(readBinfileVersion(&iff, record, &version));
    EXPECT_EQ(version, 261);
    EXPECT_EQ(std::memcmp(record, "9.99 Test OS", 12), 0);
    EXPECT_EQ(std::memcmp(record + 16, "\x12\x34\x56\x78", 4), 0);
    EXPECT_EQ(record[20], 0);

    Bytes without;
    appendChunk(without, "F001", records(bank));
    const Bytes other = form(without);
    const Ardent::IO::IFF noF000(other.data(), other.size());
    EXPECT_FALSE(readBinfileVersion(&noF000, record, &version));
    EXPECT_FALSE(readBinfileVersion(nullptr, record, &version));
    Bytes tiny;
    // Forty bytes still cover the version number at chunk offsets 12 and 13, but the text would
    // start at offset 52, so the whole read must be refused.
    appendChunk(tiny, "F000", Bytes(40, 1));
    const Bytes tinyFile = form(tiny);
    const Ardent::IO::IFF tooShort(tinyFile.data(), tinyFile.size());
    EXPECT_FALSE(readBinfileVersion(&tooShort, record, &version)) << "never read past the chunk";
}

TEST(FirmwareContents, TheGeneratedPackageGivesEveryModelAndScreen) {
    const Bytes bytes = firmware_package::generatedBytes();
    ASSERT_FALSE(bytes.empty());
    const Ardent::IO::IFF package(bytes.data(), bytes.size());
    FirmwareTable table;
    ASSERT_TRUE(readFirmwareContents(&package, table));
    const struct {
        int number;
        const char* text;
    } expected[3] = {{517, "5.1.7.00"}, {517, "5.1.7.00"}, {517, "5.1.7.00"}};
    for (int m = 0; m < 3; ++m) {
        ASSERT_TRUE(table.models[m].image) << m;
        EXPECT_EQ(table.models[m].versionNumber, expected[m].number);
        EXPECT_STREQ(table.models[m].version, expected[m].text);
        // A model's image is itself a chunk file, so it goes through the same binfile reader; the
        // table keeps hold of it.
        binfile::FlashImageSet set;
        ASSERT_TRUE(readBinfile(table.models[m].image.get(), set)) << m;
        EXPECT_TRUE(set.present[0] && set.present[1] && set.present[64]) << m;
    }
    std::vector<std::pair<std::string, int>> screens;
    for (const auto& s : table.screens)
        screens.emplace_back(s.task, s.index);
    // Comparing whole vectors fixes the order of the screens as well as their number.
    EXPECT_EQ(screens, (std::vector<std::pair<std::string, int>>{{"connected", 1},
                                                                  {"update", 1},
                                                                  {"backup", 1},
                                                                  {"backup", 2},
                                                                  {"restore", 1},
                                                                  {"flashrom", 1},
                                                                  {"configuring", 1}}));
}

TEST(FirmwareContents, SkipsNamesAndChunksThatCannotBeRead) {
    Bytes picture(640);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(i);
    const Bytes package = chunkfiles::package({
        {"lcd_backup_012.bin", picture},
        {"lcd_short_001.bin", Bytes(639, 1)},       // shorter than a picture
        {"lcd_nokey.bin", picture},                 // no second underscore
        {"lcd_restore_1x3.bin", picture},           // a non-digit counts 0
        {"an_entry_name_too_long_24", picture},     // 25 characters
        {"readme.txt", picture},                    // ignored
        {"lcd_update_007.bin", picture},            // its chunk is missing (cut below)
    });
    // The table of contents still lists seven names, so the last one points at a chunk that is no
    // longer there.
    Bytes cut = package;
    // Drop the last chunk whole: 8 header bytes and the picture.
    cut.resize(cut.size() - 8 - picture.size());
    const Ardent::IO::IFF iff(cut.data(), cut.size());
    FirmwareTable table;
    Ardent::TraceCapture trace;
    // Unusable entries do not fail the read: five of the seven give no screen, and the result is
    // still true.
    ASSERT_TRUE(readFirmwareContents(&iff, table));
    ASSERT_EQ(table.screens.size(), 2u);
    EXPECT_STREQ(table.screens[0].task, "backup");
    EXPECT_EQ(table.screens[0].index, 12);
    EXPECT_EQ(std::memcmp(table.screens[0].image, picture.data(), 640), 0);
    EXPECT_STREQ(table.screens[1].task, "restore");
    // The digits of "1x3" count as 1 x 100 + 0 x 10 + 3.
    EXPECT_EQ(table.screens[1].index, 103);
    EXPECT_TRUE(trace.contains("ERROR: Malformed LCD filename: 'lcd_nokey.bin'\n"));

    // A name that does not end inside the table stops the walk.
    Bytes toc = {2, 'l', 'c', 'd', '_', 'a', '_', '1', 0, 'l', 'c', 'd'};
    // The count byte promises two names, but the table ends after "lcd" with no closing zero. Both
    // FILE chunks exist, so only the open name can keep the second screen out.
    Bytes chunks;
    appendChunk(chunks, "TOC ", toc);
    appendChunk(chunks, "FILE", picture);
    appendChunk(chunks, "FILE", picture);
    const Bytes open = form(chunks);
    const Ardent::IO::IFF unterminated(open.data(), open.size());
    FirmwareTable t2;
    EXPECT_TRUE(readFirmwareContents(&unterminated, t2));
    EXPECT_EQ(t2.screens.size(), 1u);

    FirmwareTable t3;
    const Bytes header = form({});
    const Ardent::IO::IFF noToc(header.data(), header.size());
    EXPECT_FALSE(readFirmwareContents(&noToc, t3));
    EXPECT_TRUE(trace.contains("Could not get TOC out of firmware\n"));
    EXPECT_FALSE(readFirmwareContents(nullptr, t3));
    // This table of contents is readable but names nothing the reader knows, and that is a failure
    // too, unlike a binfile without chunks.
    const Bytes onlyText = chunkfiles::package({{"readme.txt", picture}});
    const Ardent::IO::IFF nothingKnown(onlyText.data(), onlyText.size());
    EXPECT_FALSE(readFirmwareContents(&nothingKnown, t3));
}

TEST(FirmwareContents, CompareVersions) {
    // Components compare as numbers, so 2.10 is above 2.9. Text after the number is ignored, and a
    // version without a dot ranks below a dotted one, as 3 does against 1.0. With three characters
    // counted, 1000 is read as 100.
    const struct {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        {"1.2", "1.10.3", -1},  {"1.10.3", "1.2", 1},  {"2.0 beta", "2.0", 0}, {"2.10", "2.9", 1},
        {"3", "1.0", -1},       {"1.0", "3", 1},       {"1.2.3", "1.2.4", -1}, {"2.9.66.0", "2.9.66.0", 0},
        {"1.100", "1.1000", 0}, // components count three characters
    };
    for (const auto& c : cases)
        EXPECT_EQ(compareVersions(c.a, c.b), c.result) << c.a << " vs " << c.b;
}
