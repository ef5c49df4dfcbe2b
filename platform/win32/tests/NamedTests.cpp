/*
 * Exercises named mappings and mutexes between threads, processes and roots, with forked children
 * as the other process. A child opens its objects, reports through a pipe and stays alive, so a
 * test waits for the report before it looks, and then kills the child to see what a dead holder
 * leaves. Later tests also look behind the handles, at the files in the named object folder and at
 * the shared memory. ORVIX_ROOT selects the namespace, so a test that changes it in its own
 * process has to put it back.
 */
#include "platform/win32/Named.h"
#include "platform/win32/Thread.h"
#include "platform/win32/tests/Win32TestSupport.h"
#include "tests/support/HeapInUse.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using win32test::join;
using win32test::startThread;

namespace {

// A second process that runs `body`, reports its text through a pipe and then stays alive holding
// whatever it opened until it is killed.
class ChildProcess {
public:
    // The body runs only in the child, on a copy of this process's memory, so variables it changes
    // stay unchanged here; what it found out has to come back as the report. The child never
    // returns into the test.
    explicit ChildProcess(const std::function<std::string()>& body) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // The kernel kills the child when its parent ends, so an aborted test run does not
            // leave it paused for good.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(fds[0]);
            std::string report = body() + "\n";
            (void)!write(fds[1], report.data(), report.size());
            for (;;)
                pause();
        }
        // With the parent's writing end closed, a child that dies before reporting ends the pipe,
        // and report() returns instead of blocking.
        close(fds[1]);
        fd_ = fds[0];
    }
    ~ChildProcess() {
        kill9();
        if (fd_ >= 0) close(fd_);
    }
    // The child's report (blocks until the child has written it).
    std::string report() {
        std::string out;
        char c;
        // The newline marks the end, because a living child keeps its end of the pipe open and no
        // end of file comes. A report therefore cannot contain a newline itself.
        while (read(fd_, &c, 1) == 1 && c != '\n')
            out += c;
        return out;
    }
    void kill9() {
        // Makes a second call, such as the destructor's, do nothing. It also matters after a
        // failed fork: kill with a pid of -1 would signal every process this one may signal.
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        // Waiting here means the child has really ended when kill9 returns, so tests can check
        // what it left straight away.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// Copies at most 64 bytes and gives the view back before returning, so the call leaves no claim on
// the name. A zeroed block reads as "", which differs from the "<no view>" of a failed mapping.
std::string viewText(HANDLE mapping) {
    auto* p = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    if (!p) return "<no view>";
    std::string s(p, strnlen(p, 64));
    UnmapViewOfFile(p);
    return s;
}

} // namespace

TEST(NamedMappings, SecondProcessSeesTheFirstOnesBytes) {
    HANDLE m =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1024, "Global\\Shared/Block");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    auto* p = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    std::strcpy(p, "written by the parent");

    ChildProcess child([] {
        // The parent used the prefix "Global\" and the child does not, yet both reach the same
        // block.
        HANDLE c = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1024, "Shared/Block");
        const bool existed = c && GetLastError() == ERROR_ALREADY_EXISTS;
        auto* q = static_cast<char*>(MapViewOfFile(c, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        std::string seen = q ? q : "<no view>";
        if (q) std::strcpy(q, "answered by the child");
        return std::string(existed ? "existed:" : "new:") + seen;
    });
    // The child writes its answer into the block before it reports, so once the report is here the
    // new bytes can be checked.
    EXPECT_EQ(child.report(), "existed:written by the parent");
    EXPECT_STREQ(p, "answered by the child");
    UnmapViewOfFile(p);
    CloseHandle(m);
}

TEST(NamedMappings, KilledHolderLeavesNoClaimBehind) {
    ChildProcess child([] {
        HANDLE c = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "DevMgr");
        std::strcpy(static_cast<char*>(MapViewOfFile(c, FILE_MAP_WRITE, 0, 0, 0)), "child block");
        return std::string("ready");
    });
    ASSERT_EQ(child.report(), "ready");
    HANDLE seen = OpenFileMappingA(FILE_MAP_READ, FALSE, "DevMgr");
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(viewText(seen), "child block");
    // Closed before the kill, so that the child is the last holder; an open handle here would keep
    // the name alive.
    CloseHandle(seen);

    child.kill9();
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "DevMgr"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE fresh = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "DevMgr");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(viewText(fresh), ""); // zeroed, not the dead holder's bytes
    CloseHandle(fresh);
}

// The claims are dropped one after another: both handles, then the view. The "x" written through
// the second handle's view and read through a third handle shows that they share one block.
TEST(NamedMappings, NameLivesWhileAHandleOrViewDoes) {
    HANDLE a = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, "Life");
    HANDLE b = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, "Life");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    auto* view = static_cast<char*>(MapViewOfFile(b, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    view[0] = 'x';
    CloseHandle(a);
    CloseHandle(b);
    HANDLE c = OpenFileMappingA(FILE_MAP_READ, FALSE, "Life"); // the view still holds it
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(viewText(c), "x");
    CloseHandle(c);
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "Life"), nullptr);
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

TEST(NamedMappings, BadRequestsFail) {
    HANDLE ro = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 100, nullptr);
    ASSERT_NE(ro, nullptr);
    struct Case {
        DWORD access, offset;
        SIZE_T bytes;
        DWORD error;
    };
    // Offset 4096 is not a multiple of the 64 KiB granularity, so it fails on alignment; 65536 is
    // aligned but lies past the 100 bytes. A size of 101 is one byte too many, and a write view is
    // refused on a read-only mapping.
    for (Case c : {Case{FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
                   Case{FILE_MAP_READ, 4096, 0, ERROR_MAPPED_ALIGNMENT},
                   Case{FILE_MAP_READ, 0, 101, ERROR_ACCESS_DENIED},
                   Case{FILE_MAP_READ, 65536, 0, ERROR_ACCESS_DENIED}}) {
        EXPECT_EQ(MapViewOfFile(ro, c.access, 0, c.offset, c.bytes), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, "Empty"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "Never made"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    CloseHandle(ro);
}

TEST(NamedMutexes, ChildHolderMakesWaitsTimeOutUntilItDies) {
    ChildProcess child([] {
        HANDLE c = CreateMutexA(nullptr, TRUE, "HVDeviceMutex_3");
        return std::string(c && GetLastError() == ERROR_SUCCESS ? "owner" : "failed");
    });
    ASSERT_EQ(child.report(), "owner");

    platform::Clock::VirtualScope scope;
    // Asking for initial ownership has no effect here, since the child made the mutex first.
    HANDLE m = CreateMutexA(nullptr, TRUE, "HVDeviceMutex_3");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(ReleaseMutex(m)); // an existing mutex is not owned by its opener
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

    std::atomic<DWORD> first{0}, second{0};
    HANDLE t = startThread([&]() -> DWORD {
        first = WaitForSingleObject(m, 500);
        second = WaitForSingleObject(m, INFINITE);
        ReleaseMutex(m);
        return 0;
    });
    // The thread has to be in its 500 ms wait before the clock moves; a wait begun after the
    // advance would still have its full time to run.
    ASSERT_TRUE(platform::Clock::get().settle());
    platform::Clock::get().advance(500ms);
    EXPECT_EQ(first.load(), WAIT_TIMEOUT);
    child.kill9();
    // Gives the endless wait some virtual time in which to notice that the holder is gone.
    platform::Clock::get().advance(2ms);
    join(t);
    // An abandoned wait still hands over the mutex, which is why the thread can release it and the
    // next wait succeeds normally.
    EXPECT_EQ(second.load(), WAIT_ABANDONED);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); // released cleanly this time
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST(NamedMutexes, ReentrantOwnerAndAbandonedByAnEndingThread) {
    HANDLE m = CreateMutexA(nullptr, FALSE, "Owned");
    // The thread takes the mutex twice, releases it once and ends, so one ownership is left to be
    // abandoned. This thread then gets it as abandoned, takes it a second time, and needs two
    // releases; the third has nothing to release.
    HANDLE t = startThread([&]() -> DWORD {
        DWORD a = WaitForSingleObject(m, 0), b = WaitForSingleObject(m, 0);
        return a == WAIT_OBJECT_0 && b == WAIT_OBJECT_0 && ReleaseMutex(m) ? 0 : 1; // still owned once
    });
    EXPECT_EQ(join(t), 0u);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    CloseHandle(m);

    HANDLE unnamed = CreateMutexA(nullptr, TRUE, nullptr);
    t = startThread([&]() -> DWORD { return WaitForSingleObject(unnamed, 0); });
    EXPECT_EQ(join(t), WAIT_TIMEOUT);
    CloseHandle(unnamed);
}

TEST(NamedMutexes, NameGoesWithItsLastHandleAndEachRootHasItsOwnNamespace) {
    HANDLE m = CreateMutexA(nullptr, FALSE, "Local\\65006520-106c-11dd-bd0b-0800200c9a66");
    ASSERT_NE(m, nullptr);
    HANDLE again = OpenMutexA(SYNCHRONIZE, FALSE, "65006520-106c-11dd-bd0b-0800200c9a66");
    ASSERT_NE(again, nullptr);
    CloseHandle(again);

    const std::string otherRoot = testsupport::root() + "/other";
    std::filesystem::create_directories(otherRoot);
    const std::string savedRoot = testsupport::root();
    // The first mutex is still open, yet the same name counts as new under the other root. The old
    // root must be back before the final lookup, which is meant for the first namespace.
    setenv("ORVIX_ROOT", otherRoot.c_str(), 1);
    HANDLE elsewhere = CreateMutexA(nullptr, FALSE, "65006520-106c-11dd-bd0b-0800200c9a66");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(elsewhere);
    setenv("ORVIX_ROOT", savedRoot.c_str(), 1);

    CloseHandle(m);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "65006520-106c-11dd-bd0b-0800200c9a66"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

namespace {

// The guard file is left out because it belongs to no single name. Sorting is needed since a
// directory is listed in no fixed order.
std::vector<std::string> namedFiles() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(win32::namedObjectFolder()))
        if (e.path().filename() != "guard.lock") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool sharedMemoryExists(const std::string& name) {
    // Opened without O_CREAT, so the check cannot create the block it looks for.
    const int fd = shm_open(win32::namedMappingObjectName(name).c_str(), O_RDONLY, 0);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

} // namespace

// A process that ends holding names, by exit or killed, leaves neither their files nor their shared
// memory behind: an exit gives them up at once, a killed holder's go at the next create or open.
TEST(NamedObjects, NamesOfAnEndedProcessLeaveNothingBehind) {
    // A name of this process, which the forked child shares but must not give up.
    HANDLE kept = CreateMutexA(nullptr, FALSE, "Kept");
    ASSERT_NE(kept, nullptr);
    const pid_t exiting = fork();
    ASSERT_GE(exiting, 0);
    if (exiting == 0) {
        CreateMutexA(nullptr, FALSE, "Exiting");
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "ExitingBlock");
        // std::exit runs the exit handlers, which _exit would skip, and so gives the names up at
        // once.
        std::exit(0); // handles never closed
    }
    ASSERT_EQ(waitpid(exiting, nullptr, 0), exiting);
    EXPECT_EQ(namedFiles(), (std::vector<std::string>{"mutex.Kept.holders", "mutex.Kept.owner"}));
    EXPECT_FALSE(sharedMemoryExists("ExitingBlock"));
    CloseHandle(kept);

    {
        ChildProcess killed([] {
            CreateMutexA(nullptr, FALSE, "Global\\HVDeviceManagerMutex_1");
            CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Registration/Block");
            return std::string("ready");
        });
        ASSERT_EQ(killed.report(), "ready");
        // Two files for the mutex, as for "Kept" above, and one for the mapping. They outlast the
        // kill until the next create below.
        EXPECT_EQ(namedFiles().size(), 3u);
        killed.kill9();
    }
    HANDLE mine = CreateMutexA(nullptr, FALSE, "Mine");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(namedFiles(), (std::vector<std::string>{"mutex.Mine.holders", "mutex.Mine.owner"}));
    EXPECT_FALSE(sharedMemoryExists("Registration/Block"));
    CloseHandle(mine);
    EXPECT_TRUE(namedFiles().empty());
}

// A holder that ends without its exit handlers (killed, or a host's _exit) in a root nobody uses
// again (a run's own root, removed after it) leaves no shared memory behind: the next process to
// start, in any root, removes it. Blocks whose holders live stay.
TEST(NamedObjects, SharedMemoryOfADeadHolderGoesAtTheNextStartInAnyRoot) {
    const std::string thrownAway = testsupport::root() + "/run-root";
    std::filesystem::create_directories(thrownAway);
    // Returns a body for ChildProcess. The root is changed inside that body, after the fork, so
    // this process keeps its own. The report is the block's path under /dev/shm, or empty if the
    // mapping could not be made.
    auto holdBlock = [&thrownAway](const char* name) {
        return [&thrownAway, name] {
            setenv("ORVIX_ROOT", thrownAway.c_str(), 1);
            if (!CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1024, name)) return std::string();
            return "/dev/shm" + win32::namedMappingObjectName(name);
        };
    };
    ChildProcess living(holdBlock("DeArdentOrvixDevMgr"));
    const std::string livingBlock = living.report();
    ASSERT_FALSE(livingBlock.empty());
    std::string deadBlock;
    {
        ChildProcess killed(holdBlock("DeadRegistration"));
        deadBlock = killed.report();
        ASSERT_FALSE(deadBlock.empty());
        killed.kill9();
    }
    std::filesystem::remove_all(thrownAway + "/named");

    const pid_t next = fork(); // a process of its own root, starting
    ASSERT_GE(next, 0);
    if (next == 0) {
        HANDLE m = CreateMutexA(nullptr, FALSE, "NextStart");
        // Leaves without running the exit handlers copied from the test program; the status tells
        // the parent whether the mutex was made.
        _exit(m ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(next, &status, 0), next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(deadBlock)) << deadBlock;
    EXPECT_TRUE(std::filesystem::exists(livingBlock)) << livingBlock;
    living.kill9();
    // No later start is waited for here, so the killed child's block is removed by hand.
    // shm_unlink takes the object name, hence the cut of the "/dev/shm" in front.
    shm_unlink(livingBlock.substr(std::strlen("/dev/shm")).c_str());
}

// A process that opens objects under ever new names (a driver instance names its mutex by its
// address) keeps nothing for the names it has given up, nor for names it looked for in vain.
TEST(NamedObjects, NamesGivenUpLeaveNothingInTheProcess) {
    auto openAndClose = [](int from, int count) {
        for (int i = from; i < from + count; ++i) {
            const std::string name = "Passing_" + std::to_string(i);
            HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
            HANDLE f = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                          (name + "/Block").c_str());
            EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, (name + "/Absent").c_str()), nullptr);
            if (m) CloseHandle(m);
            if (f) CloseHandle(f);
        }
    };
    openAndClose(0, 50); // whatever the first use sets up once
    const size_t before = testsupport::heapInUse();
    openAndClose(50, 2000);
    const size_t after = testsupport::heapInUse();
    // Each name kept would hold a few hundred bytes.
    EXPECT_LT(after, before + 64 * 1024) << "heap before " << before << ", after " << after;
    EXPECT_TRUE(namedFiles().empty());
}
