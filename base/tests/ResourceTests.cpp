/*
 * Opens resources through Ardent::IO::Resource, by a type and a name or by one "type/name" path,
 * and compares the loaded bytes with the copies kept here. Both ways in are expected to ignore
 * letter case, and a lookup that fails must leave data, size and handle empty together. The cases
 * depend on resources with these names and contents being present in the test program.
 */
#include "base/Resource.h"

#include <gtest/gtest.h>

#include <string>

namespace {
const std::string kSampleXml = "<?xml version=\"1.0\"?>\n<Editor name=\"sample\"/>\n";
// The length is passed because the third byte is zero and would end a plain C string: 2 + 4 + 6 =
// 12 bytes.
const std::string kKnob = std::string("BM\x00\x01\x02\x03pixels", 12);

std::string bytes(const Ardent::IO::Resource& r) {
    return std::string(reinterpret_cast<const char*>(r.getData()), r.getSize());
}
} // namespace

TEST(Resource, OpensByTypeAndNameOrByPath) {
    struct Case {
        const char* type; // null: open by path
        const char* name;
        const std::string* expected;
    };
    const Case cases[] = {
        {"XML", "Sample.xml", &kSampleXml},       {"xml", "SAMPLE.XML", &kSampleXml},
        {nullptr, "XML/Sample.xml", &kSampleXml}, {nullptr, "xMl/sample.xml", &kSampleXml},
        {"bitmap", "Knob.bmp", &kKnob},           {"BitMap", "knob.BMP", &kKnob},
        {nullptr, "bitmap/Knob.bmp", &kKnob},
    };
    for (const auto& c : cases) {
        Ardent::IO::Resource r;
        bool ok = c.type ? r.open(c.type, c.name) : r.open(c.name);
        ASSERT_TRUE(ok) << c.name;
        EXPECT_TRUE(r.isLoaded()) << c.name;
        EXPECT_NE(r.getResourceHandle(), nullptr) << c.name;
        EXPECT_EQ(bytes(r), *c.expected) << c.name;
    }
}

TEST(Resource, MissingOrEmptyResourcesLeaveTheObjectEmpty) {
    struct Case {
        const char* type;
        const char* name;
    };
    const Case cases[] = {
        {"XML", "Missing.xml"}, {"BIN", "Empty.bin"}, {"BIN", "Sample.xml"}, {"", "Sample.xml"}, {"XML", ""},
    };
    for (const auto& c : cases) {
        Ardent::IO::Resource r(c.type, c.name);
        EXPECT_FALSE(r.isLoaded()) << c.type << "/" << c.name;
        EXPECT_EQ(r.getData(), nullptr);
        EXPECT_EQ(r.getSize(), 0u);
        EXPECT_EQ(r.getResourceHandle(), nullptr);
    }
    // A path without "/" is all name with an empty type word.
    EXPECT_FALSE(Ardent::IO::Resource("Sample.xml").isLoaded());
}

TEST(Resource, OpeningALoadedObjectKeepsWhatItHas) {
    Ardent::IO::Resource r("XML/Sample.xml");
    ASSERT_TRUE(r.isLoaded());
    // True here does not mean that the requested resource was loaded: the object still holds the
    // XML it was built with.
    EXPECT_TRUE(r.open("bitmap", "Knob.bmp"));
    EXPECT_EQ(bytes(r), kSampleXml);
}
