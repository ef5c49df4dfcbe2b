/*
 * Covers the patch dump format and the node that keeps one dump in a bank slot. The dump tests
 * work on plain byte vectors: layout, checksums and the upgrade of short old dumps to 524 bytes.
 * The node tests build a small tree of location, bank and patch, push dumps into the patch, then
 * look at the stored bytes, the flags, the list memberships and the events that reach the sink.
 */
#include "LibrarianFixtures.h"
#include "librarian/SinglePatchNode.h"
#include "model/SingleDump.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// Smallest parent a patch needs: it supplies the bank number and the writable flag, and takes the
// modified mark without passing it on. Its own push refuses everything, since the tests write to
// the patch directly.
class Bank : public CExplorableRepositoryNodeWithMidiQueue {
public:
    Bank(const std::string& name, bool isWritable, int number = 1)
        : CExplorableRepositoryNodeWithMidiQueue(name), number(number) {
        writable = isWritable;
    }
    bool push(const uint8_t*, uint32_t, int, int) override { return false; }
    int bankNumber() const override { return number; }
    void markModified() override { modified = true; }
    int number;
};

// The sink is declared before the location, so it is destroyed after it and outlives the tree that
// reports to it.
struct Fixture {
    RecordingSink sink;
    CExplorableRepositoryNode location{"Loc"};
    Bank* bank;
    CSinglePatchNode* patch;
    explicit Fixture(bool writable = true, int slot = 7, int number = 1) {
        location.setListSink(&sink);
        bank = new Bank("B", writable, number);
        location.addChild(bank);
        patch = new CSinglePatchNode("(not synced yet)", slot);
        bank->addChild(patch);
    }
    void write(const std::vector<uint8_t>& d, int tag = 0) {
        patch->push(d.data(), uint32_t(d.size()), 0, tag);
    }
    // Returns a copy, so the bytes can be compared or pushed back after the node's own buffer has
    // changed.
    std::vector<uint8_t> stored() const {
        return std::vector<uint8_t>(patch->dumpData(), patch->dumpData() + patch->dumpLength());
    }
};

} // namespace

// A long dump has its first checksum at byte 265 and its second at 522, just before the closing
// 0xF7. Index i of the second half is byte 266 + i of the whole, so index 42 is compared with byte
// 308.
TEST(SingleDump, InitialDumpAndSecondHalfAreTranscribedExactly) {
    std::vector<uint8_t> d(initialSingleDump, initialSingleDump + 524);
    EXPECT_EQ(d[265], 0x13);
    EXPECT_EQ(d[522], 0x34);
    EXPECT_TRUE(checksumsValid(d));
    EXPECT_EQ(singleDumpName(d.data(), 524), " -Init-   ");
    EXPECT_EQ(d[9], 8);
    EXPECT_EQ(d[523], 0xF7);
    // The default dump's second half matches the defaults where the upgrade leaves them alone.
    for (int i : {42, 62, 91, 107, 127, 128, 223})
        EXPECT_EQ(singleDumpSecondHalf[i], initialSingleDump[266 + i]) << i;
}

// Byte 9 holds the version. Old dumps for bank 2 stop at 9 and those for bank 0 go on to 12, while
// a bank 2 dump already at 12 is not taken back. A false result does not mean untouched: bank 0 at
// version 9 returns false and still ends at 12.
TEST(SingleDump, UpgradeGrowsOldDumpsAndStopsAtTheVersionOfTheirKind) {
    struct Case {
        int bank, version;
        bool upgraded;
        int finalVersion;
    } cases[] = {{2, 3, true, 9}, {0, 3, true, 12},  {2, 0x85, true, 9},
                 {2, 8, true, 9}, {0, 9, false, 12}, {2, 12, false, 12}};
    for (auto& c : cases) {
        std::vector<uint8_t> d = shortDump(c.bank, 4, c.version);
        EXPECT_EQ(upgradeSingleDump(d), c.upgraded) << c.version;
        ASSERT_EQ(d.size(), 524u);
        EXPECT_EQ(d[9], c.finalVersion) << c.bank << "/" << c.version;
        EXPECT_EQ(d[523], 0xF7);
        EXPECT_TRUE(checksumsValid(d));
    }
    std::vector<uint8_t> v3 = shortDump(2, 4, 3);
    v3[121] = 3;
    v3[122] = 0x11, v3[126] = 0x22, v3[157] = 0x33;
    upgradeSingleDump(v3);
    EXPECT_EQ(v3[121], 0x01); // the step to 5 set it first, then rule A applies
    // A short dump ends at byte 266, so these nine bytes exist only because the upgrade wrote
    // them.
    EXPECT_EQ(std::vector<uint8_t>(v3.begin() + 267, v3.begin() + 276),
              (std::vector<uint8_t>{0x01, 0x00, 0x02, 0x50, 0x14, 0x31, 0x1C, 0x00, 0x00}));
    // Values each step writes, spot-checked across the table.
    std::vector<uint8_t> edit = shortDump(0, 4, 3);
    // Values set before the upgrade to show conversion rather than plain filling: 80 at byte 199
    // must come out as 11, and 3 at byte 154 as 4.
    edit[199] = 80;
    edit[138] = 1, edit[154] = 3;
    upgradeSingleDump(edit);
    struct Spot {
        int at;
        uint8_t value;
    } spots[] = {{162, 0x01}, {235, 0x20}, {199, 11},   {139, 0x01}, {154, 0x04}, {240, 0x03}, {248, 0x40},
                 {183, 0x55}, {523, 0xF7}, {308, 0x40}, {278, 0x03}, {279, 0x04}, {280, 0x02}, {338, 0x7F},
                 {291, 0x40}, {113, 0x7F}, {346, 0x14}, {355, 0x46}, {393, 0x1F}, {394, 0x40}};
    for (auto& spot : spots)
        EXPECT_EQ(edit[size_t(spot.at)], spot.value) << spot.at;
    // Input too short to be a dump is refused and keeps its length.
    std::vector<uint8_t> tiny(200, 0);
    EXPECT_FALSE(upgradeSingleDump(tiny));
    EXPECT_EQ(tiny.size(), 200u);
}

TEST(SinglePatchNode, StoresDumpsUnderTheirSlotAndName) {
    Fixture f;
    // The dump claims slot 99 but the node sits in slot 7, so byte 8 is rewritten and the
    // checksums must still hold. The slash becomes a dash because names are parts of
    // slash-separated paths.
    auto d = dump(1, 99, "A/B");
    f.write(d, 2);
    EXPECT_EQ(f.patch->name(), "A-B       "); // the name bytes are padded with blanks
    EXPECT_EQ(f.patch->displayName(), "007 A-B       ");
    EXPECT_EQ(f.bank->childByName("007 A-B       "), f.patch);
    auto s = f.stored();
    EXPECT_EQ(s[8], 7);
    EXPECT_EQ(s[5], 0x10);
    EXPECT_TRUE(checksumsValid(s));
    EXPECT_TRUE(f.patch->pendingWrite);
    EXPECT_TRUE(f.patch->isMember(REPLIST_SINGLES_LOAD));
    EXPECT_TRUE(f.patch->isMember(REPLIST_SINGLES_SAVE));
    EXPECT_TRUE(f.bank->isModified());

    // The same bytes again change nothing and send nothing.
    f.sink.events.clear();
    // Pushes the stored form, not d, whose slot byte still says 99 and would count as a
    // difference. The pending mark from the first write has to survive.
    f.write(s, 0);
    EXPECT_TRUE(f.sink.events.empty());
    EXPECT_TRUE(f.patch->pendingWrite);

    // A null push empties the slot: it leaves the load list but stays in the save list, as an
    // empty slot can still be written to.
    f.patch->push(nullptr, 0, 0, 0);
    EXPECT_FALSE(f.patch->holdsDump());
    EXPECT_FALSE(f.patch->isMember(REPLIST_SINGLES_LOAD));
    EXPECT_TRUE(f.patch->isMember(REPLIST_SINGLES_SAVE));
    EXPECT_EQ(f.bank->childByName("007  "), f.patch);
}

TEST(SinglePatchNode, OldDumpWrittenIntoAWritableBankIsUpgradedAndMarkedForSending) {
    Fixture f(true, 3, 2);
    f.write(shortDump(2, 3, 3), 0);
    auto s = f.stored();
    ASSERT_EQ(s.size(), 524u);
    EXPECT_EQ(s[9], 9);
    EXPECT_TRUE(checksumsValid(s));
    EXPECT_TRUE(f.patch->pendingWrite);

    // In a read-only bank the same dump keeps its 267 bytes and its old version, and nothing is
    // marked for sending.
    Fixture readOnly(false, 3, 2);
    readOnly.write(shortDump(2, 3, 3), 0);
    EXPECT_EQ(readOnly.patch->dumpLength(), 267u);
    EXPECT_FALSE(readOnly.patch->pendingWrite);
    EXPECT_FALSE(readOnly.patch->isMember(REPLIST_SINGLES_SAVE));
}

TEST(SinglePatchNode, HashCoversTheLongDumpWithoutTheFirstChecksum) {
    Fixture f;
    auto d = dump(1, 7);
    f.write(d);
    auto s = f.stored();
    uint32_t sum = 0;
    for (int i = 13; i <= 521; ++i)
        sum += s[size_t(i)];
    // The sum runs over bytes 13 to 521, which leaves out the second checksum and the end byte;
    // byte 265 is taken off again and the rest cut to 14 bits.
    const uint32_t hash = (sum - s[265]) & 0x3FFF;
    EXPECT_TRUE(f.patch->checkHash(hash));
    EXPECT_TRUE(f.patch->hasData);
    // checkHash also stores its answer in hasData, so one wrong bit clears the flag set by the
    // match above.
    EXPECT_FALSE(f.patch->checkHash(hash ^ 1));
    EXPECT_FALSE(f.patch->hasData);

    Fixture old(false);
    old.write(shortDump(1, 7, 3));
    // A short dump here accepts a hash that was not computed from its bytes.
    EXPECT_TRUE(old.patch->checkHash(12345));
}

TEST(SinglePatchNode, SearchMatchesNameOrCategory) {
    Fixture f;
    auto d = dump(1, 7, "Bright Pad");
    d[260] = 5;
    // Byte 260, the category, was changed after the dump was built, so the checksum has to be
    // renewed before the write.
    fixSingleDumpChecksum(d.data(), 524);
    f.write(d);
    // An empty text matches no name and category 0 does not match this patch, so the last case,
    // with both, finds nothing.
    struct Case {
        std::string text;
        int category;
        bool found;
    } cases[] = {{"", 5, true},      {"", 4, false},   {"bright", 0, true},
                 {"lead", 0, false}, {"pad", 5, true}, {"", 0, false}};
    for (auto& c : cases) {
        RecordingSink criteria;
        criteria.searchText = c.text;
        criteria.searchCategory = c.category;
        f.patch->search(&criteria);
        ASSERT_EQ(criteria.events.size(), c.found ? 1u : 0u) << c.text << c.category;
        // A patch that loses its dump leaves the results it was in.
        if (c.found) {
            EXPECT_EQ(criteria.events[0].op, Event::Added);
            f.patch->push(nullptr, 0, 0, 0);
            ASSERT_EQ(criteria.events.size(), 2u);
            EXPECT_EQ(criteria.events[1].op, Event::Removed);
            // Refills the slot, because the next case needs a patch that holds a dump.
            f.write(d);
        }
    }
}

TEST(SinglePatchNode, RenameChecksLengthAndKeepsChecksums) {
    Fixture f;
    f.write(dump(1, 7, "Old"));
    // Cleared so that the mark seen afterwards can only come from the rename. The new name has
    // eleven characters and is cut to ten.
    f.patch->pendingWrite = false;
    f.patch->rename("New/Name!!!");
    EXPECT_EQ(f.patch->name(), "New-Name!!");
    EXPECT_TRUE(checksumsValid(f.stored()));
    EXPECT_TRUE(f.patch->pendingWrite);
    EXPECT_EQ(f.bank->childByName("007 New-Name!!"), f.patch);

    // Too short to hold a name and checksums: nothing is written into it.
    Fixture shortOne;
    // Already addressed to bank 1, slot 7, like the fixture, so storing it alters no byte and the
    // comparison tests the rename alone.
    std::vector<uint8_t> header = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x10, 0x01, 0x07, 0xF7};
    shortOne.write(header);
    shortOne.patch->rename("Anything");
    EXPECT_EQ(shortOne.stored(), header);
    EXPECT_EQ(shortOne.patch->name(), "");
}

TEST(SinglePatchNode, SendToPartSelectsDevicePatchesAndSendsOthers) {
    Fixture f(true, 12, 3);
    f.patch->originCode = CSinglePatchNode::kOriginDevice;
    f.write(dump(3, 12));
    RecordingQueue q;
    // For a patch that came from the device, selecting is enough: bank select with 3 - 1 = 2 in
    // the low byte, then program change 12, on the channel with index 2.
    f.patch->sendToPart(&q, 0, 2, true, true, true);
    ASSERT_EQ(q.blocks.size(), 3u);
    EXPECT_EQ(q.blocks[0].bytes, (std::vector<uint8_t>{0xB2, 0x00, 0x00}));
    EXPECT_EQ(q.blocks[1].bytes, (std::vector<uint8_t>{0xB2, 0x20, 0x02}));
    EXPECT_EQ(q.blocks[2].bytes, (std::vector<uint8_t>{0xC2, 12}));

    q.blocks.clear();
    f.patch->sendToPart(&q, 0, 2, false, false, true);
    ASSERT_EQ(q.blocks.size(), 1u);
    const auto& sent = q.blocks[0].bytes;
    EXPECT_EQ(sent[7], 0);
    EXPECT_EQ(sent[8], 2);
    // The full dump goes to bank 0, part 2, and carries the patch's own bank and slot in bytes 11
    // and 12.
    EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 10, sent.begin() + 13),
              (std::vector<uint8_t>{0x00, 3, 12}));
    EXPECT_TRUE(checksumsValid(sent));
    EXPECT_EQ(q.blocks[0].tag, 2);
    EXPECT_EQ(q.blocks[0].time, -1);
}

TEST(SinglePatchNode, NotSyncedPlaceholderIsAddressedAndNamed) {
    Fixture f(true, 9, 4);
    // The placeholder is a complete dump with a valid address, yet it must not be pending, or it
    // would count as a change to send.
    f.patch->markNotSynced();
    auto s = f.stored();
    ASSERT_EQ(s.size(), 524u);
    EXPECT_EQ(f.patch->name(), "!NOTSYNCED");
    EXPECT_EQ(s[7], 4);
    EXPECT_EQ(s[8], 9);
    EXPECT_TRUE(checksumsValid(s));
    EXPECT_FALSE(f.patch->pendingWrite);
    EXPECT_TRUE(f.patch->hasData);
}
