// The patch name field of the shipped model dragged onto a patch table cell: the sound the model
// builds for that part is stored in the watched library on disk.
#include "editor/ENameEdit.h"
#include "editor/EPatchTable.h"
#include "editor/tests/LibrarianTestSupport.h"
#include "librarian/SharedRepository.h"
#include "librarian/tests/LibrarianFixtures.h"
#include "model/SingleDump.h"
#include "platform/clock/Clock.h"
#include "platform/gui/HeadlessInput.h"
#include "editor/tests/EditorTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/descriptions/tests/Descriptions.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace VSTGUI;

namespace {

// Drives one drag end to end: a scripted gesture takes the name field of part 3 onto a patch table
// that shows a watched bank of a library file. The model, the field and the final check all use
// part 3, while the repository, the bank table and the selected path tie the drop to a.mid. The
// file has to exist and its bank has to be watched before the gesture. A second repository then
// reads the file again, so the result comes from disk and not from the first one's memory.
TEST(PatchDrops, ANameFieldDroppedOnACellStoresThatPartsSound) {
    platform::Clock::VirtualScope clock;
    edtest::TestEditor editor; // the editor window's managers, over the shipped model
    editor.model = loadModel(kFullModel);
    editor.views.setModel(editor.model.get());
    CRemoteDevice& model = *editor.model;
    model.findParameter("Single Patch Name/Name")->setValueFromText(3, "Glass Bell", false);

    const std::string folder = testsupport::root() + "/Libraries";
    fs::create_directories(folder);
    fixtures::Track track;
    // Slot 0 holds a patch beforehand, so the end of the test can show that storing cell 42 leaves
    // the others alone.
    track.sysex(fixtures::dump(1, 0, "First"));
    fixtures::writeFile(folder + "/a.mid", fixtures::smf({track}));
    CSharedRepository shared;
    CRepository repository(&shared);
    ASSERT_TRUE(repository.addLocation("Libraries", "file://" + folder, 4));
    edtest::BankTable bank(repository);
    edtest::SelectedBank selected("Libraries/a.mid");
    int index = -1;
    ASSERT_TRUE(repository.findListEntryIndex(REPLIST_LIBRARIES_AND_BANKS, 0, "Libraries/a.mid", index));
    repository.selectWatchedBank(bank.getWatchSlot(), index);

    EFrame* frame = editor.openFrame(CRect(0, 0, 700, 300));
    auto* table = new EPatchTable(CRect(0, 0, 648, 160), nullptr, 1, nullptr);
    table->setContentParameter(&selected);
    table->setSelectionParameter(&bank);
    table->setActionParameter(&bank);
    frame->addView(table);
    auto* name = new ENameEdit(CRect(0, 200, 100, 220), nullptr, 2, "Glass Bell", nullptr, 0);
    name->setPart(3);
    name->setDragEnabled(true);
    frame->addView(name);

    ScriptedDrags drags;
    // The target is queued before the mouse events that start the drag. With 16 rows in 160
    // pixels, y 105 lies in row 10, and x 205 lies in column 2.
    drags.drag({CPoint(200, 100), CPoint(205, 105)}); // cell 10 + 2 x 16 = 42
    HeadlessInput input(*frame);
    input.mouseDown(CPoint(10, 210));
    input.mouseMoved(CPoint(20, 210));
    input.mouseUp(CPoint(205, 105));
    ASSERT_EQ(drags.shown().size(), 1u);
    EXPECT_EQ(drags.shown()[0].result, kDragCopied);

    // What is on disk now, read by a librarian of its own.
    CSharedRepository otherShared;
    CRepository other(&otherShared);
    other.addLocation("Libraries", "file://" + folder, 4);
    edtest::BankTable reread(other);
    other.findListEntryIndex(REPLIST_LIBRARIES_AND_BANKS, 0, "Libraries/a.mid", index);
    other.selectWatchedBank(reread.getWatchSlot(), index);
    EXPECT_TRUE(other.isWatchedPatchLoaded(reread.getWatchSlot(), 42));
    EXPECT_EQ(reread.textForValue(0, 42), "Glass Bell");
    // Names fill ten characters: "First" comes back with five spaces, while "Glass Bell" needs
    // none.
    EXPECT_EQ(reread.textForValue(0, 0), "First     ");
    const std::vector<uint8_t> built = renderPartDump(model, 3);
    EXPECT_EQ(singleDumpName(built.data(), uint32_t(built.size())), "Glass Bell");
    // The table points at selected and bank, which are destroyed before editor and its frame, so
    // the views leave the frame first.
    frame->removeView(table);
    frame->removeView(name);
}

} // namespace
