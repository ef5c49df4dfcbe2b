// The program as a real process: a second start while one runs ends at once with exit code 0 and
// leaves the first running.
#include "tests/support/TestSupport.h"
#include "tools/firmware/GeneratedPackage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

pid_t startProgram() {
    const pid_t child = fork();
    if (child == 0) {
        unsetenv("DISPLAY");
        execl(ORVIX_CONTROL_CENTER, ORVIX_CONTROL_CENTER, static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

// Real seconds: these are separate processes on the real clock.
bool waitExit(pid_t pid, int& status, std::chrono::seconds limit) {
    for (auto until = Clock::now() + limit; Clock::now() < until;) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(ProgramInstance, ASecondStartEndsWithZeroAndTheFirstRunsOn) {
    ASSERT_TRUE(firmware_package::installGenerated());
    const pid_t first = startProgram();
    ASSERT_GT(first, 0);
    int status = 0;
    // The first holds the instance mutex once it is up; it must still be running.
    EXPECT_FALSE(waitExit(first, status, std::chrono::seconds(3))) << "the first instance ended: " << status;
    const pid_t second = startProgram();
    ASSERT_GT(second, 0);
    int secondStatus = -1;
    ASSERT_TRUE(waitExit(second, secondStatus, std::chrono::seconds(60)));
    EXPECT_TRUE(WIFEXITED(secondStatus));
    EXPECT_EQ(WEXITSTATUS(secondStatus), 0);
    EXPECT_EQ(waitpid(first, &status, WNOHANG), 0) << "the first instance runs on";
    kill(first, SIGKILL);
    waitpid(first, &status, 0);
}

} // namespace
