// The editor over the librarian's own parameter classes: the patch table drags and drops through
// the real bank table, the library menus read the real list parameters, and "Create Empty Library"
// reaches the real save action.
#include "editor/ELibrarianLink.h"
#include "editor/EMenu.h"
#include "editor/EPatchSaveMenu.h"
#include "editor/EPatchTable.h"
#include "editor/tests/ControlTestSupport.h"
#include "editor/tests/LibrarianTestSupport.h"
#include "librarian/Repository.h"
#include "librarian/RepositoryLists.h"
#include "librarian/SharedRepository.h"
#include "librarian/tests/LibrarianFixtures.h"
#include "repository/ParamCurrentBank.h"
#include "repository/ParamCurrentPatch.h"
#include "repository/ParamCurrentPatchSaveAction.h"
#include "repository/ParamCurrentSelectedBank.h"
#include "repository/RepositoryParameter.h"
#include "repository/RepositoryValueList.h"
#include "platform/gui/CNewFileSelector.h"
#include "platform/gui/OptionMenuPopup.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace edtest;
namespace fs = std::filesystem;

namespace {

// A library "a.mid" in the folder location "Personal Libraries", and the librarian's parameters
// over it wired as the synth model wires a patch browser: "Selected Bank" on the bank list, its
// partner "Current Bank Table", "Current Patch" and "Current Patch Save Action" on their lists.
class LibrarianJoin : public ControlStage {
protected:
    LibrarianJoin() {
        fs::create_directories(folder);
        fixtures::Track track;
        for (auto [slot, name] : std::vector<std::pair<int, const char*>>{
                 {2, "Two"}, {5, "Five"}, {6, "Six"}, {20, "Twenty"}, {21, "TwentyOne"}})
            track.sysex(fixtures::dump(1, slot, name));
        fixtures::writeFile(folder + "/a.mid", fixtures::smf({track}));
        repository.addLocation("Personal Libraries", "file://" + folder, 4);
        banks.attach(&repository, REPLIST_LIBRARIES_AND_BANKS);
        singles.attach(&repository, REPLIST_SINGLES_LOAD);
        targets.attach(&repository, REPLIST_SINGLES_SAVE);
        bank.setValueList(&banks);
        patch.setValueList(&singles);
        save.setValueList(&targets);
        bank.setPartner(&table);
        table.setPartner(&bank);
        bank.addListener(&table);
        int index = -1;
        repository.findListEntryIndex(REPLIST_LIBRARIES_AND_BANKS, 0, "Personal Libraries/a.mid", index);
        bank.setPosition(0, index, true);
    }
    // The views leave the librarian's lists before it goes.
    void TearDown() override { frame->removeAll(); }

    std::string folder = testsupport::root() + "/Libraries";
    CSharedRepository shared;
    CRepository repository{&shared};
    CRepositoryValueList banks{"REPLIST_LIBRARIES_AND_BANKS"};
    CRepositoryValueList singles{"REPLIST_SINGLES_LOAD"};
    CRepositoryValueList targets{"REPLIST_SINGLES_SAVE"};
    CParamCurrentBank bank{&repository};
    CParamCurrentSelectedBank table{&repository, nullptr, nullptr};
    CParamCurrentPatch patch{nullptr, &repository};
    CParamCurrentPatchSaveAction save{nullptr, &repository};
};

CPoint cellAt(int cell) {
    return CPoint((cell / 16) * 81 + 40, (cell % 16) * 10 + 5);
}

TEST_F(LibrarianJoin, PatchesDraggedOntoOtherCellsAreExchangedInTheFileThroughTheBankTable) {
    auto* t = add(new EPatchTable(CRect(0, 0, 648, 160), &listener, 1, nullptr));
    t->setContentParameter(&bank);
    t->setSelectionParameter(&table);
    t->setActionParameter(&table);
    t->refreshTexts(0);
    ASSERT_EQ(t->cell(5).text, "Five      ");
    ScriptedDrags drags;
    input.click(cellAt(5));
    input.click(cellAt(6), kLButton | kShift);
    // The table's selection is the bank table's own.
    EXPECT_TRUE(table.isSelected(5));
    EXPECT_TRUE(table.isSelected(6));
    EXPECT_EQ(table.countSelected(), 2);
    drags.drag({cellAt(30), cellAt(20)});
    input.mouseDown(cellAt(5));
    input.mouseMoved(CPoint(cellAt(5).x + 3, cellAt(5).y));
    input.mouseUp(cellAt(20));
    ASSERT_EQ(drags.shown().size(), 1u);
    EXPECT_EQ(drags.shown()[0].result, kDragCopied);
    const std::map<int, std::string> exchanged = {
        {2, "Two"}, {5, "Twenty"}, {6, "TwentyOne"}, {20, "Five"}, {21, "Six"}};
    EXPECT_EQ(namesOnDisk(folder, "a.mid"), exchanged);
    EXPECT_FALSE(table.getExchangeOnDrop());
    EXPECT_EQ(table.getOperationDepth(), 0);
    t->refreshTexts(0); // as the editor's refresh does
    EXPECT_EQ(t->cell(20).text, "Five      ");
    EXPECT_EQ(t->cell(5).text, "Twenty    ");
}

TEST_F(LibrarianJoin, ListParametersNameTheirKindTheirListAndTheirLibrarian) {
    CParamCurrentPatchSaveAction unbound(nullptr, &repository);
    CParameter plain;
    struct Case {
        CParameter* parameter;
        ELibrarianListParameter::Kind kind;
        CRepository* repository;
        int list;
    } cases[] = {
        {&bank, ELibrarianListParameter::kBankSelection, &repository, REPLIST_LIBRARIES_AND_BANKS},
        {&patch, ELibrarianListParameter::kPatchSelection, &repository, REPLIST_SINGLES_LOAD},
        {&save, ELibrarianListParameter::kPatchSaveAction, &repository, REPLIST_SINGLES_SAVE},
        {&unbound, ELibrarianListParameter::kPatchSaveAction, nullptr, -1}, // no value list: no lists
    };
    for (const Case& c : cases) {
        ELibrarianListParameter* list = librarianListOf(c.parameter);
        ASSERT_NE(list, nullptr) << c.parameter->getName();
        EXPECT_EQ(list, librarianListOf(c.parameter)) << "one adapter per parameter";
        EXPECT_EQ(list->getLibrarianKind(), c.kind) << c.parameter->getName();
        EXPECT_EQ(list->getListRepository(), c.repository) << c.parameter->getName();
        EXPECT_EQ(list->getValueListId(), c.list) << c.parameter->getName();
        EXPECT_EQ(bankTableOf(c.parameter), nullptr);
        EXPECT_EQ(contextMenuOf(c.parameter), nullptr);
    }
    // Only the save action makes libraries.
    EXPECT_FALSE(librarianListOf(&patch)->createLibraryFile(folder + "/none.mid"));
    EXPECT_FALSE(fs::exists(folder + "/none.mid"));
    EXPECT_NE(bankTableOf(&table), nullptr);
    EXPECT_EQ(librarianListOf(&table), nullptr);
    EXPECT_EQ(librarianListOf(&plain), nullptr);
    EXPECT_EQ(bankTableOf(&plain), nullptr);
    EXPECT_EQ(contextMenuOf(&plain), nullptr);
}

TEST_F(LibrarianJoin, CreateEmptyLibraryWritesTheEmptyLibraryAndTheMenusOfferIt) {
    auto* saveMenu = add(new EPatchSaveMenu(CRect(10, 10, 110, 30), &listener, 1, nullptr, 0x400));
    saveMenu->setParameter(&save);
    saveMenu->rebuild();
    auto* bankMenu = add(new EHierarchicMenu(CRect(120, 10, 220, 30), &listener, 1, nullptr, 0x400));
    bankMenu->setParameter(&bank);
    bankMenu->rebuild();
    ScriptedOptionMenus menus;
    ScriptedFileSelectors files;
    files.choose(folder + "/Fresh");
    menus.choose({"Personal Libraries", EPatchSaveMenu::kCreateEntry});
    input.click(CPoint(20, 20));
    saveMenu->handleSelection(0);
    frame->idle();
    ASSERT_EQ(files.shown().size(), 1u);

    std::ifstream in(folder + "/Fresh.mid", std::ios::binary);
    const std::vector<unsigned char> written{std::istreambuf_iterator<char>(in), {}};
    const std::vector<unsigned char> empty = {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00,
                                              0x00, 0x00, 0x01, 0x01, 0xE0, 0x4D, 0x54, 0x72, 0x6B,
                                              0x00, 0x00, 0x00, 0x04, 0x78, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(written, empty);
    int index = -1;
    EXPECT_TRUE(repository.findListEntryIndex(REPLIST_LIBRARIES_AND_BANKS, 0, "Personal Libraries/Fresh.mid", index));
    // The bank menu follows the bank list it reads and offers the new library.
    menus.choose({"Personal Libraries", "Fresh.mid"});
    input.click(CPoint(130, 20));
    ASSERT_EQ(menus.shown().size(), 2u);
    EXPECT_EQ(bankMenu->getSelectedPath(), "Personal Libraries/Fresh.mid");
}

// Before the first template file exists the load field's list is empty: the field shows nothing,
// not the list's error text for a position without an entry.
TEST_F(LibrarianJoin, AMenuOverAnEmptyLibrarianListShowsNoText) {
    CRepositoryValueList templates{"Load Template File List"};
    templates.attach(&repository, REPLIST_REMOTE_TEMPLATE_FILES);
    CRepositoryParameter load;
    load.init("Load Template File", 0, 0, 0, false, -1);
    load.setValueList(&templates);
    load.attach(&repository, REPLIST_REMOTE_TEMPLATE_FILES);
    ASSERT_EQ(templates.getCount(), 0);
    ASSERT_EQ(load.getValueText(0), CRepositoryValueListInstance::kNoEntry);
    auto* menu = add(new EHierarchicMenu(CRect(10, 10, 170, 24), &listener, 1, nullptr, 0x400));
    menu->setParameter(&load);
    frame->idle();
    EXPECT_EQ(menu->displayText(), "");
    frame->removeAll();
}

} // namespace
