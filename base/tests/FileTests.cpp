#include "base/File.h"
#include "base/Paths.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

// What a user may leave where one of our files belongs: every way of opening refuses it at once
// with its reason (a FIFO's open would otherwise wait for a writer for good).
TEST(File, OnlyRegularFilesOpenAndNoOpenWaits) {
    namespace fs = std::filesystem;
    const std::string dir = testsupport::root() + "/odd";
    fs::create_directories(dir);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    fs::create_directory(dir + "/folder");
    fs::create_symlink("loop", dir + "/loop");
    // Opened only for reading: a way that creates would make a file there if the device were gone.
    ASSERT_TRUE(fs::is_character_file("/dev/zero"));
    fs::create_symlink("/dev/zero", dir + "/device");
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir + "/socket";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct Case {
        const char* name;
        int error;
        int ways; // the first `ways` of: for reading, for writing, modes 1, 2, 3
    };
    const Case cases[] = {{"fifo", ENODEV, 5}, {"folder", EISDIR, 5}, {"loop", ELOOP, 5}, {"device", ENODEV, 1},
                          {"socket", ENODEV, 5}};
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name;
        for (int way = 0; way < c.ways; ++way) {
            SCOPED_TRACE(std::string(c.name) + ", way " + std::to_string(way));
            Ardent::IO::File f;
            errno = 0;
            const bool opened = way == 0   ? f.openForReading(path)
                                : way == 1 ? f.openForWriting(path)
                                           : f.open(path, way - 1);
            EXPECT_FALSE(opened);
            EXPECT_FALSE(f.isOpen);
            // A folder opened for writing is the system's own EISDIR; a loop its ELOOP.
            EXPECT_EQ(errno, c.error);
        }
    }
    close(sock);
    EXPECT_EQ(Ardent::IO::File::describeError(ENODEV), "is not a regular file");
    EXPECT_EQ(Ardent::IO::File::describeError(EISDIR), "is a folder");

    // A size cap refuses a larger file before a byte of it is read (sparse: no disk taken).
    const std::string big = dir + "/big.bin";
    {
        Ardent::IO::File w;
        ASSERT_TRUE(w.openForWriting(big));
    }
    fs::resize_file(big, int64_t(1) << 32);
    Ardent::IO::File f;
    errno = 0;
    EXPECT_FALSE(f.openForReading(big, int64_t(64) << 20));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(Ardent::IO::File::describeError(errno), "is too large");
    EXPECT_TRUE(f.openForReading(big, int64_t(1) << 32));
}
