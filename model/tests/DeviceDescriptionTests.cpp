/*
 * Loads device descriptions into a CRemoteDevice and checks the parameters, banks, value lists,
 * conditions, MIDI templates, softknobs and initialisations that result. The LoadedFixture tests
 * share two embedded documents, read in order by LoadDeviceDescriptions, so they also show how the
 * second document builds on or replaces what the first one defined. The remaining tests mostly
 * parse short inline documents into a model of their own, to pin down single rules for numbers,
 * booleans, section lookup, entities and refused input. Objects are looked up by name, a parameter
 * by its set and its own name joined with a slash.
 */
#include "model/CompositeParameter.h"
#include "model/ConditionParameter.h"
#include "model/DeviceDescription.h"
#include "model/MetaParameter.h"
#include "model/MidiMessage.h"
#include "model/ModelDescriptor.h"
#include "model/ParameterBank.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"
#include "model/SectionParameter.h"
#include "model/SoftknobManager.h"
#include "model/ValueList.h"
#include "model/tests/Recorders.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

void parse(CRemoteDevice& model, const std::string& xml) {
    ParseRemoteDeviceXml(&model, reinterpret_cast<const unsigned char*>(xml.data()), xml.size());
}

// Wraps the parameters in a set called S, so a parameter P is looked up as "S/P".
std::string withSet(const std::string& parameters) {
    return "<Remotedevice><ParameterSets><ParameterSet name=\"S\">" + parameters +
           "</ParameterSet></ParameterSets></Remotedevice>";
}

// A model row naming the two fixture documents.
const ModelDescriptor kFixtureRow = {.modelId = 0,
                                     .name = "Fixture",
                                     .partCount = 16,
                                     .remoteDeviceResource = "fixture-remotedevice.xml",
                                     .editorDeviceResource = "fixture-editordevice.xml"};

// The two embedded fixture documents, loaded as the plug-in loads its descriptions.
class LoadedFixture : public ::testing::Test {
protected:
    // The descriptor goes in first, because loading takes the names of both documents from it. The
    // Stale record is planted so that the later count of three global initialisations proves the
    // list was emptied: with it kept, there would be four.
    void SetUp() override {
        model.setModelDescriptor(&kFixtureRow);
        model.getGlobalInitialisations().push_back(InitRecord{"Stale", nullptr, 0, "1"});
        LoadDeviceDescriptions(&model);
    }
    // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. A
    // missing name is therefore reported but still comes back as null, and callers that go on to
    // use the pointer check it themselves.
    CParameter* param(const char* name) {
        CParameter* p = model.findParameter(name);
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    // gtest builds a new fixture object for each test, so values set in one test do not reach the
    // next.
    CRemoteDevice model;
};

TEST_F(LoadedFixture, TablesHoldExactlyTheDescribedObjects) {
    EXPECT_EQ(model.getBanks().size(), 6u);
    EXPECT_EQ(model.getParameters().size(), 20u);
    EXPECT_EQ(model.getValueLists().size(), 2u);
    EXPECT_EQ(model.getConditions().size(), 3u);
    EXPECT_EQ(model.getMidiMessages().size(), 3u);
    EXPECT_EQ(model.getSoftknobManager()->getMappings().size(), 4u);
    EXPECT_EQ(model.getGlobalInitialisations().size(), 3u) << "the lists are emptied before loading";
    EXPECT_EQ(model.getPartInitialisations().size(), 3u);
    EXPECT_EQ(model.getSectionParameters().size(), 1u);
    // Modulation wheel and controller 63 per part, the global volume once; the pedal and the control
    // whose flag is false stay out.
    EXPECT_EQ(model.getPerformanceControls().size(), 33u);

    // The name is tried with its set, bare, and with an empty set name, so an entry registered
    // under one of these would show up.
    EXPECT_EQ(model.findParameter("S/Orphan"), nullptr);
    EXPECT_EQ(model.findParameter("Orphan"), nullptr);
    EXPECT_EQ(model.findParameter("/Orphan"), nullptr);
    EXPECT_EQ(model.findCondition(""), nullptr);
    EXPECT_EQ(model.findMidiMessage(""), nullptr);
}

TEST_F(LoadedFixture, ParameterAttributesAndClasses) {
    CParameter* cutoff = param("Filter/Cutoff");
    ASSERT_TRUE(cutoff);
    EXPECT_TRUE(cutoff->isPerPart());
    EXPECT_EQ(cutoff->getDefault(4), 64);
    EXPECT_TRUE(cutoff->isAutomatable());
    // The flag is read from a part's instance as well as from the parameter, because the two are
    // asked separately and must agree.
    EXPECT_TRUE(cutoff->getInstance(9)->isAutomatable());
    EXPECT_EQ(cutoff->getPathName(), "Cut");
    EXPECT_EQ(cutoff->getAltPathName(), "Filter Cutoff");
    EXPECT_EQ(cutoff->getControllerIndex(), 74);
    // The model itself is the queue; the cast makes both sides the same base pointer type.
    EXPECT_EQ(cutoff->getMidiQueue(), static_cast<CMidiQueue*>(&model));
    EXPECT_EQ(cutoff->getInstance(0)->getMidiMessage(), model.findMidiMessage("cc"));

    CParameter* resonance = param("Filter/Resonance");
    ASSERT_TRUE(resonance);
    EXPECT_FALSE(resonance->isPerPart()) << "a later definition replaces the entry; \"All\" is not \"all\"";
    EXPECT_EQ(resonance->getMax(0), 99);
    EXPECT_TRUE(resonance->getInstance(0)->getCatchAlways());

    CParameter* drive = param("Filter/Drive");
    ASSERT_TRUE(drive);
    // The range runs below zero and the default of 0 lies inside it rather than at its lower end.
    // This parameter has neither a value list nor a message template, yet it still gets the model
    // as its queue.
    EXPECT_EQ(drive->getMin(0), -5);
    EXPECT_EQ(drive->getMax(0), 20);
    EXPECT_EQ(drive->getDefault(0), 0);
    EXPECT_EQ(drive->getValueList(0), nullptr);
    EXPECT_EQ(drive->getInstance(0)->getMidiMessage(), nullptr);
    EXPECT_EQ(drive->getMidiQueue(), static_cast<CMidiQueue*>(&model));

    EXPECT_NE(dynamic_cast<CMetaParameter*>(param("Pages/Meta")), nullptr);
    EXPECT_NE(dynamic_cast<CSectionParameter*>(param("Pages/Section")), nullptr);
    EXPECT_NE(dynamic_cast<CConditionParameter*>(param("Pages/Reflect")), nullptr);
    CParameter* sender = param("Pages/Sender");
    // Compares the exact type, since a dynamic_cast to CParameter would also succeed for the
    // derived classes checked above.
    EXPECT_EQ(typeid(*sender), typeid(CParameter));
    EXPECT_EQ(sender->getInstance(0)->getMidiMessage(), model.findMidiMessage("cc"))
        << "the editor's parameters bind to the first document's templates";
    EXPECT_EQ(sender->getBoundValueList(), model.findValueList("Modes"));
}

TEST_F(LoadedFixture, PerformanceFlagsAndList) {
    // The flag and the list are separate outcomes: the Hold Pedal carries the flag and yet is not
    // listed, so code must not take one for the other.
    struct Case {
        const char* name;
        bool flag;
        bool listed;
    } cases[] = {
        {"Internal MIDI Standard Parameters/01 Modulation Wheel", true, true},
        {"Internal MIDI Standard Parameters/63 Controller 63", true, true},
        {"Internal MIDI Standard Parameters/64 Hold Pedal", true, false},
        {"Internal MIDI Standard Parameters/07 Global Volume", true, true},
        {"Internal MIDI Standard Parameters/08 Not A Control", false, false},
        {"Filter/Cutoff", false, false},
    };
    auto& list = model.getPerformanceControls();
    for (const Case& c : cases) {
        CParameter* p = param(c.name);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->isPerformanceControl(), c.flag) << c.name;
        EXPECT_EQ(p->getInstance(15)->isPerformanceControl(), c.flag) << c.name;
        // Asks for part 15 even for the global volume, which is in the list only once. Finding it
        // there shows that a parameter without parts answers every part number tried here with its
        // one shared instance.
        bool listed = std::find(list.begin(), list.end(), p->getInstance(15)) != list.end();
        EXPECT_EQ(listed, c.listed) << c.name;
    }
}

TEST_F(LoadedFixture, ValueListsConditionsAndLaterDefinitions) {
    CValueList* texts = model.findValueList("Cutoff Texts");
    ASSERT_TRUE(texts);
    CValueListInstance* part0 = texts->getInstance(0);
    EXPECT_EQ(part0->textAt(0), "Closed") << "the later list replaces the earlier one";
    // The run of blanks inside the text is kept as it stands.
    EXPECT_EQ(part0->textAt(3), "Half   open");
    EXPECT_EQ(part0->textAt(5), "Sticky") << "an entry without index takes the one before it";
    // Value and position differ here: the entry at position 5 stands for the value 9, so a lookup
    // by value must search the entries and not use the value as an index.
    EXPECT_EQ(part0->positionOfValue(9), 5);
    EXPECT_EQ(part0->textAt(6), "");
    EXPECT_EQ(param("Filter/Cutoff")->getBoundValueList(), texts) << "bound to the list that stayed";

    // "Mode Is Two" as redefined: a test without type is skipped without feeding the values that
    // later tests take over, an unknown parameter is skipped, and the equal test takes minimum 2.
    CParameter* mode = param("Filter/Mode");
    CParameter* cutoff = param("Filter/Cutoff");
    CParameter* reflect = param("Pages/Reflect");
    ASSERT_TRUE(mode && cutoff && reflect);
    // Mode is set at part 0 and decides whether Cutoff is enabled at part 3, while Reflect shows
    // the same condition as a value of 1 or 0. With the minimum 2 taken over by the equal test, 2
    // enables and 0 disables. The 9 is tried too, because a test for "2 or more" would wrongly
    // pass there.
    mode->setValue(0, 2, true);
    EXPECT_TRUE(cutoff->isEnabled(3));
    EXPECT_EQ(reflect->getValue(0), 1);
    mode->setValue(0, 0, true);
    EXPECT_FALSE(cutoff->isEnabled(3));
    EXPECT_EQ(reflect->getValue(0), 0);
    mode->setValue(0, 9, true);
    EXPECT_FALSE(cutoff->isEnabled(3));

    EXPECT_NE(model.findCondition("Editor Condition"), nullptr);
    // A bank of the same name in the second document takes the place of the first one's, so the
    // earlier parameter is gone from the bank. It stays in the model's own table and can still be
    // found by its full name; the two collections are not interchangeable.
    EXPECT_EQ(model.findParameterBank("Internal System Info")->getParameters().count("Second Document Only"),
              1u);
    EXPECT_EQ(model.findParameterBank("Internal System Info")->getParameters().count("First Document Only"),
              0u);
    EXPECT_NE(model.findParameter("Internal System Info/First Document Only"), nullptr);
}

TEST_F(LoadedFixture, MessageTemplatesAndControllerMap) {
    CMidiMessage* cc = model.findMidiMessage("cc");
    ASSERT_TRUE(cc && cc->getControllerIdSlot());
    const mmMappedController* map = cc->getControllerIdSlot();
    ASSERT_EQ(map->mappedTo(74).size(), 1u);
    EXPECT_EQ(map->mappedTo(74)[0], model.findParameter("Filter/Cutoff"));
    EXPECT_EQ(map->mappedTo(1).size(), 1u);
    // 200 & 0x7F is 72, the slot where a wrapped index would have landed.
    EXPECT_TRUE(map->mappedTo(200 & 0x7F).empty()) << "a map index past 127 is not wrapped into the map";
    EXPECT_TRUE(map->mappedTo(12).empty());

    CParameter* mode = param("Filter/Mode");
    ASSERT_TRUE(mode);
    // Sends by hand into a recording queue, so the bytes can be compared without going through the
    // model's own queue. The 03 before the closing F7 is the value set here.
    mode->setValue(0, 3, false);
    RecordingQueue queue;
    mode->getInstance(0)->sendMidi(&queue);
    ASSERT_EQ(queue.messages.size(), 1u);
    EXPECT_EQ(queue.messages[0], (std::vector<uint8_t>{0xF0, 0x00, 0x20, 0x20, 0x10, 0x03, 0xF7}));

    CParameter* wheel = param("Internal MIDI Standard Parameters/01 Modulation Wheel");
    ASSERT_TRUE(wheel);
    wheel->setValue(2, 90, false);
    wheel->getInstance(2)->sendMidi(&queue);
    // B2 is the control change status B0 with channel 2 in its low four bits, taken from the part;
    // 01 is the controller and 90 the value. The earlier message is still in the queue, hence
    // back().
    EXPECT_EQ(queue.messages.back(), (std::vector<uint8_t>{0xB2, 0x01, 90}));
}

TEST_F(LoadedFixture, SoftknobsAndInitialisations) {
    CSoftknobManager* knobs = model.getSoftknobManager();
    // Index 0 is a real entry without a parameter, whereas an index with no entry gives a null
    // mapping. Code that uses a mapping has to check both pointers.
    const SoftknobMapping* dummy = knobs->findMapping(0);
    ASSERT_TRUE(dummy);
    EXPECT_EQ(dummy->name, "Dummy/Do Nothing");
    EXPECT_EQ(dummy->parameter, nullptr);
    const SoftknobMapping* one = knobs->findMapping(1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->parameter, model.findParameter("Internal MIDI Standard Parameters/01 Modulation Wheel"))
        << "of two entries under one index the first added is found";
    // Neither index has a mapping that can be found, and the lookup does not fall back to a
    // neighbouring one.
    EXPECT_EQ(knobs->findMapping(2), nullptr);
    EXPECT_EQ(knobs->findMapping(5), nullptr);

    auto& global = model.getGlobalInitialisations();
    // The records keep the order of the document. A name that matches no parameter still leaves a
    // record, with its text and value but a null parameter, so whoever applies the list must test
    // the pointer.
    ASSERT_EQ(global.size(), 3u);
    EXPECT_EQ(global[0].name, "Filter/Mode");
    EXPECT_EQ(global[0].parameter, model.findParameter("Filter/Mode"));
    EXPECT_EQ(global[0].value, "2");
    EXPECT_EQ(global[1].name, "Global Surround/Output OS");
    EXPECT_EQ(global[1].parameter, nullptr);
    EXPECT_EQ(global[2].value, "99");

    auto& perPart = model.getPartInitialisations();
    ASSERT_EQ(perPart.size(), 3u);
    EXPECT_EQ(perPart[0].part, 0);
    EXPECT_EQ(perPart[1].part, 15);
    // Here the part before is 15, so the result is 15 - 1 = 14.
    EXPECT_EQ(perPart[2].part, 14) << "without \"part\": the part before it, less one";
    EXPECT_EQ(perPart[2].value, "12");
}

TEST_F(LoadedFixture, CompositeSectionAndMetaParametersWork) {
    CParameter* name = param("Single Patch Name/Name");
    ASSERT_NE(dynamic_cast<CCompositeParameter*>(name), nullptr);
    EXPECT_TRUE(name->isPerPart());
    EXPECT_EQ(name->getValueText(6), "ABC");
    // The composite holds its text in one parameter per character, as character codes. Writing
    // "Hi" over "ABC" changes the second to 'i' and fills the third with a blank, so nothing of
    // the longer old name is left behind.
    name->setValueFromText(6, "Hi", true);
    EXPECT_EQ(param("Single Patch Name/Char 2")->getValue(6), 'i');
    EXPECT_EQ(param("Single Patch Name/Char 3")->getValue(6), ' ');
    EXPECT_EQ(model.findParameterBank("Single Patch Name")->getParameters().size(), 4u);

    // The section's members depend on the part of its instance: at part 4 it holds Cutoff's
    // instance for part 4, but instance 0 of Resonance, which has no parts.
    auto* section = dynamic_cast<CSectionParameterInstance*>(param("Pages/Section")->getInstance(4));
    ASSERT_TRUE(section);
    ASSERT_EQ(section->getMembers().size(), 2u) << "unknown, empty and non-text children are skipped";
    EXPECT_EQ(section->getMembers()[0], model.findParameterInstance("Filter/Cutoff", 4));
    EXPECT_EQ(section->getMembers()[1], model.findParameterInstance("Filter/Resonance", 0));
    EXPECT_EQ(model.getSectionParameters()[0], param("Pages/Section"));

    auto* meta = static_cast<CMetaParameter*>(param("Pages/Meta"));
    auto* metaInstance = static_cast<CMetaParameterInstance*>(meta->getInstance(0));
    ASSERT_EQ(metaInstance->getLinks().size(), 2u) << "the unknown client and its map are skipped";
    EXPECT_TRUE(metaInstance->getRetrigger());
    CParameter* cutoff = param("Filter/Cutoff");
    CParameter* mode = param("Filter/Mode");
    // Gives Mode a value that the change of the meta parameter below would disturb if this link
    // were followed.
    mode->setValue(0, 1, true);
    meta->setValue(0, 10, true);
    // The expected numbers fit client = 2 * meta + 1, so 10 gives 21.
    EXPECT_EQ(cutoff->getValue(0), 21);
    EXPECT_EQ(mode->getValue(0), 1) << "the no-trigger client does not follow";
    cutoff->setValue(0, 7, true);
    // The same rule backwards: (7 - 1) / 2 = 3.
    EXPECT_EQ(meta->getValue(0), 3);
    meta->setValue(0, 0, true);
    // The rule gives 2 * 0 + 1 = 1, which the map then turns into the client value 5.
    EXPECT_EQ(cutoff->getValue(0), 5) << "the map pair 5 <-> 1";
    mode->setValue(0, 3, true);
    // The meta parameter was set to 0 just before, so the 3 can only come from Mode. A no-trigger
    // client does not follow the meta parameter but still drives it.
    EXPECT_EQ(meta->getValue(0), 3);
}

// Letter case does not matter, but the whole text must match: a trailing blank, a leading zero or
// a bare "y" reads as false, and so does the empty text.
TEST(DeviceDescription, BooleanSpellings) {
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {{"true", true},   {"TRUE", true},   {"Yes", true}, {"on", true}, {"ON", true},
                 {"1", true},      {"false", false}, {"no", false}, {"0", false}, {"", false},
                 {"true ", false}, {"01", false},    {"y", false}};
    for (const Case& c : cases) {
        // A new model for each spelling, so a result cannot be left over from the one before.
        CRemoteDevice model;
        parse(model, withSet(std::string("<Parameter name=\"P\" automatable=\"") + c.text + "\"/>"));
        CParameter* p = model.findParameter("S/P");
        ASSERT_TRUE(p) << c.text;
        EXPECT_EQ(p->isAutomatable(), c.expected) << '"' << c.text << '"';
    }
}

// P sets catchAlways to false beside automatable, and only the former may change. Q has no such
// attribute and shows that instances start out with it set to true.
TEST(DeviceDescription, CatchAlwaysLeavesHostAutomationAlone) {
    CRemoteDevice model;
    parse(model, withSet("<Parameter name=\"P\" part=\"all\" automatable=\"true\" catchAlways=\"false\"/>"
                         "<Parameter name=\"Q\" part=\"all\"/>"));
    CParameter* p = model.findParameter("S/P");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->isAutomatable());
    EXPECT_TRUE(p->getInstance(3)->isAutomatable());
    EXPECT_FALSE(p->getInstance(3)->getCatchAlways());
    EXPECT_TRUE(model.findParameter("S/Q")->getInstance(3)->getCatchAlways())
        << "unchanged without the attribute";
}

// Digits are read in base 10 up to the first character that does not fit, so "0x1F" stops at the x
// and gives 0, and "1e3" gives 1. A sign must touch its digits, which makes "- 4" read as 0. A
// number too large for an int ends at 2147483647, also where long is wider than int and strtol
// itself would return the full value.
TEST(DeviceDescription, NumbersReadAsStrtolDoes) {
    struct Case {
        const char* text;
        int expected;
    } cases[] = {{"12", 12}, {"  12", 12}, {"+7", 7},  {"-3x", -3}, {"x7", 0},
                 {"", 0},    {"0x1F", 0},  {"007", 7}, {"1e3", 1},  {"99999999999", 2147483647},
                 {"- 4", 0}};
    for (const Case& c : cases) {
        CRemoteDevice model;
        // The minimum lies below all the expected values, so that a maximum such as -3 still forms
        // a valid range.
        parse(model, withSet(std::string("<Parameter name=\"P\" minValue=\"-2147483647\" maxValue=\"") +
                             c.text + "\"/>"));
        CParameter* p = model.findParameter("S/P");
        ASSERT_TRUE(p) << c.text;
        EXPECT_EQ(p->getMax(0), c.expected) << '"' << c.text << '"';
    }
}

// Parsing must succeed for the whole document before the model is touched. Several of the bad
// documents hold a complete Parameter named New ahead of the error, so a reader that applied
// elements as it met them would leave "S/New" behind.
TEST(DeviceDescription, BadDocumentsLeaveTheModelAsItWas) {
    CRemoteDevice model;
    parse(model, withSet("<Parameter name=\"Kept\"/>"));
    ASSERT_EQ(model.getParameters().size(), 1u);
    const std::string bad[] = {
        "",
        "<Remotedevice><ParameterSets><ParameterSet name=\"S\"><Parameter name=\"New\"/>",
        "not xml at all",
        "<Remotedevice><ParameterSets></Remotedevice>",
        withSet("<Parameter name=\"New\"/>") + "<second-root/>",
        "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><Remotedevice/>",
        "<!DOCTYPE r SYSTEM \"http://example.invalid/x.dtd\"><Remotedevice/>",
    };
    for (const std::string& text : bad)
        parse(model, text);
    // The casts choose between the overloads, as a bare nullptr would fit both pointer types. A
    // null document, tree, buffer or model has to be a call without effect.
    ParseRemoteDeviceXml(&model, static_cast<xmlDocPtr>(nullptr));
    ParseRemoteDeviceXml(&model, static_cast<const DescriptionTree*>(nullptr));
    ParseRemoteDeviceXml(&model, nullptr, 0);
    ParseRemoteDeviceXml(nullptr, static_cast<xmlDocPtr>(nullptr));
    EXPECT_EQ(model.getParameters().size(), 1u);
    EXPECT_NE(model.findParameter("S/Kept"), nullptr);
    EXPECT_EQ(model.findParameter("S/New"), nullptr);
}

TEST(DeviceDescription, MissingResourceLoadsNothing) {
    // Changes a copy of the shared row. It is declared before the model and so outlives it, which
    // keeps the pointer given to the model valid.
    ModelDescriptor row = kFixtureRow;
    row.remoteDeviceResource = "no-such-description.xml";
    CRemoteDevice model;
    model.setModelDescriptor(&row);
    LoadDeviceDescriptions(&model);
    // Only the editor description is there.
    EXPECT_EQ(model.findParameter("Filter/Cutoff"), nullptr);
    // The editor document is loaded even though the first resource was not found; one does not
    // depend on the other.
    EXPECT_NE(model.findParameter("Pages/Sender"), nullptr);
    // The meta parameter still gets its instance, only without links, because its clients belong
    // to the document that is missing.
    EXPECT_EQ(model.findParameter("Pages/Meta")->getInstance(0) != nullptr, true);
    EXPECT_EQ(static_cast<CMetaParameterInstance*>(model.findParameter("Pages/Meta")->getInstance(0))
                  ->getLinks()
                  .size(),
              0u)
        << "clients that do not exist are skipped";
}

// Element names matter only for finding where a run begins. Inside Valuelists, Junk is passed over
// until the first Valuelist, and from there on even Anything counts as a list. Inside a set, J
// comes before the first Parameter and is dropped, while NotAParameter after it is read as one.
// Sets themselves are taken from the first child on, whatever they are called.
TEST(DeviceDescription, SectionsAreFoundFromTheirFirstElementOnly) {
    CRemoteDevice model;
    parse(model,
          "<Remotedevice>text<Other/><Valuelists><Junk/><Valuelist name=\"L\"><Entry index=\"0\">A</Entry>"
          "</Valuelist><Anything name=\"M\"><Entry index=\"1\">B</Entry></Anything></Valuelists>"
          "<Valuelists><Valuelist name=\"Ignored\"/></Valuelists>"
          "<ParameterSets><Whatever name=\"W\"><Junk name=\"J\"/><Parameter name=\"P\"/>"
          "<NotAParameter name=\"Q\"/></Whatever></ParameterSets></Remotedevice>");
    EXPECT_NE(model.findValueList("L"), nullptr);
    EXPECT_NE(model.findValueList("M"), nullptr) << "every element after the first Valuelist is a list";
    EXPECT_EQ(model.findValueList("Ignored"), nullptr) << "only the first section of a name is read";
    EXPECT_NE(model.findParameter("W/P"), nullptr) << "every child of ParameterSets is a set";
    EXPECT_NE(model.findParameter("W/Q"), nullptr);
    EXPECT_EQ(model.findParameter("W/J"), nullptr) << "reading starts at the first Parameter";
}

TEST(DeviceDescription, EntryTextAndIndexDefaults) {
    CRemoteDevice model;
    parse(model, "<Remotedevice><Valuelists><Valuelist><Entry index=\"0\">Nameless</Entry></Valuelist>"
                 "<Valuelist name=\"L\"><Entry>no index yet</Entry>"
                 "<Entry index=\"3\">  two&#13;\n words\t</Entry><Entry index=\"4\" "
                 "value=\"10\"><![CDATA[a<b]]></Entry>"
                 "<Entry index=\"70000\">too far</Entry></Valuelist></Valuelists></Remotedevice>");
    EXPECT_EQ(model.getValueLists().size(), 1u) << "a list without any name is not registered";
    CValueListInstance* list = model.findValueList("L")->getInstance(0);
    // With no earlier index to take over, the first entry lands at 0.
    EXPECT_EQ(list->textAt(0), "no index yet");
    // Blanks at both ends are removed, while inside the text the carriage return, the line feed
    // and the space each become one blank, which makes three. The carriage return is written as a
    // reference because an XML parser would merge a literal one with the line feed.
    EXPECT_EQ(list->textAt(3), "two   words");
    // Without a value attribute the entry's index serves as its value; the entry below has its
    // own, so value 10 is found at position 4.
    EXPECT_EQ(list->positionOfValue(3), 3);
    EXPECT_EQ(list->textAt(4), "a<b");
    EXPECT_EQ(list->positionOfValue(10), 4);
    // The count is the highest index held plus one, 4 + 1, and so includes the unfilled positions
    // 1 and 2.
    EXPECT_EQ(list->getCount(), 5) << "an index the list cannot hold adds nothing";
}

TEST(DeviceDescription, ControllerMapBelongsToItsOwnByte) {
    CRemoteDevice model;
    // The messages are inserted right after the root's opening tag and so stand ahead of the set
    // that defines "S/A". The map entry must still be there after loading, whatever the order of
    // the sections.
    parse(model, withSet("<Parameter name=\"A\"/><Parameter name=\"B\"/>")
                     .insert(std::string("<Remotedevice>").size(),
                             "<MIDIMessages><MIDIMessage name=\"m\">"
                             "<byte type=\"structure\" index=\"0\" content=\"controllerid\">"
                             "<parameter mapindex=\"5\" content=\"S/A\"/></byte>"
                             "<byte type=\"structure\" index=\"5000\" content=\"controllerid\">"
                             "<parameter mapindex=\"6\" content=\"S/B\"/></byte>"
                             "<byte type=\"structure\" index=\"1\" content=\"value\"/>"
                             "</MIDIMessage></MIDIMessages>"));
    CMidiMessage* m = model.findMidiMessage("m");
    ASSERT_TRUE(m && m->getControllerIdSlot());
    // Bytes 0 and 1 make up the length; the refused index 5000 does not stretch it.
    EXPECT_EQ(m->getLength(), 2) << "the byte past the template's reach is refused";
    EXPECT_EQ(m->getControllerIdSlot()->mappedTo(5).size(), 1u);
    EXPECT_TRUE(m->getControllerIdSlot()->mappedTo(6).empty()) << "nor does its map land in the first byte's";
}

TEST(DeviceDescription, EntitiesStaySmallAndLocal) {
    std::string secret = testsupport::root() + "/secret.txt";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the document that points to it is parsed.
    std::ofstream(secret) << "SECRET";
    CRemoteDevice model;
    parse(model, "<!DOCTYPE Remotedevice [<!ENTITY w \"Wave\"><!ENTITY x SYSTEM \"file://" + secret +
                     "\">]><Remotedevice><Valuelists><Valuelist name=\"L\"><Entry index=\"0\">&w;&x;</Entry>"
                     "</Valuelist></Valuelists></Remotedevice>");
    // An external entity does not make the document fail: the list is there, the internal entity w
    // is expanded, and x adds nothing to the text.
    ASSERT_NE(model.findValueList("L"), nullptr);
    EXPECT_EQ(model.findValueList("L")->getInstance(0)->textAt(0), "Wave") << "no file is read into a text";

    std::string bomb = "<!DOCTYPE Remotedevice [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
    // Each of the seven levels b to h refers 16 times to the one before it, so a single &h; would
    // expand to 16^7 = 268,435,456 copies of a's text, from a document of very modest size.
    for (char level = 'b'; level <= 'h'; ++level) {
        bomb += std::string("<!ENTITY ") + level + " \"";
        for (int i = 0; i < 16; ++i)
            bomb += std::string("&") + static_cast<char>(level - 1) + ";";
        bomb += "\">";
    }
    bomb += "]><Remotedevice><Valuelists><Valuelist name=\"Bomb\"><Entry index=\"0\">&h;</Entry></Valuelist>"
            "</Valuelists></Remotedevice>";
    parse(model, bomb);
    // The whole document is dropped, so the list is missing altogether and not merely cut short.
    EXPECT_EQ(model.findValueList("Bomb"), nullptr) << "a document that expands without bound is refused";
}

} // namespace
