// The one way files are written: whatever stands at a file's place, a write replaces a regular file
// (or the one its links lead to) whole, and refuses and leaves everything else, without waiting.
#include "platform/files/SafeWrite.h"

#include "tests/support/FifoPartner.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace platform::files;

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A socket bound at `path`, left there when the descriptor closes.
bool makeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// The number of a process that has ended.
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) _exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

struct SafeWrite : testing::Test {
    std::string dir = testsupport::root() + "/files";
    void SetUp() override { fs::create_directories(dir); }
};

// Every kind of thing at a file's place, written once with replaceFile and once appended to.
TEST_F(SafeWrite, ARegularFileOrALinkToOneIsWrittenAndAnythingElseRefusedAndLeft) {
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> make; // makes "<folder>/file"
        int error;                                           // 0: written
        const char* writtenAt;                               // where the new content lands, below the folder
        bool stillLink; // the file's place is still a symbolic link afterwards
    };
    const Case cases[] = {
        {"missing", [](const std::string&) {}, 0, "file", false},
        {"regular", [](const std::string& f) { writeText(f + "/file", "old"); }, 0, "file", false},
        {"relative link",
         [](const std::string& f) {
             writeText(f + "/real.txt", "old");
             fs::create_symlink("real.txt", f + "/file");
         },
         0, "real.txt", true},
        {"absolute link to another folder",
         [](const std::string& f) {
             fs::create_directories(f + "/synced");
             writeText(f + "/synced/lib", "old");
             fs::create_symlink(f + "/synced/lib", f + "/file");
         },
         0, "synced/lib", true},
        {"chain of links",
         [](const std::string& f) {
             writeText(f + "/end", "old");
             fs::create_symlink("end", f + "/middle");
             fs::create_symlink("middle", f + "/file");
         },
         0, "end", true},
        {"link to a file still to be made",
         [](const std::string& f) { fs::create_symlink("later", f + "/file"); }, 0, "later", true},
        {"link into a missing folder",
         [](const std::string& f) { fs::create_symlink("gone/x", f + "/file"); }, ENOENT, nullptr, true},
        {"link loop", [](const std::string& f) { fs::create_symlink("file", f + "/file"); }, ELOOP, nullptr,
         true},
        {"link to a device", [](const std::string& f) { fs::create_symlink("/dev/null", f + "/file"); },
         ENODEV, nullptr, true},
        {"folder", [](const std::string& f) { fs::create_directory(f + "/file"); }, EISDIR, nullptr, false},
        {"socket", [](const std::string& f) { ASSERT_TRUE(makeSocket(f + "/file")); }, ENODEV, nullptr,
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (bool append : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (append ? ", appended" : ", replaced"));
            const std::string folder = dir + "/" + std::to_string(n++);
            fs::create_directories(folder);
            const std::string file = folder + "/file";
            c.make(folder);
            const auto kind = fs::symlink_status(file).type();
            const std::string old = c.writtenAt ? readAll(folder + "/" + c.writtenAt) : std::string();
            errno = 0;
            bool written;
            if (append) {
                const int fd = openForAppend(file, 0600);
                written = fd >= 0 && ::write(fd, "new", 3) == 3;
                if (fd >= 0) ::close(fd);
            } else {
                written = replaceFile(file, "new", 3);
            }
            EXPECT_EQ(written, c.error == 0);
            if (c.error) {
                EXPECT_EQ(errno, c.error);
                EXPECT_EQ(fs::symlink_status(file).type(), kind) << "left as it was";
                EXPECT_FALSE(fs::exists(folder + "/gone"));
            } else {
                EXPECT_EQ(readAll(folder + "/" + c.writtenAt), (append ? old : std::string()) + "new");
                EXPECT_EQ(fs::is_symlink(file), c.stillLink);
            }
            for (const std::string& name : namesIn(folder))
                EXPECT_EQ(name.find(".orvix-"), std::string::npos) << name;
        }
    }
}

// A FIFO in a file's place is never opened the blocking way: the write ends at once, the FIFO stays.
TEST_F(SafeWrite, AFifoIsRefusedWithoutWaiting) {
    const std::string fifo = dir + "/log.txt";
    testsupport::FifoPartner partner(fifo, dir + "/spare");
    ASSERT_TRUE(partner.made());
    errno = 0;
    EXPECT_FALSE(replaceFile(fifo, "x", 1));
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(openForAppend(fifo, 0600), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(describeError(ENODEV), "is not a regular file");
    EXPECT_EQ(reasonText(ENODEV), "it is not a regular file");
    EXPECT_EQ(reasonText(ENOSPC), "No space left on device");
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// A replaced file keeps its permissions; a new one is the user's ordinary mode, never writable by
// others; a replacement given up, or one whose file appeared meanwhile, leaves the file as it was.
TEST_F(SafeWrite, PermissionsAndGivingUp) {
    const std::string kept = dir + "/kept";
    writeText(kept, "old");
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    ASSERT_TRUE(replaceFile(kept, "new", 3));
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    const mode_t mask = ::umask(0);
    ASSERT_TRUE(replaceFile(dir + "/fresh/new", "x", 1)) << "its folder made";
    ::umask(mask);
    ASSERT_EQ(::stat((dir + "/fresh/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);

    {
        Replacement r;
        ASSERT_TRUE(r.begin(kept));
        ASSERT_TRUE(r.write("half", 4));
        EXPECT_NE(r.temporary().find("kept.orvix-" + std::to_string(::getpid()) + "-"), std::string::npos);
    }
    EXPECT_EQ(readAll(kept), "new");
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"fresh", "kept"}));

    errno = 0;
    EXPECT_FALSE(createFile(kept, "other", 5));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readAll(kept), "new");
    EXPECT_TRUE(createFile(dir + "/made", "whole", 5));
    EXPECT_EQ(readAll(dir + "/made"), "whole");
}

// A sweep takes the regular temporaries of ended writers only, and never opens what it looks at.
TEST_F(SafeWrite, ASweepTakesOnlyEndedWritersRegularTemporaries) {
    const std::string ended = std::to_string(endedProcess());
    const std::string alive = std::to_string(::getpid());
    for (const std::string& name : std::vector<std::string>{
             "ROM Z.orvix-" + ended + "-aB3dE9", "ROM Y.orvix-Zz9Yy8", "ROM X.orvix-" + alive + "-aB3dE9",
             "ROM W", "ROM V.orvix-" + ended + "-toolong", "ROM U.orvix-12x-aB3dE9"})
        writeText(dir + "/" + name, "x");
    testsupport::FifoPartner partner(dir + "/ROM T.orvix-" + ended + "-fifo01", dir + "/spare");
    ASSERT_TRUE(partner.made());
    fs::create_symlink("ROM W", dir + "/ROM S.orvix-" + ended + "-link01");
    EXPECT_EQ(sweepTemporaries(dir), 2);
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{
                                "ROM S.orvix-" + ended + "-link01", "ROM T.orvix-" + ended + "-fifo01",
                                "ROM U.orvix-12x-aB3dE9", "ROM V.orvix-" + ended + "-toolong", "ROM W",
                                "ROM X.orvix-" + alive + "-aB3dE9", "spare"}));
    EXPECT_TRUE(isEndedTemporary("Lib.mid.orvix-" + ended + "-abcdef"));
    EXPECT_FALSE(isEndedTemporary("Lib.mid.orvix-" + alive + "-abcdef"));
    EXPECT_FALSE(isEndedTemporary(".orvix-" + ended + "-abcdef")) << "no file of ours has no name";

    // A writer killed but not yet reaped by its parent has ended too.
    const pid_t killed = ::fork();
    if (killed == 0) {
        ::pause();
        _exit(0);
    }
    EXPECT_FALSE(processEnded(killed));
    ::kill(killed, SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, id_t(killed), &info, WEXITED | WNOWAIT), 0); // ended, still unreaped
    EXPECT_TRUE(processEnded(killed));
    int status = 0;
    ::waitpid(killed, &status, 0);
}

} // namespace
