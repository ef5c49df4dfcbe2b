/*
 * Builds device models with a recording factory and checks what the internal banks contain, how
 * their parameters are bound and in which order the factory is asked for them. The factory and the
 * template store it hands out write into one shared call log, so the order between the two can be
 * read as well. The factory must be set before initialize(), because that call requests the
 * objects; the rig is therefore told not to start by itself. The last test goes round the rig and
 * calls CreateInternalBanks on a bare model, to see what still appears when the names it depends
 * on are absent.
 */
#include "model/Condition.h"
#include "model/InternalParameterFactory.h"
#include "model/ParameterInstance.h"
#include "model/RemoteTemplateStore.h"
#include "model/RepositoryListNotificationListener.h"
#include "model/SoftknobHandler.h"
#include "model/ValueList.h"
#include "model/tests/ModelRig.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The factory below looks these up by name and puts its listener on those it finds; a name the
// model lacks is passed over.
const char* const kLinks[] = {"OrvixControl Links/Filter Link", "OrvixControl Links/Vocoder Link",
                              "OrvixControl Links/LFO1 Mod Link", "OrvixControl Links/LFO2 Mod Link"};

// Replaces the store's work with log entries: a message is reduced to its length, and nothing is
// kept, read or written.
struct RecordingStore : CRemoteTemplateStore {
    explicit RecordingStore(CallLog& log) : log(log) {}
    bool push(const uint8_t*, uint32_t length, int, int) override {
        log.calls.push_back("intake " + std::to_string(length));
        return true;
    }
    void buildParameters() override { log.calls.push_back("buildParameters"); }
    void readCache() override { log.calls.push_back("readCache"); }
    void writeCache() override { log.calls.push_back("writeCache"); }
    // Refers to the test's own log, shared with the factory. The store still writes here while the
    // model is being destroyed, so the log has to outlive the model.
    CallLog& log;
};

// Overrides nothing. It exists so that listListenerOf has a real object whose address it can
// return.
struct ListListener : CRepositoryListNotificationListener {};

// Makes the plain objects, records each request, and watches the link resets that follow.
struct RecordingFactory : CInternalParameterFactory {
    explicit RecordingFactory(CallLog& log) : log(log) {}
    CValueList* makeRepositoryValueList(CRemoteDevice* m, const std::string& name) override {
        log.calls.push_back("list " + name);
        return CInternalParameterFactory::makeRepositoryValueList(m, name);
    }
    // Unlike the make functions, this one ends with the log entry and does not call the base
    // class; attachParameter, pairBrowser and setUndoParameter do the same.
    void attachValueList(CValueList* list, int32_t id) override {
        log.calls.push_back("attach list " + list->getName() + " " + std::to_string(id));
    }
    CParameter* makeCurrentPatch(CRemoteDevice* m) override {
        log.calls.push_back("current patch");
        // The listener must sit on the links before they are reset, or the resets would go unseen.
        // This request comes early enough: in the order test only the value lists precede it. The
        // null check covers links that a model does not have.
        for (const char* link : kLinks)
            if (CParameter* p = m->findParameter(link)) p->addListener(&links);
        return CInternalParameterFactory::makeCurrentPatch(m);
    }
    CParameter* makeCurrentPatchSaveAction(CRemoteDevice* m) override {
        log.calls.push_back("save action");
        return CInternalParameterFactory::makeCurrentPatchSaveAction(m);
    }
    CParameter* makeCurrentBank(CRemoteDevice* m) override {
        log.calls.push_back("bank");
        return CInternalParameterFactory::makeCurrentBank(m);
    }
    // The panel may be null and is then logged as "-", giving "table Current Patch -" instead of
    // "table Current Patch Panel Part".
    CParameter* makeCurrentSelectedBank(CRemoteDevice* m, CParameter* currentPatch,
                                        CParameter* panel) override {
        log.calls.push_back(std::string("table ") + currentPatch->getName() + " " +
                            (panel ? panel->getName() : "-"));
        return CInternalParameterFactory::makeCurrentSelectedBank(m, currentPatch, panel);
    }
    void pairBrowser(CParameter* bank, CParameter* table) override {
        log.calls.push_back("pair " + bank->getName() + " " + table->getName());
    }
    void setUndoParameter(CParameter*, CParameter* undo) override {
        log.calls.push_back("undo " + undo->getName());
    }
    CParameter* makeContextMenu(CRemoteDevice* m) override {
        log.calls.push_back("context menu");
        return CInternalParameterFactory::makeContextMenu(m);
    }
    // Passing on the factory's log is what places "buildParameters" and "readCache" between
    // "templates" and the first "repository parameter" in the expected order.
    CRemoteTemplateStore* makeRemoteTemplates(CRemoteDevice*) override {
        log.calls.push_back("templates");
        return new RecordingStore(log);
    }
    CParameter* makeRepositoryParameter(CRemoteDevice* m) override {
        log.calls.push_back("repository parameter");
        return CInternalParameterFactory::makeRepositoryParameter(m);
    }
    void attachParameter(CParameter* p, int32_t id) override {
        log.calls.push_back("attach " + p->getName() + " " + std::to_string(id));
    }
    // Returns the same member whichever parameter is asked about. The tests declare the factory
    // ahead of the rig, so this object is destroyed after the model that may hold its address.
    CRepositoryListNotificationListener* listListenerOf(CParameter*) override { return &listener; }

    CallLog& log;
    // Gathers the part numbers of the link notifications in valueParts, which the first test
    // compares with the parts of the model.
    RecordingListener links;
    ListListener listener;
};

} // namespace

// The test parameter is the model id handed to ModelRig: 0 for the full model, 1 for the compact
// one.
class EachModelsBanks : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(InternalBanks, EachModelsBanks, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Full" : "Compact"; });

TEST_P(EachModelsBanks, NamesRangesAndBindingsHold) {
    const int id = GetParam();
    // The part count steers the later checks: with six host slots per part, 16 parts fill 96 slots
    // and 4 parts fill 24.
    const int parts = id == 1 ? 4 : 16;
    CallLog factoryLog;
    RecordingFactory factory(factoryLog);
    // With mapping on, the automation map is laid out part by part instead of coming from the
    // automation list; the slot checks at the end of this test rely on that.
    ModelRig rig(id, /*start=*/false, /*mapping=*/true);
    CRemoteDevice& model = *rig.model;
    model.setInternalParameterFactory(&factory);
    model.initialize();

    struct Expected {
        const char* name;
        // Compared with getMax(0), so for a per-part entry only the range of part 0 is checked.
        int max;
        bool perPart;
        const char* altPath; // null: not checked
    } expected[] = {
        {"Repository Actions/Current Patch", 1, true, "*Loaded Patch"},
        {"Repository Actions/Current Patch Save Action", -1, true, "*Last Saved Patch"},
        {"Repository Actions/Undo", 1, false, nullptr},
        {"Browser 0/Selected Bank", 1, false, "*.--"},
        {"Browser 0/Current Bank Table", 127, false, "*.--"},
        {"Browser 1/Selected Bank", 1, false, "*.--"},
        {"Browser 1/Current Bank Table", 127, false, "*.--"},
        {"Softknobs/Softknob 1", 127, true, "Softknob 1"},
        {"Softknobs/Softknob 3", 127, true, "Softknob 3"},
        {"OrvixControl/Context Menu", 1, false, nullptr},
        {"Remote Templates/Selected Template", 31, false, nullptr},
        {"Repository Actions/Load Template File", 0, false, nullptr},
        {"Repository Actions/Save Template File", 0, false, nullptr},
        {"Repository Actions/Search", 0, false, nullptr},
        {"Repository Actions/Category Filter", 22, false, nullptr},
        {"OrvixControl/MIDI Indicator", 127, true, nullptr},
        {"OrvixControl/Global Section Lock Indicator", 1, false, nullptr},
    };
    for (const Expected& e : expected) {
        CParameter* p = model.findParameter(e.name);
        // This has to be an ASSERT: the pointer is dereferenced on the next line, and a missing
        // name would otherwise crash the run instead of naming the entry.
        ASSERT_NE(p, nullptr) << e.name;
        EXPECT_EQ(p->getMax(0), e.max) << e.name;
        EXPECT_EQ(p->isPerPart(), e.perPart) << e.name;
        if (e.altPath) {
            EXPECT_EQ(p->getAltPathName(), e.altPath) << e.name;
        }
    }
    EXPECT_EQ(model.findParameter("Softknobs/Softknob 2")->getPathName(), "Softknob 2");
    for (const char* list : {"REPLIST_LIBRARIES_AND_BANKS", "REPLIST_LIBRARIES_AND_BANKS_ACCEPTING_TARGETS",
                             "REPLIST_SINGLES_LOAD", "REPLIST_SINGLES_SAVE", "Context Menu List",
                             "Load Template File List", "Save Template File List"})
        EXPECT_NE(model.findValueList(list), nullptr) << list;
    // The binding checks compare pointers: the parameter must use the very list that the model
    // finds by name, not one with equal content.
    EXPECT_EQ(model.findParameter("Repository Actions/Current Patch")->getBoundValueList(),
              model.findValueList("REPLIST_SINGLES_LOAD"));
    EXPECT_EQ(model.findParameter("Repository Actions/Current Patch")->getMidiQueue(),
              model.getFromHostQueue());
    EXPECT_EQ(model.findParameter("Repository Actions/Category Filter")->getBoundValueList(),
              model.findValueList("Val Name Category Filter"));
    // Both browsers share the range 0 to 1 but must start on different banks, browser 0 at
    // position 0 and browser 1 at position 1.
    EXPECT_EQ(model.findParameter("Browser 0/Selected Bank")->getPosition(0), 0);
    EXPECT_EQ(model.findParameter("Browser 1/Selected Bank")->getPosition(0), 1);

    // Conditions.
    CParameter* category = model.findParameter("Repository Actions/Category Filter");
    // The two conditions are opposites. With 0, "Selected" must be false and "Not Selected" true;
    // with 5 they swap. Both are read straight after setValue, so the results must be current
    // without any further step.
    for (int value : {0, 5}) {
        category->setValue(0, value, false);
        EXPECT_EQ(model.findCondition("OrvixControl/Browser/Category Filter Selected")
                      ->getInstance(0)
                      ->getLastResult(),
                  value != 0);
        EXPECT_EQ(model.findCondition("OrvixControl/Browser/Category Filter Not Selected")
                      ->getInstance(0)
                      ->getLastResult(),
                  value == 0);
    }
    CParameter* destination = model.findParameter("Soft Knobs/Destination 2");
    for (int value : {0, 9}) {
        // Part 1 is written and instance 1 of the condition is read, because the result is kept
        // per part; instance 0 would reflect a value this loop does not touch.
        destination->setValue(1, value, false);
        EXPECT_EQ(model.findCondition("OrvixControl/Softknob2 Enabled")->getInstance(1)->getLastResult(),
                  value != 0);
    }

    // The output selection of the model, the link resets of its parts, six host slots per part.
    const std::string own = id == 1 ? "Multi Part Parameter/gl Output Select Control2"
                                    : "Multi Part Parameter/Output Select Control2";
    // The parameter holds pointers to the listener base class, so the model is cast to that base
    // before the addresses are compared.
    bool listens = false;
    for (CNotificationListener* l : model.findParameter(own)->getListeners())
        listens = listens || l == static_cast<CNotificationListener*>(&model);
    EXPECT_TRUE(listens) << own;
    // Several links can report the same part, so the set folds the repeats. The comparison then
    // requires exactly the parts 0 to parts - 1, with none missing and none extra.
    std::set<int> linkParts(factory.links.valueParts.begin(), factory.links.valueParts.end());
    std::set<int> wanted;
    for (int p = 0; p < parts; ++p)
        wanted.insert(p);
    EXPECT_EQ(linkParts, wanted);
    CVSTAutomation& map = model.getAutomation();
    // Slots are numbered 6 * part + offset. Part 3, for example, owns slots 18 to 23, with the
    // cutoff in 18 and the third softknob in 23.
    for (int part = 0; part < parts; ++part) {
        ASSERT_NE(map.getInstance(6 * part), nullptr) << part;
        EXPECT_EQ(map.getInstance(6 * part)->getParameter(), model.findParameter("Filter 1/Cutoff"));
        EXPECT_EQ(map.getInstance(6 * part + 5)->getParameter(), model.findParameter("Softknobs/Softknob 3"));
        EXPECT_EQ(map.getInstance(6 * part + 5)->getPart(), part);
    }
    // The first slot after the last part must be empty: 96 on the full model, 24 on the compact
    // one.
    EXPECT_EQ(map.getInstance(6 * parts), nullptr);
    EXPECT_EQ(map.getInstance(128), nullptr) << "the automation list is not read with mapping on";
}

// Comparing the whole log catches extra requests as well as missing or misplaced ones. The
// repository lists are attached as soon as they are made, whereas the template file objects are
// attached only after both parameters and both lists exist. The group from "bank" to "undo"
// appears twice, once for each browser.
TEST(InternalBanks, TheFactoryMakesEveryLibrarianObjectInOrder) {
    CallLog log;
    RecordingFactory factory(log);
    ModelRig rig(0, /*start=*/false);
    CRemoteDevice& model = *rig.model;
    model.setInternalParameterFactory(&factory);
    model.initialize();
    const std::vector<std::string> expected = {
        "list REPLIST_LIBRARIES_AND_BANKS",
        "attach list REPLIST_LIBRARIES_AND_BANKS 3",
        "list REPLIST_LIBRARIES_AND_BANKS_ACCEPTING_TARGETS",
        "attach list REPLIST_LIBRARIES_AND_BANKS_ACCEPTING_TARGETS 4",
        "list REPLIST_SINGLES_LOAD",
        "attach list REPLIST_SINGLES_LOAD 1",
        "list REPLIST_SINGLES_SAVE",
        "attach list REPLIST_SINGLES_SAVE 2",
        "current patch",
        "save action",
        "bank",
        "table Current Patch Panel Part",
        "pair Selected Bank Current Bank Table",
        "undo Undo",
        "bank",
        "table Current Patch Panel Part",
        "pair Selected Bank Current Bank Table",
        "undo Undo",
        "context menu",
        "templates",
        "buildParameters",
        "readCache",
        "repository parameter",
        "list Load Template File List",
        "repository parameter",
        "list Save Template File List",
        "attach Load Template File 6",
        "attach Save Template File 7",
        "attach list Load Template File List 6",
        "attach list Save Template File List 7",
    };
    EXPECT_EQ(log.calls, expected);
    EXPECT_EQ(rig.librarianLog.count("addListListener 6"), 2u) << "the model's, then the parameter's own";
    EXPECT_EQ(rig.librarianLog.count("addListListener 7"), 2u);

    // The store takes every message of 27 bytes or more that passes, and writes its cache at the end.
    log.calls.clear();
    // One length lies above the limit and one below it, so only the 28-byte message may leave an
    // entry.
    const Bytes record(28, 0xF0), shorter(26, 0xF0);
    model.routeMidi(record.data(), 28, false, 0, 0);
    model.routeMidi(shorter.data(), 26, false, 0, 0);
    EXPECT_EQ(log.calls, std::vector<std::string>{"intake 28"});
    // Destroying the model is what triggers the final write, and back() requires that to be the
    // last thing logged.
    rig.model.reset();
    EXPECT_EQ(log.calls.back(), "writeCache");
}

TEST(InternalBanks, ARequiredNameThatIsMissingSkipsItsStep) {
    // No descriptions: nothing the internal banks tie into exists.
    CRemoteDevice model;
    // The descriptor is the only thing set before the banks are made. Without initialize() no
    // described parameter exists, so lookups by those names come back empty.
    model.setModelDescriptor(findModelDescriptor(1));
    CreateInternalBanks(&model);
    // The sets are made regardless of what is missing; only the steps tied to an absent name drop
    // out. "Search" below is a member that needs no such name.
    for (const char* set : {"Repository Actions", "Browser 0", "Browser 1", "Softknobs", "Remote Templates"})
        EXPECT_NE(model.findParameterBank(set), nullptr) << set;
    EXPECT_NE(model.findParameter("Repository Actions/Search"), nullptr);
    EXPECT_EQ(model.findParameter("OrvixControl/Context Menu"), nullptr);
    EXPECT_EQ(model.findParameter("OrvixControl/MIDI Indicator"), nullptr);
    EXPECT_EQ(model.findParameter("OrvixControl/Global Section Lock Indicator"), nullptr);
    EXPECT_EQ(model.findParameter("Repository Actions/Category Filter"), nullptr);
    EXPECT_EQ(model.findCondition("OrvixControl/Softknob1 Enabled"), nullptr);
    // Skipped steps must also leave the model's own state alone: the meters stay hidden and the
    // help menu stays null.
    EXPECT_FALSE(model.getActivityMetersShown());
    EXPECT_EQ(model.getInternalParameters().helpMenu, nullptr);
}
