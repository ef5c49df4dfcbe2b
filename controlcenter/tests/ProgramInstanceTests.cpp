// The program as a real process: a second start while one runs ends at once and leaves the first
// running; one handed a patch bank file hands the import to the first, which carries it out.
#include "tests/support/TestSupport.h"
#include "tools/firmware/GeneratedPackage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Headless, standard error into `errFile` when given, with `bank` as its argument when given.
pid_t startProgram(const std::string& errFile = {}, const std::string& bank = {}) {
    const pid_t child = fork();
    if (child == 0) {
        unsetenv("DISPLAY");
        if (!errFile.empty()) {
            const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, STDERR_FILENO);
        }
        if (bank.empty())
            execl(ORVIX_CONTROL_CENTER, ORVIX_CONTROL_CENTER, static_cast<char*>(nullptr));
        else
            execl(ORVIX_CONTROL_CENTER, ORVIX_CONTROL_CENTER, bank.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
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
    const std::string errFile = testsupport::root() + "/second.stderr";
    const pid_t second = startProgram(errFile);
    ASSERT_GT(second, 0);
    int secondStatus = -1;
    ASSERT_TRUE(waitExit(second, secondStatus, std::chrono::seconds(60)));
    EXPECT_TRUE(WIFEXITED(secondStatus));
    EXPECT_EQ(WEXITSTATUS(secondStatus), 0);
    EXPECT_EQ(readAll(errFile), "orvix-control-center: an Orvix Control Center runs already; this start ends\n");
    EXPECT_EQ(waitpid(first, &status, WNOHANG), 0) << "the first instance runs on";
    kill(first, SIGKILL);
    waitpid(first, &status, 0);
}

// An import given to a second start was a silent success that imported nothing: now the running
// one imports it and the second says so.
TEST(ProgramInstance, ASecondStartHandsItsImportToTheRunningOne) {
    ASSERT_TRUE(firmware_package::installGenerated());
    const std::string firstErr = testsupport::root() + "/first.stderr";
    const pid_t first = startProgram(firstErr);
    ASSERT_GT(first, 0);
    int status = 0;
    EXPECT_FALSE(waitExit(first, status, std::chrono::seconds(3))) << "the first instance ended: " << status;
    const std::string bank = testsupport::root() + "/Demo Patches.mid";
    const std::string library("MThd\0\0\0\x06\0\0\0\x01\x01\xE0MTrk\0\0\0\x0C\0\xFF\x01\x04" "bank\0\xFF\x2F\0", 34);
    std::ofstream(bank, std::ios::binary) << library;
    const std::string errFile = testsupport::root() + "/second.stderr";
    const pid_t second = startProgram(errFile, bank);
    ASSERT_GT(second, 0);
    int secondStatus = -1;
    ASSERT_TRUE(waitExit(second, secondStatus, std::chrono::seconds(60)));
    ASSERT_TRUE(WIFEXITED(secondStatus));
    EXPECT_EQ(WEXITSTATUS(secondStatus), 0);
    EXPECT_EQ(readAll(errFile), "orvix-control-center: the Orvix Control Center that runs imports \"" + bank + "\"\n");
    const std::string installed = testsupport::root() + "/user/Documents/Ardent Derad/Orvix NX/Patches/Demo Patches.mid";
    for (auto until = Clock::now() + std::chrono::seconds(30); readAll(installed) != library && Clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(readAll(installed), library);
    std::string said;
    for (auto until = Clock::now() + std::chrono::seconds(30);
         (said = readAll(firstErr)).find("Patch bank successfully installed.") == std::string::npos && Clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(said.find("importing \"" + bank + "\", handed over by a second start"), std::string::npos) << said;
    EXPECT_NE(said.find("Patch bank successfully installed."), std::string::npos) << said;
    EXPECT_EQ(waitpid(first, &status, WNOHANG), 0) << "the first instance runs on";
    kill(first, SIGKILL);
    waitpid(first, &status, 0);
}

} // namespace
