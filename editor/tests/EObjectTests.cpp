/*
 * Exercises an object that keeps named attributes in one map per kind (bools, colours, rectangles,
 * strings, enums), its XML form, and the parent links that build a tree. Declared supplies a fixed
 * set of names with defaults; the XML tests put documents through readXML or createXMLNode and
 * check the result with the typed getters or as text. Enum attributes refer to a shared value
 * table by pointer, so that table has to outlive the objects. Names are looked up per kind, which
 * lets several tests use one name for two kinds at once.
 */
#include "editor/EObject.h"
#include "editor/tests/XmlTestSupport.h"
#include "model/TextValueTable.h"

#include <gtest/gtest.h>

#include <memory>

using namespace edtest;

namespace {

// Values and positions differ on purpose: "Silent" has the value 3 but stands at position 2, so a
// mix-up of the two shows in a test.
const TextValuePair kModePairs[] = {{"Low", 1}, {"High", 7}, {"Silent", 3}, {"", 0}};

const CTextValueTable& modeTable() {
    // Built on the first call and kept until the program ends, because the objects hold its
    // address.
    static CTextValueTable table("Mode Table", kModePairs);
    return table;
}

// Declares one attribute of every kind, like a view object does.
class Declared : public EObject {
public:
    // A base constructor cannot reach an override of a derived class, so the declaring call has to
    // stand in this constructor.
    Declared() : EObject("Knob") { declareAttributes(); }
    void declareAttributes() override {
        setBool("Enabled", true);
        setColor("ForeColor", VSTGUI::kBlackCColor);
        setColor("BackColor", VSTGUI::kWhiteCColor);
        setRect("Size", EFloatRect{0, 0, 40, 40});
        setString("Name", "View 1");
        setString("Condition", "");
        setEnum("Part", -1, nullptr);
        setEnum("Mode", 1, &modeTable());
    }
};

TEST(EObject, NewObjectHoldsOnlyItsTypeAndAnswersDefaults) {
    EObject o("Knob");
    EXPECT_TRUE(o.hasAttribute("Type"));
    EXPECT_EQ(o.getString("Type"), "Knob");
    EXPECT_EQ(o.strings().size(), 1u);
    EXPECT_TRUE(o.bools().empty() && o.colors().empty() && o.rects().empty() && o.enums().empty());

    // "X" was never set in any map, so the calls below show the fallback of each kind.
    EXPECT_EQ(o.getColor("X"), VSTGUI::MakeCColor(255, 255, 255, 255));
    EFloatRect r = o.getRect("X");
    EXPECT_EQ(r.left + r.top + r.right + r.bottom, 0.f);
    EXPECT_FALSE(o.getBool("X"));
    EXPECT_EQ(o.getEnum("X"), 0);
    EXPECT_EQ(o.getString("X"), "");
    EXPECT_EQ(o.getEnumText("X"), "");
    EXPECT_EQ(o.getEnumPosition("X"), 0);
}

// The set functions create a name, the update functions write to one that is there already.
// Updating an unknown name is ignored, so a typing error cannot add an attribute.
TEST(EObject, UpdateChangesOnlyExistingNamesAndRemoveCounts) {
    EObject o("T");
    o.updateBool("b", true);
    o.updateColor("c", VSTGUI::kRedCColor);
    o.updateRect("r", EFloatRect{1, 2, 3, 4});
    o.updateString("s", "x");
    o.updateEnum("i", 5);
    EXPECT_FALSE(o.hasAttribute("b") || o.hasAttribute("c") || o.hasAttribute("r") || o.hasAttribute("s") ||
                 o.hasAttribute("i"));

    // The table is given here once; updateEnum passes just a number and has to keep the table, or
    // the text of 3 could not be found.
    o.setEnum("i", 7, &modeTable());
    o.updateEnum("i", 3);
    EXPECT_EQ(o.getEnum("i"), 3);
    EXPECT_EQ(o.getEnumText("i"), "Silent"); // the table stayed
    EXPECT_EQ(o.getEnumPosition("i"), 2);
    o.setEnum("n", 42, nullptr);
    // Without a table the position is the value itself, here 42, and there is no text.
    EXPECT_EQ(o.getEnumPosition("n"), 42);
    EXPECT_EQ(o.getEnumText("n"), "");

    // One name in several maps: each map is its own.
    o.setString("i", "text");
    // The result is the number of entries erased, so a second removal gives 0. The string of the
    // same name stays, and hasAttribute still finds it.
    EXPECT_EQ(o.removeEnum("i"), 1);
    EXPECT_EQ(o.removeEnum("i"), 0);
    EXPECT_TRUE(o.hasAttribute("i"));
    EXPECT_EQ(o.getString("i"), "text");
}

TEST(EObject, ReadsOnlyDeclaredAttributesInTheirForms) {
    // One line of attributes and the values expected after reading it. What the line leaves out
    // has its declared default: true, -1 and 1. A plain integer is read up to the first character
    // that does not fit, so " -12abc" gives -12 and "abc" gives 0; a number beyond 32 bits stops
    // at 2147483647.
    struct Case {
        const char* attrs;
        bool enabled;
        int part;
        int mode;
    } cases[] = {
        {R"(Enabled="YES")", true, -1, 1}, {R"(Enabled="no")", false, -1, 1},
        {R"(Enabled="2")", false, -1, 1},  {R"(Enabled="On")", true, -1, 1},
        {R"(Part="3")", true, 3, 1},       {R"(Part=" -12abc")", true, -12, 1},
        {R"(Part="abc")", true, 0, 1},     {R"(Part="99999999999")", true, 2147483647, 1},
        {R"(Mode="High")", true, -1, 7},   {R"(Mode="high")", true, -1, 1}, // table texts match exactly
        {R"(Mode="7")", true, -1, 1}, // a table's integer is read as its text only
    };
    for (const Case& c : cases) {
        Declared o;
        // Storing the opposite of the expected result makes the check fail if readXML leaves the
        // old value in place.
        o.setBool("Enabled", !c.enabled); // reading resets to the declared defaults first
        Doc doc = parse(std::string("<Knob ") + c.attrs + " OnValue=\"4\"/>");
        ASSERT_TRUE(o.readXML(root(doc))) << c.attrs;
        EXPECT_EQ(o.getBool("Enabled"), c.enabled) << c.attrs;
        EXPECT_EQ(o.getEnum("Part"), c.part) << c.attrs;
        EXPECT_EQ(o.getEnum("Mode"), c.mode) << c.attrs;
        EXPECT_FALSE(o.hasAttribute("OnValue")) << c.attrs;
    }
}

// Only the names an element carries are looked up, so a DTD's defaults and a name carried twice
// (once as an attribute, once as a child) must still reach every map that declares it.
TEST(EObject, DtdDefaultsAndNamesSharedBetweenKindsAreRead) {
    Declared o;
    // Adds a string beside the declared rectangle "Size". The reset at the start of readXML sets
    // the declared names again but does not empty the maps, so this extra entry is still there to
    // be filled.
    o.setString("Size", "");
    Doc dtd =
        parse(R"(<!DOCTYPE Knob [<!ATTLIST Knob Enabled CDATA "no" Name CDATA "Given">]><Knob Part="2"/>)");
    ASSERT_TRUE(o.readXML(root(dtd)));
    EXPECT_FALSE(o.getBool("Enabled"));
    EXPECT_EQ(o.getString("Name"), "Given");
    EXPECT_EQ(o.getEnum("Part"), 2);

    Declared p;
    p.setString("Size", "");
    Doc both = parse(R"(<Knob Size="big" Mode="Silent"><Size left="1" top="2"/><Name/></Knob>)");
    ASSERT_TRUE(p.readXML(root(both)));
    EXPECT_EQ(p.getString("Size"), "big");
    EXPECT_EQ(p.getRect("Size").left, 1.f);
    EXPECT_EQ(p.getString("Name"), "View 1") << "a child is not an attribute";
    EXPECT_EQ(p.getEnum("Mode"), 3);
}

TEST(EObject, ElementNameBecomesTypeAndTextNodesAreRefused) {
    Declared o;
    Doc doc = parse("<Menu Name=\"A\">hello<text/></Menu>");
    ASSERT_TRUE(o.readXML(root(doc)));
    EXPECT_EQ(o.getType(), "Menu");
    EXPECT_EQ(o.getString("Name"), "A");

    o.setString("Name", "changed");
    EXPECT_FALSE(o.readXML(root(doc)->children)); // the text "hello"
    EXPECT_EQ(o.getString("Name"), "View 1");     // reset before refusing
    // Here the node is an element, but its name is "text", the name libxml2 also gives to its text
    // nodes, and it is refused like them.
    EXPECT_FALSE(o.readXML(root(doc)->children->next));
}

TEST(EObject, RectangleAndColourChildren) {
    Declared o;
    Doc doc = parse(R"(<Knob><Size left="10" top="5" width="20" height="30"/>)"
                    R"(<ForeColor red="300"/><BackColor green="7"/></Knob>)");
    ASSERT_TRUE(o.readXML(root(doc)));
    // XML holds width and height while the object holds edges: right is 10 + 20 = 30 and bottom is
    // 5 + 30 = 35.
    EFloatRect r = o.getRect("Size");
    EXPECT_EQ(r.left, 10.f);
    EXPECT_EQ(r.top, 5.f);
    EXPECT_EQ(r.right, 30.f);
    EXPECT_EQ(r.bottom, 35.f);
    // A channel above 255 is held at 255, and missing channels keep the declared colour: black
    // gains red, white has its green lowered to 7.
    EXPECT_EQ(o.getColor("ForeColor"), VSTGUI::MakeCColor(255, 0, 0, 255));
    EXPECT_EQ(o.getColor("BackColor"), VSTGUI::MakeCColor(255, 7, 255, 255));

    Doc out = newDoc("Out");
    xmlNodePtr e = o.createXMLNode(root(out));
    EXPECT_NE(text(e).find(R"(<Size left="10" top="5" width="20" height="30"/>)"), std::string::npos);

    // Without width and height only the left and top edges move.
    Doc moved = parse(R"(<Knob><Size left="12" top="3"/></Knob>)");
    ASSERT_TRUE(o.readXML(root(moved)));
    r = o.getRect("Size");
    EXPECT_EQ(r.left, 12.f);
    EXPECT_EQ(r.top, 3.f);
    // The far edges are the declared 40, not the 30 and 35 of the previous read, because reading
    // starts from the defaults again.
    EXPECT_EQ(r.right, 40.f);
    EXPECT_EQ(r.bottom, 40.f);
}

TEST(EObject, WritesInGroupOrderAndLeavesOutEmptyValues) {
    Declared o;
    o.updateEnum("Mode", 100);  // beyond the table: no text, left out
    o.updateString("Name", ""); // empty: left out
    o.setString("Parameter", "Filter 1/Cutoff");
    Doc out = newDoc("Out");
    xmlNodePtr e = o.createXMLNode(root(out));
    o.writeXML(e); // a second write reuses the children
    // Attributes come first, as enums, strings and bools, then the colour and rectangle children.
    // The two colours are sorted by name. The type is the element's name and is not repeated as an
    // attribute; the empty Condition is left out like Name.
    EXPECT_EQ(text(e), R"(<Knob Part="-1" Parameter="Filter 1/Cutoff" Enabled="true">)"
                       R"(<BackColor red="255" green="255" blue="255" alpha="255"/>)"
                       R"(<ForeColor red="0" green="0" blue="0" alpha="255"/>)"
                       R"(<Size left="0" top="0" width="40" height="40"/></Knob>)");
    EXPECT_EQ(o.createXMLNode(nullptr), nullptr);
}

TEST(EObject, CopyTakesTheMapsButNotTheTree) {
    EObject parent("P"), other("Other");
    Declared o;
    o.setParent(&parent);
    other.setString("Name", "copied");
    // The maps are replaced, not merged: "Size" is gone afterwards because the source has none,
    // while the parent link stays as it was.
    o.copyFrom(other);
    EXPECT_EQ(o.getType(), "Other");
    EXPECT_EQ(o.getString("Name"), "copied");
    EXPECT_FALSE(o.hasAttribute("Size"));
    EXPECT_EQ(o.getParent(), &parent);
}

TEST(Composite, ChildListFollowsParentLinks) {
    // The two parents are on the heap so that they can be destroyed before their children further
    // down.
    auto a = std::make_unique<EObject>("A");
    auto b = std::make_unique<EObject>("B");
    EObject x("X"), y("Y"), z("Z");
    a->addChild(&x);
    a->addChild(&y);
    a->addChild(&x); // already its child: nothing changes
    ASSERT_EQ(a->childCount(), 2u);
    EXPECT_EQ(a->childAt(0), &x);

    // z goes in first, so x arriving by setParent must land at index 1 to prove it was appended.
    b->addChild(&z);
    x.setParent(b.get()); // moves to the end of the new list, out of the old
    EXPECT_EQ(a->childCount(), 1u);
    EXPECT_EQ(a->childAt(0), &y);
    ASSERT_EQ(b->childCount(), 2u);
    EXPECT_EQ(b->childAt(1), &x);
    EXPECT_EQ(b->childAt(2), nullptr);

    a->removeChild(&z); // not its child: left alone
    EXPECT_EQ(z.getParent(), b.get());
    b->removeChild(&z);
    EXPECT_EQ(z.getParent(), nullptr);
    ASSERT_EQ(b->childCount(), 1u);

    {
        EObject shortLived("S");
        shortLived.setParent(a.get());
        EXPECT_EQ(a->childCount(), 2u);
    }
    EXPECT_EQ(a->childCount(), 1u); // a destroyed child leaves the list

    b.reset(); // the former child lives on without a parent
    EXPECT_EQ(x.getParent(), nullptr);
    a.reset();
    EXPECT_EQ(y.getParent(), nullptr);
}

} // namespace
