// The table control and the librarian's patch table: geometry, selection by mouse and keys, cell
// texts, dragging cells out, and dropping patches on a library file watched through the librarian.
#include "editor/ELibrarianLink.h"
#include "editor/EPatchTable.h"
#include "editor/ETable.h"
#include "editor/tests/ControlTestSupport.h"
#include "editor/tests/LibrarianTestSupport.h"
#include "librarian/FileLocation.h"
#include "librarian/Repository.h"
#include "librarian/SharedRepository.h"
#include "librarian/SinglePatchNode.h"
#include "librarian/tests/LibrarianFixtures.h"
#include "model/Parameter.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <map>

using namespace edtest;
namespace fs = std::filesystem;

namespace {

// A 16 x 8 table 648 wide and 160 high: columns of 81 pixels, rows of 10.
class Tables : public testing::Test {
protected:
    // Builds a fresh table whose edits go to the shared listener and puts it in the frame. Its
    // size must stay in step with `at()`: 648 / 8 gives columns of 81 pixels and 160 / 16 gives
    // rows of 10.
    ETable* make() {
        auto* t = new ETable(CRect(0, 0, 648, 160), &listener, 1, 16, 8, nullptr);
        frame->addView(t);
        return t;
    }
    // Gives the middle of a cell, counting down each column of 16 first. Cell 40 is column 2, row
    // 8, so the point is (202, 85). The view sits at the frame's corner, so the same point serves
    // as a frame and as a table coordinate.
    static CPoint at(int cell) { return CPoint((cell / 16) * 81 + 40, (cell % 16) * 10 + 5); }

    // Declaration order matters: the frame is opened by the editor, and the input is bound to that
    // frame, so each must come after the one it uses.
    TestEditor editor;
    EFrame* frame = editor.openFrame(CRect(0, 0, 700, 200));
    RecordingListener listener;
    HeadlessInput input{*frame};
};

TEST_F(Tables, CellsAreNumberedColumnByColumnAndHitTestingStaysInside) {
    ETable* t = make();
    EXPECT_EQ(t->columnWidth(), 81);
    EXPECT_EQ(t->rowHeight(), 10);
    // 100 / 81 is column 1 and 35 / 10 is row 3, hence 1 x 16 + 3 = 19. The next two points lie
    // far outside and are held at the first and the last cell.
    EXPECT_EQ(t->cellAt(CPoint(100, 35)), 19);
    EXPECT_EQ(t->cellAt(CPoint(-50, -50)), 0);
    EXPECT_EQ(t->cellAt(CPoint(2000, 2000)), 127);
    EXPECT_EQ(t->cellRect(19), CRect(81, 30, 162, 40));
    EXPECT_EQ(t->cell(0).text, "Entry 1");
    EXPECT_EQ(t->columnTitle(7), "Col 8");
    // Setters ignore cells out of range.
    t->setCellText(128, "x");
    t->setCellLabel(-1, "x");
    t->setColumnTitle(8, "x");
    // The length is set before the texts, which are then brought to exactly ten characters: "Pad"
    // gains seven spaces and "Twelve chars" loses its last two letters.
    t->setTextLength(10);
    t->setCellText(1, "Pad");
    t->setCellText(2, "Twelve chars");
    EXPECT_EQ(t->cell(1).text, "Pad       ");
    EXPECT_EQ(t->cell(2).text, "Twelve cha");
    // The expected highlight fits doubling each colour channel and stopping at 255: 100 becomes
    // 200, while 150 and 200 would pass the limit. Alpha stays full.
    t->setSelectionColour(CColor{100, 150, 200, 255});
    EXPECT_EQ(t->highlightColour(), (CColor{200, 255, 255, 255}));
}

TEST_F(Tables, KeysMoveTheCurrentCellWithinTheTable) {
    // A start of -1 means no current cell, from which either arrow lands on cell 0. Up and down
    // step through the numbering, so 16 goes back to 15 in the column before. Left and right step
    // by 16 and are held at the ends: 120 + 16 gives 127, 3 - 16 gives 0.
    struct Case {
        int from;
        unsigned char key;
        int to;
    } cases[] = {
        {-1, VKEY_UP, 0},  {-1, VKEY_DOWN, 0},   {0, VKEY_DOWN, 1},   {16, VKEY_UP, 15},
        {120, VKEY_RIGHT, 127}, {3, VKEY_LEFT, 0}, {5, VKEY_RIGHT, 21}, {9, VKEY_END, 127},
        {9, VKEY_HOME, 0},
    };
    for (const Case& c : cases) {
        // Each case needs a table of its own, because the -1 cases depend on no cell having been
        // selected yet. It is removed at the end of the pass so that tables don't pile up in the
        // frame.
        ETable* t = make();
        if (c.from >= 0) t->selectCell(c.from, false);
        frame->setFocusView(t);
        EXPECT_EQ(input.keyDown(c.key), 1) << int(c.key) << " from " << c.from;
        EXPECT_EQ(t->currentCell(), c.to) << int(c.key) << " from " << c.from;
        EXPECT_TRUE(t->isSelected(c.to));
        frame->removeView(t);
    }
    ETable* t = make();
    frame->setFocusView(t);
    // A key the table has no use for returns -1, where the handled keys above return 1.
    EXPECT_EQ(input.keyDown(0, 'a'), -1);
    // Shift extends the selection from the current cell.
    t->selectCell(4, false);
    input.keyDown(VKEY_DOWN, 0, MODIFIER_SHIFT);
    input.keyDown(VKEY_DOWN, 0, MODIFIER_SHIFT);
    EXPECT_TRUE(t->isSelected(4) && t->isSelected(5) && t->isSelected(6));
    // Without Shift the move starts from the current cell, 6, and replaces the whole selection 4
    // to 6 with the single cell 7.
    input.keyDown(VKEY_DOWN);
    EXPECT_FALSE(t->isSelected(4) || t->isSelected(6));
    EXPECT_TRUE(t->isSelected(7));
}

TEST_F(Tables, MouseSelectsAndADoubleClickReportsTheAction) {
    ETable* t = make();
    CParameter* action = editor.model->findParameter("Filter 1/Mode");
    t->setActionParameter(action);
    input.click(at(3));
    input.click(at(40), kLButton | kShift); // 3 .. 40
    EXPECT_TRUE(t->isSelected(3) && t->isSelected(20) && t->isSelected(40));
    EXPECT_FALSE(t->isSelected(41));
    // Control takes cell 20 out of the range yet still makes it the current cell, so current and
    // selected are separate states. None of the three single clicks has reported a change so far.
    input.click(at(20), kLButton | kControl);
    EXPECT_FALSE(t->isSelected(20));
    EXPECT_EQ(t->currentCell(), 20);
    EXPECT_TRUE(listener.changes.empty());
    input.click(at(70));
    input.click(at(70)); // the second press is a double click
    EXPECT_FALSE(t->isSelected(3));
    // Only the double click reports, and just once. The table then carries the action parameter,
    // and its value is the plain cell number, not a fraction between 0 and 1.
    ASSERT_EQ(listener.changes.size(), 1u);
    EXPECT_EQ(t->getParameter(), action);
    EXPECT_FLOAT_EQ(t->getValue(), 70.f);
}

TEST_F(Tables, PressOnASelectedCellDragsOnlyBeyondTwoPixels) {
    ETable* t = make();
    input.click(at(5));
    input.click(at(6), kLButton | kShift);
    // A base table has nothing to drag; within two pixels it is a click that keeps only the cell.
    CPoint p = at(5);
    input.mouseDown(p);
    // The press is at (40, 55), so this point, (42, 53), is exactly two pixels away on both axes
    // and still inside cell 5, whose row runs from 50 to 60.
    input.mouseMoved(CPoint(p.x + 2, p.y - 2));
    input.mouseUp(CPoint(p.x + 2, p.y - 2));
    EXPECT_TRUE(t->isSelected(5));
    EXPECT_FALSE(t->isSelected(6));
}

// A library "a.mid" in a folder location, watched by a patch table 648 x 160 at the frame's corner.
class PatchTables : public Tables {
protected:
    // The file is written before the location is added, as its list entry is looked up straight
    // afterwards. The bank table must exist before the bank is selected, because it supplies the
    // watch slot.
    void SetUp() override {
        fs::create_directories(folder);
        fixtures::Track track;
        // Slots 5, 6 and 20, 21 form two neighbouring pairs for the exchange test. Slots such as 7
        // and 40 stay empty, for the empty cell check and as drop targets.
        for (auto [slot, name] : std::vector<std::pair<int, const char*>>{
                 {2, "Two"}, {5, "Five"}, {6, "Six"}, {20, "Twenty"}, {21, "TwentyOne"}})
            track.sysex(fixtures::dump(1, slot, name));
        fixtures::writeFile(file(), fixtures::smf({track}));
        repository = std::make_unique<CRepository>(&shared);
        ASSERT_TRUE(repository->addLocation("Libraries", "file://" + folder, 4));
        bankTable = std::make_unique<BankTable>(*repository);
        int index = -1;
        ASSERT_TRUE(repository->findListEntryIndex(REPLIST_LIBRARIES_AND_BANKS, 0, "Libraries/a.mid", index));
        repository->selectWatchedBank(bankTable->getWatchSlot(), index);
    }
    std::string file() const { return folder + "/a.mid"; }
    // The bank table serves as both selection and action parameter. The texts are refreshed only
    // after all three parameters are bound, so that the cells can show the names of the watched
    // bank.
    EPatchTable* makeTable() {
        auto* t = new EPatchTable(CRect(0, 0, 648, 160), &listener, 1, nullptr);
        t->setContentParameter(&selectedBank);
        t->setSelectionParameter(bankTable.get());
        t->setActionParameter(bankTable.get());
        t->refreshTexts(0);
        frame->addView(t);
        return t;
    }
    // The names stored in the file on disk, read by a librarian of its own.
    std::map<int, std::string> namesOnDisk() { return edtest::namesOnDisk(folder, "a.mid"); }

    std::string folder = testsupport::root() + "/Libraries";
    // The repository keeps a pointer to the shared part and the bank table is built on the
    // repository, so this order lets them be destroyed from the last user back to the first.
    CSharedRepository shared;
    std::unique_ptr<CRepository> repository;
    std::unique_ptr<BankTable> bankTable;
    SelectedBank selectedBank{"Libraries/a.mid"};
    ScriptedDrags drags;
};

// A line lands on the target plus its distance from the first line's number: 5 and 6 dropped on 20
// give 20 and 21. Moving forward, the last line comes first; were 5 and 6 dropped on 6, writing 5
// first would overwrite 6 before it had moved. Moving back, the given order already avoids this.
TEST_F(PatchTables, DroppedLinesAreOrderedSoThatMovingForwardOverwritesNothingStillToMove) {
    const std::string two = "5\tLib/a.mid/005 Five\n6\tLib/a.mid/006 Six\n";
    struct Case {
        std::string text;
        int target;
        std::vector<int> positions;
    } cases[] = {
        {two, 20, {21, 20}},
        {two, 2, {2, 3}},
        {"5\tA\nB\n", 9, {10, 9}},                   // a line without a tab follows the one before
        // An unreadable number names no position; the source then counts from 0.
        {"99999999999\tA\n7\tB\n", 4, {11, -1}},
        {"x5\tA\n", 4, {-1}},
        {"\n\n", 4, {}},
    };
    for (const Case& c : cases) {
        std::vector<int> positions;
        for (const auto& line : EPatchTable::dropLines(c.text, c.target))
            positions.push_back(line.position);
        EXPECT_EQ(positions, c.positions) << c.text << " on " << c.target;
    }
}

TEST_F(PatchTables, TwoPatchesDraggedOntoOtherCellsAreExchangedInTheFileOnDisk) {
    EPatchTable* t = makeTable();
    EXPECT_EQ(t->cell(5).text, "Five      ");
    input.click(at(5));
    input.click(at(6), kLButton | kShift);
    // The drag's path is set up before the mouse moves, since the move of three pixels below is
    // what starts the drag. The last point, cell 20, is where it drops.
    drags.drag({at(30), at(20)});
    input.mouseDown(at(5));
    input.mouseMoved(CPoint(at(5).x + 3, at(5).y));
    input.mouseUp(at(20));
    ASSERT_EQ(drags.shown().size(), 1u);
    const std::string text(drags.shown()[0].items[0].begin(), drags.shown()[0].items[0].end());
    const char expected[] = "5\tLibraries/a.mid/005 Five      \n6\tLibraries/a.mid/006 Six       \n";
    EXPECT_EQ(text, std::string(expected, sizeof expected)); // the zero byte counted
    EXPECT_EQ(drags.shown()[0].result, kDragCopied);
    const auto names = namesOnDisk();
    // Both pairs have changed places, with 5 and 6 keeping their order at 20 and 21, and slot 2,
    // outside the drag, is untouched.
    EXPECT_EQ(names.at(20), "Five");
    EXPECT_EQ(names.at(21), "Six");
    EXPECT_EQ(names.at(5), "Twenty");
    EXPECT_EQ(names.at(6), "TwentyOne");
    EXPECT_EQ(names.at(2), "Two");
    // The exchange mode and the highlight belong to one drag. Both must be back at rest
    // afterwards, or they would carry over into the next drop.
    EXPECT_FALSE(bankTable->getExchangeOnDrop());
    EXPECT_EQ(t->dropHighlight(), -1);
}

TEST_F(PatchTables, ALineFromElsewhereIsCopiedAndEmptyCellsAreNotDragged) {
    EPatchTable* t = makeTable();
    EXPECT_FALSE(t->isCellDraggable(7));
    EXPECT_TRUE(t->isCellDraggable(2));
    // The length 34 is 33 characters plus the closing zero. This source was not started by the
    // table's own drag, so the drop copies: slot 2 keeps its patch although the line names the
    // same library.
    auto* source = new CDropSource("2\tLibraries/a.mid/002 Two       \n", 34, CDropSource::kUnicodeText);
    CDragContainer drag(source, nullptr);
    t->onDragEnter(&drag, at(40));
    EXPECT_EQ(drag.getDropOperation(), CDragContainer::kDropCopyOrMove);
    t->onDragMove(&drag, at(40));
    EXPECT_EQ(t->dropHighlight(), 40);
    EXPECT_TRUE(t->onDrop(&drag, at(40)));
    source->forget();
    const auto names = namesOnDisk();
    EXPECT_EQ(names.at(40), "Two");
    EXPECT_EQ(names.at(2), "Two");
}

TEST_F(PatchTables, ReadOnlyBankRefusesDropsAndRenames) {
    fs::permissions(file(), fs::perms::owner_read);
    // The first repository was opened while the file could still be written, so it is replaced
    // after the permission change. The bank table refers to the old repository and has to go
    // first.
    bankTable.reset();
    repository = std::make_unique<CRepository>(&shared);
    ASSERT_TRUE(repository->addLocation("Libraries", "file://" + folder, 4));
    bankTable = std::make_unique<BankTable>(*repository);
    int index = -1;
    repository->findListEntryIndex(REPLIST_LIBRARIES_AND_BANKS, 0, "Libraries/a.mid", index);
    repository->selectWatchedBank(bankTable->getWatchSlot(), index);
    EPatchTable* t = makeTable();
    ASSERT_FALSE(t->isWritable());
    const std::vector<uint8_t> before = fixtures::readFile(file());
    auto* source = new CDropSource("2\tLibraries/a.mid/002 Two       \n", 34, CDropSource::kUnicodeText);
    CDragContainer drag(source, nullptr);
    t->onDragEnter(&drag, at(40));
    EXPECT_EQ(drag.getDropOperation(), CDragContainer::kDropNone);
    // The drop is sent although entering already refused the drag, which shows that `onDrop` makes
    // its own check instead of relying on the drop operation.
    EXPECT_FALSE(t->onDrop(&drag, at(40)));
    source->forget();
    input.click(at(2), kLButton | kAlt);
    EXPECT_EQ(t->renameEditor(), nullptr);
    EXPECT_EQ(fixtures::readFile(file()), before);
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(PatchTables, TableWithoutABankTableNeitherDragsNorTakesDrops) {
    auto* t = new EPatchTable(CRect(0, 0, 648, 160), &listener, 1, nullptr);
    frame->addView(t);
    EXPECT_FALSE(t->canDrag());
    EXPECT_FALSE(t->canRename());
    input.click(at(3));
    input.mouseDown(at(3));
    // This goes far beyond the two pixels that separate a click from a drag, so distance is not
    // what prevents the drag here.
    input.mouseMoved(at(40));
    input.mouseUp(at(40));
    EXPECT_TRUE(drags.shown().empty());
    auto* source = new CDropSource("E3\tName", 8, CDropSource::kUnicodeText);
    CDragContainer drag(source, nullptr);
    EXPECT_FALSE(t->onDrop(&drag, at(3)));
    source->forget();
}

TEST_F(PatchTables, NameFieldDropOfAPartWithoutAWholeDumpStoresNothing) {
    // The fixture model builds no single dump: every "E<part>" drop is refused, the file untouched.
    EPatchTable* t = makeTable();
    const std::vector<uint8_t> before = fixtures::readFile(file());
    for (const char* text : {"E3\tName", "E99\tName", "E\tName", "E3x\tName"}) {
        // One is added to count the closing zero, as in the other drop texts.
        auto* source = new CDropSource(text, static_cast<long>(std::strlen(text) + 1), CDropSource::kUnicodeText);
        CDragContainer drag(source, nullptr);
        EXPECT_FALSE(t->onDrop(&drag, at(40))) << text;
        source->forget();
    }
    EXPECT_EQ(fixtures::readFile(file()), before);
}

} // namespace

namespace {

// A view that takes or refuses drags and keeps where they reached it.
class Taker : public CView {
public:
    Taker(const CRect& size, bool accepts) : CView(size), accepts(accepts) {}
    void onDragEnter(CDragContainer* drag, const CPoint& where) override {
        // The point is logged just as it arrives, which lets a test tell whether the container
        // passed on its own coordinates or converted them to the child's.
        log.push_back("enter " + std::to_string(int(where.x)) + "," + std::to_string(int(where.y)));
        drag->setDropOperation(accepts ? CDragContainer::kDropCopyOrMove : CDragContainer::kDropNone);
    }
    bool onDrop(CDragContainer*, const CPoint& where) override {
        log.push_back("drop " + std::to_string(int(where.x)) + "," + std::to_string(int(where.y)));
        return accepts;
    }
    bool accepts;
    std::vector<std::string> log;
};

TEST_F(Tables, PatchContainerHandsTheDragToTheFirstChildThatTakesIt) {
    auto* container = new EPatchContainer(CRect(100, 50, 300, 150), frame, nullptr);
    auto* refuser = new Taker(CRect(0, 0, 100, 100), false);
    auto* taker = new Taker(CRect(0, 0, 100, 100), true);
    container->addView(refuser);
    container->addView(taker);
    frame->addView(container);
    auto* source = new CDropSource("x", 2, CDropSource::kUnicodeText);
    CDragContainer drag(source, nullptr);
    // Both children cover the same area, so the one added first is asked first. It gets the point
    // less the container's corner, (110, 60) - (100, 50), and refuses, so the second becomes the
    // target.
    container->onDragEnter(&drag, CPoint(110, 60));
    EXPECT_EQ(container->getDragTarget(), taker);
    EXPECT_EQ(refuser->log, std::vector<std::string>{"enter 10,10"});
    container->onDragMove(&drag, CPoint(120, 70)); // the target gets an enter, as received
    EXPECT_EQ(taker->log.back(), "enter 120,70");
    // The drop asks the children again from the first on, not just the target, so the refuser logs
    // it too. Unlike the move, it is converted: (130, 80) becomes (30, 30).
    EXPECT_TRUE(container->onDrop(&drag, CPoint(130, 80)));
    EXPECT_EQ(refuser->log.back(), "drop 30,30");
    EXPECT_EQ(taker->log.back(), "drop 30,30");
    // Outside every child: nobody takes it.
    EXPECT_FALSE(container->onDrop(&drag, CPoint(250, 140)));
    // The point is (150, 90) within the container, right of both children, which end at 100.
    // Entering there also clears the target left from before.
    container->onDragEnter(&drag, CPoint(250, 140));
    EXPECT_EQ(container->getDragTarget(), nullptr);
    source->forget();
}

} // namespace
