// The words of the description, the attribute sets of the view types, the prototypes and the
// further-parameter names of the multi-parameter views.
#include "editor/ESiblingRules.h"
#include "editor/EViewObjectPrototypeManager.h"
#include "editor/EditorTables.h"
#include "editor/tests/XmlTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace edtest;

namespace {

// Reads the tables when the process's statics go, as a description parsed ahead on a worker does
// when a host ends its process with an instance still open. Built before the library's statics, so
// it goes after them.
struct ReaderAtExit {
    // Set just in the child process of the death test, so a normal run of the tests ends without
    // the check.
    bool armed = false;
    ~ReaderAtExit() {
        if (armed && (controlTypeCode("WebDisplay") != kTypeWebDisplay ||
                      labelPosTable().textForValue(2048) != "No Label"))
            std::_Exit(3);
    }
} gReaderAtExit;

// EXPECT_EXIT runs the block in a child process, so arming the reader there leaves the parent's
// copy unarmed. std::exit destroys the statics, among them the reader, whose lookups must still
// succeed at that point.
TEST(EditorTablesDeathTest, TheyOutliveTheProcesssOtherStatics) {
    EXPECT_EXIT(
        {
            gReaderAtExit.armed = true;
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Looking up a word is case-sensitive: "Knob" has code 1, while "knob" is not found. The readers
// of descriptions rely on this when they fall back to a default for an unknown word.
TEST(EditorTables, WordsAndCodes) {
    struct Case {
        const CTextValueTable& table;
        const char* text;
        bool found;
        int value;
    } cases[] = {
        {controlTypeTable(), "Knob", true, 1},
        {controlTypeTable(), "knob", false, 0},
        {controlTypeTable(), "WebDisplay", true, 35},
        {controlTypeTable(), "ArpEdit", true, 25},
        {controlTypeTable(), "PatchContainer", true, 34},
        {labelPosTable(), "Top Left", true, 40},
        {labelPosTable(), "Middle Center", true, 0},
        {labelPosTable(), "No Label", true, 2048},
        {labelPosTable(), "bottom center", false, 0},
        {labelFontStyleTable(), "Bold Italic", true, 3},
    };
    for (const Case& c : cases) {
        // No expected code is -1, so a lookup that reports success without setting the value is
        // noticed.
        int value = -1;
        EXPECT_EQ(c.table.valueForText(c.text, value), c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    // A type's position in the table is not its code: "PatchSaveMenu" stands at position 36,
    // although "WebDisplay" has code 35 and "ArpEdit", with code 25, stands at position 28.
    const CTextValueTable& types = controlTypeTable();
    ASSERT_EQ(types.getCount(), 37);
    EXPECT_EQ(types.textAt(0), "Container");
    EXPECT_EQ(types.textAt(36), "PatchSaveMenu");
    // Every code 0..36 once.
    std::vector<int> seen(37, 0);
    for (int i = 0; i < 37; ++i)
        ++seen[static_cast<size_t>(types.valueAt(i))];
    // With 37 entries for 37 codes, a code used twice would leave another one at zero, so 37
    // counts of exactly one rule out both duplicates and gaps.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 37);
    EXPECT_EQ(controlTypePosition(25), 28);
    // A code outside the table gives -1, so callers must check the position before they index with
    // it.
    EXPECT_EQ(controlTypePosition(37), -1);
}

TEST(EViewObject, FreshObjectIsAKnobDescription) {
    EViewPrototype v;
    EXPECT_EQ(v.getType(), "Knob");
    EXPECT_EQ(v.getString("Name"), "View 1");
    EXPECT_EQ(v.getEnum("Part"), -1);
    EXPECT_TRUE(v.getBool("Enabled"));
    EXPECT_TRUE(v.getBool("Transparent"));
    EFloatRect s = v.getRect("Size");
    EXPECT_EQ(s.right, 40.f);
    EXPECT_EQ(s.bottom, 40.f);
    EXPECT_EQ(v.getColor("ForeColor"), VSTGUI::MakeCColor(0, 0, 0, 255));
    EXPECT_EQ(v.getColor("BackColor"), VSTGUI::kWhiteCColor);
    for (const char* name : {"NormalBack", "DisabledBack", "PressedBack", "FocusBack", "HoverBack"})
        EXPECT_TRUE(v.hasAttribute(name)) << name;
    // These names belong to other types. The object does not have them at all, which is different
    // from having them with a default value.
    for (const char* name :
         {"OnValue", "Align", "FontStyle", "FontSize", "Shadow", "ControlFont", "NormalFore"})
        EXPECT_FALSE(v.hasAttribute(name)) << name;
}

// The type code is kept between changes of the type; every way of changing it is followed.
TEST(EViewObject, TypeCodeFollowsEveryChangeOfTheType) {
    EViewPrototype v;
    EXPECT_EQ(v.getTypeCode(), kTypeKnob);
    v.setString("Type", "Button");
    EXPECT_EQ(v.getTypeCode(), kTypeButton);
    v.updateString("Type", "Container");
    EXPECT_EQ(v.getTypeCode(), kTypeContainer);
    // A fresh object is a Knob, so copying it over the Container must also replace the type code
    // kept from before.
    EViewPrototype knob;
    v.copyFrom(knob);
    EXPECT_EQ(v.getTypeCode(), kTypeKnob);
    // An unknown word is accepted as the type but has no code. The code must become -1 and not
    // stay at that of the Knob.
    v.setString("Type", "NoSuchView");
    EXPECT_EQ(v.getTypeCode(), -1);
}

TEST(EViewObject, AttributeSetFollowsTheElementType) {
    struct Case {
        const char* element;
        std::vector<const char*> has;
        std::vector<const char*> hasNot;
    } cases[] = {
        {"<StaticText/>", {"ControlFont", "DisabledFont", "Align", "Shadow"}, {"SelectedFont", "OnValue"}},
        {"<PatchBrowser/>", {"ControlFont", "DisabledFont", "SelectedFont"}, {"Align"}},
        {"<ArpEdit/>",
         {"NormalFore", "DisabledFore", "PressedFore", "FocusFore", "HoverFore"},
         {"NormalHandle"}},
        {"<Container PressedBack=\"x.png\"/>", {"NormalBack"}, {"DisabledBack", "PressedBack", "HoverBack"}},
        {"<RadioButton/>", {"OnValue", "Align", "PressedBack"}, {"ControlFont"}},
        {"<VUSlider/>", {"NormalHandle"}, {"NormalFore", "Align"}},
        {"<LP4Response/>",
         {"NormalFore", "NormalHandle", "HorizontalHandle", "VerticalHandle"},
         {"DisabledFore"}},
    };
    // The element's name selects the set, and attributes in the XML do not extend it: PressedBack
    // on the Container is ignored because a Container has no such attribute.
    for (const Case& c : cases) {
        // A new object for each element keeps the attributes of the previous type out of the
        // checks.
        EViewPrototype v;
        Doc doc = parse(c.element);
        ASSERT_TRUE(v.readXML(root(doc))) << c.element;
        for (const char* name : c.has)
            EXPECT_TRUE(v.hasAttribute(name)) << c.element << " " << name;
        for (const char* name : c.hasNot)
            EXPECT_FALSE(v.hasAttribute(name)) << c.element << " " << name;
    }
}

// One object is read several times. Attributes that depend on the type start from their defaults
// on each read, so values from an earlier element do not carry over into the next.
TEST(EViewObject, TypeAttributesResetOnEveryRead) {
    EViewPrototype v;
    Doc radio = parse("<RadioButton/>");
    ASSERT_TRUE(v.readXML(root(radio)));
    EXPECT_EQ(v.getEnum("OnValue"), 1);
    Doc zero = parse(R"(<RadioButton OnValue="0" Align="Top Left" Shadow="off"/>)");
    ASSERT_TRUE(v.readXML(root(zero)));
    EXPECT_EQ(v.getEnum("OnValue"), 0);
    EXPECT_EQ(v.getEnum("Align"), 40);
    EXPECT_FALSE(v.getBool("Shadow"));
    // OnValue is given in the XML and was also set by the read before. A Knob has no such
    // attribute, so both values must be gone.
    Doc knob = parse(R"(<Knob OnValue="4"/>)");
    ASSERT_TRUE(v.readXML(root(knob)));
    EXPECT_FALSE(v.hasAttribute("OnValue"));

    // A menu keeps the default alignment and writes it as its word.
    Doc menu = parse(R"(<Menu Align="bottom center"/>)");
    ASSERT_TRUE(v.readXML(root(menu)));
    // The word in the XML is in lower case and therefore unknown, so Align stays at its default,
    // 64. The export looks the word up from the number and writes it with capitals.
    EXPECT_EQ(v.getEnum("Align"), 64);
    Doc out = newDoc("Frame");
    EXPECT_NE(text(v.createXMLNode(root(out))).find(R"(Align="Bottom Center")"), std::string::npos);
}

TEST(EViewObject, ElementsThatAreNoViewLeaveTheObjectAlone) {
    EViewPrototype v;
    v.setString("Name", "kept");
    Doc doc = parse(R"(<Frame><BackColor red="1"/>text</Frame>)");
    EXPECT_FALSE(v.readXML(root(doc)));
    // The first child is the BackColor element and its next sibling the text node. Neither name is
    // a view type, so the read fails before it changes the object.
    EXPECT_FALSE(v.readXML(root(doc)->children));
    EXPECT_FALSE(v.readXML(root(doc)->children->next));
    EXPECT_EQ(v.getString("Name"), "kept");
    EXPECT_EQ(v.getType(), "Knob");
}

TEST(EViewObjectPrototypeManager, WritesOnePrototypePerTypeInTableOrder) {
    EViewObjectPrototypeManager m;
    Doc out = newDoc("Editor");
    m.writePrototypes(root(out));
    xmlNodePtr list = Ardent::findXmlChild(root(out), "Prototypes");
    ASSERT_NE(list, nullptr);
    // The counter walks the type table alongside the elements, so one missing or misplaced
    // prototype shifts the names that follow. The check behind the loop notices elements missing
    // at the end.
    int i = 0;
    for (xmlNodePtr e = list->children; e; e = e->next, ++i) {
        const std::string name = controlTypeTable().textAt(i);
        // libxml2 keeps names as unsigned characters, hence the cast for the comparison.
        EXPECT_EQ(reinterpret_cast<const char*>(e->name), name);
        EXPECT_NE(text(e).find("Name=\"" + name + "\""), std::string::npos) << name;
        EXPECT_NE(text(e).find(R"(<Size left="0" top="0" width="40" height="40"/>)"), std::string::npos)
            << name;
    }
    EXPECT_EQ(i, 37);
}

TEST(EViewObjectPrototypeManager, ReadApplyAndStore) {
    EViewObjectPrototypeManager m;
    Doc doc =
        parse(R"(<Editor><Prototypes><Knob Name="first"/><Bogus Name="x"/><Knob Name="second" Tag="7"/>)"
              R"(</Prototypes></Editor>)");
    // Bogus is no view type and is skipped without ending the read, so the Knob behind it is still
    // taken.
    m.readPrototypes(root(doc));
    EViewPrototype v;
    m.applyPrototype(v, kTypeKnob);
    EXPECT_EQ(v.getString("Name"), "second"); // the later element wins
    EXPECT_EQ(v.getEnum("Tag"), 7);
    // This marks the object: applying a prototype would overwrite the name, so "mine" shows that
    // the codes 37 and -1, both outside the table, do nothing.
    v.setString("Name", "mine");
    m.applyPrototype(v, 37);
    m.applyPrototype(v, -1);
    EXPECT_EQ(v.getString("Name"), "mine");

    Doc moved = parse(R"(<Menu><Size left="100" top="50" width="30" height="12"/></Menu>)");
    ASSERT_TRUE(v.readXML(root(moved)));
    // The view's own type decides which prototype is replaced. The position is dropped and the
    // size kept: 30 by 12 at (100, 50) is stored as 0, 0, 30, 12.
    m.storePrototype(v);
    // prototypeAt() takes a position in the table, so the type code has to be converted first.
    EFloatRect r = m.prototypeAt(controlTypePosition(kTypeMenu)).getRect("Size");
    EXPECT_EQ(r.left, 0.f);
    EXPECT_EQ(r.top, 0.f);
    EXPECT_EQ(r.right, 30.f);
    EXPECT_EQ(r.bottom, 12.f);
}

// Writes the names as "index:slot=name;" in their order, so that one string comparison covers
// index, slot, name and order together.
std::string join(const ESiblingNames& s) {
    std::string out;
    for (const ESiblingName& n : s.names)
        out += std::to_string(n.index) + ":" + n.slot + "=" + n.name + ";";
    return out;
}

// The named parameter's path supplies the prefix for the others. Some types accept just one
// particular parameter: the envelope is set up from "Attack" and refuses "Decay". An index of -1
// marks a name that belongs to no numbered handle or step.
TEST(SiblingRules, NamesNextToTheNamedParameter) {
    struct Case {
        int type;
        const char* path;
        int count;
        bool applies;
        const char* names; // empty: any
    } cases[] = {
        {kTypePatchBrowser, "Browser 0/Selected Bank", 0, true,
         "-1:content=Browser 0/Selected Bank;-1:selection=Browser 0/Current Bank Table;"
         "-1:action=Browser 0/Current Bank Table;"},
        {kTypePatchBrowser, "Browser 0/Current Bank Table", 0, false, ""},
        {kTypeADSTREnvelope, "Filter Envelope/Decay", 0, false, ""},
        {kTypeADSTREnvelope, "Attack", 0, true,
         "1:x=Attack;2:x=Decay;3:y=Sustain;4:y=Sustain Time;5:x=Release;"},
        {kTypeVUSlider, "Part/Volume", 0, true, "-1:main=Part/Volume;-1:meter=OrvixControl/MIDI Indicator;"},
        {kTypeVUSlider, "", 0, true, "-1:main=;-1:meter=OrvixControl/MIDI Indicator;"},
        {kTypeRemoteBrowser, "Remote Templates/Selected Template", 0, true,
         "-1:selection=Remote Templates/Selected Template;-1:action=Remote Templates/Selected Template;"},
        {kTypeLP4Response, "Filter 1/Cutoff", 3, true,
         "1:x=Filter 1/Cutoff;1:y=Filter 1/Resonance;2:x=Filter 1/Cutoff;2:y=Filter 1/Resonance;"},
        {kTypeBS4Response, "Filter 2/Offset for FilterLink", 2, true,
         "1:x=Filter 2/Offset for FilterLink;1:y=Filter 2/Resonance;"},
        {kTypeHP4Response, "Filter 1/Cutoff", 1, false, ""},
        {kTypeOscClassicShape, "Oscillator 1/Pulsewidth", 0, true,
         "-1:x=Oscillator 1/Pulsewidth;-1:y=Oscillator 1/Shape;-1:wave=Oscillator 1/WaveSelect;"},
        {kTypeOscSwarmShape, "Oscillator 2/Density", 0, true,
         "-1:x=Oscillator 2/DetuneSpread;-1:y=Oscillator 2/Density;"},
        {kTypeKnob, "Filter 1/Cutoff", 0, false, ""},
    };
    // For the filter responses the count includes an entry 0 that gets no names: a count of 3
    // gives pairs for 1 and 2, a count of 2 gives one pair, and a count of 1 gives none, so the
    // rule does not apply.
    for (const Case& c : cases) {
        ESiblingNames s = siblingParameterNames(c.type, c.path, c.count);
        EXPECT_EQ(s.applies, c.applies) << c.type << " " << c.path;
        EXPECT_EQ(join(s), c.names) << c.type << " " << c.path;
    }

    ESiblingNames arp = siblingParameterNames(kTypeArpEdit, "Arpeggiator User Pattern/Step 1 Length", 32);
    // Three names for each of 32 steps make 96. The check has to stop the test here, since back()
    // and [0] need a list that is not empty.
    ASSERT_EQ(arp.names.size(), 96u);
    EXPECT_EQ(arp.names.back().name, "Arpeggiator User Pattern/Step 32 Velocity");
    // The index counts from 0 while the step in the name counts from 1, so step 32 has index 31.
    EXPECT_EQ(arp.names.back().index, 31);
    EXPECT_EQ(arp.names[0].name, "Arpeggiator User Pattern/Step 1 Bitfield");
    // The names are built from step 1. A view that names another step is refused, even with the
    // right count.
    EXPECT_FALSE(siblingParameterNames(kTypeArpEdit, "Arpeggiator User Pattern/Step 2 Length", 32).applies);
}

} // namespace
