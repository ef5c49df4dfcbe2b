/*
 * Checks the key file's text form and the folder names made from key names, with no store and no
 * disk. Values go into a KeyFile through set and are then looked at directly or sent through
 * serialize and parse. The rejection test gives parse hand-written text, so the format is pinned
 * apart from what serialize writes. The name tests look for two names sharing one folder name and
 * for names a path could misread.
 */
#include "platform/registry/KeyFile.h"
#include "platform/registry/KeyName.h"
#include "platform/registry/RegistryTypes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace platform::registry;

TEST(KeyFile, SerializeParseKeepsNamesTypesAndBytes) {
    KeyFile kf;
    // The name holds a raw tab, the format's field separator, and a text that looks like an
    // escape. Were the percent sign not escaped as well, "%41" would come back as "A".
    kf.name = "Orvix\tControl %41";
    const uint8_t binary[] = {0, '\n', '\t', '%', 0xFF, 0x7F, '\r'};
    kf.set("", REG_SZ, "default", 7);
    kf.set("Bin\n\t%20", REG_BINARY, binary, sizeof binary);
    kf.set("Empty", 0xFFFFFFFFu, nullptr, 0);
    // The explicit length 3 keeps the zero byte inside the name; a plain literal would end at "a".
    kf.set(std::string("a\0b", 3), REG_DWORD, "\x01\x00\x00\x00", 4);

    KeyFile back;
    ASSERT_TRUE(KeyFile::parse(kf.serialize(), &back));
    EXPECT_EQ(back.name, kf.name);
    ASSERT_EQ(back.values.size(), kf.values.size());
    for (size_t i = 0; i < kf.values.size(); ++i) {
        EXPECT_EQ(back.values[i].name, kf.values[i].name) << i;
        EXPECT_EQ(back.values[i].type, kf.values[i].type) << i;
        EXPECT_EQ(back.values[i].data, kf.values[i].data) << i;
    }
}

TEST(KeyFile, ValueNamesIgnoreCaseAndKeepTheirFirstSpelling) {
    KeyFile kf;
    kf.set("PerformanceMode", REG_DWORD, "\x03\x00\x00\x00", 4);
    // A 64-bit type with four bytes of data: the length is not checked against the type. Type and
    // data are replaced, the name's spelling is not.
    kf.set("PERFORMANCEMODE", REG_QWORD, "\x04\x00\x00\x00", 4);
    ASSERT_EQ(kf.values.size(), 1u);
    EXPECT_EQ(kf.values[0].name, "PerformanceMode");
    EXPECT_EQ(kf.values[0].type, REG_QWORD);
    EXPECT_EQ(kf.find("performancemode")->data[0], 4);
    EXPECT_TRUE(kf.erase("performanceMODE"));
    EXPECT_FALSE(kf.erase("PerformanceMode"));
}

TEST(KeyFile, RejectsWhatItDidNotWrite) {
    // This text has to parse first, so that the variants below fail for their own flaw and not for
    // a mistake they share with it.
    const std::string ok = "orvix-registry-key 1\nname\tK\nvalue\t4\t01000000\tV\n";
    KeyFile kf;
    ASSERT_TRUE(KeyFile::parse(ok, &kf));
    const char* bad[] = {
        "",                                                        // no header
        "orvix-registry-key 2\nname\tK\n",                         // other version
        "orvix-registry-key 1\n",                                  // no name
        "orvix-registry-key 1\nname\tK",                           // cut short
        "orvix-registry-key 1\nname\tK\nvalue\t4\t0100000\tV\n",   // odd hex
        "orvix-registry-key 1\nname\tK\nvalue\t4\t01zz0000\tV\n",  // not hex
        "orvix-registry-key 1\nname\tK\nvalue\t4\t01000000\n",     // no name field
        "orvix-registry-key 1\nname\tK\nvalue\t4294967296\t\tV\n", // type out of range
        "orvix-registry-key 1\nname\tK\nvalue\t-1\t\tV\n",
        "orvix-registry-key 1\nname\tK\nvalue\t4\t\tV\nvalue\t1\t\tv\n", // same name twice
        "orvix-registry-key 1\nname\tK\nvalue\t4\t\tV%4\n",              // bad escape
        "orvix-registry-key 1\nname\tK\nvalue\t4\t\tA\tB\n",             // raw tab in a name
        "orvix-registry-key 1\nname\tK\nother\t1\n",                     // unknown line
    };
    for (const char* text : bad)
        EXPECT_FALSE(KeyFile::parse(text, &kf)) << text;
}

TEST(KeyName, FolderNamesUseOnlySafeCharactersAndStayDistinct) {
    // Pairs such as "a/b" and "a%2Fb" stay apart only when the percent sign is escaped too;
    // otherwise both would give the same folder.
    const std::string names[] = {"..",        ".",
                                 "%2E%2E",    "a/b",
                                 "a%2Fb",     "/",
                                 ".lock",     ".key",
                                 "~",         std::string("x\0y", 3),
                                 "x",         "Orvix Control",
                                 "DP0000001", "ü"};
    std::set<std::string> seen;
    for (const std::string& n : names) {
        std::string f = folderName(n);
        EXPECT_FALSE(f.empty());
        EXPECT_NE(f[0], '.') << n;
        EXPECT_EQ(f.find('/'), std::string::npos) << n;
        EXPECT_EQ(f.find('\0'), std::string::npos) << n;
        EXPECT_TRUE(seen.insert(f).second) << "collision for " << n;
    }
    EXPECT_EQ(folderName("Orvix NX"), folderName("ORVIX nx"));
}

TEST(KeyName, LongNamesFitAFileNameAndStayDistinct) {
    // The two names differ in their last character alone, so a shortening that kept just the front
    // would make them collide.
    std::string a(kMaxKeyNameLength, '.'), b = a;
    b.back() = ',';
    EXPECT_LE(folderName(a).size(), 240u);
    EXPECT_NE(folderName(a), folderName(b));
    EXPECT_EQ(folderName(a), folderName(std::string(a)));

    std::vector<std::string> parts;
    // Leading, doubled and trailing separators give no empty components.
    EXPECT_TRUE(splitKeyPath("\\A\\\\B\\" + a + "\\", &parts));
    EXPECT_EQ(parts, (std::vector<std::string>{"A", "B", a}));
    EXPECT_FALSE(splitKeyPath("A\\" + a + "x", &parts));
}

TEST(KeyFile, AKeyWithManyValuesReadsInLinearTime) {
    // Far past the test's time limit if each value were checked against every earlier one.
    constexpr int kValues = 100000;
    // Comparing each of 100000 names with those before it would take about 5 billion comparisons.
    std::string text = "orvix-registry-key 1\nname\tK\n";
    for (int i = 0; i < kValues; ++i)
        text += "value\t4\t01000000\tValue" + std::to_string(1000000 + i) + "\n";
    KeyFile kf;
    ASSERT_TRUE(KeyFile::parse(text, &kf));
    EXPECT_EQ(kf.values.size(), size_t{kValues});
    EXPECT_FALSE(KeyFile::parse(text + "value\t4\t\tvalue1000000\n", &kf)); // a name again, other case
}
