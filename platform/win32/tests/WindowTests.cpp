/*
 * Checks windows, message queues, sends between threads and window timers. The tests share one
 * window procedure, which logs what it receives into a Recorder handed over at creation, so a test
 * can compare the exact order of messages. A window belongs to the thread that created it, and its
 * messages run there, either in the test's own pump or in a LoopThread. Destroying a window of
 * this class also posts a quit message to its thread, so tests that destroy windows on the test
 * thread empty the queue before they end.
 */
#include "platform/win32/Windows.h"
#include "platform/win32/tests/Win32TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using win32test::join;
using win32test::startThread;

namespace {

// What a window saw, in order, and on which thread.
struct Recorder {
    // Entry i here was handled on the thread at entry i of threads. Neither vector is locked, so
    // tests read them on the window's own thread or after joining it.
    std::vector<UINT> messages;
    std::vector<DWORD> threads;
    LRESULT sendResult = 0;
};

// The window finds its Recorder through its user data. WM_NCCREATE carries the pointer given to
// CreateWindowExA and stores it before the lookup, so that first message is recorded too. A window
// without a Recorder still works but logs nothing.
LRESULT CALLBACK_recording(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE)
        SetWindowLongPtrA(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(l)->lpCreateParams));
    auto* r = reinterpret_cast<Recorder*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (r) {
        r->messages.push_back(message);
        r->threads.push_back(GetCurrentThreadId());
    }
    // Answers with the sum, so a sender can tell that the procedure really ran: 2 and 3 give 5.
    if (message == WM_USER + 5) return static_cast<LRESULT>(w + l);
    // The 7 becomes the wParam of WM_QUIT and, in a LoopThread, the thread's exit code.
    if (message == WM_DESTROY) PostQuitMessage(7);
    return DefWindowProcA(hwnd, message, w, l);
}

// Registers the window class before each test and removes it afterwards. A class with live windows
// cannot be unregistered, so a test has to destroy its windows; a leftover one would make
// RegisterClassA fail in the next SetUp. The lower-case name in TearDown works because class names
// ignore case.
class Windows : public testing::Test {
protected:
    void SetUp() override {
        WNDCLASSA wc{};
        wc.lpfnWndProc = CALLBACK_recording;
        wc.lpszClassName = "WindowThread0000000000000000";
        atom_ = RegisterClassA(&wc);
        ASSERT_NE(atom_, 0);
    }
    void TearDown() override { UnregisterClassA("windowthread0000000000000000", nullptr); }

    // The window belongs to the calling thread, so a test that wants it elsewhere calls this from
    // that thread. The Recorder must outlive the window.
    HWND create(Recorder* r) {
        return CreateWindowExA(0, "WindowThread0000000000000000", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               nullptr, r);
    }

    ATOM atom_ = 0;
};

// Runs a message loop on its own thread with a window made there; ends when the window goes.
struct LoopThread {
    // The thread starts in the initialiser and uses r and made by pointer, so both must outlive
    // it. The handle is not closed here; the test joins it.
    explicit LoopThread(Windows* fixture, Recorder* r, std::atomic<HWND>* made)
        : handle(startThread([fixture, r, made]() -> DWORD {
              MSG msg;
              // Peeking makes the thread's message queue exist before the window is published to
              // other threads.
              PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
              *made = CreateWindowExA(0, "WindowThread0000000000000000", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, nullptr, r);
              (void)fixture;
              BOOL got;
              // GetMessageA returns 0 for WM_QUIT and -1 for an error, so comparing with 0 ends
              // the loop on both.
              while ((got = GetMessageA(&msg, nullptr, 0, 0)) > 0)
                  DispatchMessageA(&msg);
              return static_cast<DWORD>(msg.wParam);
          })) {}
    HANDLE handle;
};

} // namespace

TEST_F(Windows, MessageOnlyWindowLifecycleAndClassRules) {
    Recorder r;
    HWND w = create(&r);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(r.messages, (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
    EXPECT_EQ(GetWindowLongPtrA(w, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&r));
    EXPECT_EQ(SendMessageA(w, WM_USER + 5, 2, 3), 5);
    EXPECT_EQ(GetWindowThreadProcessId(w, nullptr), GetCurrentThreadId());

    WNDCLASSA again{};
    again.lpfnWndProc = CALLBACK_recording;
    again.lpszClassName = "WINDOWTHREAD0000000000000000";
    // The name differs from the registered one in case alone and still counts as a duplicate.
    EXPECT_EQ(RegisterClassA(&again), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    EXPECT_FALSE(UnregisterClassA(MAKEINTATOM(atom_), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);

    r.messages.clear();
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_EQ(r.messages, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(PostMessageA(w, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    MSG quit;
    // Retrieving the quit message also keeps it out of the next test, which runs on the same
    // thread.
    EXPECT_EQ(GetMessageA(&quit, nullptr, 0, 0), 0); // WM_DESTROY posted the quit message
    EXPECT_EQ(quit.wParam, 7u);
}

TEST_F(Windows, PostedMessagesComeInOrderThenQuit) {
    Recorder r;
    HWND w = create(&r);
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)); // empty queue: at once
    PostMessageA(w, WM_USER + 1, 10, 11);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 2, 0, 0);
    PostQuitMessage(3);
    // Posted after the quit request but still delivered before it, because WM_QUIT is held back
    // until no posted message is left.
    PostMessageA(nullptr, WM_USER + 3, 0, 0);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1); // still there
    std::vector<UINT> got;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        got.push_back(msg.message);
        DispatchMessageA(&msg);
    }
    EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3}));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    // WM_USER + 2 and WM_USER + 3 were posted without a window, so dispatching them reaches no
    // window procedure.
    EXPECT_EQ(r.messages.back(), WM_USER + 1); // only the window's own message reached it
    DestroyWindow(w);
    // DestroyWindow ran the procedure's WM_DESTROY branch, which left a quit message to drain.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

TEST_F(Windows, MessagesFromOtherThreadsRunOnTheWindowsThread) {
    platform::Clock::VirtualScope scope;
    Recorder r;
    std::atomic<HWND> w{nullptr};
    DWORD loopId = 0;
    LoopThread loop(this, &r, &w);
    loopId = GetThreadId(loop.handle);
    ASSERT_TRUE(platform::Clock::get().settle());
    ASSERT_NE(w.load(), nullptr);
    EXPECT_TRUE(PostMessageA(w, WM_USER + 1, 0, 1234));
    // Lets the loop handle the posted message first. A sent message can overtake a posted one, and
    // the expected order below depends on it not doing so.
    ASSERT_TRUE(platform::Clock::get().settle());
    EXPECT_EQ(SendMessageA(w, WM_USER + 5, 40, 2), 42);
    PostMessageA(w, WM_CLOSE, 0, 0); // DefWindowProc destroys the window, WM_DESTROY ends the loop
    EXPECT_EQ(join(loop.handle), 7u);
    EXPECT_EQ(r.messages, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_USER + 1, WM_USER + 5, WM_CLOSE,
                                             WM_DESTROY, WM_NCDESTROY}));
    for (DWORD id : r.threads)
        EXPECT_EQ(id, loopId);
    EXPECT_FALSE(IsWindow(w));
}

// The window's thread blocks on an event instead of pumping, so a send to it can finish only by
// time-out or by the end of that thread. Both ways are tried in turn.
TEST_F(Windows, SendToAThreadThatDoesNotPumpTimesOutAndEndedThreadsLoseTheirWindows) {
    platform::Clock::VirtualScope scope;
    Recorder r;
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<HWND> w{nullptr};
    HANDLE t = startThread([&]() -> DWORD {
        w = create(&r);
        WaitForSingleObject(go, INFINITE); // busy: no message loop
        return 0;
    });
    ASSERT_TRUE(platform::Clock::get().settle());
    std::atomic<LRESULT> sent{-1};
    std::atomic<DWORD> error{0};
    HANDLE sender = startThread([&]() -> DWORD {
        DWORD_PTR result = 99;
        sent = SendMessageTimeoutA(w, WM_USER + 5, 1, 1, SMTO_ABORTIFHUNG, 500, &result);
        // The last error belongs to the calling thread, so it is saved here and not read by the
        // test thread.
        error = GetLastError();
        return 0;
    });
    ASSERT_TRUE(platform::Clock::get().settle());
    platform::Clock::get().advance(500ms);
    join(sender);
    EXPECT_EQ(sent.load(), 0);
    EXPECT_EQ(error.load(), ERROR_TIMEOUT);
    // A message still waiting when the window's thread ends was not handled: the send fails.
    sent = -1;
    sender = startThread([&]() -> DWORD {
        DWORD_PTR result = 99;
        // The clock is not advanced again, so these 5000 ms cannot run out and the send returns
        // only because the window's thread ended.
        sent = SendMessageTimeoutA(w, WM_USER + 5, 1, 1, SMTO_ABORTIFHUNG, 5000, &result);
        return 0;
    });
    ASSERT_TRUE(platform::Clock::get().settle());
    SetEvent(go);
    join(t);
    join(sender);
    EXPECT_EQ(sent.load(), 0);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(PostMessageA(w, WM_USER, 0, 0));
    DWORD_PTR result = 0;
    // The window is gone, so this fails at once with an invalid handle and needs no clock advance.
    EXPECT_EQ(SendMessageTimeoutA(w, WM_USER + 5, 1, 1, SMTO_NORMAL, 100, &result), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    CloseHandle(go);
}

TEST_F(Windows, ASendStillWaitingWhenItsWindowIsDestroyedFails) {
    // The window's thread has left its message loop and destroys its windows before it ends; a
    // thread that sent to one of them meanwhile must not wait for that thread.
    platform::Clock::VirtualScope scope;
    Recorder r;
    HANDLE destroy = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A separate event keeps the thread alive after DestroyWindow, so that the destruction and the
    // thread's end can be told apart.
    HANDLE end = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<HWND> w{nullptr};
    HANDLE t = startThread([&]() -> DWORD {
        w = create(&r);
        WaitForSingleObject(destroy, INFINITE);
        DestroyWindow(w);
        WaitForSingleObject(end, INFINITE); // still alive, never pumping again
        return 0;
    });
    ASSERT_TRUE(platform::Clock::get().settle());
    std::atomic<LRESULT> sent{-1};
    std::atomic<DWORD> error{0};
    std::atomic<bool> returned{false};
    HANDLE sender = startThread([&]() -> DWORD {
        // This send has no time-out. If destroying the window did not release it, it would stay
        // blocked.
        sent = SendMessageA(w, WM_USER + 5, 1, 1);
        error = GetLastError();
        returned = true;
        return 0;
    });
    ASSERT_TRUE(platform::Clock::get().settle());
    EXPECT_FALSE(returned.load());
    SetEvent(destroy);
    ASSERT_TRUE(platform::Clock::get().settle());
    // Checked before end is set, so the destruction alone must have released the sender.
    EXPECT_TRUE(returned.load()) << "the send waited on a thread that no longer pumps";
    SetEvent(end);
    join(t);
    join(sender);
    EXPECT_EQ(sent.load(), 0);
    EXPECT_EQ(error.load(), ERROR_INVALID_WINDOW_HANDLE);
    // The send failed without its message ever reaching the window procedure.
    EXPECT_EQ(std::count(r.messages.begin(), r.messages.end(), WM_USER + 5), 0);
    CloseHandle(destroy);
    CloseHandle(end);
}

namespace {
std::vector<UINT_PTR> gThreadTimerTicks;
// Runs inside DispatchMessageA on the thread that pumps, so the plain vector needs no lock.
void onThreadTimer(HWND, UINT message, UINT_PTR id, DWORD) {
    if (message == WM_TIMER) gThreadTimerTicks.push_back(id);
}
} // namespace

TEST_F(Windows, TimersTickOnVirtualTimeCoalesceAndStopWhenKilled) {
    platform::Clock::VirtualScope scope;
    Recorder r;
    HWND w = create(&r);
    EXPECT_EQ(SetTimer(w, 1, 50, nullptr), 1u);
    gThreadTimerTicks.clear();
    // Without a window the requested id is ignored and a new one comes back, which KillTimer needs
    // later.
    UINT_PTR threadTimer = SetTimer(nullptr, 0, 20, onThreadTimer);
    ASSERT_NE(threadTimer, 0u);

    // Empties the queue and lists the timer messages as window and id. Dispatching sends a tick to
    // the timer's callback if it has one, otherwise to the window procedure.
    auto pump = [&] {
        std::vector<std::pair<HWND, UINT_PTR>> timers;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_TIMER) timers.emplace_back(msg.hwnd, msg.wParam);
            DispatchMessageA(&msg);
        }
        return timers;
    };
    platform::Clock::get().advance(49ms);
    auto first = pump(); // the thread timer only (at 20 and 40 ms: one message)
    EXPECT_EQ(first, (std::vector<std::pair<HWND, UINT_PTR>>{{nullptr, threadTimer}}));
    EXPECT_EQ(gThreadTimerTicks, std::vector<UINT_PTR>{threadTimer});
    // Virtual time is now 50: the window timer's first tick is due, while the thread timer's next
    // one comes at 60.
    platform::Clock::get().advance(1ms);
    auto second = pump();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], std::make_pair(w, UINT_PTR{1}));
    platform::Clock::get().advance(200ms); // four ticks of the window timer, unretrieved
    // From 50 to 250 the window timer falls due at 100, 150, 200 and 250, and the thread timer ten
    // times from 60 to 240. Unretrieved ticks of one timer merge, so two messages remain.
    EXPECT_EQ(pump().size(), 2u);          // one per timer
    EXPECT_TRUE(KillTimer(w, 1));
    EXPECT_TRUE(KillTimer(nullptr, threadTimer));
    EXPECT_FALSE(KillTimer(w, 1));
    platform::Clock::get().advance(200ms);
    EXPECT_TRUE(pump().empty());
    DestroyWindow(w);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

TEST(WindowMessages, RegisteredMessagesAreSharedByNameIgnoringCase) {
    UINT a = RegisterWindowMessageA("af7648e0-106c-11dd-bd0b-0800200c9a66");
    // Registered messages are numbered from 0xC000 to 0xFFFF, apart from the WM_USER range the
    // other tests use.
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessageA("AF7648E0-106C-11DD-BD0B-0800200C9A66"), a);
    EXPECT_NE(RegisterWindowMessageA("another"), a);
    EXPECT_EQ(RegisterWindowMessageA(""), 0u);
}

namespace {
// Returns false once two windows are collected, which asks the enumeration to stop.
BOOL CALLBACK_collect(HWND hwnd, LPARAM l) {
    auto* seen = reinterpret_cast<std::vector<HWND>*>(l);
    seen->push_back(hwnd);
    return seen->size() < 2;
}
} // namespace

TEST_F(Windows, EnumWindowsSeesTopLevelWindowsOnlyAndStopsWhenAsked) {
    Recorder r;
    HWND messageOnly = create(&r);
    HWND a = CreateWindowExA(0, "WindowThread0000000000000000", "Orvix Control Center", 0, 0, 0, 10, 10,
                             nullptr, nullptr, nullptr, &r);
    HWND b = CreateWindowExA(0, "WindowThread0000000000000000", "", 0, 0, 0, 10, 10, nullptr, nullptr,
                             nullptr, &r);
    HWND c = CreateWindowExA(0, "WindowThread0000000000000000", "", 0, 0, 0, 10, 10, nullptr, nullptr,
                             nullptr, &r);
    std::vector<HWND> seen;
    EXPECT_TRUE(EnumWindows(CALLBACK_collect, reinterpret_cast<LPARAM>(&seen)));
    // The message-only window is skipped although it was created first, and c is missing because
    // the callback stopped after b.
    EXPECT_EQ(seen, (std::vector<HWND>{a, b}));
    EXPECT_TRUE(SetForegroundWindow(b));
    EXPECT_EQ(GetForegroundWindow(), b);
    for (HWND w : {messageOnly, a, b, c})
        DestroyWindow(w);
    // Destroying b, which was in the foreground, leaves no foreground window behind.
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}
