/*
 * Makes context menus for different kinds of target, compares their entry texts, then runs entries
 * and checks the effect on parameters, host slots or the bank table. MenuRig supplies a bare
 * model, registers the parameters a test names and reads the texts back. setTarget makes the menu
 * for one parameter and part, and choose runs an entry by its position, so the tests call
 * setTarget again before reading the texts for a changed state. In the expected texts -G marks an
 * entry that has nothing to do in the current state, -C the current choice, and a lone - a
 * separator.
 */
#include "RepositoryFixtures.h"
#include "model/Parameter.h"
#include "model/ParameterBank.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"
#include "model/ValueList.h"
#include "repository/ParamCurrentBank.h"
#include "repository/ParamCurrentSelectedBank.h"
#include "repository/ParameterContextMenu.h"
#include "repository/RepositoryValueList.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

using Texts = std::vector<std::string>;

// A bare synth model with the few parameters a menu names, and the menu as the model makes it.
struct MenuRig {
    MenuRig() {
        menu.init("Context Menu", 0, 1, 0, false, -1);
        menu.setValueList(&menuList);
    }
    CParameter* add(const std::string& set, const std::string& name, bool perPart, int max) {
        CParameterBank* bank = model.findParameterBank(set);
        if (!bank) {
            bank = new CParameterBank(set);
            model.registerParameterBank(bank);
        }
        auto* p = new CParameter();
        p->init(name, 0, max, 0, perPart, -1);
        bank->addParameter(p);
        model.registerParameter(set, p);
        return p;
    }
    Texts texts() const {
        Texts out;
        for (int i = 0; i < menu.getEntryCount(); ++i)
            out.push_back(menu.getEntryText(i));
        return out;
    }
    // Runs the entry as the editor does: the position set with sending.
    void choose(int position, bool send = true) { menu.setPosition(0, position, send); }

    // The model comes first because the menu is built with pointers to it and to its automation
    // map; the menu, declared last, is destroyed before them.
    CRemoteDevice model;
    CValueList menuList{"Context Menu List"};
    CParameterContextMenu menu{&model, &model.getAutomation()};
};

} // namespace

TEST(ContextMenu, SectionLockMenuOffersTheSwitchThatChangesSomething) {
    MenuRig rig;
    CParameter* lock = rig.add("Locks", "Oscillator 1", true, 1);
    lock->setPosition(2, 1, false);
    ASSERT_TRUE(rig.menu.setTarget(lock, 2));
    const Texts locked = {"-GLock",
                          "Unlock Section",
                          "Lock all Sections for this Part",
                          "Unlock all Sections for this Part",
                          "Unlock all Parts",
                          "-",
                          "Presets\tLock OSC",
                          "Presets\tLock Filter",
                          "Presets\tLock LFO",
                          "Presets\tLock Matrix",
                          "Presets\tLock Arpeggiator",
                          "Presets\tLock FX"};
    EXPECT_EQ(rig.texts(), locked);
    EXPECT_EQ(rig.menu.getMax(0), 11);
    EXPECT_EQ(rig.menuList.getInstance(0)->textAt(11), "Presets\tLock FX");
    const auto& entries = rig.menu.getEntries();
    EXPECT_EQ(entries[2].action, static_cast<CTriggeredAction*>(&rig.model));
    EXPECT_EQ(entries[2].type, 23);
    // Entry 2 works on the target's part, so its argument is the part number 2; entry 4 is meant
    // for all parts and carries 0.
    EXPECT_EQ(entries[2].argument, 2);
    EXPECT_EQ(entries[4].argument, 0);
    EXPECT_EQ(entries[11].type, 31);

    // Without sending nothing runs; with sending the section of part 2 unlocks.
    rig.choose(1, false);
    EXPECT_EQ(lock->getPosition(2), 1);
    rig.choose(1);
    EXPECT_EQ(lock->getPosition(2), 0);
    ASSERT_TRUE(rig.menu.setTarget(lock, 2));
    EXPECT_EQ(rig.texts()[0], "Lock Section");
    EXPECT_EQ(rig.texts()[1], "-GUnlock Section");

    // The next, shorter menu leaves no text of this one behind.
    CParameter* step = rig.add("Arpeggiator User Pattern", "Step 1 Length", true, 127);
    ASSERT_TRUE(rig.menu.setTarget(step, 0));
    EXPECT_EQ(rig.texts(),
              (Texts{"Shift Sequence to Right", "Shift Sequence to Left", "Randomize Pattern",
                     "Randomize Velocity", "Randomize Note Length", "Fill Up Pattern", "Reset Pattern"}));
    EXPECT_EQ(rig.menu.getMax(0), 6);
    EXPECT_EQ(rig.menuList.getInstance(0)->getCount(), 7);
    // Position 8 held a preset entry in the twelve-entry menu. Now only 0 to 6 exist, so it has to
    // read as blank.
    EXPECT_EQ(rig.menuList.getInstance(0)->textAt(8), "");
}

TEST(ContextMenu, AutomationMenuBindsMovesAndReleasesHostSlots) {
    MenuRig rig;
    CParameter* cutoff = rig.add("Filter 1", "Cutoff", true, 127);
    cutoff->setAutomatable(true);
    CParameter* resonance = rig.add("Filter 1", "Resonance", true, 127);
    resonance->setAutomatable(true);
    CParameter* hidden = rig.add("Internal", "Hidden", true, 127);
    CVSTAutomation& map = rig.model.getAutomation();
    Notifications host;
    map.addListener(&host);
    map.bind(300, cutoff->getInstance(0));
    map.bind(12, resonance->getInstance(3));

    ASSERT_TRUE(rig.menu.setTarget(cutoff, 0));
    // The bindings were made in the order 300, 12 but are listed by slot, 12 first. Part numbers
    // in the texts count from 1, so resonance of part 3 reads as Part #4.
    EXPECT_EQ(rig.texts(), (Texts{"-GAdd \"Filter 1/Cutoff #1\" to Automation", "Remove from Automation Set",
                                  "-", "Part #4\tFilter 1/Resonance", "Part #1\tFilter 1/Cutoff"}));
    rig.choose(1);
    EXPECT_EQ(map.getInstance(300), nullptr);
    EXPECT_EQ(host.displays, 1);

    // Not bound: add takes the lowest free slot; a part entry moves the target onto its slot.
    ASSERT_TRUE(rig.menu.setTarget(cutoff, 0));
    EXPECT_EQ(rig.texts()[0], "Add \"Filter 1/Cutoff #1\" to Automation");
    EXPECT_EQ(rig.texts()[1], "-GRemove from Automation Set");
    rig.choose(0);
    EXPECT_EQ(map.getInstance(0), cutoff->getInstance(0));
    ASSERT_TRUE(rig.menu.setTarget(cutoff, 0));
    // Cutoff now sits on slot 0 and is listed ahead of slot 12, so the resonance entry has gone
    // from position 3 to position 4.
    rig.choose(4); // "Part #4\tFilter 1/Resonance", slot 12
    EXPECT_EQ(map.getInstance(12), cutoff->getInstance(0));
    EXPECT_EQ(resonance->getInstance(3)->getAutomationIndex(), -1);
    // The removal had brought the count to 1; the add and the move together bring it to 3.
    EXPECT_EQ(host.displays, 3);

    ASSERT_TRUE(rig.menu.setTarget(hidden, 0));
    EXPECT_EQ(rig.texts(), Texts{"-GThis parameter cannot be automated"});
    // With the flag off, even a parameter that had a menu before gets none: setTarget answers
    // false, and the entries of the previous target are gone as well.
    map.setStateFlag(false);
    EXPECT_FALSE(rig.menu.setTarget(cutoff, 0));
    EXPECT_EQ(rig.menu.getEntryCount(), 0);
}

TEST(ContextMenu, MonitoringMenuChoosesTheOutputAndThePartPriority) {
    MenuRig rig;
    CParameter* output = rig.add("Multi Part Parameter", "Output Select Control2", true, 2);
    CValueList outputs("Outputs");
    outputs.addEntry(0, "Out1 L", 0);
    outputs.addEntry(1, "Out1 R", 1);
    outputs.addEntry(2, "USB1 L+R", 2);
    output->setValueList(&outputs);
    output->setPosition(5, 1, false);
    CParameter* monitoring = rig.add("OrvixControl", "Direct Monitoring", true, 1);
    CParameter* priority = rig.add("Multi Part Bits", "Voice Steal Priority", true, 1);
    // Parts 3 and 5 both start at 1, so that the reset can be seen to reach beyond part 5, for
    // which the menu is made.
    priority->setValue(3, 1, false);
    priority->setValue(5, 1, false);

    ASSERT_TRUE(rig.menu.setTarget(monitoring, 5));
    EXPECT_TRUE(rig.menu.isDirectMonitoring());
    EXPECT_EQ(rig.texts(),
              (Texts{"Out1 L", "-COut1 R", "USB1 L+R", "-", "Direct Monitor", "-", "Part Priority\t-CHigh",
                     "Part Priority\tLow", "Part Priority\t-", "Part Priority\tReset all Priorities"}));
    // Separators take up positions too: three outputs and a separator come first, which puts
    // Direct Monitor at 4. The reset is at 9, after the separator inside Part Priority.
    rig.choose(4);
    EXPECT_EQ(monitoring->getPosition(5), 1);
    rig.choose(9);
    EXPECT_EQ(priority->getValue(3), 0);
    EXPECT_EQ(priority->getValue(5), 0);
}

TEST(ContextMenu, BankMenuOffersTheTablesOperationsAndTheOriginalsOfACluster) {
    // Two libraries hold the same patch: the search shows it once, with both as its originals.
    Librarian lib({{"a.mid", {"Bass", "Keys"}}, {"b.mid", {"Lead", "Bass"}}});
    CRepositoryValueList banks("REPLIST_LIBRARIES_AND_BANKS");
    banks.attach(lib.get(), REPLIST_LIBRARIES_AND_BANKS);
    CParamCurrentBank bank(lib.get());
    bank.setValueList(&banks);
    CParamCurrentSelectedBank table(lib.get(), nullptr, nullptr);
    // Browser and table are linked both ways, and the table also listens to the browser, so that a
    // position set there changes the bank the table shows. The menu for the browser needs the
    // table, as the last check of this test shows.
    bank.setPartner(&table);
    table.setPartner(&bank);
    bank.addListener(&table);
    MenuRig rig;

    // A library: sort, and delete once a slot is selected; undo after an operation.
    bank.setPosition(0, 0, true);
    ASSERT_TRUE(rig.menu.setTarget(&bank, 0));
    EXPECT_EQ(rig.texts(), Texts{"Sort alphabetically"});
    table.setSelected(0, true);
    table.setSelected(1, true);
    ASSERT_TRUE(rig.menu.setTarget(&bank, 0));
    EXPECT_EQ(rig.texts(), (Texts{"Delete selection", "Sort selection alphabetically"}));
    rig.choose(1);
    EXPECT_EQ(table.getValueText(0).substr(0, 4), "Bass");
    ASSERT_TRUE(rig.menu.setTarget(&bank, 0));
    // Bass and Keys already stood in order, yet the sort counts as an operation and brings the
    // undo entry.
    EXPECT_EQ(rig.texts()[0], "Undo last operation");

    // The search results: read-only, the originals of the selected cluster.
    lib->search("Bass", 0, "");
    int page = -1;
    // The first hit is a text of the browser's own list, so the list's lookup turns it into the
    // position to select.
    ASSERT_TRUE(banks.getInstance(0)->valueForText(lib->getFirstSearchHit(), page));
    bank.setPosition(0, page, true);
    EXPECT_EQ(table.getBankKind(), CParamCurrentSelectedBank::kKindSearch);
    table.clearSelection();
    table.setSelected(0, true);
    ASSERT_TRUE(rig.menu.setTarget(&bank, 0));
    EXPECT_EQ(rig.texts(), (Texts{"Originals\tLibraries/a.mid/000 Bass      ",
                                  "Originals\tLibraries/b.mid/001 Bass      "}));
    // Choosing an original leads out of the search results: the browser moves to b.mid, and the
    // 001 in the path becomes the table's only selected slot.
    rig.choose(1);
    EXPECT_EQ(bank.getValueText(0), "Libraries/b.mid");
    EXPECT_EQ(table.firstSelectedSlot(), 1);
    EXPECT_EQ(table.countSelected(), 1);

    // A browser without its table offers nothing.
    CParamCurrentBank alone(lib.get());
    EXPECT_FALSE(rig.menu.setTarget(&alone, 0));
}

TEST(ContextMenu, ClusterPathsSelectOnlySlotsThatExist) {
    // Slots run from 0 to 127, so 127 is taken and 128 is not. A path without a number, or with
    // one too large for an int, also gives -1 instead of some slot.
    struct Case {
        const char* path;
        int slot;
    } cases[] = {{"Orvix NX/RAM A/007 Name", 7},     {"Libraries/a.mid/127 Last", 127},
                 {"Libraries/a.mid/128 Beyond", -1}, {"Libraries/a.mid/200 Far", -1},
                 {"Libraries/a.mid/Name", -1},       {"Libraries/a.mid/99999999999 Huge", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(CParameterContextMenu::slotOfPatchPath(c.path), c.slot) << c.path;
}
