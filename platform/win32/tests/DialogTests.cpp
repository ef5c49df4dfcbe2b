// Modal dialogs from templates: the loop, the dialog procedure's messages, the controls and what a
// script sees and presses from another thread.
#include "platform/clock/Clock.h"
#include "platform/win32/Dialog.h"
#include "platform/win32/ScriptedDialogService.h"
#include "platform/win32/Thread.h"
#include "platform/win32/tests/Win32TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;
using win32test::join;
using win32test::startThread;

// The banner's id is -1, the usual id for a control nobody addresses. Looking it up by that id
// works here because no other item of the template shares it.
constexpr int kLabel = 100, kBar = 1000, kBanner = -1;

// Positions and sizes are in dialog units, not pixels. The tests' expected numbers depend on them:
// a horizontal unit comes out as 6/4 pixel and a vertical one as 13/8.
win32::DialogTemplate sampleTemplate() {
    win32::DialogTemplate t;
    t.caption = "Sample";
    t.cx = 200;
    t.cy = 80;
    t.style |= DS_CENTER;
    // The order of the items counts. The snapshot is read by index (0 label, 2 OK, 4 bar), and OK
    // stands before Cancel so that it is the first tab stop, although Cancel carries the
    // default-button style. The class names are in mixed case on purpose: "static" has to come
    // back as "Static".
    t.items = {
        {kLabel, "static", "Ready", 10, 10, 120, 8, SS_LEFT | WS_GROUP},
        {kBanner, "STATIC", "#7", 0, 0, 200, 8, SS_BITMAP | SS_REALSIZEIMAGE},
        {IDOK, "button", "OK", 90, 60, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
        {IDCANCEL, "Button", "Cancel", 145, 60, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
        {kBar, "msctls_progress32", "", 10, 30, 180, 7, PBS_SMOOTH},
    };
    return t;
}

// What the dialog procedure saw, read by the test thread.
struct Seen {
    // Guards the two lists and initParam, which the dialog's thread writes. The thread id is
    // atomic and can be read without it.
    std::mutex m;
    std::vector<UINT> messages;
    std::vector<int> commands;
    LPARAM initParam = 0;
    std::atomic<DWORD> thread{0};
    bool endOnOk = true;
};
// A dialog procedure gets no pointer to the test, so it reaches the record through this global.
// SetUp points it at the fixture's member and TearDown clears it, so the dialog's thread has to be
// joined before a test ends.
Seen* gSeen = nullptr;

// Holds the lock for the whole call. A test must therefore not wait for the dialog while it holds
// seen.m, and nothing called in here may send a message that re-enters this procedure, since the
// mutex is not recursive.
INT_PTR sampleProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    std::lock_guard<std::mutex> lk(gSeen->m);
    gSeen->messages.push_back(message);
    gSeen->thread = GetCurrentThreadId();
    if (message == WM_INITDIALOG) {
        gSeen->initParam = l;
        // TRUE leaves the choice of the first focus to the dialog manager, which is why OK has the
        // focus when the dialog is up.
        return TRUE;
    }
    if (message == WM_COMMAND) {
        gSeen->commands.push_back(LOWORD(w));
        // The two buttons end the loop in different ways. OK ends it with the result 42; Cancel
        // never calls EndDialog and only posts a quit message, so DialogBoxParamA returns 0.
        if (LOWORD(w) == IDOK && gSeen->endOnOk) EndDialog(hwnd, 42);
        if (LOWORD(w) == IDCANCEL) PostQuitMessage(3);
    }
    // FALSE hands the message on to the default handling, which is what turns WM_CLOSE into a
    // Cancel command.
    return FALSE;
}

class Dialogs : public testing::Test {
protected:
    void SetUp() override {
        gSeen = &seen;
        // Only number 77 is registered. Number 78 stays free for the check of a missing template.
        win32::registerDialogTemplate(MAKEINTRESOURCEA(77), sampleTemplate());
    }
    void TearDown() override { gSeen = nullptr; }

    // Runs dialog 77 on a thread of its own; the result and whether WM_QUIT was left for the
    // thread's own loop afterwards.
    HANDLE open(std::atomic<INT_PTR>& result, std::atomic<bool>& quitLeft) {
        // The thread writes to the caller's two atomics by reference, so they must live until it
        // has been joined.
        HANDLE t = startThread([&]() -> DWORD {
            dialogThread = GetCurrentThreadId();
            result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(77), nullptr, sampleProc, 1234);
            MSG msg;
            // Message queues belong to a thread, so the look for a leftover WM_QUIT has to happen
            // here and not in the test's thread.
            quitLeft = PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) && msg.message == WM_QUIT;
            return 0;
        });
        // The window is created on the other thread; looking for it before that thread has settled
        // would be a race. If none is found, dialog stays null and the tests stop at their first
        // assertion.
        clock.clock().settle();
        dialog = script.find("Sample");
        return t;
    }

    // Declared first, so virtual time is in force before the other members are built and until
    // they are gone.
    platform::Clock::VirtualScope clock;
    Seen seen;
    win32::ScriptedDialogService script;
    HWND dialog = nullptr;
    std::atomic<DWORD> dialogThread{0};
};

TEST_F(Dialogs, ATemplateBecomesAModalWindowWithItsControlsAndEndsWithEndDialog) {
    // -5 is none of the results a dialog can give here (42, 0 or -1), so a value that was never
    // written shows up.
    std::atomic<INT_PTR> result{-5};
    std::atomic<bool> quitLeft{false};
    HANDLE t = open(result, quitLeft);
    ASSERT_NE(dialog, nullptr);
    win32::DialogSnapshot s = script.snapshot(dialog);
    EXPECT_EQ(s.width, 300); // 200 x 80 dialog units in the 8-point font
    EXPECT_EQ(s.height, 130);
    RECT window{};
    GetWindowRect(dialog, &window);
    EXPECT_EQ(window.left, (1920 - (window.right - window.left)) / 2); // centred on the screen
    ASSERT_EQ(s.controls.size(), 5u);
    EXPECT_EQ(s.controls[0].className, "Static");
    EXPECT_EQ(s.controls[4].className, "msctls_progress32");
    // From the OK button's template row: left is 90 * 6 / 4 = 135, and bottom is (60 + 14) * 13 /
    // 8 = 120.25, rounded to 120.
    EXPECT_EQ(s.controls[2].rect.left, 135);
    EXPECT_EQ(s.controls[2].rect.bottom, 120);
    // For a bitmap control the text "#7" is the number of a resource. It ends up in the image and
    // leaves the control's own text empty.
    EXPECT_EQ(s.control(kBanner)->image, "BITMAP/7");
    EXPECT_EQ(s.control(kBanner)->text, "");
    EXPECT_EQ(script.text(dialog, kLabel), "Ready");
    EXPECT_TRUE(script.hasFocus(dialog, IDOK)) << "the first tab stop takes the focus";
    EXPECT_EQ(GetParent(GetDlgItem(dialog, IDOK)), dialog);
    EXPECT_EQ(GetDlgCtrlID(GetDlgItem(dialog, kBar)), kBar);
    EXPECT_EQ(GetDlgItem(dialog, 555), nullptr);
    {
        // The lock has a block of its own because the press below makes the procedure run, and
        // that needs the same lock.
        std::lock_guard<std::mutex> lk(seen.m);
        ASSERT_FALSE(seen.messages.empty());
        EXPECT_EQ(seen.messages.front(), static_cast<UINT>(WM_INITDIALOG));
        EXPECT_EQ(seen.initParam, 1234);
    }
    ASSERT_TRUE(script.press(dialog, IDOK));
    // The result is stored only after the modal call has returned, so it is read after the join.
    EXPECT_EQ(join(t), 0u);
    EXPECT_EQ(result.load(), 42);
    EXPECT_FALSE(quitLeft.load());
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_TRUE(win32::openDialogs().empty());
    EXPECT_EQ(seen.thread.load(), dialogThread.load()) << "the procedure runs on the dialog's thread";
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(78), nullptr, sampleProc, 0), -1) << "no such template";
}

TEST_F(Dialogs, ControlsAnswerTheirMessagesFromAnyThread) {
    std::atomic<INT_PTR> result{-5};
    std::atomic<bool> quitLeft{false};
    HANDLE t = open(result, quitLeft);
    ASSERT_NE(dialog, nullptr);
    HWND bar = GetDlgItem(dialog, kBar), ok = GetDlgItem(dialog, IDOK), cancel = GetDlgItem(dialog, IDCANCEL);

    // The bar: range 0..100 at first; a position outside the range is pulled in.
    EXPECT_EQ(SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 250)), MAKELPARAM(0, 100));
    // The rows build on each other: each expects the position the row before it left. 300 is cut
    // to the range's upper end 250, which the third row then gets as the previous position.
    struct {
        WPARAM set;
        int previous, now;
    } positions[] = {{40, 0, 40}, {300, 40, 250}, {0, 250, 0}};
    for (auto& p : positions) {
        EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, p.set, 0), p.previous);
        EXPECT_EQ(script.barPosition(dialog, kBar), p.now);
    }
    // The old range comes back packed, low end in the low word. The position was 0 at this point,
    // so the new range 10..20 lifts it to 10.
    EXPECT_EQ(SendMessageA(bar, PBM_SETRANGE32, 10, 20), MAKELPARAM(0, 250));
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 10) << "a new range pulls the position in";
    EXPECT_EQ(script.barHigh(dialog, kBar), 20);

    // Texts, enabling and focus.
    EXPECT_TRUE(SetDlgItemTextA(dialog, kLabel, "Working"));
    // Just large enough: seven characters and the NUL. The returned length leaves the NUL out.
    char text[8];
    EXPECT_EQ(GetDlgItemTextA(dialog, kLabel, text, sizeof text), 7u);
    EXPECT_STREQ(text, "Working");
    EXPECT_FALSE(EnableWindow(cancel, FALSE)) << "was enabled";
    EXPECT_TRUE(EnableWindow(cancel, FALSE)) << "was disabled";
    EXPECT_FALSE(IsWindowEnabled(cancel));
    EXPECT_FALSE(script.press(dialog, IDCANCEL));
    EXPECT_EQ(SetFocus(cancel), nullptr) << "a disabled control takes no focus";
    EXPECT_TRUE(script.hasFocus(dialog, IDOK));
    // Closing is refused while Cancel is disabled, and so is a click sent to it directly.
    PostMessageA(dialog, WM_CLOSE, 0, 0);
    PostMessageA(cancel, BM_CLICK, 0, 0);
    // Both messages were posted, not sent. Without settling, the window would still be there
    // simply because nothing had been handled yet.
    clock.clock().settle();
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_TRUE(EnableWindow(cancel, TRUE));
    EXPECT_EQ(SetFocus(cancel), ok);
    EXPECT_EQ(GetFocus(), cancel);
    SetWindowTextA(cancel, "Finish");
    EXPECT_EQ(SendMessageA(cancel, WM_SETHOTKEY, VK_RETURN, 0), 1);
    win32::DialogSnapshot s = script.snapshot(dialog);
    EXPECT_EQ(s.control(IDCANCEL)->text, "Finish");
    EXPECT_EQ(s.control(IDCANCEL)->hotKey, VK_RETURN);
    EXPECT_TRUE(s.control(IDCANCEL)->enabled);

    // Enter presses the button that holds it; IDCANCEL here posts the quit message, which ends
    // the modal loop and is left for the loop outside.
    ASSERT_TRUE(script.pressKey(dialog, VK_RETURN));
    EXPECT_EQ(join(t), 0u);
    // A loop ended by WM_QUIT gives 0, not the 42 of EndDialog.
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(quitLeft.load());
    std::lock_guard<std::mutex> lk(seen.m);
    // Exactly one command: the press, the close and the click made while Cancel was disabled left
    // no trace.
    EXPECT_EQ(seen.commands, std::vector<int>{IDCANCEL});
}

TEST_F(Dialogs, EnterPressesTheFocusedButtonAndCloseBecomesCancel) {
    // Set before the thread starts. OK is then only recorded and the dialog stays open for the
    // second half of the test.
    seen.endOnOk = false;
    std::atomic<INT_PTR> result{-5};
    std::atomic<bool> quitLeft{false};
    HANDLE t = open(result, quitLeft);
    ASSERT_NE(dialog, nullptr);
    // Enter with the focus on OK presses OK; the window manager's close then presses Cancel, which
    // ends the loop through its quit message.
    ASSERT_TRUE(script.pressKey(dialog, VK_RETURN));
    clock.clock().settle();
    // No control has the focus now, so the Cancel recorded next comes from the close and not from
    // a focused button.
    SetFocus(nullptr);
    PostMessageA(dialog, WM_CLOSE, 0, 0);
    clock.clock().settle();
    EXPECT_EQ(join(t), 0u);
    std::lock_guard<std::mutex> lk(seen.m);
    EXPECT_EQ(seen.commands, (std::vector<int>{IDOK, IDCANCEL}));
}

// The timer callback has no argument for user data, hence globals. They are atomic because the
// dialog's thread writes them and the test reads them.
std::atomic<int> gTicks{0};
std::atomic<DWORD> gTickThread{0};
void onTick(HWND, UINT, UINT_PTR, DWORD) {
    gTicks++;
    gTickThread = GetCurrentThreadId();
}

TEST_F(Dialogs, AThreadTimerWithoutAWindowTicksInsideTheModalLoop) {
    gTicks = 0;
    std::atomic<DWORD> uiThread{0};
    std::atomic<INT_PTR> result{-5};
    HANDLE t = startThread([&]() -> DWORD {
        uiThread = GetCurrentThreadId();
        // With no window the timer belongs to the calling thread, and its messages arrive in that
        // thread's queue. It must be set on the thread that runs the dialog, whose modal loop then
        // calls onTick.
        UINT_PTR timer = SetTimer(nullptr, 0, 100, onTick);
        result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(77), nullptr, sampleProc, 0);
        KillTimer(nullptr, timer);
        return 0;
    });
    clock.clock().settle();
    dialog = script.find("Sample");
    ASSERT_NE(dialog, nullptr);
    // One period at a time, settling after each. Timer messages do not pile up in a queue, so a
    // single step of 300 ms could give fewer than three ticks.
    for (int i = 0; i < 3; ++i) {
        clock.clock().advance(100ms);
        clock.clock().settle();
    }
    EXPECT_EQ(gTicks.load(), 3);
    EXPECT_EQ(gTickThread.load(), uiThread.load());
    script.press(dialog, IDOK);
    join(t);
    EXPECT_EQ(result.load(), 42);
    // Three more periods pass after KillTimer, and the count has to stay at 3.
    clock.clock().advance(300ms);
    EXPECT_EQ(gTicks.load(), 3);
}

TEST(DialogResources, BitmapsAreFoundByNumberOrName) {
    EXPECT_NE(LoadBitmapA(nullptr, MAKEINTRESOURCEA(7)), nullptr);
    EXPECT_EQ(LoadBitmapA(nullptr, MAKEINTRESOURCEA(7)), LoadBitmapA(nullptr, "7"));
    EXPECT_EQ(LoadBitmapA(nullptr, MAKEINTRESOURCEA(8)), nullptr);
    // Conversion rounds to the nearest pixel: 333 * 6 / 4 = 499.5 gives 500 and 67 * 13 / 8 =
    // 108.875 gives 109, where cutting off would give 499 and 108.
    RECT r = win32::dialogUnitsToPixels(333, 0, 0, 67);
    EXPECT_EQ(r.left, 500) << "the banner's width in dialog units";
    EXPECT_EQ(r.bottom, 109);
}

} // namespace
