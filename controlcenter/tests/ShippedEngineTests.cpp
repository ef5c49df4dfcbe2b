// The embedded engine description: its names, counts and order, and the behaviour the window and
// the application rely on.
#include "controlcenter/Domain.h"
#include "controlcenter/StringParameter.h"
#include "controlcenter/Stringlist.h"
#include "controlcenter/tests/EngineSupport.h"

#include <gtest/gtest.h>

using namespace Ardent::LogicEngine;
using cctest::RecordingEngineSink;
using cctest::shippedEngine;
using Names = std::vector<std::string>;

namespace {

// Checks the embedded engine description in two ways: by comparing its names, ranges, lists and
// texts with tables written out here, and by setting parameters and reading the expressions that
// depend on them. The fixture fetches a core for each test and looks up the ControlCenter domain,
// and its helpers resolve paths below that domain. Tests therefore do not build on one another,
// but the steps inside a test do: a value set early stays in force for the later checks. The free
// helpers build expected name lists and flatten an engine list into the same form.
Names numbered(const std::string& format, int first, int last) {
    Names out;
    // Both ends are included: "tab%dactive" with 2 and 5 gives the four names tab2active to
    // tab5active.
    for (int i = first; i <= last; ++i) {
        char name[64];
        // The format must hold exactly one %d, matching the int passed here. Results longer than
        // 63 characters would be cut.
        std::snprintf(name, sizeof name, format.c_str(), i);
        out.push_back(name);
    }
    return out;
}

// Keeps the order of the parts and any duplicates, since the result is compared position by
// position.
Names join(std::initializer_list<Names> parts) {
    Names out;
    for (const Names& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Name of every node of a list, in order.
Names namesOf(const Ardent::Utils::SingleList::List& list) {
    Names out;
    for (auto* n = list.getFirst(); n; n = n->getNext())
        out.push_back(n->getName() ? n->getName() : "<none>");
    return out;
}

class ShippedEngine : public testing::Test {
protected:
    void SetUp() override {
        core_ = shippedEngine();
        domain_ = core_->findDomain("ControlCenter");
        // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
        // domain_ without checking it.
        ASSERT_NE(domain_, nullptr);
    }
    // A path that is not found is reported as a failure but still returned as null: a fatal
    // assertion cannot be used in a function that returns a value. The caller has to assert on the
    // result if it wants to stop there.
    Parameter* parameter(const std::string& path) {
        Parameter* p = core_->findParameter(("ControlCenter/" + path).c_str());
        EXPECT_NE(p, nullptr) << path;
        return p;
    }
    Expression* expression(const std::string& name) {
        Expression* e = core_->findExpression(("ControlCenter/" + name).c_str());
        EXPECT_NE(e, nullptr) << name;
        return e;
    }

    // Owns the engine. domain_ is a plain pointer to what this core found, so it is of use only
    // while the core lives.
    std::unique_ptr<Core> core_;
    Domain* domain_ = nullptr;
};

TEST_F(ShippedEngine, NamesCountsAndOrder) {
    // The domain's lists, sets and expressions, in order.
    const Names expressions =
        join({{"Always0", "NotBusy", "NoClick", "NotBusyOrNoOrvix", "tab1activeTundra", "tab1activePlinth",
               "tab1activeClavier", "tab1activeBrio"},
              numbered("tab%dactive", 2, 5),
              numbered("SelectRow%dEnable", 0, 6),
              {"IsOrvixNX", "IsOrvixBrio", "Tab1Step1", "Tab1Step2", "Tab2Step1", "Tab2Step2", "Tab3Step1",
               "Tab3Step2", "BootReady", "InstallReady", "BurnROMReady", "BackupRestoreReady", "ShouldBackup",
               "ShouldRestore", "ShouldInstall", "ShouldBurnROM", "ShouldDoFactoryRestore", "ShouldSetName"},
              numbered("ROMBankBrioUser%d", 0, 3),
              numbered("ROMBankNXUser%d", 0, 25)});
    // Checks the expected list itself before it is compared with the engine: 8 + 4 + 7 + 18 + 4 +
    // 26 = 67. Adding an expression to the description means changing both the list and this
    // number.
    EXPECT_EQ(expressions.size(), 67u);
    // The domain is itself a list, holding its string lists first, then its sets, then the
    // expressions. A node that merely moves fails this check too.
    EXPECT_EQ(namesOf(*domain_), join({{"OrvixNXFamilies", "InstallTextStrings", "NeedsUpdateList", "Tabs",
                                        "SelectOrvix", "OrvixNX"},
                                       expressions}));

    const Names selectOrvix =
        join({{"Family", "SelectOrvixOK", "SelectedRow", "NumOrvixes"},
              numbered("Row%dOrvixName", 0, 6),
              numbered("Row%dOrvixTypeName", 0, 6),
              numbered("Row%dNeedsUpdate", 0, 6),
              {"OrvixBooting", "OrvixSelected", "SelectedOrvixIndex", "SelectedOrvixName", "SelectedOrvixOS",
               "SelectedOrvixOSLabel", "SelectedOrvixStatus", "SelectedOrvixStatusLabel"}});
    // 20 names, 26 user banks and 10 more names, 56 in all.
    const Names orvixNX =
        join({{"InBIOSMode",
               "Family",
               "Busy",
               "DeviceOK",
               "Progress",
               "ProgressText",
               "TimeLeft",
               "Always1",
               "Always0",
               "IsBrio",
               "TriggerBackup",
               "TriggerRestore",
               "BackupRestore",
               "ChoosePathOK",
               "BackupRestoreOK",
               "BackupRestorePath",
               "BackupRestoreText",
               "ROMSource",
               "ROMTarget",
               "BurnROMOK"},
              numbered("ROMUserBank%d", 0, 25),
              {"Install", "InstallFinished", "InstallReboot", "VersionMaj", "VersionMin", "VersionPatch",
               "BinfileInstallTrigger", "FactoryRestoreTrigger", "SetNameTrigger", "SetNameString"}});
    EXPECT_EQ(namesOf(*domain_->findSet("Tabs")), Names{"ActiveTab"});
    EXPECT_EQ(namesOf(*domain_->findSet("SelectOrvix")), selectOrvix);
    EXPECT_EQ(namesOf(*domain_->findSet("OrvixNX")), orvixNX);

    // Lists: sizes and texts.
    struct ListShape {
        const char* name;
        // The highest index, not the count, so texts needs largest + 1 entries: 9 goes with ten
        // family names.
        int largest;
        Names texts;
    } lists[] = {
        {"OrvixNXFamilies",
         9,
         {"Unknown", "Plinth", "Tundra", "Clavier", "Generic", "Brio", "Plinth", "Tundra", "Clavier",
          "Generic"}},
        {"InstallTextStrings",
         4,
         {"Press 'Start Update' to proceed.",
          "Your Orvix is up to date. Press 'Start Update' to re-install the operating system.",
          "Restoring Orvix to factory defaults and overwriting all ROM patches.",
          "Update completed. Press 'OK' to proceed to the chooser menu.", "<none>"}},
        {"NeedsUpdateList", 5, {"", "OK", "Needs Update", "Error", "Not Supported", "Needs Service"}},
    };
    for (const ListShape& shape : lists) {
        Stringlist* l = domain_->findList(shape.name);
        ASSERT_NE(l, nullptr) << shape.name;
        EXPECT_EQ(l->getLargestIndex(), shape.largest);
        EXPECT_EQ(l->getLargestValue(), shape.largest);
        EXPECT_FALSE(l->isMapped());
        for (int i = 0; i <= shape.largest; ++i)
            EXPECT_EQ(l->getText(i) ? l->getText(i) : "<none>", shape.texts[static_cast<size_t>(i)]);
    }
}

TEST_F(ShippedEngine, RangesListsStringsAndEnablingExpressions) {
    struct Shape {
        const char* path;
        // def is the value read before anything has been set. The two Family parameters share a
        // list but not a range: 9 fits OrvixNX/Family, while SelectOrvix/Family ends at 8.
        int min, max, def;
        const char* list;
        const char* enabling;
    } shapes[] = {
        {"Tabs/ActiveTab", 0, 4, 0, nullptr, "NotBusyOrNoOrvix"},
        {"SelectOrvix/Family", 0, 8, 0, "OrvixNXFamilies", nullptr},
        {"SelectOrvix/SelectOrvixOK", 0, 20, 0, nullptr, "SelectRow0Enable"},
        {"SelectOrvix/NumOrvixes", 0, 7, 7, nullptr, nullptr},
        {"SelectOrvix/Row6NeedsUpdate", 0, 5, 0, "NeedsUpdateList", nullptr},
        {"OrvixNX/Family", 0, 9, 0, "OrvixNXFamilies", nullptr},
        {"OrvixNX/TimeLeft", 0, 1800, 0, nullptr, nullptr},
        {"OrvixNX/Always1", 1, 1, 1, nullptr, nullptr},
        {"OrvixNX/Always0", 0, 0, 0, nullptr, "Always0"},
        {"OrvixNX/BackupRestoreOK", 0, 20, 0, nullptr, "Tab3Step2"},
        {"OrvixNX/ROMTarget", 0, 26, 0, nullptr, "Tab2Step1"},
        {"OrvixNX/BurnROMOK", 0, 20, 0, nullptr, "Tab2Step2"},
        {"OrvixNX/Install", 0, 20, 0, nullptr, "Tab1Step1"},
        {"OrvixNX/VersionPatch", 0, 99, 0, nullptr, nullptr},
    };
    for (const Shape& s : shapes) {
        Parameter* p = parameter(s.path);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getMin(), s.min) << s.path;
        EXPECT_EQ(p->getMax(), s.max) << s.path;
        EXPECT_EQ(p->get(0), s.def) << s.path;
        // Compares addresses, so the parameter must refer to the domain's own list object; a null
        // name in the table means that no list is expected. The enabling expression is checked the
        // same way.
        EXPECT_EQ(p->getList(), s.list ? domain_->findList(s.list) : nullptr) << s.path;
        EXPECT_EQ(p->getEnablingExpression(), s.enabling ? domain_->findExpression(s.enabling) : nullptr)
            << s.path;
    }
    struct Text {
        const char* path;
        int length;
        const char* text;
    } texts[] = {
        {"SelectOrvix/Row3OrvixName", 40, ""},
        {"SelectOrvix/SelectedOrvixOSLabel", 24, "OS:"},
        {"SelectOrvix/SelectedOrvixStatusLabel", 24, "Status:"},
        {"OrvixNX/ProgressText", 12, ""},
        {"OrvixNX/BackupRestorePath", 128, "No File Selected"},
        {"OrvixNX/BackupRestoreText", 256, ""},
        {"OrvixNX/SetNameString", 31, ""},
    };
    for (const Text& t : texts) {
        // The lookup returns the base type. The cast gives null both for a missing parameter and
        // for one that is not a string, so the assertion below covers both.
        auto* s = dynamic_cast<StringParameter*>(parameter(t.path));
        ASSERT_NE(s, nullptr) << t.path;
        EXPECT_EQ(s->getMaximumLength(), t.length) << t.path;
        EXPECT_STREQ(s->getText(), t.text) << t.path;
    }
    EXPECT_EQ(parameter("OrvixNX/BackupRestorePath")->getEnablingExpression(),
              domain_->findExpression("Tab3Step2"));
}

TEST_F(ShippedEngine, BusyDisablesTheTriggersWithOneNotificationEach) {
    EXPECT_EQ(expression("NotBusy")->getResultValue(0), 1);
    const char* watched[] = {"OrvixNX/TriggerBackup", "OrvixNX/TriggerRestore", "OrvixNX/ROMSource"};
    // Sized up front because the parameters are given the addresses of the elements; growing the
    // vector later could move them.
    std::vector<RecordingEngineSink> sinks(3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(parameter(watched[i])->isEnabled(0));
        // Registered before Busy changes, so the recorded lines start with the effect of that
        // change.
        parameter(watched[i])->addSink(&sinks[static_cast<size_t>(i)]);
    }
    parameter("OrvixNX/Busy")->set(0, 1, 0);
    EXPECT_EQ(expression("NotBusy")->getResultValue(0), 0);
    for (int i = 0; i < 3; ++i) {
        // Drops the eight characters of "OrvixNX/", because the recorded line carries the bare
        // name: "TriggerBackup".
        const std::string name = std::string(watched[i]).substr(8);
        // Comparing with a one-element list also fails on a repeated notification, not just on a
        // missing one.
        EXPECT_EQ(sinks[static_cast<size_t>(i)].lines, Names{"parameterEnabledChanged " + name + " 0 0"});
        EXPECT_FALSE(parameter(watched[i])->isEnabled(0));
    }
}

TEST_F(ShippedEngine, PagesFollowTabAndFamily) {
    Parameter* tab = parameter("Tabs/ActiveTab");
    Parameter* family = parameter("OrvixNX/Family");
    struct Case {
        int family;
        const char* page;
    } cases[] = {{1, "tab1activePlinth"},  {4, "tab1activePlinth"}, {6, "tab1activePlinth"},
                 {9, "tab1activePlinth"}, // an "ER" unit
                 {2, "tab1activeTundra"},  {7, "tab1activeTundra"}, {3, "tab1activeClavier"},
                 {8, "tab1activeClavier"}, {5, "tab1activeBrio"}};
    const char* backupPages[] = {"tab1activePlinth", "tab1activeTundra", "tab1activeClavier",
                                 "tab1activeBrio"};
    tab->set(0, 0, 0);
    for (const Case& c : cases) {
        family->set(0, c.family, 0);
        // Reading the value back shows that it was stored unchanged, which matters most for 9, the
        // top of the range.
        EXPECT_EQ(family->get(0), c.family);
        for (const char* page : backupPages)
            EXPECT_EQ(expression(page)->getResultValue(0), std::string(page) == c.page ? 1 : 0)
                << "family " << c.family << " " << page;
    }
    // Tab values count from 0 but the names count from 1: value 1 must turn on tab2active and
    // leave tab3active to tab5active at 0.
    for (int t = 1; t <= 4; ++t) {
        tab->set(0, t, 0);
        for (int n = 2; n <= 5; ++n)
            EXPECT_EQ(expression("tab" + std::to_string(n) + "active")->getResultValue(0),
                      n == t + 1 ? 1 : 0);
        EXPECT_EQ(expression("tab1activePlinth")->getResultValue(0), 0);
    }
}

// These results are numbers rather than flags, because an AnimButton is hidden at 0, shows its
// still image at 1 and animates at 2.
TEST_F(ShippedEngine, ReadyExpressionsCountToTwo) {
    Expression* ready = expression("BackupRestoreReady");
    EXPECT_EQ(ready->getResultValue(0), 1); // not busy only
    parameter("OrvixNX/ChoosePathOK")->set(0, 1, 0);
    EXPECT_EQ(ready->getResultValue(0), 2);
    // Takes away the not-busy part, leaving the 1 that ChoosePathOK contributes. Busy stays at 1
    // for the rest of this test, so the results below are all read in that state.
    parameter("OrvixNX/Busy")->set(0, 1, 0);
    EXPECT_EQ(ready->getResultValue(0), 1);
    Expression* boot = expression("BootReady");
    parameter("SelectOrvix/NumOrvixes")->set(0, 0, 0);
    EXPECT_EQ(boot->getResultValue(0), 1);
    parameter("SelectOrvix/NumOrvixes")->set(0, 2, 0);
    EXPECT_EQ(boot->getResultValue(0), 2);
    // Rows count from 0, so with NumOrvixes at 2 row 1 is enabled and row 2 is not.
    EXPECT_EQ(expression("SelectRow1Enable")->getResultValue(0), 1);
    EXPECT_EQ(expression("SelectRow2Enable")->getResultValue(0), 0);
    Expression* should = expression("ShouldBackup");
    parameter("OrvixNX/BackupRestore")->set(0, 1, 0);
    // 20 is this parameter's maximum, the value a Button stores when pressed.
    parameter("OrvixNX/BackupRestoreOK")->set(0, 20, 0);
    EXPECT_EQ(should->getResultValue(0), 1);
    EXPECT_EQ(expression("Tab1Step2")->getResultValue(0), 0);
    parameter("OrvixNX/InstallFinished")->set(0, 1, 0);
    // Goes from 0 straight to 2 once InstallFinished is set, without passing through 1.
    EXPECT_EQ(expression("Tab1Step2")->getResultValue(0), 2);
}

TEST_F(ShippedEngine, UserBankMarksFollowTheModel) {
    // One bank parameter feeds two marks, and Family decides which of them shows. With Family at
    // its default 0 the NX mark is on; 5, the Brio entry of the family list, moves it to the Brio
    // mark. Bank 2 suits the test because Brio marks exist just for banks 0 to 3.
    parameter("OrvixNX/ROMUserBank2")->set(0, 1, 0);
    EXPECT_EQ(expression("ROMBankNXUser2")->getResultValue(0), 1);
    EXPECT_EQ(expression("ROMBankBrioUser2")->getResultValue(0), 0);
    parameter("OrvixNX/Family")->set(0, 5, 0);
    EXPECT_EQ(expression("ROMBankNXUser2")->getResultValue(0), 0);
    EXPECT_EQ(expression("ROMBankBrioUser2")->getResultValue(0), 1);
}

} // namespace
