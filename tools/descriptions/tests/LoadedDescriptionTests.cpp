/*
 * Checks the model that comes out of the descriptions, once for the full and once for the compact
 * model. The tests start from loadModel, or parse one document after the other to see what each
 * adds, and then look at table sizes, the names other code asks for, the decoding of MIDI bytes,
 * conditions that react to a parameter, and the host automation list. The status banks must be
 * created before anything is counted or parsed, since the expected numbers take them into account.
 * Every test builds its own model, so values set in one do not reach another.
 */
#include "tools/descriptions/tests/Descriptions.h"

#include "model/Condition.h"
#include "model/MidiMessage.h"
#include "model/ParameterBank.h"
#include "model/ParameterInstance.h"
#include "model/SoftknobManager.h"
#include "model/ValueList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The status banks are built before loading; they are not part of the descriptions.
constexpr size_t kStatusParameters = 4;
// SystemStatus and Hardware, whose four parameters close the kParameters list below.
constexpr size_t kStatusBanks = 2;
// Taken off the table sizes in countsOf, so that the numbers there are those of the documents
// alone.
constexpr size_t kStatusConditions = 4;

// Entries are held per list, so the total is the sum over all value lists.
size_t entryCount(const CRemoteDevice& model) {
    size_t n = 0;
    for (const auto& [name, list] : model.getValueLists())
        n += list->getEntries().size();
    return n;
}

// Table sizes of a model at one moment; the test takes one after each document and compares both.
struct Counts {
    size_t banks, parameters, lists, entries, conditions, messages;
};

// Needs a model on which createStatusBanks has run: the sizes are unsigned, and on an empty model
// the subtraction would wrap to a huge number.
Counts countsOf(const CRemoteDevice& model) {
    return {model.getBanks().size() - kStatusBanks,
            model.getParameters().size() - kStatusParameters,
            model.getValueLists().size(),
            entryCount(model),
            model.getConditions().size() - kStatusConditions,
            model.getMidiMessages().size()};
}

// Returns void because ASSERT_NE needs it. A failed assertion leaves only this helper; the calling
// test goes on and then fails on its counts.
void parseResource(CRemoteDevice& model, const std::string& name) {
    Document document(name);
    ASSERT_NE(document.doc, nullptr) << name;
    ParseRemoteDeviceXml(&model, document.doc);
}

// The parameter carries the document names, the number of parts and the name prefix of one model.
class EachModel : public ::testing::TestWithParam<ModelFiles> {};

// The names become part of the test names, so they must differ and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Models, EachModel, ::testing::Values(kFullModel, kCompactModel),
                         [](const auto& info) { return info.param.parts == 16 ? "Full" : "Compact"; });

TEST_P(EachModel, EachDocumentAddsItsCountsAndBothTogetherGiveTheModelsTables) {
    CRemoteDevice model;
    // Built by hand instead of with loadModel, which reads both documents at once and leaves no
    // point to count between them.
    model.createStatusBanks();
    parseResource(model, GetParam().description);
    Counts first = countsOf(model);
    // 587 parameter elements plus the composite names of three sets.
    EXPECT_EQ(first.banks, 79u);
    EXPECT_EQ(first.parameters, 590u);
    EXPECT_EQ(first.lists, 128u);
    EXPECT_EQ(first.entries, 6165u);
    EXPECT_EQ(first.conditions, 123u);
    EXPECT_EQ(first.messages, 12u);

    // The editor's document goes second, into the same model, so names that occur in both meet
    // here.
    parseResource(model, kEditorDeviceDescription);
    Counts both = countsOf(model);
    // 79 and 21 sets make 100, less the shared one.
    EXPECT_EQ(both.banks, 99u) << "one set name occurs in both documents";
    // 590 + 141, so the shared set has no parameter that occurs in both.
    EXPECT_EQ(both.parameters, 731u);
    // 128 + 38: no value list is named in both documents.
    EXPECT_EQ(both.lists, 166u);
    EXPECT_EQ(both.entries, 6165u + 124u);
    // 123 + 212 make 335, less the four that occur twice.
    EXPECT_EQ(both.conditions, 331u) << "four condition names occur twice";
    // 12 + 2, the number of names in kTemplates.
    EXPECT_EQ(both.messages, 14u);
}

TEST_P(EachModel, LoadingGivesTheSectionsPerformanceControlsMappingAndInitialisations) {
    auto model = loadModel(GetParam());
    const bool full = GetParam().parts == 16;
    // The status banks are counted here: 101 banks, and 735 parameters in the next line.
    EXPECT_EQ(model->getBanks().size(), 99u + kStatusBanks);
    EXPECT_EQ(model->getParameters().size(), 731u + kStatusParameters);
    // One for each name in kLocks.
    EXPECT_EQ(model->getSectionParameters().size(), 39u);
    // 14 standard controllers per part and the two global surround outputs; the pedals stay out.
    EXPECT_EQ(model->getPerformanceControls().size(), 14u * 16 + 2);
    // The record that the compact model lacks is Global Surround/Output OS, looked for further
    // down.
    EXPECT_EQ(model->getGlobalInitialisations().size(), full ? 25u : 24u);
    EXPECT_EQ(model->getPartInitialisations().size(), 33u);

    // The index runs from 0 to 127, the span of a seven-bit value, and 128 mappings fill it.
    const auto& mappings = model->getSoftknobManager()->getMappings();
    ASSERT_EQ(mappings.size(), 128u);
    EXPECT_EQ(mappings.begin()->first, 0);
    EXPECT_EQ(mappings.rbegin()->first, 127);
    const SoftknobMapping* off = model->getSoftknobManager()->findMapping(0);
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(off->name, "Dummy/Do Nothing");
    EXPECT_EQ(off->parameter, nullptr) << "the name is kept without a parameter";
    const SoftknobMapping* foot = model->getSoftknobManager()->findMapping(4);
    ASSERT_NE(foot, nullptr);
    // Compares pointers: the mapping must lead to the model's own parameter, not to one of the
    // same name.
    EXPECT_EQ(foot->parameter, model->findParameter("Internal MIDI Standard Parameters/04 Foot Controller"));
    for (const auto& [index, mapping] : mappings) {
        // Index 0 is the one mapping without a parameter, as checked above.
        if (index == 0) continue;
        // Stops the test before the next line would follow a null pointer.
        ASSERT_NE(mapping.parameter, nullptr) << mapping.name;
        EXPECT_TRUE(mapping.parameter->isPerPart()) << mapping.name;
    }
    CValueList* targets = model->findValueList("Val Name Softknob target");
    ASSERT_NE(targets, nullptr);
    // As many selectable targets as there are mappings.
    EXPECT_EQ(targets->getEntries().size(), 128u);

    // Set when the record is met, so the check after the loop covers both its presence on the full
    // model and its absence on the compact one.
    bool outputOs = false;
    for (const InitRecord& r : model->getGlobalInitialisations()) {
        if (r.name == "Global Surround/Output OS") {
            outputOs = true;
            // The record stays in the list although its name leads to no parameter, so code that
            // goes through the list has to expect null.
            EXPECT_EQ(r.parameter, nullptr);
        } else {
            EXPECT_NE(r.parameter, nullptr) << r.name;
        }
    }
    EXPECT_EQ(outputOs, full);
    for (const InitRecord& r : model->getPartInitialisations()) {
        EXPECT_NE(r.parameter, nullptr) << r.name;
        // Parts are counted from 0 in the records, and up to 15 on the compact model too.
        EXPECT_GE(r.part, 0);
        EXPECT_LT(r.part, 16);
    }
}

TEST_P(EachModel, OutputParametersFollowTheModel) {
    auto model = loadModel(GetParam());
    // Each model must have the output parameters under its own prefix and must not have them under
    // the other's.
    const std::string own = GetParam().outputPrefix;
    const std::string other = own.empty() ? "gl " : "";
    // Highest positions. With the border below, the select parameters have 15 to 17 beyond it on
    // the full model and 9 to 11 on the compact one; the control parameters have one position
    // more.
    const int selectMax = own.empty() ? 17 : 11;
    const int controlMax = own.empty() ? 18 : 12;
    // Positions from here on are the third USB pair, which the plug-in moves parts away from.
    const int thirdUsbPair = own.empty() ? 15 : 9;
    // Checks the texts on both sides of the border for one parameter and part, then sets a route
    // by its text and reads back where it landed.
    auto checkRoutes = [&](CParameter* p, int part) {
        ASSERT_NE(p->getBoundValueList(), nullptr);
        // Keyed by the entry's index, not its place in the list. A position without an entry reads
        // as an empty text, which fails the first loop, as it is neither USB3 nor Off.
        std::map<int, std::string> texts;
        for (const CValueListEntry* e : p->getBoundValueList()->getEntries())
            texts[e->getIndex()] = e->getText();
        for (int pos = thirdUsbPair; pos <= p->getMax(part); ++pos)
            EXPECT_TRUE(texts[pos].rfind("USB3", 0) == 0 || texts[pos] == "Off") << pos << " " << texts[pos];
        // rfind with position 0 tests the beginning only; npos means that the text does not start
        // with USB3.
        for (int pos = 0; pos < thirdUsbPair; ++pos)
            EXPECT_EQ(texts[pos].rfind("USB3", 0), std::string::npos);
        // Texts the plug-in sets: direct monitoring and the routing fix-up.
        for (const char* text : {"Out1 L+R", "USB1 L+R"}) {
            // The text has to be found in the bound list. The position it gives is turned back
            // into a text, so a lookup that left the old value would show up.
            p->setValueFromText(part, text, false);
            EXPECT_EQ(texts[p->getPosition(part)], text);
            EXPECT_LT(p->getPosition(part), thirdUsbPair);
        }
    };
    for (const char* n : {"Output Select Control2", "Output Select Control3"}) {
        CParameter* p = model->findParameter("Multi Part Parameter/" + own + n);
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(p->getMax(0), selectMax);
        // The last part of the model, 15 or 3, since these parameters exist for each part.
        checkRoutes(p, GetParam().parts - 1);
        EXPECT_EQ(model->findParameter("Multi Part Parameter/" + other + n), nullptr);
    }
    for (const char* n : {"Output Control2", "Output Control3"}) {
        CParameter* p = model->findParameter("Global Surround/" + own + n);
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(p->getMax(0), controlMax);
        EXPECT_FALSE(p->isPerPart());
        // Not per part, so part 0 stands for the one value.
        checkRoutes(p, 0);
        EXPECT_EQ(model->findParameter("Global Surround/" + other + n), nullptr);
    }
}

// Names the plug-in looks up at start-up, on connection, in its handlers and in the editor.
const char* const kParameters[] = {
    "Actions/Rise Message",
    "Arpeggiator/UserPatternLength",
    "Debug/Enabled",
    "Debug/Sync Events",
    "Debug/Sync Events after Play",
    "Debug/Sync Events Trigger Level",
    "Filter 1/Cutoff",
    "Filter 1/Resonance",
    "Oscillators/Volume+Saturation",
    "Global Master/Mode",
    "Global Patch Select/Remote Patch",
    "Global Soft Knob Configuration/Value Softknob0",
    "Global Soft Knob Configuration/Value Softknob1",
    "Global Soft Knob Configuration/Value Softknob2",
    "Global USB/Orvix Control USB IO Configuration",
    "Global USB/Output MIDI Data Cable Number",
    "Global USB/Output Panel Data Cable Number",
    "Global USB/Output Sounddump Cable Number",
    "Global USB/Sync Information Event",
    "Info Panel/Page",
    "Intern Display/Messagetimer",
    "Internal Debug/Debug String",
    "Internal MIDI Standard Parameters/01 Modulation Wheel",
    "Internal MIDI Standard Parameters/02 Breath Controller",
    "Internal MIDI Standard Parameters/03 Controller 03",
    "Internal MIDI Standard Parameters/04 Foot Controller",
    "Internal MIDI Standard Parameters/06 Data Slider",
    "Internal MIDI Standard Parameters/07 Volume",
    "Internal MIDI Standard Parameters/08 Balance",
    "Internal MIDI Standard Parameters/09 Controller 09",
    "Internal MIDI Standard Parameters/11 Expression",
    "Internal MIDI Standard Parameters/12 Controller 12",
    "Internal MIDI Standard Parameters/13 Controller 13",
    "Internal MIDI Standard Parameters/14 Controller 14",
    "Internal MIDI Standard Parameters/15 Controller 15",
    "Internal MIDI Standard Parameters/16 Controller 16",
    "Internal MIDI Standard Parameters/123 All Notes Off",
    "Internal System Info/Audio Communication",
    "Internal System Info/MIDI Communication",
    "Internal System Info/USB Communication",
    "Internal System Info/Audio Driver Version Mismatch",
    "Internal System Info/Audio Driver Version Required",
    "Internal System Info/Audio Driver Version String",
    "Internal System Info/Audio Host Interface Version String",
    "Internal System Info/Audio Library Version String",
    "Internal System Info/MIDI Driver Version Mismatch",
    "Internal System Info/MIDI Driver Version Required",
    "Internal System Info/MIDI Driver Version String",
    "Internal System Info/NXOS Version Mismatch",
    "Internal System Info/NXOS Version Required",
    "Internal System Info/NXOS Version String",
    "Internal System Info/Orvix NX Control Version Major",
    "Internal System Info/Orvix NX Control Version Minor",
    "Internal System Info/Orvix NX Control Version Rev",
    "Internal System Info/Orvix NX Control Version String",
    "Internal System Info/Orvix NX Control Version Suffix",
    "Internal System Info/Display Welcome Page",
    "Internal System Info/Display Welcome Page Type",
    "Internal System Info/Welcome Page Dont Show Again",
    "Multi Parameters/Clock Tempo",
    "Multi Parameters/Output Delay",
    "Multi Parameters/Panel Part",
    "Multi Part Bits/Voice Steal Priority",
    "Multi Part Parameter/Bank",
    "Multi Part Parameter/Detune",
    "Multi Part Parameter/Patch",
    "OrvixControl Links/Filter Link",
    "OrvixControl Links/LFO1 Mod Link",
    "OrvixControl Links/LFO2 Mod Link",
    "OrvixControl Links/Vocoder Link",
    "OrvixControl/Direct Monitoring",
    "OrvixControl/Display Original Value",
    "OrvixControl/Display Parameter",
    "OrvixControl/Display Part",
    "OrvixControl/Display Value",
    "OrvixControl/ExecuteARPRandomLength",
    "OrvixControl/ExecuteARPRandomNote",
    "OrvixControl/ExecuteARPRandomVelo",
    "OrvixControl/ExecuteARPShiftLeft",
    "OrvixControl/ExecuteARPShiftRight",
    "OrvixControl/Help Menu",
    "OrvixControl/InitialSyncProgress",
    "OrvixControl/Live Mode",
    "OrvixControl/LostUSBTransfers",
    "OrvixControl/Plugin Latency",
    "OrvixControl/RecallProgress",
    "OrvixControl/Selected Section",
    "OrvixControl/SelectedPage",
    "OrvixControl/SyncProgress",
    "OrvixControlProgramChanges/BankLSB",
    "OrvixControlProgramChanges/BankMSB",
    "OrvixControlProgramChanges/Program",
    "Sequencerstate/Playing",
    "Single Patch Name/Name",
    "Soft Knobs/Destination 1",
    "Soft Knobs/Destination 2",
    "Soft Knobs/Destination 3",
    // The status banks'.
    "SystemStatus/Error",
    "SystemStatus/MasterApp",
    "Hardware/Connected",
    "Hardware/BIOS enabled",
};

// Names below "Locks/", 39 in all. Each must be a section parameter, and the loading test expects
// just as many of those, so a new section needs a name here and a new count there.
const char* const kLocks[] = {"Amplifier Envelope",
                              "Arpeggiator Pattern",
                              "Arpeggiator Settings",
                              "FX Characters",
                              "FX Chorus",
                              "FX Delay",
                              "FX Distortion",
                              "FX EQ",
                              "FX Env Follower",
                              "FX Filter Bank",
                              "FX Input",
                              "FX Phaser",
                              "FX Reverb",
                              "FX Vocoder",
                              "Filter 1",
                              "Filter 2",
                              "Filter Amplifier",
                              "Filter Common",
                              "Filter Envelope",
                              "LFO 1",
                              "LFO 2",
                              "LFO 3",
                              "LFO Modulation 1",
                              "LFO Modulation 2",
                              "LFO Modulation 3",
                              "Matrix Slot 1",
                              "Matrix Slot 2",
                              "Matrix Slot 3",
                              "Matrix Slot 4",
                              "Matrix Slot 5",
                              "Matrix Slot 6",
                              "Noise",
                              "Oscillator 1",
                              "Oscillator 2",
                              "Oscillator 3",
                              "Oscillator Common",
                              "Oscillator Mixer",
                              "Punch",
                              "Unison"};

// Looked up as MIDI messages. The 14 names are as many as both documents give together, so a
// message added to a document changes the count in the first test.
const char* const kTemplates[] = {"cc",
                                  "pp",
                                  "Bank A (70) Single-1",
                                  "Bank B (71) Single-2",
                                  "Bank C (6E) Single-3",
                                  "Bank D (6F) Single-4",
                                  "Bank E (72) Multi",
                                  "Bank F (73) Global",
                                  "Bank G (74) Intern",
                                  "OrvixC_Singledump",
                                  "OrvixNX_Singledump",
                                  "OrvixNX_MultiDump",
                                  "cc_copy",
                                  "programchange"};

// Looked up as value lists; the first two are also checked for their number of entries.
const char* const kValueLists[] = {"Val Name Category Filter", "Val Name Softknob target",
                                   "Val Remote Template Knob Behaviours", "Val 0-127", "Version Suffix"};

// Hardware/Connected and Hardware/BIOS enabled are in kParameters as well: a condition and a
// parameter may share a name, as each kind has its own lookup.
const char* const kConditions[] = {"SystemStatus/Driver Version Mismatch",
                                   "SystemStatus/ODM not Master",
                                   "SystemStatus/No Device connected",
                                   "SystemStatus/No suitable Device connected",
                                   "SystemStatus/No suitable Device free",
                                   "SystemStatus/NXOS Version Mismatch",
                                   "SystemStatus/Audiodriver failed",
                                   "SystemStatus/MIDI driver failed",
                                   "SystemStatus/USB bandwidth exceeded",
                                   "Internal System Info/No Communication Error",
                                   "Hardware/Connected",
                                   "Hardware/Not Connected",
                                   "Hardware/BIOS enabled",
                                   "Hardware/BIOS not enabled"};

// The host's bank select and program change decode into the parameters the model's handler turns
// into a bank and patch choice; the program change used to decode into nothing.
TEST_P(EachModel, BankSelectAndProgramChangeDecodeIntoTheirParameters) {
    auto model = loadModel(GetParam());
    CMidiMessage* bank = model->findMidiMessage("cc_copy");
    CMidiMessage* program = model->findMidiMessage("programchange");
    ASSERT_NE(bank, nullptr);
    ASSERT_NE(program, nullptr);
    // 0xB3 is a control change on the fourth channel, which is part 3 counted from 0; controller
    // 0x20 is the low byte of the bank select, and its value is 2.
    const uint8_t low[3] = {0xB3, 0x20, 0x02};
    // A program change on the same channel with one data byte, 0x2A = 42.
    const uint8_t change[2] = {0xC3, 0x2A};
    // A successful match also writes the decoded value into the parameter, which the lines below
    // read.
    EXPECT_TRUE(bank->match(low, 3, false));
    EXPECT_TRUE(program->match(change, 2, false));
    EXPECT_EQ(model->findParameter("OrvixControlProgramChanges/BankLSB")->getValue(3), 2);
    EXPECT_EQ(model->findParameter("OrvixControlProgramChanges/Program")->getValue(3), 42);
    EXPECT_EQ(model->findParameter("OrvixControlProgramChanges/Program")->getValue(2), 0) << "another part";
    // A note-on status for the same channel with the same data byte: the message type has to
    // decide, not the channel or the data.
    const uint8_t note[2] = {0x93, 0x2A};
    EXPECT_FALSE(program->match(note, 2, false));
}

TEST_P(EachModel, EveryNameTheCodeLooksUpExists) {
    auto model = loadModel(GetParam());
    for (const char* name : kParameters)
        EXPECT_NE(model->findParameter(name), nullptr) << name;
    // These two differ in name between the models and so cannot stand in kParameters.
    for (const char* n : {"Output Select Control2", "Output Select Control3"})
        EXPECT_NE(model->findParameter(std::string("Multi Part Parameter/") + GetParam().outputPrefix + n),
                  nullptr);
    // 32 steps with three parameters each, 96 names. The step number has no leading zero: "Step 1
    // Length".
    for (int step = 1; step <= 32; ++step)
        for (const char* what : {"Length", "Velocity", "Bitfield"}) {
            char name[80];
            std::snprintf(name, sizeof name, "Arpeggiator User Pattern/Step %d %s", step, what);
            CParameter* p = model->findParameter(name);
            ASSERT_NE(p, nullptr) << name;
            // Only "Bitfield" begins with B; it is a switch from 0 to 1, the other two go up to
            // 127.
            EXPECT_EQ(p->getMax(0), what[0] == 'B' ? 1 : 127) << name;
        }
    for (int c = 1; c <= 10; ++c) {
        char name[64];
        // Two digits with a leading zero, unlike the steps: "Character 01" to "Character 10".
        std::snprintf(name, sizeof name, "Single Patch Name/Character %02d", c);
        EXPECT_NE(model->findParameter(name), nullptr) << name;
    }
    // Holds the pointers, so the check below is for the same object and not for an equal name.
    std::set<CParameter*> sections(model->getSectionParameters().begin(),
                                   model->getSectionParameters().end());
    for (const char* lock : kLocks) {
        CParameter* p = model->findParameter(std::string("Locks/") + lock);
        ASSERT_NE(p, nullptr) << lock;
        EXPECT_TRUE(sections.count(p)) << lock;
        EXPECT_TRUE(p->isPerPart());
        // A lock is off or on, for each part separately.
        EXPECT_EQ(p->getMax(0), 1);
    }
    for (const char* name : kTemplates)
        EXPECT_NE(model->findMidiMessage(name), nullptr) << name;
    for (const char* name : kValueLists)
        EXPECT_NE(model->findValueList(name), nullptr) << name;
    for (const char* name : kConditions)
        EXPECT_NE(model->findCondition(name), nullptr) << name;
    EXPECT_NE(model->findParameterBank("OrvixControl"), nullptr);
    // The two names that the mapping and the initialisation keep without a parameter. If one of
    // them came to exist, the null checks in the loading test would fail.
    EXPECT_EQ(model->findParameter("Dummy/Do Nothing"), nullptr);
    EXPECT_EQ(model->findParameter("Global Surround/Output OS"), nullptr);
    EXPECT_EQ(model->findValueList("Val Name Category Filter")->getEntries().size(), 23u) << "0 to 22";
}

TEST_P(EachModel, StatusConditionsFollowTheStatusCode) {
    auto model = loadModel(GetParam());
    CParameter* error = model->findParameter("SystemStatus/Error");
    CCondition* noError = model->findCondition("Internal System Info/No Communication Error");
    CCondition* noDevice = model->findCondition("SystemStatus/No Device connected");
    // All three are used without a further check below.
    ASSERT_TRUE(error && noError && noDevice);
    // Code 3 stands for no device. The stored results are read with no evaluation asked for, so
    // setting the parameter must itself bring the conditions up to date.
    error->setValue(0, 3, false);
    EXPECT_TRUE(noDevice->getInstance(0)->getLastResult());
    EXPECT_FALSE(noError->getInstance(0)->getLastResult());
    // Back to 0, to see both conditions turn round again and not only once.
    error->setValue(0, 0, false);
    EXPECT_FALSE(noDevice->getInstance(0)->getLastResult());
    EXPECT_TRUE(noError->getInstance(0)->getLastResult());
}

// The fixed per-part order of the host automation list.
std::vector<std::string> automationOrder(const Document& list) {
    std::vector<std::string> names;
    // Parts are written from 1 in the list, so "1" is the first. The root must not be null; the
    // caller asserts that beforehand.
    for (xmlNodePtr n = list.root()->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && attr(n, "Part") == "1") names.push_back(attr(n, "Parameter"));
    return names;
}

TEST_P(EachModel, AutomationListBindsTheAutomatableParametersOfEveryPart) {
    auto model = loadModel(GetParam());
    Document list(GetParam().automation);
    ASSERT_NE(list.root(), nullptr);
    const std::vector<std::string> order = automationOrder(list);
    // 164 parameters of the model and the three soft knobs.
    ASSERT_EQ(order.size(), 167u);
    EXPECT_EQ(order.front(), "Amp Envelope/Attack");
    // Fixed places inside the order, so that an entry inserted or removed before them is noticed
    // even when the total is unchanged.
    EXPECT_EQ(order[106], "Softknobs/Softknob 1");
    EXPECT_EQ(order[121], "Multi Part Parameter/Volume");
    EXPECT_EQ(order.back(), "Filter Bank/Filter Frequency");

    int entries = 0;
    // Goes through the list of all parts in file order and checks that each part repeats the order
    // of the first.
    for (xmlNodePtr n = list.root()->children; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        // From here on counted from 0.
        const int part = std::stoi(attr(n, "Part")) - 1;
        const int i = entries % 167;
        // The parts follow one another without mixing: entries 0 to 166 are part 0, entry 167 is
        // the first of part 1.
        ASSERT_EQ(part, entries / 167);
        EXPECT_EQ(attr(n, "Parameter"), order[i]);
        // Each part has a block of 640 numbers, starting at 128, and uses the first 167. Part 0
        // takes 128 to 294; entry 167 is part 1 with i = 0 and takes 768.
        EXPECT_EQ(std::stoi(attr(n, "Index")), 128 + 640 * part + i);
        ++entries;
    }
    // 2672 on the full model, 668 on the compact one, so no part is cut short.
    EXPECT_EQ(entries, 167 * GetParam().parts);

    // The three soft knobs come from the internal banks; every other entry is an automatable
    // per-part parameter, and no other parameter is automatable.
    std::set<std::string> listed;
    for (const std::string& name : order) {
        if (name.rfind("Softknobs/", 0) == 0) {
            // The lookup must find nothing under these names, and they are left out of the set
            // that the last loop compares with.
            EXPECT_EQ(model->findParameter(name), nullptr) << name;
            continue;
        }
        listed.insert(name);
        CParameter* p = model->findParameter(name);
        ASSERT_NE(p, nullptr) << name;
        EXPECT_TRUE(p->isAutomatable()) << name;
        EXPECT_TRUE(p->isPerPart()) << name;
        // Part 15 is asked for on the compact model too: the parameters have instances for 16
        // parts there, although its list covers four.
        EXPECT_TRUE(p->getInstance(15)->isAutomatable()) << name;
    }
    // 167 less 3. Being a set, it would be smaller if a name occurred twice.
    EXPECT_EQ(listed.size(), 164u);
    // The other direction: the loop above shows that what is listed is automatable, this one that
    // nothing automatable is left out.
    for (const auto& [name, p] : model->getParameters()) {
        if (p->isAutomatable()) {
            EXPECT_TRUE(listed.count(name)) << name << " is automatable but not listed";
        }
    }
}

} // namespace
