#include "base/File.h"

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
        EXPECT_TRUE(f.open);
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
    EXPECT_FALSE(f.open);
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
        EXPECT_FALSE(g.open);
        EXPECT_EQ(openDescriptors(), before);
        ASSERT_TRUE(g.openForReading(testsupport::root() + "/a.bin"));
    }
    EXPECT_EQ(openDescriptors(), before) << "the destructor closes the descriptor";
}
