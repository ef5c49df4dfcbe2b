/*
 * Checks the description documents as XML, before any model reads them. The first test runs the
 * generator and compares its output with the committed files and these with the embedded
 * resources; the others parse the embedded documents and check element counts, attribute values
 * and encodings. countElements and collect walk the trees recursively for them.
 */
#include "tools/descriptions/tests/Descriptions.h"

#include "base/Resource.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kDocuments[] = {"remotedevice.xml", "remotedeviceGL.xml", "editordevice.xml",
                                  "automation.xml", "automationGL.xml"};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The committed documents are the generator's output, byte for byte, and the embedded ones are them.
TEST(Documents, CommittedDocumentsAreWhatTheGeneratorWrites) {
    // The generator writes into the test's own folder, so the committed files are not touched by
    // the run.
    const std::string out = testsupport::root() + "/generated";
    const std::string command =
        "'" + std::string(ORVIX_PYTHON) + "' '" + ORVIX_SOURCE_DIR + "/tools/descriptions/generate.py' '" + out + "'";
    // The shell runs the command; the single quotes keep paths with spaces whole.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const char* name : kDocuments) {
        const std::string committed =
            readFile(std::string(ORVIX_SOURCE_DIR) + "/resources/orvixcontrol/XML/" + name);
        // readFile gives an empty string for a file it cannot open, so two missing files would
        // compare equal without this.
        ASSERT_FALSE(committed.empty()) << name;
        // Compared as a bool, so a failure prints the name and not two whole documents.
        EXPECT_TRUE(readFile(out + "/" + name) == committed)
            << name << " differs from the generator's output";
        Ardent::IO::Resource embedded("XML", name);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(embedded.getData()), embedded.getSize()),
                  committed)
            << name;
    }
}

// Counts node, its following siblings and everything below them. Each level returns its own map,
// which the level above adds to its counts.
std::map<std::string, int> countElements(xmlNodePtr node) {
    std::map<std::string, int> counts;
    for (xmlNodePtr n = node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        ++counts[reinterpret_cast<const char*>(n->name)];
        for (const auto& [name, c] : countElements(n->children))
            counts[name] += c;
    }
    return counts;
}

// The expected number of elements per document; partInits stands for the ParamInit elements.
struct Shape {
    const char* document;
    int sets, parameters, lists, entries, conditions, tests, messages, bytes, mappings, globalInits,
        partInits;
};

TEST(Documents, ElementCountsOfEachDocument) {
    // The first two rows differ in one number only, the 25 and 24 global initialisations.
    const Shape shapes[] = {
        {"remotedevice.xml", 79, 587, 128, 6165, 123, 228, 12, 1089, 128, 25, 33},
        {"remotedeviceGL.xml", 79, 587, 128, 6165, 123, 228, 12, 1089, 128, 24, 33},
        {"editordevice.xml", 21, 141, 38, 124, 212, 421, 2, 5, 0, 0, 0},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.document);
        Document d(s.document);
        ASSERT_NE(d.root(), nullptr);
        // Not const: operator[] gives 0 for a name that does not occur, which the editor's row
        // needs for its mappings and initialisations.
        auto c = countElements(d.root());
        EXPECT_EQ(c["ParameterSet"], s.sets);
        EXPECT_EQ(c["Parameter"], s.parameters);
        EXPECT_EQ(c["Valuelist"], s.lists);
        EXPECT_EQ(c["Entry"], s.entries);
        EXPECT_EQ(c["Condition"], s.conditions);
        EXPECT_EQ(c["Test"], s.tests);
        EXPECT_EQ(c["MIDIMessage"], s.messages);
        EXPECT_EQ(c["byte"], s.bytes);
        EXPECT_EQ(c["Mapping"], s.mappings);
        EXPECT_EQ(c["GlobalInit"], s.globalInits);
        EXPECT_EQ(c["ParamInit"], s.partInits);
    }
}

// Every element of a name anywhere below node.
void collect(xmlNodePtr node, const char* name, std::vector<xmlNodePtr>& out) {
    // A match is added before its children are searched, so the result is in document order.
    for (xmlNodePtr n = node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (std::string(reinterpret_cast<const char*>(n->name)) == name) out.push_back(n);
        collect(n->children, name, out);
    }
}

TEST(Documents, EditorTestsTheStatusCodeAndMapsThreeValues) {
    Document d(kEditorDeviceDescription);
    ASSERT_NE(d.root(), nullptr);
    std::vector<xmlNodePtr> tests, maps, clients;
    collect(d.root(), "Test", tests);
    collect(d.root(), "Map", maps);
    collect(d.root(), "Client", clients);
    int status = 0;
    // Each comparison adds 1 or 0.
    for (xmlNodePtr t : tests)
        status += attr(t, "param") == "SystemStatus/Error";
    EXPECT_EQ(status, 31);
    EXPECT_EQ(clients.size(), 26u);
    ASSERT_EQ(maps.size(), 3u);
    for (xmlNodePtr m : maps)
        for (const char* a : {"clientval", "metaval"}) {
            // attr gives an empty string for a missing attribute, on which stoi throws, and that
            // fails the test as well.
            const int v = std::stoi(attr(m, a));
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 2);
        }
}

TEST(Documents, EncodingsAreDeclared) {
    for (const char* name : {"remotedevice.xml", "remotedeviceGL.xml"}) {
        Document d(name);
        ASSERT_NE(d.doc, nullptr);
        // A document without an encoding has a null pointer here; EXPECT_STREQ reports that as a
        // difference instead of reading it.
        EXPECT_STREQ(reinterpret_cast<const char*>(d.doc->encoding), "ISO-8859-1") << name;
    }
    for (const char* name : {"automation.xml", "automationGL.xml"}) {
        Document d(name);
        ASSERT_NE(d.doc, nullptr);
        EXPECT_STREQ(reinterpret_cast<const char*>(d.doc->encoding), "UTF-8") << name;
    }
}

} // namespace
