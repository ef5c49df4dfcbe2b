// Menus: entries from a parameter's value texts (submenus, marks, columns), selection by text and
// the bounds of its texts, the librarian lists a hierarchic menu follows, and the patch save menu.
#include "editor/EBitmapFont.h"
#include "editor/ELibrarianLink.h"
#include "editor/EMenu.h"
#include "editor/EPatchSaveMenu.h"
#include "editor/tests/ControlTestSupport.h"
#include "librarian/Repository.h"
#include "librarian/SharedRepository.h"
#include "librarian/tests/LibrarianFixtures.h"
#include "model/Parameter.h"
#include "platform/gui/CNewFileSelector.h"
#include "platform/gui/OptionMenuPopup.h"
#include "platform/win32/Folders.h"
#include "tests/support/TestSupport.h"

#include <filesystem>

using namespace edtest;
namespace fs = std::filesystem;

namespace {

// A parameter whose value texts are given; it records the texts the user sets, and as a
// librarian parameter names its kind, its librarian and the list its value list reads.
class Texts : public CParameter, public ELibrarianListParameter {
public:
    explicit Texts(std::vector<std::string> texts, Kind kind = kBankSelection,
                   CRepository* repository = nullptr, int valueList = -1)
        : texts_(std::move(texts)), kind_(kind), repository_(repository), valueList_(valueList) {
        init("Texts", 0, static_cast<int>(texts_.size()) - 1, 0, false, -1);
    }
    std::string textForValue(int, int position) const override {
        return position >= 0 && position < static_cast<int>(texts_.size()) ? texts_[size_t(position)] : "";
    }
    std::string getValueText(int) const override { return current; }
    void setValueFromTextUser(int, const std::string& text) override { userTexts.push_back(text); }
    Kind getLibrarianKind() const override { return kind_; }
    CRepository* getListRepository() const override { return repository_; }
    int getValueListId() const override { return valueList_; }
    bool createLibraryFile(const std::string& path) override {
        created.push_back(path);
        return true;
    }

    std::string current;
    std::vector<std::string> userTexts;
    std::vector<std::string> created;

private:
    std::vector<std::string> texts_;
    Kind kind_;
    CRepository* repository_;
    int valueList_;
};

class Menus : public ControlStage {
protected:
    EMenu* menu(Texts& p, bool hierarchical) {
        EMenu* m = hierarchical ? new EHierarchicMenu(CRect(10, 10, 110, 30), &listener, 1, nullptr, 0x400)
                                : new EMenu(CRect(10, 10, 110, 30), &listener, 1, nullptr, 0x400);
        add(m)->setParameter(&p);
        m->rebuild();
        return m;
    }
    static std::vector<std::string> titles(COptionMenu* m) {
        std::vector<std::string> out;
        for (long i = 0; i < m->getNbEntries(); ++i)
            out.emplace_back(m->getEntry(i)->getTitle());
        return out;
    }
};

TEST_F(Menus, ValueTextsBecomeEntriesSubmenusAndMarks) {
    Texts p({"Bank A/Patch 1", "Bank A/Patch 2", "-CTone", "-Gx", "-", "-rule", "Last", "", "After"});
    EMenu* flat = menu(p, false);
    EXPECT_EQ(titles(flat)[0], "Bank A/Patch 1");
    EXPECT_EQ(flat->getNbEntries(), 7); // the empty text ends the list
    EMenu* tree = menu(p, true);
    EXPECT_EQ(titles(tree), (std::vector<std::string>{"Bank A", "Tone", "x", "-", "-rule", "Last"}));
    EMenu* bank = tree->findSubmenu("Bank A");
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(titles(bank), (std::vector<std::string>{"Patch 1", "Patch 2"}));
    EXPECT_EQ(bank->rootMenu(), tree);
    EXPECT_EQ(bank->getParameter(), &p);
    tree->fillFromParameter(0); // without the selection of the current value, which clears marks
    bank = tree->findSubmenu("Bank A");
    EXPECT_TRUE(tree->getEntry(1)->isChecked());
    EXPECT_FALSE(tree->getEntry(2)->isEnabled());
    EXPECT_TRUE(tree->getEntry(3)->isSeparator() && tree->getEntry(4)->isSeparator());
    // Flat indexes count the submenu's entries in place.
    long local = -1;
    std::string path;
    EXPECT_EQ(tree->locateIndex(1, true, local, path), bank);
    EXPECT_EQ(local, 1);
    EXPECT_EQ(path, "Bank A/Patch 2");

    EXPECT_TRUE(tree->selectByText("Bank A/Patch 2"));
    EXPECT_EQ(tree->displayText(), "Bank A/Patch 2");
    EXPECT_FALSE(tree->getEntry(1)->isChecked()); // marks go with a selection by text
    EXPECT_TRUE(bank->getEntry(1)->isChecked());
    EXPECT_FALSE(tree->selectByText("Bank A/Patch 9"));
    EXPECT_FALSE(tree->selectByText("Bank A/"));
    EXPECT_EQ(tree->displayText(), "Bank A/Patch 2");
    EXPECT_FALSE(bank->getEntry(1)->isChecked());
}

TEST_F(Menus, LongRangesStandInColumnsOfAQuarter) {
    struct Case {
        int values;
        long perColumn;
    } cases[] = {{40, 10}, {33, 8}, {32, 0}, {3, 0}};
    for (const Case& c : cases) {
        std::vector<std::string> texts;
        for (int i = 0; i < c.values; ++i)
            texts.push_back("V" + std::to_string(i));
        Texts p(texts);
        EXPECT_EQ(menu(p, false)->getNbItemsPerColumn(), c.perColumn) << c.values;
    }
}

TEST_F(Menus, PathAndDisplayTextsAreCutAt259Characters) {
    const std::string head(200, 'h'), tail(200, 't');
    Texts p({head + "/" + tail, "short"});
    EMenu* tree = menu(p, true);
    EXPECT_TRUE(tree->selectByText(head + "/" + tail));
    EXPECT_EQ(tree->displayText().size(), EMenu::kTextCapacity);
    tree->setDisplayText(std::string(1000, 'd'));
    EXPECT_EQ(tree->displayText().size(), EMenu::kTextCapacity);
    // A pick deep in the tree: its path is cut too.
    ScriptedOptionMenus script;
    script.choose({head, tail});
    input.click(CPoint(20, 20));
    ASSERT_EQ(listener.changes.size(), 1u);
    const std::string chosen = tree->getSelectedPath();
    EXPECT_EQ(chosen.size(), EMenu::kTextCapacity);
    EXPECT_EQ(chosen, (head + "/" + tail).substr(0, EMenu::kTextCapacity));
}

TEST_F(Menus, PickedEntryReachesTheListenerAndHiddenOrDisabledMenusStayShut) {
    Texts p({"LP", "HP", "BP"});
    EMenu* m = menu(p, false);
    ScriptedOptionMenus script;
    script.choose({"HP"});
    input.click(CPoint(20, 20));
    ASSERT_EQ(listener.changes.size(), 1u);
    EXPECT_FLOAT_EQ(m->getValue(), 1.f);
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_EQ(script.shown()[0].titles, (std::vector<std::string>{"LP", "HP", "BP"}));
    m->setMouseEnabled(false);
    input.click(CPoint(40, 20));
    m->setMouseEnabled(true);
    m->EControlEx::setVisible(false);
    input.click(CPoint(60, 20));
    EXPECT_EQ(script.shown().size(), 1u);
}

// A librarian over one folder whose libraries are added after the menus bound themselves.
class LibrarianMenus : public Menus {
protected:
    // The menus leave the librarian's lists before it goes.
    void TearDown() override { frame->removeAll(); }
    void addLibrary(const std::string& name, bool writable) {
        fs::create_directories(folder);
        fixtures::Track track;
        track.sysex(fixtures::dump(1, 0, "One"));
        fixtures::writeFile(folder + "/" + name, fixtures::smf({track}));
        if (!writable) fs::permissions(folder + "/" + name, fs::perms::owner_read);
    }
    std::string folder = testsupport::root() + "/Libraries";
    CSharedRepository shared;
    CRepository repository{&shared};
};

TEST_F(LibrarianMenus, MenusFollowTheListTheirValuesComeFrom) {
    struct Case {
        ELibrarianListParameter::Kind kind;
        int valueList;
        bool save;
        std::vector<int> lists;
    } cases[] = {
        {ELibrarianListParameter::kBankSelection, 3, false, {3}},
        {ELibrarianListParameter::kPatchSelection, 1, false, {2, 1}},
        {ELibrarianListParameter::kPatchSaveAction, 2, true, {3, 2}},
        {ELibrarianListParameter::kPatchSaveAction, 2, false, {}}, // a plain hierarchic menu
    };
    for (const Case& c : cases) {
        Texts p({"x"}, c.kind, &repository, c.valueList);
        auto* m = c.save ? new EPatchSaveMenu(CRect(0, 0, 50, 20), &listener, 1, nullptr, 0)
                         : new EHierarchicMenu(CRect(0, 0, 50, 20), &listener, 1, nullptr, 0);
        add(m)->setParameter(&p);
        EXPECT_EQ(m->listenedLists(), c.lists) << c.kind;
        frame->removeView(m);
    }
    // A patch menu reads list 1 (every loadable patch): a read-only library changes only that
    // list, and the menu follows it.
    Texts patches({"x"}, ELibrarianListParameter::kPatchSelection, &repository, 1);
    auto* m = add(new EHierarchicMenu(CRect(0, 0, 50, 20), &listener, 1, nullptr, 0));
    m->setParameter(&patches);
    m->setBuilt();
    addLibrary("ro.mid", false);
    repository.addLocation("Libraries", "file://" + folder, 4);
    EXPECT_TRUE(m->needsRebuild());
    // Bound to another parameter, it leaves the lists of the first.
    Texts banks({"x"}, ELibrarianListParameter::kBankSelection, &repository, 3);
    m->setParameter(&banks);
    EXPECT_EQ(m->listenedLists(), std::vector<int>{3});
    fs::permissions(folder + "/ro.mid", fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Menus, SaveMenuOffersANewLibraryUnderTheFirstLibraryFolder) {
    struct Case {
        std::vector<std::string> texts;
        std::string under; // the submenu that gets the entry, none when empty
    } cases[] = {
        {{"Personal Libraries/a.mid", "Public Libraries/b.mid", "Orvix NX/RAM A"}, "Personal Libraries"},
        {{"Public Libraries/b.mid", "Orvix NX/RAM A"}, "Public Libraries"},
        {{"Orvix NX/RAM A"}, ""},
    };
    for (const Case& c : cases) {
        Texts p(c.texts, ELibrarianListParameter::kPatchSaveAction);
        auto* m = add(new EPatchSaveMenu(CRect(0, 0, 50, 20), &listener, 1, nullptr, 0x400));
        m->setParameter(&p);
        m->rebuild();
        for (const char* top : {"Personal Libraries", "Public Libraries", "Orvix NX"}) {
            EMenu* sub = m->findSubmenu(top);
            if (!sub) continue;
            const auto t = titles(sub);
            const bool offers = t.back() == EPatchSaveMenu::kCreateEntry;
            EXPECT_EQ(offers, c.under == top) << top;
            if (offers) EXPECT_TRUE(sub->getEntry(sub->getNbEntries() - 2)->isSeparator());
        }
        frame->removeView(m);
    }
}

TEST_F(Menus, SaveMenuStoresIntoABankOrMakesALibraryAtTheChosenFile) {
    Texts p({"Personal Libraries/a.mid", "Orvix NX/RAM A"}, ELibrarianListParameter::kPatchSaveAction);
    auto* m = add(new EPatchSaveMenu(CRect(10, 10, 110, 30), &listener, 1, nullptr, 0x400));
    m->setParameter(&p);
    ScriptedOptionMenus menus;
    ScriptedFileSelectors files;
    // A bank: stored there, no dialog.
    menus.choose({"Orvix NX", "RAM A"});
    input.click(CPoint(20, 20));
    m->handleSelection(2);
    EXPECT_EQ(p.userTexts, std::vector<std::string>{"Orvix NX/RAM A"});
    EXPECT_TRUE(files.shown().empty());
    // A new library: the save window in the documents folder, the answer at the next idle.
    const std::string chosen = testsupport::root() + "/Mine";
    files.choose(chosen);
    files.cancel();
    for (int round = 0; round < 2; ++round) {
        menus.choose({"Personal Libraries", EPatchSaveMenu::kCreateEntry});
        input.click(CPoint(20 + 30 * round, 20));
        m->handleSelection(2);
        frame->idle();
    }
    ASSERT_EQ(files.shown().size(), 2u);
    EXPECT_EQ(files.shown()[0].title, "Save empty library as...");
    EXPECT_EQ(files.shown()[0].initialDirectory,
              win32::specialFolderPath(CSIDL_PERSONAL) + "/Ardent Derad/Orvix NX/Patches");
    EXPECT_EQ(files.shown()[0].defaultSaveName, "New Library.mid");
    EXPECT_EQ(files.shown()[0].defaultExtension, "mid");
    EXPECT_EQ(p.created, std::vector<std::string>{chosen + ".mid"}); // the cancelled one made none
    EXPECT_EQ(p.userTexts.size(), 1u);
}

} // namespace

namespace {

// Counts how often its entries are filled.
class CountingMenu : public EHierarchicMenu {
public:
    using EHierarchicMenu::EHierarchicMenu;
    void fillFromParameter(int part) override {
        ++fills;
        EHierarchicMenu::fillFromParameter(part);
    }
    int fills = 0;
};

} // namespace

// A list that keeps changing while the menu is closed costs no rebuild per draw: draws show the
// chosen value, and the entries are filled once when the menu opens.
// A path too wide for the closed menu loses its leading folders, down to the entry's own name; a
// flat menu's text is never taken apart.
TEST_F(Menus, APathWiderThanTheMenuShowsItsEnd) {
    auto* image = new CBitmap(6, 864);
    {
        COffscreenContext c(image);
        c.setFillColor(kWhiteCColor);
        for (int i = 0; i < 96; ++i)
            c.drawRect(CRect(0, i * 9 + 1, 6, i * 9 + 9), kDrawFilled);
    }
    auto* font = new EBitmapFont(image);
    image->forget();
    // The white columns of the menu's middle row: 6 for each glyph shown.
    auto shown = [&] {
        frame->invalid();
        frame->idle();
        int columns = 0;
        for (int x = 10; x < 110; ++x)
            columns += pixel(x, 20) == kWhiteCColor;
        return columns;
    };
    struct Case {
        bool hierarchical;
        const char* text;
        int columns;
    } cases[] = {
        {true, "Personal Remote Templates/Mine", 4 * 6},
        {true, "Orvix NX/RAM A/000 Pad", 13 * 6}, // "RAM A/000 Pad" fits: one folder goes
        {true, "Personal Remote Templates/A name longer than the menu", 16 * 6},
        {true, "Bank A/Patch 1", 14 * 6},
        {false, "Personal Remote Templates/Mine", 16 * 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Texts p({c.text});
        p.current = c.text;
        EMenu* m = menu(p, c.hierarchical);
        m->EControlEx::setFont(kRoleControlFont, font);
        m->setHoriAlign(kCenterText);
        m->setDisplayText(c.text);
        EXPECT_EQ(shown(), c.columns);
        frame->removeView(m);
    }
    font->forget();
}

TEST_F(Menus, DrawsShowTheValueAndOnlyOpeningFillsTheEntries) {
    Texts p({"Bank A/Patch 1", "Bank A/Patch 2"});
    auto* m = add(new CountingMenu(CRect(10, 10, 110, 30), &listener, 1, nullptr, 0x400));
    m->setParameter(&p);
    for (const char* chosen : {"Bank A/Patch 1", "Bank A/Patch 2", "Bank A/Patch 1"}) {
        p.current = chosen;
        m->listChanged();
        frame->invalid();
        frame->idle();
        EXPECT_EQ(m->displayText(), chosen);
    }
    EXPECT_EQ(m->fills, 0);
    EXPECT_TRUE(m->needsRebuild());

    ScriptedOptionMenus script;
    script.dismiss();
    input.click(CPoint(20, 20));
    EXPECT_EQ(m->fills, 1);
    EXPECT_FALSE(m->needsRebuild());
    EXPECT_EQ(m->displayText(), "Bank A/Patch 1");
    frame->invalid();
    frame->idle();
    EXPECT_EQ(m->fills, 1);
}
