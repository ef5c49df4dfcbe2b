/*
 * Exercises the thread wrappers, the window timers and the small system helpers. A Thread runs its
 * body at most once and keeps the result; stop() is a request that the body has to poll for, and
 * wait() must come before the object goes away. Timing tests set up a virtual clock first and move
 * it by hand, so they do not depend on real delays. Window timers arrive as messages and reach
 * timer() when the creating thread pumps its queue.
 */
#include "base/OnceThread.h"
#include "base/Paths.h"
#include "base/System.h"
#include "base/Thread.h"
#include "base/WindowThread.h"
#include "platform/clock/Clock.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using Ardent::Threading::Thread;
using Ardent::Threading::WindowThread;

namespace {

class Counting : public Thread {
public:
    explicit Counting(int result) : result_(result) {}
    // Waits here and not in the base class: by the time a base destructor runs, this part of the
    // object, which run() uses, is already gone.
    ~Counting() override { wait(); }
    int run() override {
        ++runs;
        while (waitForStop && !isStopRequested())
            platform::Clock::get().sleepFor(10ms);
        return result_;
    }
    std::atomic<int> runs{0};
    // Not atomic, so it has to be set before start().
    bool waitForStop = false;

private:
    int result_;
};

TEST(Thread, RunsOnceAndEndsWithItsResult) {
    Counting t(42);
    ASSERT_TRUE(t.start());
    EXPECT_FALSE(t.start()); // one thread per object
    t.wait();
    EXPECT_EQ(t.runs, 1);
    EXPECT_EQ(t.getResult(), 42);
    EXPECT_TRUE(t.isDone());
    EXPECT_TRUE(t.isFinished());
    DWORD code = 0;
    GetExitCodeThread(t.getHandle(), &code);
    EXPECT_EQ(code, 42u);
}

TEST(Thread, StopRequestedBeforeItRunsSkipsTheBody) {
    Counting t(42);
    // The request is kept across start(): the thread still starts, but run() is skipped and the
    // result stays 0.
    t.stop();
    ASSERT_TRUE(t.start());
    t.wait();
    EXPECT_EQ(t.runs, 0);
    EXPECT_EQ(t.getResult(), 0);
    EXPECT_TRUE(t.isFinished());
}

TEST(Thread, StopIsPolledByTheBodyOnTheVirtualClock) {
    platform::Clock::VirtualScope clock;
    Counting t(3);
    t.waitForStop = true;
    ASSERT_TRUE(t.start());
    // Covers ten polls of 10 ms; without a stop request the body must still be looping.
    clock.clock().advance(100ms);
    clock.clock().settle();
    EXPECT_FALSE(t.isFinished());
    t.stop();
    // stop() sets the request, but the body may be in its 10 ms sleep, which ends only as virtual
    // time moves on. Without this step wait() could block.
    clock.clock().advance(10ms);
    t.wait();
    EXPECT_EQ(t.getResult(), 3);
}

TEST(Thread, ANeverStartedThreadIsDeletedAtOnce) {
    Counting t(1);
    t.wait();
    EXPECT_FALSE(t.isFinished());
}

TEST(WindowThread, ClassNameHoldsProcessAndAddressInHex) {
    // 6699 is 0x1A2B. Both numbers are padded to eight digits, so the parts cannot run together
    // ambiguously.
    EXPECT_EQ(WindowThread::windowClassName(6699, 0xC0FFEE), "WindowThread00001A2B00C0FFEE");
    EXPECT_EQ(WindowThread::windowClassName(0xFFFFFFFF, 0), "WindowThreadFFFFFFFF00000000");
}

// Records the timer id and the thread of each tick, and counts stop() calls before passing them
// on, so that a stop made by the message loop is visible too.
class Ticking : public WindowThread {
public:
    Ticking() { createWindow(); }
    int run() override { return 0; }
    void timer(UINT_PTR id) override { ticks.push_back({id, GetCurrentThreadId()}); }
    void stop() override {
        ++stops;
        WindowThread::stop();
    }
    std::vector<std::pair<UINT_PTR, DWORD>> ticks;
    int stops = 0;
};

TEST(WindowThread, TimersTickThroughTheCreatingThreadsQueue) {
    platform::Clock::VirtualScope clock;
    Ticking a, b; // two windows of one process coexist
    ASSERT_NE(a.getWindow(), nullptr);
    ASSERT_NE(b.getWindow(), nullptr);
    ASSERT_TRUE(a.setTimer(1, 50));
    ASSERT_TRUE(b.setTimer(7, 20));
    clock.clock().advance(50ms);
    // Pumping through `a` also delivers the messages for `b`, since both windows belong to this
    // thread. By 50 ms the 20 ms timer has passed two periods, yet it yields one message.
    a.pumpMessages();
    EXPECT_EQ(a.ticks, (std::vector<std::pair<UINT_PTR, DWORD>>{{1, GetCurrentThreadId()}}));
    EXPECT_EQ(b.ticks.size(), 1u); // one message per timer however many periods passed
    EXPECT_TRUE(a.killTimer(1));
    clock.clock().advance(100ms);
    a.pumpMessages();
    EXPECT_EQ(a.ticks.size(), 1u);
    // Five more periods of 20 ms end between 50 and 150 ms, and they again add a single tick.
    EXPECT_EQ(b.ticks.size(), 2u);
}

TEST(WindowThread, ASecondObjectAtTheSameAddressGetsAWindowAgain) {
    // One storage gives both objects the same address and so the same window class name. Objects
    // made by placement new need their destructor called by hand.
    alignas(Ticking) unsigned char storage[sizeof(Ticking)];
    auto* first = new (storage) Ticking;
    EXPECT_NE(first->getWindow(), nullptr);
    first->~Ticking();
    auto* second = new (storage) Ticking;
    EXPECT_NE(second->getWindow(), nullptr);
    second->~Ticking();
}

TEST(WindowThread, LoopAndPumpEdges) {
    Ticking t;
    // An empty queue: the pump returns at once.
    t.pumpMessages();
    // A stop requested first: the loop returns at once and stops again.
    t.stop();
    t.messageLoop();
    // One stop comes from the test and one from messageLoop() through the virtual call.
    EXPECT_EQ(t.stops, 2);
    // A quit found while pumping stays for the loop that owns it.
    PostQuitMessage(5);
    t.pumpMessages();
    MSG msg;
    // Taking the quit message out also keeps it from ending a loop in a later test on this thread.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 5u);
}

TEST(System, TraceLinesAreDiscardedUnlessCaptured) {
    Ardent::traceMessage("lost %d\n", 1);
    {
        Ardent::TraceCapture capture;
        Ardent::traceMessage("XML Parser Error #%d: '%s'\n", 3, "x");
        EXPECT_EQ(capture.lines(), std::vector<std::string>{"XML Parser Error #3: 'x'\n"});
    }
    Ardent::TraceCapture again;
    EXPECT_TRUE(again.lines().empty());
}

TEST(System, GuidsAreFreshVersionFourIdentifiers) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        GUID g = Ardent::newGuid();
        // The version is in the top four bits of Data3, and the variant is the bit pair 10 at the
        // top of Data4[0].
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        seen.insert(std::string(reinterpret_cast<const char*>(&g), sizeof g));
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(System, FileSizeFromTheExpandedPath) {
    const std::string folder = testsupport::root() + "/sizes";
    ASSERT_TRUE(Ardent::createDirectoryPath(folder));
    std::ofstream(folder + "/five.bin", std::ios::binary) << "12345";
    // Opening and closing the stream is enough to create a file of zero bytes.
    std::ofstream(folder + "/empty.bin", std::ios::binary);
    struct Case {
        std::string path;
        int64_t size;
    } cases[] = {
        {folder + "/five.bin", 5},  {folder + "\\five.bin", 5}, // Windows separators still name it
        {folder + "/empty.bin", 0}, {folder + "/missing.bin", 0}, {"{NOSUCHFOLDER}/five.bin", 0},
    };
    // Size 0 is also the answer for a missing file or an unknown folder word, so a caller cannot
    // tell these from an empty file.
    for (const auto& c : cases)
        EXPECT_EQ(Ardent::getFileSize(c.path), c.size) << c.path;
}

} // namespace

TEST(OnceThread, RunsItsFirstBodyOnlyAndItsEndWaitsForIt) {
    // Holds the first body back until the second startOnce() has been made, so that call meets a
    // running thread.
    std::atomic<bool> go{false};
    std::atomic<int> firstRuns{0}, laterRuns{0}, withoutThread{0};
    bool ended = false;
    {
        // Declared after the variables its body captures, which therefore outlive the thread.
        Ardent::Threading::OnceThread thread;
        thread.join(); // never started: returns at once
        thread.startOnce(
            [&] {
                while (!go)
                    std::this_thread::yield();
                ++firstRuns;
                ended = true;
            },
            [&] { ++withoutThread; });
        thread.startOnce([&] { ++laterRuns; }, [&] { ++withoutThread; });
        go = true;
        // The holder's end joins: `ended` is read only after it.
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(firstRuns, 1);
    EXPECT_EQ(laterRuns, 0);
    EXPECT_EQ(withoutThread, 0);
}

TEST(OnceThread, JoinWaitsForTheBodyAndMayBeCalledAgain) {
    Ardent::Threading::OnceThread thread;
    int value = 0;
    thread.startOnce([&] { value = 7; }, [] {});
    thread.join();
    EXPECT_EQ(value, 7);
    thread.join();
    // A finished and joined body still counts as the one run, so the value stays 7.
    thread.startOnce([&] { value = 8; }, [] {});
    thread.join();
    EXPECT_EQ(value, 7);
}
