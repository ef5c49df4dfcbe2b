/*
 * Tests the helpers that read and write libxml2 trees: finding and adding children, attributes,
 * truth words, colours and rectangles. Documents are parsed from short texts, changed in memory
 * and read back through the helpers or directly through libxml2. What happens to missing input
 * differs by type and is fixed here: a missing colour channel keeps its old value, while a missing
 * left or top edge reads 0.
 */
#include "base/XmlHelpers.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <memory>
#include <string>

namespace {

// Owns the parsed tree for one scope. Nodes taken from root() point into that tree and must not be
// used after the Doc is gone.
struct Doc {
    explicit Doc(const std::string& text)
        : doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "t.xml", nullptr, 0)) {}
    ~Doc() { xmlFreeDoc(doc); }
    xmlNodePtr root() const { return xmlDocGetRootElement(doc); }
    xmlDocPtr doc;
};

// xmlGetProp returns an allocated copy that the caller has to free. The marker "<absent>" keeps a
// missing attribute apart from an empty one.
std::string attr(xmlNodePtr node, const char* name) {
    xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string s = v ? reinterpret_cast<const char*>(v) : "<absent>";
    xmlFree(v);
    return s;
}

// Copies with libxml2's allocator, because parseXmlBool takes over the text and releases it. Null
// is passed through as a case of its own.
xmlChar* dup(const char* s) {
    return s ? xmlStrdup(reinterpret_cast<const xmlChar*>(s)) : nullptr;
}

} // namespace

TEST(XmlChildren, FindsElementsByExactNameAndAddsMissingOnes) {
    // Text, a comment reading "Color" and an element in lower case stand before the match, so a
    // search that ignored node type or letter case would show.
    Doc d("<Root>text<!--Color--><color/><Color id='1'/><Color id='2'/></Root>");
    ASSERT_NE(d.root(), nullptr);
    xmlNodePtr c = Ardent::findXmlChild(d.root(), "Color");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(attr(c, "id"), "1");
    EXPECT_EQ(Ardent::findXmlChild(d.root(), "COLOR"), nullptr);
    EXPECT_EQ(Ardent::findXmlChild(nullptr, "Color"), nullptr);
    // An existing child is returned as it is; no second one is added.
    EXPECT_EQ(Ardent::findOrAddXmlChild(d.root(), "Color"), c);

    xmlNodePtr added = Ardent::findOrAddXmlChild(d.root(), "Rect");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added, xmlGetLastChild(d.root()));
    EXPECT_EQ(added->children, nullptr);
    EXPECT_EQ(Ardent::findXmlChild(d.root(), "Rect"), added);
    EXPECT_EQ(Ardent::findOrAddXmlChild(nullptr, "Rect"), nullptr);
}

// Read in place or through libxml2, every attribute reads as xmlGetProp gives it.
TEST(XmlAttribute, ReadsAsXmlGetPropDoes) {
    // The attribute `fixed` is not written on the element and gets its value from the DTD default.
    // The entity in `ref` stays a separate reference node when parsed without options, so its
    // value is more than one piece of text.
    const Doc doc("<!DOCTYPE r [<!ENTITY who 'World'><!ATTLIST e fixed CDATA 'given'>]>"
                  "<r><e plain='knob' empty='' amp='a&amp;b' ref='Hello &who;!' num='&#65;x'/></r>");
    xmlNodePtr e = Ardent::findXmlChild(doc.root(), "e");
    ASSERT_NE(e, nullptr);
    for (const char* name : {"plain", "empty", "amp", "ref", "num", "fixed", "missing"}) {
        SCOPED_TRACE(name);
        // Starts with the same marker that attr() returns, so one comparison covers both found and
        // missing attributes.
        std::string got = "<absent>";
        const bool found = Ardent::readXmlAttribute(e, name, got);
        EXPECT_EQ(got, attr(e, name));
        EXPECT_EQ(found, got != "<absent>");
    }
    std::string kept = "kept";
    EXPECT_FALSE(Ardent::readXmlAttribute(nullptr, "plain", kept));
    EXPECT_FALSE(Ardent::readXmlAttribute(e, nullptr, kept));
    EXPECT_EQ(kept, "kept");
    std::string ref;
    ASSERT_TRUE(Ardent::readXmlAttribute(e, "ref", ref));
    EXPECT_EQ(ref, "Hello World!") << "the entity expanded";
}

TEST(XmlBool, TrueWordsInAnyCase) {
    struct Case {
        const char* text;
        bool value;
    };
    const Case cases[] = {{"true", true},   {"YES", true},   {"On", true},    {"1", true},
                          {"false", false}, {"0", false},    {"", false},     {"2", false},
                          {"true ", false}, {"yess", false}, {nullptr, false}};
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so a result that was never written fails
        // the check.
        bool out = !c.value;
        EXPECT_TRUE(Ardent::parseXmlBool(out, dup(c.text))); // takes the text; ASan checks the release
        EXPECT_EQ(out, c.value) << (c.text ? c.text : "null");
    }
}

TEST(XmlColor, ReadsClampedBytesAndKeepsMissingOnes) {
    // 300 is cut to 255 and -5 to 0; `blue` is missing, so the 3 already in the array stays.
    Doc d("<Root><Fill red='300' green='-5' alpha='128'/><Empty/></Root>");
    unsigned char rgba[4] = {1, 2, 3, 4};
    ASSERT_TRUE(Ardent::readXmlColor(d.root(), "Fill", rgba));
    EXPECT_EQ(rgba[0], 255);
    EXPECT_EQ(rgba[1], 0);
    EXPECT_EQ(rgba[2], 3);
    EXPECT_EQ(rgba[3], 128);

    unsigned char untouched[4] = {9, 9, 9, 9};
    // The result tells whether the element exists, not whether any channel was read.
    EXPECT_TRUE(Ardent::readXmlColor(d.root(), "Empty", untouched));
    EXPECT_FALSE(Ardent::readXmlColor(d.root(), "Stroke", untouched));
    EXPECT_FALSE(Ardent::readXmlColor(nullptr, "Fill", untouched));
    for (unsigned char b : untouched)
        EXPECT_EQ(b, 9);

    const unsigned char out[4] = {0, 17, 200, 255};
    Ardent::writeXmlColor(d.root(), "Stroke", out);
    xmlNodePtr s = Ardent::findXmlChild(d.root(), "Stroke");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(attr(s, "red"), "0");
    EXPECT_EQ(attr(s, "green"), "17");
    EXPECT_EQ(attr(s, "blue"), "200");
    EXPECT_EQ(attr(s, "alpha"), "255");
    // Writing into an existing child replaces its values.
    Ardent::writeXmlColor(d.root(), "Fill", out);
    unsigned char back[4] = {};
    ASSERT_TRUE(Ardent::readXmlColor(d.root(), "Fill", back));
    // Compares all four bytes by range, because the first one is zero and would end a C string.
    EXPECT_EQ(std::string(back, back + 4), std::string(out, out + 4));
}

TEST(XmlRect, WidthAndHeightSetTheFarEdgesOnlyWhenPresent) {
    Doc d("<Root><Pos left='10' top='20'/><Size width='30' height='40'/><Full left='1' top='2' width='3' "
          "height='4'/></Root>");
    // "Pos" has no width or height, so the far edges 100 and 200 must survive while left and top
    // are replaced.
    Ardent::FloatRect r{5, 6, 100, 200};
    ASSERT_TRUE(Ardent::readXmlRect(d.root(), "Pos", r));
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right, 100);
    EXPECT_EQ(r.bottom, 200);

    ASSERT_TRUE(Ardent::readXmlRect(d.root(), "Size", r)); // missing left and top read 0
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 30);
    EXPECT_EQ(r.bottom, 40);

    ASSERT_TRUE(Ardent::readXmlRect(d.root(), "Full", r));
    // The far edge is the near edge plus the extent: 1 + 3 = 4 and 2 + 4 = 6.
    EXPECT_EQ(r.right, 4);
    EXPECT_EQ(r.bottom, 6);
    EXPECT_FALSE(Ardent::readXmlRect(d.root(), "None", r));
    EXPECT_FALSE(Ardent::readXmlRect(nullptr, "Full", r));

    // Truncation goes towards zero, so -2.5 becomes -2. The width comes from the edges before they
    // are cut: 8.6 gives 8, while the cut edges would give 10 - 1 = 9.
    Ardent::writeXmlRect(d.root(), "Out", Ardent::FloatRect{1.9f, -2.5f, 10.5f, 7.0f});
    xmlNodePtr o = Ardent::findXmlChild(d.root(), "Out");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(attr(o, "left"), "1");
    EXPECT_EQ(attr(o, "top"), "-2");
    EXPECT_EQ(attr(o, "width"), "8");  // 10.5 - 1.9, truncated
    EXPECT_EQ(attr(o, "height"), "9"); // 7 - -2.5, truncated
}

// A description's extreme numbers stay within what a window holds, so that any conversion of an edge
// or an extent to int is defined.
TEST(XmlRect, EdgesAndExtentsAreClampedToWhatAWindowHolds) {
    Doc d("<Root><Size left='-2147483648' top='-1' width='-5' height='2147483647'/>"
          "<Huge left='99999999999999999999' width='99999999999999999999'/>"
          "<TileInsetRect left='-2147483648' right='2147483647'/></Root>");
    // 1,048,576. A float holds whole numbers exactly up to 16,777,216, so the sums below can be
    // compared without a tolerance.
    constexpr float kMax = 1 << 20;
    Ardent::FloatRect r;
    ASSERT_TRUE(Ardent::readXmlRect(d.root(), "Size", r));
    EXPECT_EQ(r.left, -kMax);
    // Position and extent are clamped separately and then added, so a far edge may lie outside the
    // limit: here by 5, and for "Huge" at 2,097,152.
    EXPECT_EQ(r.right, -kMax - 5);
    EXPECT_EQ(r.top, -1);
    EXPECT_EQ(r.bottom, kMax - 1);
    ASSERT_TRUE(Ardent::readXmlRect(d.root(), "Huge", r));
    EXPECT_EQ(r.left, kMax);
    EXPECT_EQ(r.right, 2 * kMax);
    ASSERT_TRUE(Ardent::readXmlTileInsetRect(d.root(), r));
    EXPECT_EQ(r.left, -kMax);
    EXPECT_EQ(r.right, kMax);
}

TEST(XmlRect, TileInsetRectReadsAndWritesFourEdges) {
    Doc d("<Root><TileInsetRect left='1' top='2' bottom='4'/></Root>");
    Ardent::FloatRect r{9, 9, 9, 9};
    // Here right and bottom are edges in their own right, not extents. The missing right edge
    // reads 0 and does not keep the 9.
    ASSERT_TRUE(Ardent::readXmlTileInsetRect(d.root(), r));
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 2);
    EXPECT_EQ(r.right, 0);
    EXPECT_EQ(r.bottom, 4);

    Ardent::writeXmlTileInsetRect(d.root(), Ardent::FloatRect{5.7f, 6, 7, -8.9f});
    xmlNodePtr t = Ardent::findXmlChild(d.root(), "TileInsetRect");
    // The element already there is rewritten in place and no second one is added.
    EXPECT_EQ(t, xmlFirstElementChild(d.root()));
    EXPECT_EQ(attr(t, "left"), "5");
    EXPECT_EQ(attr(t, "right"), "7");
    EXPECT_EQ(attr(t, "bottom"), "-8");

    Doc empty("<Root/>");
    EXPECT_FALSE(Ardent::readXmlTileInsetRect(empty.root(), r));
    // Writing creates the element when the parent has none, so the read that failed above now
    // succeeds.
    Ardent::writeXmlTileInsetRect(empty.root(), Ardent::FloatRect{1, 2, 3, 4});
    ASSERT_TRUE(Ardent::readXmlTileInsetRect(empty.root(), r));
    EXPECT_EQ(r.right, 3);
}
