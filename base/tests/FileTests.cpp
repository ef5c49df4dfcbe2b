#include "base/File.h"
#include "base/Paths.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {
size_t openDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}
} // namespace

TEST(File, WritesAndReadsWholeBuffers) {
    const std::string path = testsupport::root() + "/data.bin";
    const char payload[] = "\x00\x01\x02 binary \xFF";
    {
        Ardent::IO::File f;
        ASSERT_TRUE(f.openForWriting(path));
        EXPECT_TRUE(f.isOpen);
        EXPECT_TRUE(f.write(payload, sizeof payload));
    }
    {
        // Writing again truncates.
        Ardent::IO::File f;
        ASSERT_TRUE(f.openForWriting(path));
        EXPECT_EQ(f.size(), 0);
        EXPECT_TRUE(f.write(payload, sizeof payload));
    }
    Ardent::IO::File f;
    ASSERT_TRUE(f.openForReading(path));
    ASSERT_EQ(f.size(), static_cast<int64_t>(sizeof payload));
    char back[sizeof payload];
    ASSERT_TRUE(f.read(back, sizeof back));
    EXPECT_EQ(std::memcmp(back, payload, sizeof payload), 0);
    // Nothing left: a read of more than remains fails.
    EXPECT_FALSE(f.read(back, 1));
    // A file opened for reading cannot be written.
    EXPECT_FALSE(f.write(payload, 1));
}

TEST(File, FailuresAndClosing) {
    Ardent::IO::File f;
    EXPECT_FALSE(f.openForReading(testsupport::root() + "/missing.bin"));
    EXPECT_FALSE(f.isOpen);
    EXPECT_EQ(f.size(), -1);
    char c = 0;
    EXPECT_FALSE(f.read(&c, 1));
    EXPECT_FALSE(f.write(&c, 1));
    EXPECT_FALSE(f.openForWriting(testsupport::root() + "/no/such/folder/x.bin"));

    const size_t before = openDescriptors();
    {
        Ardent::IO::File g;
        ASSERT_TRUE(g.openForWriting(testsupport::root() + "/a.bin"));
        // Opening again closes the first descriptor.
        ASSERT_TRUE(g.openForReading(testsupport::root() + "/a.bin"));
        EXPECT_EQ(openDescriptors(), before + 1);
        g.close();
        EXPECT_FALSE(g.isOpen);
        EXPECT_EQ(openDescriptors(), before);
        ASSERT_TRUE(g.openForReading(testsupport::root() + "/a.bin"));
    }
    EXPECT_EQ(openDescriptors(), before) << "the destructor closes the descriptor";
}

TEST(File, OpenByModeExpandsTheMacroAndKeepsTheSharingRules) {
    ASSERT_TRUE(Ardent::createDirectoryPath("{COMMON_APPDATA}/t"));
    const std::string path = "{COMMON_APPDATA}/t/m.bin";
    char buf[8] = {};
    {
        Ardent::IO::File w;
        ASSERT_TRUE(w.open(path, 2));
        EXPECT_TRUE(w.write("abc", 3));
        // Held exclusively: a second writer and a reader are refused.
        Ardent::IO::File other;
        EXPECT_FALSE(other.open(path, 2));
        EXPECT_FALSE(other.open(path, 1));
        EXPECT_FALSE(other.isOpen);
    }
    {
        Ardent::IO::File a;
        ASSERT_TRUE(a.open(path, 3));
        EXPECT_TRUE(a.write("de", 2));
    }
    {
        // Two readers share the file; a writer waits for both.
        Ardent::IO::File r1, r2, w;
        ASSERT_TRUE(r1.open(path, 1));
        ASSERT_TRUE(r2.open(path, 1));
        EXPECT_FALSE(w.open(path, 2));
        EXPECT_EQ(r1.readCount(buf, sizeof buf), 5u) << "the count of what was there";
        EXPECT_EQ(std::string(buf, 5), "abcde");
        EXPECT_EQ(r1.readCount(buf, sizeof buf), 0u) << "at the end";
        EXPECT_FALSE(r1.write("x", 1));
    }
    {
        Ardent::IO::File t;
        ASSERT_TRUE(t.open(path, 2));
        EXPECT_EQ(t.size(), 0) << "mode 2 truncates";
    }
    Ardent::IO::File f;
    for (int mode : {0, 4, -1}) EXPECT_FALSE(f.open(path, mode)) << mode;
    EXPECT_FALSE(f.open("{NOSUCH}/m.bin", 1));
    EXPECT_FALSE(f.open("{COMMON_APPDATA}/t/missing.bin", 1));
    EXPECT_EQ(f.readCount(buf, sizeof buf), 0u);
}
