/*
 * Checks that parameters choosing from a librarian's lists stay on the right entry while libraries
 * come and go. The tests attach value lists and parameters to a repository list, change the
 * libraries and compare position, maximum and text. In the Browser the bank takes its entries from
 * the value list, and the table follows it as listener and partner. The librarian is built first,
 * so it outlives what is attached to it.
 */
#include "RepositoryFixtures.h"
#include "model/ParameterInstance.h"
#include "repository/ParamCurrentBank.h"
#include "repository/ParamCurrentSelectedBank.h"
#include "repository/RepositoryParameter.h"
#include "repository/RepositoryValueList.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// Five libraries b, d, f, h, j: new ones sort in before, at or after a chosen one.
Librarian fiveLibraries() {
    return Librarian(
        {{"b.mid", {"B0"}}, {"d.mid", {"D0"}}, {"f.mid", {"F0"}}, {"h.mid", {"H0"}}, {"j.mid", {"J0"}}});
}

// A browser as the synth model builds one: "Selected Bank" over the libraries and banks, and its
// table.
struct Browser {
    // Members are wired by address, so a Browser has to stay where it was built: a copy would
    // still refer to the first one's list and partner.
    explicit Browser(CRepository* repository)
        : values("REPLIST_LIBRARIES_AND_BANKS"), bank(repository), table(repository, nullptr, nullptr) {
        values.attach(repository, REPLIST_LIBRARIES_AND_BANKS);
        bank.setValueList(&values);
        bank.setPartner(&table);
        table.setPartner(&bank);
        bank.addListener(&table);
    }
    // What the table shows: the library its watch is attached to.
    std::string shownLibrary(CRepository* repository) {
        // The watches are read under the lock, and the path is copied out before unlocking. A
        // missing view, or a view without a node, gives an empty string.
        repository->lock();
        const BankWatch& watch = repository->watches()[size_t(table.getWatchSlot())];
        std::string shown =
            watch.view && watch.view->attachedNode() ? watch.view->attachedNode()->fullPath() : "";
        repository->unlock();
        return shown;
    }
    // Declared first and so destroyed last, because bank is given a pointer to it.
    CRepositoryValueList values;
    CParamCurrentBank bank;
    CParamCurrentSelectedBank table;
};

} // namespace

TEST(LibrarianValueList, ReadsTheListLiveAndTakesOnlyPathsOfItsEntries) {
    Librarian lib({{"a.mid", {"A0"}}, {"b.mid", {"B0"}}, {"c.mid", {"C0"}}});
    CRepositoryValueList list("REPLIST_LIBRARIES_AND_BANKS");
    list.attach(lib.get(), REPLIST_LIBRARIES_AND_BANKS);
    EXPECT_EQ(list.getCount(), 3);
    for (int part = 1; part < 16; ++part)
        EXPECT_EQ(list.getInstance(part), list.getInstance(0));
    CValueListInstance* shown = list.getInstance(0);
    EXPECT_EQ(shown->textAt(2), "Libraries/c.mid");
    EXPECT_EQ(shown->textAt(3), "(*error*)");
    EXPECT_EQ(shown->textAt(-1), "(*error*)");

    int position = -1;
    EXPECT_TRUE(shown->valueForText("Libraries/c.mid", position));
    EXPECT_EQ(position, 2);
    // Near misses are refused too: bb.mid would sort between b.mid and c.mid but is no entry, nor
    // is the folder alone.
    for (const char* text : {"", "Libraries/zz.mid", "Libraries/bb.mid", "Nowhere/a.mid", "Libraries"})
        EXPECT_FALSE(shown->valueForText(text, position)) << text;

    // Live: a library added before c moves it, and its text follows.
    lib.addLibrary("aa.mid");
    // The instance in shown was fetched before the addition and is not fetched again, so it has to
    // read the list at each call.
    EXPECT_EQ(list.getCount(), 4);
    EXPECT_TRUE(shown->valueForText("Libraries/c.mid", position));
    EXPECT_EQ(position, 3);
}

TEST(LibrarianValueList, ListsAndParametersThatGoAreNotToldAgain) {
    Librarian lib({{"a.mid", {"A0"}}});
    {
        // At the end of the block browser goes first, then chooser, then list, while lib lives on.
        // Whatever was registered must be withdrawn by then, or the changes below would call into
        // destroyed objects.
        CRepositoryValueList list("REPLIST_SINGLES_LOAD");
        list.attach(lib.get(), REPLIST_SINGLES_LOAD);
        CRepositoryParameter chooser;
        chooser.init("Chooser", 0, 0, 0, false, -1);
        chooser.setValueList(&list);
        chooser.attach(lib.get(), REPLIST_SINGLES_LOAD);
        lib->addListListener(REPLIST_SINGLES_LOAD, &chooser);
        Browser browser(lib.get());
    }
    // Events after they are gone reach nobody (the address sanitizer watches).
    lib.addLibrary("b.mid", {"B0", "B1"});
    lib.removeLibrary("a.mid");
    // b.mid counts once although it holds two banks.
    EXPECT_EQ(lib->listCount(REPLIST_LIBRARIES_AND_BANKS), 1);
}

TEST(SelectedBank, FollowsItsEntryAndTheTableFollowsTheSelectedBank) {
    // Positions count from 0 in name order. With h.mid at 3, adding c.mid at 1 pushes it to 4, and
    // removing b.mid pulls it to 2. g.mid lands on 3 itself, and there the position wins over the
    // entry: the value stays 3 and now means g.mid. Removing h.mid also leaves 3, which j.mid has
    // moved into.
    struct Case {
        const char* what;
        bool add;
        const char* file;  // added or removed
        int expected;      // "Selected Bank" afterwards, from 3 ("h.mid")
        const char* shown; // the library the table shows afterwards
    } cases[] = {
        {"added before", true, "c.mid", 4, "Libraries/h.mid"},
        {"added at its place", true, "g.mid", 3, "Libraries/g.mid"},
        {"removed at its place", false, "h.mid", 3, "Libraries/j.mid"},
        {"removed before", false, "b.mid", 2, "Libraries/h.mid"},
        {"added after", true, "k.mid", 3, "Libraries/h.mid"},
    };
    for (const Case& c : cases) {
        Librarian lib = fiveLibraries();
        Browser browser(lib.get());
        browser.bank.setPosition(0, 3, true);
        ASSERT_EQ(browser.shownLibrary(lib.get()), "Libraries/h.mid") << c.what;
        ASSERT_EQ(browser.bank.getMax(0), 4);
        if (c.add)
            lib.addLibrary(c.file);
        else
            lib.removeLibrary(c.file);
        EXPECT_EQ(browser.bank.getValue(0), c.expected) << c.what;
        EXPECT_EQ(browser.bank.getMax(0), c.add ? 5 : 3) << c.what;
        // The value can stay 3 while the library behind it changes, so the table's watch is
        // checked as well as the number.
        EXPECT_EQ(browser.shownLibrary(lib.get()), c.shown) << c.what;
        EXPECT_EQ(browser.table.getWatchedIndex(), c.expected) << c.what;
        EXPECT_EQ(browser.bank.getValueText(0), c.shown) << c.what;
    }
}

TEST(SelectedBank, SettingItTellsItsListenersOnceAndTheTableShowsTheBank) {
    Librarian lib = fiveLibraries();
    Browser browser(lib.get());
    Notifications heard;
    // Added after the wiring, so heard sees just the calls that follow; a single 0 means one
    // notice, for part 0.
    browser.bank.addListener(&heard);
    browser.bank.setPosition(0, 2, true);
    EXPECT_EQ(heard.valueParts, std::vector<int>{0});
    EXPECT_EQ(browser.bank.getSelectedPosition(), 2);
    EXPECT_EQ(browser.table.getValueText(0).substr(0, 2), "F0");
    EXPECT_EQ(browser.table.getBankKind(), CParamCurrentSelectedBank::kKindFile);
    // A stored path finds its bank again.
    browser.bank.setValueFromText(0, "Libraries/j.mid", true);
    EXPECT_EQ(browser.bank.getValue(0), 4);
}

TEST(RepositoryParameter, ChoiceFollowsItsEntryAndStaysAtTheFirst) {
    // Unlike Selected Bank, this parameter steps back when its own entry goes: removing f.mid at 2
    // leaves 1, which is d.mid. At 0 there is nothing to step back to, so the value stays 0.
    struct Case {
        const char* what;
        int from;
        bool add;
        const char* file;
        int expected;
    } cases[] = {
        {"added before", 2, true, "c.mid", 3},
        {"removed at it", 2, false, "f.mid", 1},
        {"removed after", 2, false, "h.mid", 2},
        {"first removed at the first", 0, false, "b.mid", 0},
    };
    for (const Case& c : cases) {
        Librarian lib = fiveLibraries();
        CRepositoryValueList list("Banks");
        list.attach(lib.get(), REPLIST_LIBRARIES_AND_BANKS);
        CRepositoryParameter chooser;
        chooser.init("Chooser", 0, 0, 0, false, -1);
        chooser.setValueList(&list);
        chooser.attach(lib.get(), REPLIST_LIBRARIES_AND_BANKS);
        lib->addListListener(REPLIST_LIBRARIES_AND_BANKS, &chooser);
        chooser.setPosition(0, c.from, false);
        ASSERT_EQ(chooser.getValue(0), c.from);
        if (c.add)
            lib.addLibrary(c.file);
        else
            lib.removeLibrary(c.file);
        EXPECT_EQ(chooser.getValue(0), c.expected) << c.what;
        EXPECT_EQ(chooser.getMax(0), lib->listCount(REPLIST_LIBRARIES_AND_BANKS) - 1) << c.what;
    }
}

TEST(RepositoryParameter, ChoosingAnEntrySendsItsEventEvenWhenItIsTheOnlyOne) {
    // A fresh template folder: list 7 holds only the folder's " Save as new Template.." entry.
    Librarian lib;
    lib->addLocation("Templates", "file://" + testsupport::root() + "/Templates",
                     CFileLocation::kKindRemoteTemplates);
    ASSERT_EQ(lib->listCount(REPLIST_REMOTE_TEMPLATE_TARGETS), 1);
    CRepositoryValueList list("Save Template File List");
    list.attach(lib.get(), REPLIST_REMOTE_TEMPLATE_TARGETS);
    CRepositoryParameter save;
    save.init("Save Template File", 0, 0, 0, false, -1);
    save.setValueList(&list);
    save.attach(lib.get(), REPLIST_REMOTE_TEMPLATE_TARGETS);
    EventRecorder events;
    lib->addListListener(REPLIST_REMOTE_TEMPLATE_TARGETS, &events);

    // The value is 0 already, so nothing changes, yet the event must go out, or the one entry of
    // such a list could not be chosen.
    save.setPosition(0, 0, true);
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].kind, ENTRY_REMOTE_TEMPLATE_NEW);
    EXPECT_EQ(events.events[0].list, REPLIST_REMOTE_TEMPLATE_TARGETS);
    EXPECT_EQ(events.events[0].index, 0);
    EXPECT_EQ(events.events[0].node->displayName(), " Save as new Template..");
    // The value text puts the folder in front of the entry's own name, whose leading blank is
    // kept.
    EXPECT_EQ(save.getValueText(0), "Templates/ Save as new Template..");

    // No librarian attached: the value changes, no event.
    CRepositoryParameter alone;
    alone.init("Alone", 0, 0, 0, false, -1);
    alone.setPosition(0, 0, true);
    EXPECT_EQ(events.events.size(), 1u);
}
