/*
 * Exercises the host automation map through the model: reading the automation list, binding slots,
 * edit gestures, echo counting, the texts given to the host and the saved block. The smaller tests
 * build a model from a few parameters and several of them compare the complete set of bindings, so
 * a stray binding fails them just as a missing one does. The tests on the shipped lists run the
 * real start-up and work out their expectation from the XML. The block tests assemble their bytes
 * by hand, so that saving and loading are checked against the format and not merely against each
 * other.
 */
#include "base/Resource.h"
#include "model/DeviceDescription.h"
#include "model/ModelDescriptor.h"
#include "model/Parameter.h"
#include "model/ParameterBank.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"
#include "model/VSTAutomation.h"
#include "model/tests/ModelFakes.h"

#include <gtest/gtest.h>

#include <libxml/tree.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

CParameter* addParameter(CRemoteDevice& model, const std::string& set, const std::string& name, bool perPart,
                         bool automatable) {
    // The bank is made with the set's first parameter and found again for later ones, so "S/P" and
    // "S/Q" end up in the same bank.
    CParameterBank* bank = model.findParameterBank(set);
    if (!bank) {
        bank = new CParameterBank(set);
        model.registerParameterBank(bank);
    }
    auto* p = new CParameter();
    // The range 0 to 127 underlies the numbers in the tests below: host value 0.5 becomes 64 and
    // 1.0 becomes 127.
    p->init(name, 0, 127, 0, perPart, -1);
    bank->addParameter(p);
    model.registerParameter(set, p);
    p->setAutomatable(automatable);
    return p;
}

// The binding of every slot: index -> (full name, part), unbound slots left out.
std::map<int, std::pair<std::string, int>> bindings(CVSTAutomation& map) {
    std::map<int, std::pair<std::string, int>> out;
    // Asks for the whole index range, so a binding in an unexpected place is seen too. A global
    // instance appears with part -1.
    for (int i = 0; i < CVSTAutomation::kSlots; ++i)
        if (CParameterInstance* instance = map.getInstance(i))
            out[i] = {instance->getParameter()->buildPathName(), instance->getPart()};
    return out;
}

// Points the model at a small fixture list; the missing-list test copies this row and changes only
// the resource name.
const ModelDescriptor kListRow = {
    .modelId = 0, .name = "Fixture", .partCount = 16, .automationResource = "fixture-automation.xml"};

TEST(AutomationList, EntriesAreReadLenientlyAndOutOfRangeOnesSkipped) {
    for (bool rtas : {false, true}) {
        CRemoteDevice model;
        model.setModelDescriptor(&kListRow);
        model.setRtasHost(rtas);
        addParameter(model, "S", "P", true, true);
        addParameter(model, "S", "Q", true, true);
        addParameter(model, "S", "G", false, true);
        // The one parameter that is not automatable; neither expected map below contains it.
        addParameter(model, "S", "N", true, false);
        model.readAutomationList();
        using B = std::map<int, std::pair<std::string, int>>;
        if (!rtas) {
            EXPECT_EQ(bindings(model.getAutomation()), (B{{0, {"S/Q", 4}},
                                                          {200, {"S/P", 0}},
                                                          {201, {"S/Q", 0}},
                                                          {202, {"S/P", 2}},
                                                          {205, {"S/G", -1}}}))
                << "a negative index takes the lowest free slot; parts and indexes outside the map are "
                   "skipped";
            EXPECT_EQ(model.getAutomationCount(), 5);
        } else {
            // Six entries are bound here against five above: S/Q for part 1 gets number 4 in this
            // run and has no slot in the other. S/Q for part 4, which took free slot 0 there,
            // comes last here.
            EXPECT_EQ(bindings(model.getAutomation()), (B{{0, {"S/P", 0}},
                                                          {1, {"S/Q", 0}},
                                                          {2, {"S/P", 2}},
                                                          {3, {"S/G", -1}},
                                                          {4, {"S/Q", 1}},
                                                          {5, {"S/Q", 4}}}))
                << "inside the RTAS wrapper bound entries are numbered in file order";
            EXPECT_EQ(model.getAutomationCount(), 6);
        }
    }
}

TEST(AutomationList, MissingListBindsNothing) {
    ModelDescriptor row = kListRow;
    row.automationResource = "no-such-list.xml";
    CRemoteDevice model;
    model.setModelDescriptor(&row);
    addParameter(model, "S", "P", true, true);
    // Bound before the read, so a reader that emptied the map before finding its list missing
    // would leave a count of 0 below.
    model.getAutomation().bindParameter(7, model.findParameter("S/P"), 1);
    model.readAutomationList();
    EXPECT_EQ(model.getAutomationCount(), 0);
    EXPECT_EQ(model.getAutomation().countBound(), 1) << "what others bound stays";
}

class EachList : public ::testing::TestWithParam<int> {};

// The shipped lists, read by start-up with parameter mapping off.
TEST_P(EachList, EveryEntryIsBoundAtItsPartsIndex) {
    const ModelDescriptor* row = findModelDescriptor(GetParam());
    CRemoteDevice model;
    model.setModelDescriptor(row);
    addStatusParameters(model);
    model.initialize();

    // The expectation comes from the same resource but through a separate walk over the XML, so
    // the model's own reading is checked against something other than itself.
    Ardent::IO::Resource resource("XML", row->automationResource);
    xmlDocPtr doc = ReadDeviceDescriptionDocument(resource.getData(), resource.getSize());
    ASSERT_NE(doc, nullptr);
    std::map<int, std::pair<std::string, int>> expected;
    int position = 0, lastPart = -1;
    for (xmlNodePtr n = xmlDocGetRootElement(doc)->children; n; n = n->next) {
        // The white space between elements shows up as text nodes, which have no attributes to
        // read.
        if (n->type != XML_ELEMENT_NODE) continue;
        auto attr = [&](const char* name) {
            xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
            // Copied into a string first, because xmlGetProp hands out memory that the caller has
            // to free.
            std::string s(reinterpret_cast<const char*>(v));
            xmlFree(v);
            return s;
        };
        // The file counts parts from 1, the map from 0.
        const int part = std::stoi(attr("Part")) - 1;
        // Counts the entries within a run of one part and starts again at 0 when the part changes.
        // The third entry of part 2, counted from 0, must therefore have index 128 + 1280 + 2 =
        // 1410.
        position = part == lastPart ? position + 1 : 0;
        lastPart = part;
        const int index = std::stoi(attr("Index"));
        EXPECT_EQ(index, 128 + 640 * part + position);
        expected[index] = {attr("Parameter"), part};
    }
    xmlFreeDoc(doc);
    // The map is keyed by index, so two entries with the same index would merge and make the size
    // fall short. Sixteen parts, for example, need 2672 entries.
    ASSERT_EQ(expected.size(), size_t(167 * row->partCount));
    EXPECT_EQ(lastPart, row->partCount - 1);

    std::map<int, std::pair<std::string, int>> bound = bindings(model.getAutomation());
    // The softknobs are the internal banks' handlers; their bank gives them the same full names.
    EXPECT_EQ(bound, expected);
    EXPECT_EQ(model.getAutomationCount(), int(expected.size()));
    for (auto& [index, entry] : expected) {
        CParameterInstance* instance = model.getAutomation().getInstance(index);
        ASSERT_NE(instance, nullptr) << index;
        // Checks the link from both ends: the slot holds the very instance the model finds by name
        // and part, and that instance knows its index.
        EXPECT_EQ(instance, model.findParameterInstance(entry.first, entry.second)) << entry.first;
        EXPECT_EQ(instance->getAutomationIndex(), index);
    }
}

// The parameter is the id given to findModelDescriptor; the lambda only makes the test names
// readable.
INSTANTIATE_TEST_SUITE_P(Automation, EachList, ::testing::Values(0, 1), [](const auto& info) {
    return info.param == 0 ? std::string("Full") : std::string("Compact");
});

TEST(AutomationList, ParameterMappingBindsSixPerPartInstead) {
    CRemoteDevice model;
    model.setModelDescriptor(&kModelTable[1]);
    // Has to come before initialize, since start-up is where the bindings are made.
    model.setUseParameterMapping(true);
    addStatusParameters(model);
    model.initialize();
    const char* names[] = {"Filter 1/Cutoff",      "Filter 1/Resonance",   "Oscillators/Volume+Saturation",
                           "Softknobs/Softknob 1", "Softknobs/Softknob 2", "Softknobs/Softknob 3"};
    std::map<int, std::pair<std::string, int>> expected;
    for (int part = 0; part < 4; ++part)
        for (int i = 0; i < 6; ++i)
            expected[6 * part + i] = {names[i], part};
    EXPECT_EQ(bindings(model.getAutomation()), expected) << "host indexes 0..23, no list entry";
    EXPECT_EQ(model.getAutomationCount(), 0);
}

TEST(AutomationMap, BindingMovesAnInstanceAndDisplacesAnother) {
    CRemoteDevice model;
    CParameter* p = addParameter(model, "S", "P", true, true);
    CParameter* global = addParameter(model, "S", "G", false, true);
    CVSTAutomation& map = model.getAutomation();
    map.bind(7, p->getInstance(2));
    // The same instance again at another index: it must move and leave 7 empty, since an instance
    // has one slot at most.
    map.bind(12, p->getInstance(2));
    EXPECT_EQ(map.getInstance(7), nullptr);
    EXPECT_EQ(map.getInstance(12), p->getInstance(2));
    EXPECT_EQ(p->getInstance(2)->getAutomationIndex(), 12);
    char name[64];
    model.getHostParameterName(7, name, sizeof name);
    EXPECT_STREQ(name, "(unmapped)");

    // Now the slot is taken by someone else. The instance that held it must hear of this, or it
    // would go on reporting under index 12.
    map.bind(12, p->getInstance(3));
    EXPECT_EQ(p->getInstance(2)->getAutomationIndex(), -1) << "told that it lost its slot";
    EXPECT_EQ(map.getInstance(12), p->getInstance(3));
    map.bindParameter(20, global, -1);
    EXPECT_EQ(map.getInstance(20), global->getInstance(-1));
    map.bindParameter(20, nullptr, 0);
    EXPECT_EQ(map.getInstance(20), nullptr);
    EXPECT_EQ(global->getInstance(-1)->getAutomationIndex(), -1);
    map.bind(CVSTAutomation::kSlots, p->getInstance(4));
    EXPECT_EQ(p->getInstance(4)->getAutomationIndex(), -1) << "no slot past the map";
    // Only part 3 at index 12 is left: index 20 was unbound, and the bind past the last slot took
    // no effect.
    EXPECT_EQ(map.countBound(), 1);
}

TEST(AutomationMap, FreeSlotsByPartAndAFullMap) {
    CRemoteDevice model;
    CVSTAutomation& map = model.getAutomation();
    CParameter* p = addParameter(model, "S", "P", true, true);
    CParameter* global = addParameter(model, "S", "G", false, true);
    EXPECT_EQ(map.findFreeSlot(p->getInstance(2)), 128 + 2 * 640);
    map.bind(128 + 2 * 640, p->getInstance(2));
    EXPECT_EQ(map.findFreeSlot(p->getInstance(5)), 128 + 5 * 640);
    // With 1408 taken the search moves up by one, while part 5 above starts from its own first
    // index, 3328, and is not affected.
    EXPECT_EQ(map.findFreeSlot(p->getInstance(2)), 128 + 2 * 640 + 1);
    EXPECT_EQ(map.findFreeSlot(global->getInstance(-1)), 0) << "a global instance searches the whole map";

    // Fill every slot.
    int next = 0;
    // Each filler covers sixteen slots, so 648 of them reach 10368 and one more fills the last
    // four. The run also passes 1408, where the filler displaces p's instance.
    while (next < CVSTAutomation::kSlots) {
        CParameter* filler = addParameter(model, "Fill", "F" + std::to_string(next), true, true);
        for (int part = 0; part < 16 && next < CVSTAutomation::kSlots; ++part)
            map.bind(next++, filler->getInstance(part));
    }
    EXPECT_EQ(map.countBound(), CVSTAutomation::kSlots);
    EXPECT_EQ(map.findFreeSlot(global->getInstance(-1)), -1);
    // A negative index asks for the lowest free slot, and here there is none to give.
    map.bind(-1, global->getInstance(-1));
    EXPECT_EQ(global->getInstance(-1)->getAutomationIndex(), -1) << "no free slot: nothing bound";
}

// Records the host's side of the edit gestures.
struct HostRecorder : CNotificationListener {
    std::vector<std::string> events;
    void automationBeginEdit(CNotificationCaster*, int index) override {
        events.push_back(at() + " begin " + std::to_string(index));
    }
    void automationEndEdit(CNotificationCaster*, int index) override {
        events.push_back(at() + " end " + std::to_string(index));
    }
    void automationValueChanged(CNotificationCaster*, int index, float value) override {
        // Turns the host's 0..1 value back into the 0..127 step, rounded, so that the expected
        // events can be written with the parameter's own numbers.
        events.push_back(at() + " value " + std::to_string(index) + " " +
                         std::to_string(int(value * 127 + 0.5f)));
    }
    // Reads the clock that report uses for the edit deadline, so under a virtual clock the
    // recorded times are exact.
    static std::string at() { return std::to_string(platform::Clock::get().nowMs()); }
};

TEST(AutomationMap, QueuedReportsMakeOneEditGesture) {
    platform::Clock::VirtualScope clock;
    CRemoteDevice model;
    CParameter* p = addParameter(model, "S", "P", true, true);
    CVSTAutomation& map = model.getAutomation();
    map.bind(300, p->getInstance(1));
    HostRecorder host;
    map.addListener(&host);
    // Added a second time on purpose: if it counted, the host would record each event twice.
    map.addListener(&host);
    EXPECT_EQ(map.getSlot(300)->getListeners().size(), 1u) << "added once";

    // A dump changes the bound value three times within 100 ms; the timer ticks every 20 ms.
    const std::map<uint64_t, int> reports = {{5, 10}, {45, 20}, {95, 30}};
    for (uint64_t t = 0; t <= 400; t += 5) {
        // A report comes before the tick of the same step, and the last argument sends it through
        // the change list instead of straight to the listeners.
        if (auto it = reports.find(t); it != reports.end()) p->setValueAndReport(1, it->second, false, true);
        if (t % 20 == 0) map.processChanges();
        clock.clock().advance(5ms);
    }
    // The report at 5 is cast by the tick at 20, the one at 45 by 60 and the one at 95 by 100.
    // Each report moves the deadline on, from 255 to 295 to 345, and the first tick after 345 is
    // the one at 360, which ends the edit.
    EXPECT_EQ(host.events, (std::vector<std::string>{"20 begin 300", "20 value 300 10", "60 value 300 20",
                                                     "100 value 300 30", "360 end 300"}));
    EXPECT_FALSE(map.isQueued(map.getSlot(300)));
    // One echo for each of the three values cast; the begin and end of the edit count none.
    EXPECT_EQ(map.getSlot(300)->getEchoCount(), 3);
}

TEST(AutomationMap, HostValuesWaitForTheirEchoes) {
    RecordingIssueRecorder recorder; // outlives the model, which unregisters its block
    CRemoteDevice model;
    model.setIssueRecorder(&recorder);
    CParameter* p = addParameter(model, "S", "P", true, true);
    model.getAutomation().bind(40, p->getInstance(0));
    CVSTAutomationObject* slot = model.getAutomation().getSlot(40);
    // Stands for two values that were reported to the host and have not come back yet.
    slot->setEchoCount(2);
    // Takes the first echo: one remains, so the value is dropped and the parameter keeps 0.
    EXPECT_EQ(model.setAutomatedParameter(40, 1.0f), 1);
    EXPECT_EQ(p->getValue(0), 0) << "an earlier echo is still on its way";
    // The last echo brings the count to 0, and its value is applied: 0.5 of 127 rounds to 64.
    EXPECT_EQ(model.setAutomatedParameter(40, 0.5f), 0);
    EXPECT_EQ(p->getValue(0), 64);
    EXPECT_EQ(model.setAutomatedParameter(40, 1.0f), 0) << "never below 0";
    EXPECT_EQ(p->getValue(0), 127);
    // Three records for three calls, although only two changed the parameter: the dropped value is
    // recorded as well.
    ASSERT_EQ(recorder.events.size(), 3u);
    EXPECT_EQ(recorder.events[1].id, 1032u);
    EXPECT_EQ(recorder.events[1].intValue, 40);
    EXPECT_EQ(recorder.events[1].floatValue, 0.5f);

    slot = model.getAutomation().getSlot(41);
    slot->setEchoCount(3);
    EXPECT_EQ(model.setAutomatedParameter(41, 1.0f), 2) << "an unbound slot only counts";
    EXPECT_EQ(model.setAutomatedParameter(CVSTAutomation::kSlots, 1.0f), 0);
    EXPECT_EQ(model.setAutomatedParameter(-1, 1.0f), 0);
    EXPECT_EQ(recorder.events.size(), 4u) << "an index outside the map does nothing";
}

TEST(AutomationMap, NamesAndTextsForTheHost) {
    CRemoteDevice model;
    CParameter* cutoff = addParameter(model, "Filter 1", "Cutoff", true, true);
    CParameter* tempo = addParameter(model, "Multi Parameters", "Clock Tempo", false, true);
    CVSTAutomation& map = model.getAutomation();
    map.bind(1408, cutoff->getInstance(2));
    map.bind(3, tempo->getInstance(-1));
    cutoff->setValue(2, 64, false);

    // Parameter mapping leaves out the leading group for both parameters. The RTAS setting leaves
    // it out for the per-part one only, and "Global/" stays. Part 2 is shown as 3, since the
    // host's names count from 1.
    struct Case {
        bool mapping, rtas;
        int index;
        const char* name;
    } cases[] = {
        {false, false, 1408, "Part 03/[3] Filter 1/Cutoff"},
        {false, false, 3, "Global/Multi Parameters/Clock Tempo"},
        {true, false, 1408, "[3] Filter 1/Cutoff"},
        {true, false, 3, "Multi Parameters/Clock Tempo"},
        {false, true, 1408, "[3] Filter 1/Cutoff"},
        {false, true, 3, "Global/Multi Parameters/Clock Tempo"},
        {false, false, 4, "(unmapped)"},
        {false, false, -1, "(unmapped)"},
        {false, false, CVSTAutomation::kSlots, "(unmapped)"},
    };
    for (const Case& c : cases) {
        model.setUseParameterMapping(c.mapping);
        model.setRtasHost(c.rtas);
        char text[64];
        model.getHostParameterName(c.index, text, sizeof text);
        EXPECT_STREQ(text, c.name) << c.index << " mapping " << c.mapping << " rtas " << c.rtas;
    }

    char text[64];
    model.getHostParameterDisplay(1408, text, sizeof text);
    // The display text is padded to three characters, hence the blank before 64.
    EXPECT_STREQ(text, " 64");
    model.getHostParameterTextForValue(1408, 1.0f, text, sizeof text);
    EXPECT_STREQ(text, "127");
    // Filled with a visible character, so that an empty text can only come from the call having
    // written its terminating zero.
    std::memset(text, 'x', sizeof text);
    model.getHostParameterDisplay(4, text, sizeof text);
    EXPECT_STREQ(text, "");
    std::memset(text, 'x', sizeof text);
    model.getHostParameterTextForValue(99999, 0.5f, text, sizeof text);
    EXPECT_STREQ(text, "");

    // The host's buffer bounds every text.
    model.setUseParameterMapping(false);
    model.setRtasHost(false);
    char small[10];
    std::memset(small, 'x', sizeof small);
    // The call is told 8 bytes of a 10-byte buffer: seven characters and the zero fit, and the
    // byte after them must keep its 'x'.
    model.getHostParameterName(1408, small, 8);
    EXPECT_STREQ(small, "Part 03");
    EXPECT_EQ(small[8], 'x');
    model.getHostParameterName(1408, small, 0);
    // The 'P' is left from the call before; a size of 0 must not even write a terminating zero.
    EXPECT_EQ(small[0], 'P') << "no room: nothing written";
}

// Builds a host automation block by hand. A count of 0 or more is written as given, even if it
// disagrees with the records; the default takes their real number.
Bytes block(std::vector<std::tuple<int32_t, int32_t, std::string>> records, int32_t count = -1) {
    Bytes b{0xFF};
    b.insert(b.end(), std::begin(CVSTAutomation::kBlockIdentifier),
             std::end(CVSTAutomation::kBlockIdentifier));
    auto put = [&](int32_t v) {
        // Highest byte first. The cast to unsigned lets a negative part or index be shifted as
        // plain bits, so -1 becomes four bytes of 0xFF.
        for (int shift : {24, 16, 8, 0})
            b.push_back(uint8_t(uint32_t(v) >> shift));
    };
    put(count < 0 ? int32_t(records.size()) : count);
    for (auto& [index, part, name] : records) {
        put(index);
        put(part);
        b.insert(b.end(), name.begin(), name.end());
        b.push_back(0);
    }
    return b;
}

TEST(AutomationMap, SavedBlockRoundTripsIntoAnotherModel) {
    CRemoteDevice first, second;
    for (CRemoteDevice* m : {&first, &second}) {
        addParameter(*m, "Filter 1", "Cutoff", true, true);
        addParameter(*m, "Multi Parameters", "Clock Tempo", false, true);
    }
    // Bound with the higher index first, while the expected block lists index 2 before 9: the
    // order saved is that of the slots, not of the binding.
    first.getAutomation().bindParameter(9, first.findParameter("Filter 1/Cutoff"), 15);
    first.getAutomation().bindParameter(2, first.findParameter("Multi Parameters/Clock Tempo"), -1);
    const uint8_t* saved = nullptr;
    const uint32_t length = first.getAutomation().saveState(saved);
    ASSERT_NE(saved, nullptr);
    const Bytes expected = block({{2, -1, "Multi Parameters/Clock Tempo"}, {9, 15, "Filter 1/Cutoff"}});
    EXPECT_EQ(Bytes(saved, saved + length), expected);

    // A binding that the block does not contain, so that loading has something to replace.
    second.getAutomation().bindParameter(100, second.findParameter("Filter 1/Cutoff"), 0);
    EXPECT_EQ(second.getAutomation().loadState(saved, length), 2);
    EXPECT_EQ(bindings(second.getAutomation()),
              (std::map<int, std::pair<std::string, int>>{{2, {"Multi Parameters/Clock Tempo", -1}},
                                                          {9, {"Filter 1/Cutoff", 15}}}))
        << "the earlier bindings are replaced";

    first.getAutomation().setStateFlag(false);
    // The pointer still holds the earlier block here, so the null check below shows that saveState
    // resets it.
    EXPECT_EQ(first.getAutomation().saveState(saved), 0u);
    EXPECT_EQ(saved, nullptr);
}

TEST(AutomationMap, LoadingSkipsRecordsItCannotPlace) {
    struct Case {
        const char* what;
        Bytes data;
        int32_t count;
        std::map<int, std::pair<std::string, int>> bound; // besides the earlier binding at 500
        bool replaced;
    };
    using B = std::map<int, std::pair<std::string, int>>;
    // Bound before each load. It has to disappear when the block replaces the bindings, and to
    // survive when the block is refused or its count is 0.
    const std::pair<int, std::pair<std::string, int>> earlier{500, {"S/P", 7}};
    Bytes cut = block({{1, 0, "S/P"}, {2, 1, "S/P"}});
    // Each record takes 12 bytes: 8 for index and part, 3 for "S/P" and the zero. Of the full 45
    // bytes 36 remain, and 33 of those are the header and the first record.
    cut.resize(cut.size() - 9); // the second record keeps three bytes
    Bytes unterminated = block({{1, 0, "S/P"}, {2, 1, "S/P"}});
    unterminated.pop_back();
    Bytes wrongId = block({{1, 0, "S/P"}});
    // Byte 5 lies inside the identifier, which fills bytes 1 to 16.
    wrongId[5] ^= 1;
    Bytes shortBlock = block({});
    // Without records the block is exactly the 21 header bytes; one less is too short to be a
    // block.
    shortBlock.pop_back();
    // The count returned is the one in the header, whatever could be placed: 9 with a single
    // record, 1 with none bound. A count of 0 does not stop the reading either, so the record at
    // index 1 joins the earlier binding.
    Case cases[] = {
        {"valid", block({{1, 0, "S/P"}, {3, -1, "S/G"}}), 2, {{1, {"S/P", 0}}, {3, {"S/G", -1}}}, true},
        {"count larger than the records", block({{1, 0, "S/P"}}, 9), 9, {{1, {"S/P", 0}}}, true},
        {"count 0 keeps the bindings", block({{1, 0, "S/P"}}, 0), 0, {earlier, {1, {"S/P", 0}}}, false},
        {"record cut by the end", cut, 2, {{1, {"S/P", 0}}}, true},
        {"name without its zero", unterminated, 2, {{1, {"S/P", 0}}}, true},
        {"index past the map", block({{10372, 0, "S/P"}, {1, 1, "S/P"}}), 2, {{1, {"S/P", 1}}}, true},
        {"negative index", block({{-1, 0, "S/P"}}), 1, {}, true},
        {"part past 15", block({{1, 16, "S/P"}}), 1, {}, true},
        {"part below -1", block({{1, -2, "S/P"}}), 1, {}, true},
        {"unknown name", block({{1, 0, "S/Nope"}}), 1, {}, true},
        {"other identifier", wrongId, 0, {earlier}, false},
        {"shorter than the header", shortBlock, 0, {earlier}, false},
    };
    for (Case& c : cases) {
        CRemoteDevice model;
        addParameter(model, "S", "P", true, true);
        addParameter(model, "S", "G", false, true);
        model.getAutomation().bindParameter(500, model.findParameter("S/P"), 7);
        EXPECT_EQ(model.getAutomation().loadState(c.data.data(), uint32_t(c.data.size())), c.count) << c.what;
        B expected = c.bound;
        // insert leaves an existing key alone, so the case that already lists the earlier binding
        // is not disturbed.
        if (!c.replaced) expected.insert(earlier);
        EXPECT_EQ(bindings(model.getAutomation()), expected) << c.what;
    }

    CRemoteDevice off;
    addParameter(off, "S", "P", true, true);
    off.getAutomation().setStateFlag(false);
    // A well-formed block, so only the cleared state flag can be the reason that nothing is
    // loaded.
    const Bytes valid = block({{1, 0, "S/P"}});
    EXPECT_EQ(off.getAutomation().loadState(valid.data(), uint32_t(valid.size())), 0);
    EXPECT_EQ(off.getAutomation().countBound(), 0) << "the state flag is off";
}

} // namespace
