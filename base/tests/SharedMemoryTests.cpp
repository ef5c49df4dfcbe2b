/*
 * Checks named shared memory: the first object to ask for a name gets a zero-filled block, and
 * later ones, in this process or another, map the same bytes until the last holder is gone. A
 * failed open must leave view, size, mapping and the existed flag empty. Handle counts taken
 * around an inner scope show that the objects made inside give their handles back. Each test uses
 * its own block names, so that one cannot find a block of another.
 */
#include "base/SharedMemory.h"

#include "platform/win32/Handles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using Ardent::Threading::IPC::SharedMemory;

namespace {

void expectEmpty(const SharedMemory& m, const std::string& what) {
    EXPECT_EQ(m.view(), nullptr) << what;
    EXPECT_EQ(m.size(), 0u) << what;
    EXPECT_EQ(m.mapping(), nullptr) << what;
    EXPECT_FALSE(m.alreadyExisted()) << what;
}

} // namespace

TEST(SharedMemory, SecondOpenSharesTheBytes) {
    // Counted outside the inner scope, so that the destructors have run before the second count is
    // compared.
    const size_t handlesBefore = win32::openHandleCount();
    {
        SharedMemory first("OrvixTestBlock", 4096);
        ASSERT_NE(first.view(), nullptr);
        EXPECT_FALSE(first.alreadyExisted());
        EXPECT_EQ(first.size(), 4096u);
        EXPECT_EQ(first.name(), "OrvixTestBlock");
        EXPECT_NE(first.mapping(), nullptr);
        auto* a = static_cast<unsigned char*>(first.view());
        EXPECT_EQ(a[0], 0);
        EXPECT_EQ(a[4095], 0);

        SharedMemory second("OrvixTestBlock", 4096);
        ASSERT_NE(second.view(), nullptr);
        EXPECT_TRUE(second.alreadyExisted());
        auto* b = static_cast<unsigned char*>(second.view());
        // 16 characters and the terminator make 17 bytes; the next line writes through the other
        // view, so sharing is checked in both directions.
        std::memcpy(a, "written by first", 17);
        b[4095] = 0x5A;
        EXPECT_STREQ(reinterpret_cast<char*>(b), "written by first");
        EXPECT_EQ(a[4095], 0x5A);

        // Another name is another block.
        SharedMemory other("OrvixTestBlock2", 4096);
        ASSERT_NE(other.view(), nullptr);
        EXPECT_FALSE(other.alreadyExisted());
        EXPECT_EQ(static_cast<unsigned char*>(other.view())[0], 0);
    }
    EXPECT_EQ(win32::openHandleCount(), handlesBefore);
    // The last holder is gone, and the name with it.
    SharedMemory again("OrvixTestBlock", 4096);
    ASSERT_NE(again.view(), nullptr);
    EXPECT_FALSE(again.alreadyExisted());
    EXPECT_EQ(static_cast<unsigned char*>(again.view())[0], 0);
}

TEST(SharedMemory, AnotherProcessOpensTheSameBlock) {
    SharedMemory mine("OrvixTestShared", 256);
    ASSERT_NE(mine.view(), nullptr);
    ASSERT_FALSE(mine.alreadyExisted());
    auto* bytes = static_cast<char*>(mine.view());
    std::strcpy(bytes, "from parent");

    // The child inherits the parent's mapping, yet it opens the block by name again, which is the
    // path under test.
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        int code = 0;
        {
            SharedMemory theirs("OrvixTestShared", 256);
            auto* v = static_cast<char*>(theirs.view());
            if (!v)
                code = 1;
            else if (!theirs.alreadyExisted())
                code = 2;
            else if (std::strcmp(v, "from parent") != 0)
                code = 3;
            else
                std::strcpy(v + 128, "from child");
        }
        // _exit runs no destructors and no exit handlers of the copied test program, so the inner
        // scope has to close the child's object first.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no view, 2: not reported as existing, 3: other bytes";
    // Offset 128 lies well past "from parent", so the two texts never overlap. It is read after
    // waitpid, when the child has finished writing.
    EXPECT_STREQ(bytes + 128, "from child");
}

TEST(SharedMemory, FailuresLeaveEveryFieldEmpty) {
    const size_t handlesBefore = win32::openHandleCount();
    {
        // The limit itself is still a valid length; one character more must fail.
        SharedMemory longest(std::string(SharedMemory::kMaxNameLength, 'n'), 16);
        EXPECT_NE(longest.view(), nullptr);
    }
    expectEmpty(SharedMemory(std::string(SharedMemory::kMaxNameLength + 1, 'n'), 16), "name too long");
    expectEmpty(SharedMemory("", 16), "empty name");
    expectEmpty(SharedMemory("OrvixZero", 0), "zero size");
    {
        // Asking an existing block for more than it holds fails instead of handing out a short view.
        SharedMemory small("OrvixSmall", 64);
        ASSERT_NE(small.view(), nullptr);
        expectEmpty(SharedMemory("OrvixSmall", 1 << 20), "larger than the existing block");
        // The refused request must not disturb the block that `small` still holds.
        SharedMemory same("OrvixSmall", 64);
        EXPECT_TRUE(same.alreadyExisted());
    }
    EXPECT_EQ(win32::openHandleCount(), handlesBefore);
}
