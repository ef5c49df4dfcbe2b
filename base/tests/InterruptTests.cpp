#include "base/Interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& done) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// The first SIGINT asks, off the handler, on the watch's thread; the process goes on. With a repeat
// it asks again until the watch goes; afterwards SIGINT has its old disposition.
TEST(InterruptWatch, TheFirstSignalAsksOnItsOwnThreadAndAgainEveryRepeat) {
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &before), 0);
    for (const auto repeat : {0ms, 20ms}) {
        SCOPED_TRACE(repeat.count());
        std::atomic<int> asked{0};
        std::atomic<bool> onOtherThread{true};
        const auto self = std::this_thread::get_id();
        {
            Ardent::InterruptWatch watch(
                [&] {
                    onOtherThread = onOtherThread && std::this_thread::get_id() != self;
                    ++asked;
                },
                repeat);
            EXPECT_FALSE(watch.interrupted());
            ASSERT_EQ(raise(SIGINT), 0);
            ASSERT_TRUE(waitFor([&] { return asked >= 1; }));
            EXPECT_TRUE(watch.interrupted());
            if (repeat.count() > 0) {
                EXPECT_TRUE(waitFor([&] { return asked >= 3; }));
            } else {
                std::this_thread::sleep_for(100ms);
                EXPECT_EQ(asked, 1);
            }
        }
        EXPECT_TRUE(onOtherThread);
        struct sigaction after {};
        ASSERT_EQ(sigaction(SIGINT, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, before.sa_handler);
    }
}

// The helper of the test below, in a process of its own: a watch, a first SIGINT that it must take,
// then a second one, which must end it.
TEST(InterruptWatch, DISABLED_Child) {
    std::atomic<int> asked{0};
    Ardent::InterruptWatch watch([&] { ++asked; });
    raise(SIGINT);
    ASSERT_TRUE(waitFor([&] { return asked == 1; }));
    raise(SIGINT);
    std::this_thread::sleep_for(2s);
    std::_Exit(4);
}

// A second SIGINT ends the process as SIGINT does; so it does in a process that began with SIGINT
// ignored (started in the background by a shell), where the first one is taken all the same.
TEST(InterruptWatch, ASecondSignalEndsTheProcessAlsoWhereItBeganIgnored) {
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored);
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            env.push_back(*e);
        env.push_back(nullptr);
        char self[] = "/proc/self/exe", filter[] = "--gtest_filter=InterruptWatch.DISABLED_Child",
             disabled[] = "--gtest_also_run_disabled_tests";
        char* argv[] = {self, filter, disabled, nullptr};
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only async-signal-safe calls until exec; an ignored signal stays ignored across it.
            if (ignored) signal(SIGINT, SIG_IGN);
            execve(self, argv, env.data());
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    }
}

} // namespace
