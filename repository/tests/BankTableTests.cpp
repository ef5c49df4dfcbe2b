/*
 * Drives bank tables, a bank browser and the save action against a librarian with libraries on
 * disk, and reads the outcome back as slot names, list counts and file bytes. The Table fixture
 * shows one library in a table with an undo parameter attached. Its tests act through triggers,
 * drops or that parameter and then compare the names.
 */
#include "RepositoryFixtures.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "repository/ParamCurrentBank.h"
#include "repository/ParamCurrentPatchSaveAction.h"
#include "repository/ParamCurrentSelectedBank.h"
#include "repository/RepositoryValueList.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

// One writable library shown in a table.
struct Table {
    explicit Table(const std::vector<std::string>& patches)
        : lib({{"bank.mid", patches}}), table(lib.get(), nullptr, nullptr) {
        undo.init("Undo", 0, 1, 0, false, -1);
        table.setUndoParameter(&undo);
        lib->selectWatchedBank(table.getWatchSlot(), 0);
    }
    // Slot names as the table shows them, trailing blanks dropped.
    std::string name(int slot) {
        std::string text = table.textForValue(0, slot);
        // For an all-blank text find_last_not_of gives npos, and adding 1 wraps it to 0, so an
        // empty slot reads as an empty string.
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    std::vector<std::string> names(int count) {
        std::vector<std::string> out;
        for (int slot = 0; slot < count; ++slot)
            out.push_back(name(slot));
        return out;
    }
    // The order of declaration matters: the table is built from the librarian and pointed at undo,
    // and as the last member it is destroyed first, while both still exist.
    Librarian lib;
    CParameter undo;
    CParamCurrentSelectedBank table;
};

using Names = std::vector<std::string>;

} // namespace

TEST(BankTable, SortingTheSelectionOrdersItsPatchesByNameAndLeavesTheRest) {
    Table t({"b", "Zed", "A", "", "c", "a"});
    for (int slot : {0, 2, 3, 4, 5})
        t.table.setSelected(slot, true);
    // The selected names b, A, c and a go back, sorted without regard to case, into slots 0, 2, 4
    // and 5. A stays ahead of a because it stood in slot 2 and a in slot 5.
    t.table.trigger(CParamCurrentSelectedBank::kActionSortSelection, 0, 0, nullptr);
    // Slot 1 is not selected, slot 3 is empty; equal names keep their order.
    EXPECT_EQ(t.names(6), (Names{"A", "Zed", "a", "", "b", "c"}));
    EXPECT_EQ(t.table.getOperationDepth(), 0);

    // The sort is one operation: one undo takes it back, a second brings it again.
    t.undo.setPosition(0, 1, true);
    EXPECT_EQ(t.undo.getPosition(0), 0);
    EXPECT_EQ(t.names(6), (Names{"b", "Zed", "A", "", "c", "a"}));
    t.undo.setPosition(0, 1, true);
    EXPECT_EQ(t.names(6), (Names{"A", "Zed", "a", "", "b", "c"}));
}

TEST(BankTable, DeletingTheSelectionEmptiesOnlySelectedSlotsAndTheWholeBankSorts) {
    Table t({"one", "two", "three", "four"});
    t.table.setSelected(1, true);
    t.table.setSelected(3, true);
    t.table.trigger(CParamCurrentSelectedBank::kActionClearSelection, 0, 0, nullptr);
    EXPECT_EQ(t.names(4), (Names{"one", "", "three", ""}));
    EXPECT_EQ(t.table.countSelected(), 0);
    EXPECT_FALSE(t.lib->isWatchedPatchLoaded(t.table.getWatchSlot(), 1));

    // With nothing selected the sort covers the whole bank and closes its gaps, where the
    // selection sort leaves an empty slot in place: one, empty, three, empty becomes one, three,
    // empty, empty.
    t.table.trigger(CParamCurrentSelectedBank::kActionSortBank, 0, 0, nullptr);
    EXPECT_EQ(t.names(4), (Names{"one", "three", "", ""}));
    // Saved: the library on disk holds the sorted bank.
    Librarian again;
    EXPECT_EQ(again.entryName(REPLIST_SINGLES_LOAD, 0), "Libraries/bank.mid/000 one       ");
}

TEST(BankTable, DropsIgnoreLineFeedsAndExchangeWhenAsked) {
    Table t({"one", "two"});
    t.lib.addLibrary("other.mid", {"far", "away"});
    t.table.copyPatchToSlot(5, "Libraries/other.mid/000 far       \n");
    // Here the line breaks stand inside the library name and the slot number, so dropping only a
    // trailing one would not find the patch.
    t.table.copyPatchToSlot(6, "Libraries/oth\ner.mid/0\n01 away      ");
    EXPECT_EQ(t.name(5), "far");
    EXPECT_EQ(t.name(6), "away");
    t.table.exchangePatchWithSlot(0, "Libraries/other.mid/001 away      ");
    EXPECT_EQ(t.name(0), "away");
    // The exchange works both ways: the patch from slot 0 of the shown bank now stands in slot 1
    // of the other library.
    EXPECT_NE(t.lib->findPatchByPath("Libraries/other.mid/001 one       "), nullptr);
    // A path that names nothing changes nothing.
    t.table.copyPatchToSlot(1, "Libraries/other.mid/099 none");
    EXPECT_EQ(t.name(1), "two");
}

TEST(BankTable, BankKindIsNoneWithoutABankShown) {
    Librarian empty;
    CParamCurrentSelectedBank table(empty.get(), nullptr, nullptr);
    EXPECT_EQ(table.getBankKind(), CParamCurrentSelectedBank::kKindNone);
    EXPECT_FALSE(table.isFileBank());
    EXPECT_FALSE(table.isDeviceBank());
    CParamCurrentSelectedBank without(nullptr, nullptr, nullptr);
    EXPECT_EQ(without.getWatchSlot(), -1);
    EXPECT_EQ(without.getBankKind(), CParamCurrentSelectedBank::kKindNone);
    // Without a librarian there is no watch slot to act on; these two calls only have to return.
    without.trigger(CParamCurrentSelectedBank::kActionUndo, 0, 0, nullptr);
    without.setPosition(0, 3, true);
}

TEST(LibraryFile, NewFileIsTheEmptyLibraryEndingInMidAndJoinsTheBankList) {
    Librarian lib({{"a.mid", {"A0"}}});
    CRepositoryValueList banks("REPLIST_LIBRARIES_AND_BANKS");
    banks.attach(lib.get(), REPLIST_LIBRARIES_AND_BANKS);
    CParamCurrentBank selected(lib.get());
    selected.setValueList(&banks);
    CParamCurrentPatchSaveAction save(nullptr, lib.get());

    const Bytes empty(kEmptyPatchLibrary, kEmptyPatchLibrary + sizeof kEmptyPatchLibrary);
    ASSERT_EQ(empty, (Bytes{0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x01,
                            0xE0, 0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x04, 0x78, 0xFF, 0x2F, 0x00}));
    // A name ending in .midi loses its last letter, one ending in .mid stays, and others get .mid
    // appended. The comparison minds case, so D.MID becomes D.MID.mid.
    struct Case {
        const char* chosen;
        const char* written;
    } cases[] = {
        {"New", "New.mid"}, {"b.midi", "b.mid"}, {"c.mid", "c.mid"}, {"D.MID", "D.MID.mid"}, {"x", "x.mid"}};
    for (const Case& c : cases) {
        EXPECT_TRUE(save.createLibraryFile(lib.folder + "/" + c.chosen)) << c.chosen;
        EXPECT_EQ(readFile(lib.folder + "/" + c.written), empty) << c.chosen;
    }
    EXPECT_EQ(CParamCurrentPatchSaveAction::libraryFilePath(".midi"), ".midi.mid");
    // The library from the start and the five made in the loop give 6 entries, so the browser's
    // last position is 5.
    EXPECT_EQ(lib->listCount(REPLIST_LIBRARIES_AND_BANKS), 6);
    EXPECT_EQ(selected.getMax(0), 5);
    int position = -1;
    EXPECT_TRUE(banks.getInstance(0)->valueForText("Libraries/New.mid", position));

    // Made again over a listed library: the old content goes, the entry stays one.
    lib.addLibrary("full.mid", {"Keep"});
    EXPECT_TRUE(save.createLibraryFile(lib.folder + "/full.mid"));
    EXPECT_EQ(lib->listCount(REPLIST_LIBRARIES_AND_BANKS), 7);
    EXPECT_EQ(readFile(lib.folder + "/full.mid"), empty);

    // Outside every folder of the librarian: written, not listed.
    EXPECT_FALSE(save.createLibraryFile(testsupport::root() + "/elsewhere"));
    // The false answer means only that the library was not listed; the size shows that the file
    // was written all the same.
    EXPECT_EQ(fs::file_size(testsupport::root() + "/elsewhere.mid"), sizeof kEmptyPatchLibrary);
    // A file that cannot be made.
    EXPECT_FALSE(save.createLibraryFile(testsupport::root() + "/elsewhere.mid/inside"));
}

TEST(BankTable, TwoTablesOnOneBankUndoAndRedoTogether) {
    Table t({"one", "two"});
    CParamCurrentSelectedBank second(t.lib.get(), nullptr, nullptr);
    second.setUndoParameter(&t.undo);
    t.table.copyPatchToSlot(1, "Libraries/bank.mid/000 one       ");
    EXPECT_EQ(t.names(2), (Names{"one", "one"}));
    // Both tables are tied to the same undo parameter, so one press must count as one step. If
    // each table acted on the bank in turn, the second could put back what the first had just
    // undone.
    t.undo.setPosition(0, 1, true);
    EXPECT_EQ(t.names(2), (Names{"one", "two"}));
    t.undo.setPosition(0, 1, true);
    EXPECT_EQ(t.names(2), (Names{"one", "one"}));
    t.undo.setPosition(0, 1, true);
    EXPECT_EQ(t.names(2), (Names{"one", "two"}));
}
