/*
 * Checks DescriptionTree against libxml2 by parsing the same bytes with both and walking the two
 * results together. expectSameAsLibxml owns the two parses and starts expectSame at the roots;
 * expectSame then calls itself for each pair of child elements, carrying a path for failure
 * messages and one shared element count. The tests feed it embedded resources first, then small
 * handwritten documents. A last test covers input for which read must return null.
 */
#include "model/DescriptionTree.h"

#include "base/Resource.h"
#include "base/XmlHelpers.h"
#include "model/DeviceDescription.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <string>

namespace {

std::string content(xmlNodePtr node) {
    // libxml2 returns a newly allocated copy here, or null, so the text is copied into the string
    // before xmlFree releases it.
    xmlChar* text = xmlNodeGetContent(node);
    std::string s = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return s;
}

// Walks libxml2's tree of a document and ours side by side: the same elements in the same order,
// with the same attributes and values; a leaf's text (what the reader takes text from) the same.
void expectSame(const DescriptionTree& tree, const DescriptionTree::Element* ours, xmlNodePtr theirs,
                const std::string& path, int& elements) {
    // A failed ASSERT leaves only this call. The caller above it carries on with the next sibling,
    // so one bad element can bring several failures.
    ASSERT_STREQ(tree.name(ours), reinterpret_cast<const char*>(theirs->name)) << path;
    ++elements;
    for (xmlAttrPtr a = theirs->properties; a; a = a->next) {
        std::string value;
        ASSERT_TRUE(Ardent::readXmlAttribute(theirs, reinterpret_cast<const char*>(a->name), value));
        const char* mine = tree.attribute(ours, reinterpret_cast<const char*>(a->name));
        ASSERT_NE(mine, nullptr) << path << " @" << a->name;
        EXPECT_EQ(value, mine) << path << " @" << a->name;
    }
    // And nothing more than what libxml2 answers for (a DTD's defaults included).
    for (size_t i = 0; i < tree.attributeCount(ours); ++i) {
        // The second pass runs from our side, since the loop above would not notice an attribute
        // that only our tree has.
        std::string value;
        EXPECT_TRUE(Ardent::readXmlAttribute(theirs, tree.attributeName(ours, i), value))
            << path << " @" << tree.attributeName(ours, i);
        EXPECT_EQ(value, tree.attributeValue(ours, i)) << path << " @" << tree.attributeName(ours, i);
    }
    // Our tree's child moves on only when libxml2 shows an element, so text and comment nodes
    // between elements do not put the two walks out of step.
    const DescriptionTree::Element* child = tree.firstChild(ours);
    bool leaf = true;
    for (xmlNodePtr c = theirs->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        leaf = false;
        // Must stop here on null, as the recursive call reads the element at once.
        ASSERT_NE(child, nullptr) << path << " ends before <" << c->name << ">";
        expectSame(tree, child, c, path + "/" + reinterpret_cast<const char*>(c->name), elements);
        child = tree.nextSibling(child);
    }
    EXPECT_EQ(child, nullptr) << path << " has more children";
    // Text is compared only where no child element was met; in mixed content our tree need not
    // agree with libxml2.
    if (leaf) {
        EXPECT_EQ(tree.text(ours), content(theirs)) << path;
        EXPECT_EQ(ours->textFirst, theirs->children && theirs->children->type == XML_TEXT_NODE) << path;
    }
}

void expectSameAsLibxml(const std::string& text, int minimumElements) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    xmlDocPtr doc = ReadDeviceDescriptionDocument(bytes, text.size());
    ASSERT_NE(doc, nullptr);
    std::unique_ptr<DescriptionTree> tree = DescriptionTree::read(bytes, text.size());
    ASSERT_NE(tree, nullptr);
    int elements = 0;
    expectSame(*tree, tree->root(), xmlDocGetRootElement(doc), "", elements);
    // The minimum keeps a nearly empty pair of trees from passing as equal.
    EXPECT_GE(elements, minimumElements);
    xmlFreeDoc(doc);
}

TEST(DescriptionTree, ShippedDescriptionsReadAsLibxmlsTreeReadsThem) {
    struct Case {
        const char* resource;
        int minimumElements;
    } cases[] = {{"remotedevice.xml", 9000}, {"remotedeviceGL.xml", 9000}, {"editordevice.xml", 500},
                 {"fixture-remotedevice.xml", 50}, {"fixture-editordevice.xml", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resource);
        Ardent::IO::Resource resource("XML", c.resource);
        ASSERT_GT(resource.getSize(), 0u);
        expectSameAsLibxml(std::string(reinterpret_cast<const char*>(resource.getData()), resource.getSize()),
                           c.minimumElements);
    }
}

// What the shipped files do not show: encodings, references, CDATA, DTD defaults, mixed content.
TEST(DescriptionTree, ReferencesEncodingsAndDefaultsReadAsLibxmlsTreeReadsThem) {
    const char* documents[] = {
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"caf\xe9\"><e>na\xefve</e></r>",
        "<r a=\"x &amp; y &#38; &lt;z&gt;\" b=\" tab\there \"><e>a &amp; b&#65;</e></r>",
        "<!DOCTYPE r [<!ENTITY w \"Wave\"><!ATTLIST e d CDATA \"given\">]><r><e a=\"&w;s\">&w;</e><e d=\"own\"/></r>",
        "<r><e><![CDATA[<raw>]]></e><e>text<!-- note --> more</e><e><!-- first -->then</e><e>  </e><e/></r>",
    };
    // In the first document the single byte E9 is an ISO-8859-1 letter that libxml2 holds as the
    // UTF-8 pair C3 A9, so ours must convert it too.
    for (const char* d : documents) {
        SCOPED_TRACE(d);
        expectSameAsLibxml(d, 2);
    }
}

TEST(DescriptionTree, WhatIsNotOneWellFormedDocumentIsRefused) {
    const std::string bad[] = {
        "", "not xml", "<r>", "<r></s>", "<r/><r/>", "<r a=\"1\" a=\"2\"/>",
        "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><r/>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><r a=\"&e;\"/>",
    };
    for (const std::string& text : bad)
        EXPECT_EQ(DescriptionTree::read(reinterpret_cast<const unsigned char*>(text.data()), text.size()), nullptr)
            << text;
    // A null pointer is refused even when the length claims five bytes.
    EXPECT_EQ(DescriptionTree::read(nullptr, 5), nullptr);
}

} // namespace
