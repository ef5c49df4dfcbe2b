// Modeless dialogs on the thread's own loop, the edit control (limit, selection, typed keys), the
// progress bar's step and marquee, controls added after creation, fonts, and message boxes shown as
// dialogs.
#include "platform/win32/Dialog.h"
#include "platform/win32/MessageBoxDialog.h"
#include "platform/win32/ScriptedDialogService.h"
#include "platform/win32/tests/Win32TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The bar and the title share one rectangle in the template below, so controls are told apart by
// these ids and not by position.
constexpr int kEdit = 1004, kBar = 2002, kTitle = 2000;

struct Log {
    std::vector<std::string> lines;
};

// The Log arrives as the creation parameter and is kept in the window's user data, where later
// messages find it. Returning FALSE after logging leaves the message unhandled, so the default
// processing still runs: Enter is logged as "key 13" and then still presses OK.
INT_PTR loggingProc(HWND dialog, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, GWLP_USERDATA, l);
        return TRUE;
    }
    auto* log = reinterpret_cast<Log*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    // The user data is zero until WM_INITDIALOG has stored the pointer, so a message that comes
    // earlier is passed over.
    if (!log) return FALSE;
    if (message == WM_COMMAND) log->lines.push_back("command " + std::to_string(LOWORD(w)));
    if (message == WM_KEYDOWN) log->lines.push_back("key " + std::to_string(w));
    return FALSE;
}

// Each test gets a fresh dialog and an empty log. The dialog holds a raw pointer to log, which
// stays valid because TearDown destroys the window before the fixture's members go.
class Modeless : public testing::Test {
protected:
    void SetUp() override {
        win32::DialogTemplate t;
        t.caption = "Set Device Name";
        t.cx = 173;
        t.cy = 61;
        t.items = {
            {kEdit, "edit", "", 7, 20, 159, 14, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
            {IDOK, "button", "OK", 116, 40, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
            {IDCANCEL, "button", "Cancel", 59, 40, 50, 14, WS_TABSTOP},
            {kBar, "msctls_progress32", "", 7, 5, 159, 10, PBS_SMOOTH},
            {kTitle, "static", "Title", 7, 5, 159, 10, SS_LEFT},
        };
        win32::registerDialogTemplate("MODELESS", t);
        dialog = CreateDialogParamA(nullptr, "MODELESS", nullptr, loggingProc, reinterpret_cast<LPARAM>(&log));
        ASSERT_NE(dialog, nullptr);
        edit = GetDlgItem(dialog, kEdit);
    }
    void TearDown() override {
        if (IsWindow(dialog)) DestroyWindow(dialog);
    }

    // The thread's own loop, as a modeless dialog's owner runs it.
    void pump() {
        MSG msg;
        // Takes what is queued for this thread and stops when the queue is empty, rather than
        // waiting for more. IsDialogMessageA has to see each message first, since it turns Enter
        // and Escape into button commands; what it takes it has also dispatched, so dispatching
        // again would deliver it twice.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            if (!IsDialogMessageA(dialog, &msg)) DispatchMessageA(&msg);
    }

    HWND dialog = nullptr, edit = nullptr;
    Log log;
    win32::ScriptedDialogService script;
};

TEST_F(Modeless, ItLivesOnTheThreadsLoopUntilDestroyedAndTakesItsControlsAlong) {
    EXPECT_FALSE(IsWindowVisible(dialog)) << "not WS_VISIBLE: shown by the caller";
    EXPECT_EQ(script.find("Set Device Name"), dialog);
    ShowWindow(dialog, SW_SHOW);
    // Enter goes to the dialog procedure first, then presses the default button; Escape is Cancel.
    ASSERT_TRUE(script.pressKey(dialog, VK_RETURN));
    pump();
    ASSERT_TRUE(script.press(dialog, IDCANCEL));
    pump();
    // 13 is VK_RETURN, 1 is IDOK and 2 is IDCANCEL. Enter leaves two entries, the key and the
    // press of the default button, while the scripted press of Cancel leaves one.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"key 13", "command 1", "command 2"}));
    // A message of another window is not the dialog's.
    MSG other{nullptr, WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
    EXPECT_FALSE(IsDialogMessageA(dialog, &other));

    ASSERT_TRUE(DestroyWindow(dialog));
    EXPECT_FALSE(IsWindow(edit)) << "the controls go with the dialog";
    EXPECT_EQ(script.find("Set Device Name"), nullptr);
    EXPECT_EQ(CreateDialogParamA(nullptr, "NO SUCH DIALOG", nullptr, loggingProc, 0), nullptr);
}

TEST_F(Modeless, TheEditKeepsItsLimitAndSelectionWhileKeysAreTyped) {
    SendMessageA(edit, EM_LIMITTEXT, 24, 0);
    EXPECT_EQ(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0), 24);
    SetWindowTextA(edit, "Orvix NX");
    // A start of 0 with an end of -1 selects the whole text; "Orvix NX" has eight characters,
    // hence (0, 8).
    SendMessageA(edit, EM_SETSEL, 0, -1);
    EXPECT_EQ(script.selection(dialog, kEdit), (std::pair<int, int>(0, 8)));

    // Each case types into the text and caret left by the one before. In the last, "Stud" and the
    // 24 typed characters would make 28, so with the limit of 24 the first 20 are taken, the final
    // four digits are dropped and the caret stops at 24.
    struct Case {
        const char* typed;
        const char* text;
        std::pair<int, int> selection;
    } cases[] = {
        {"Studio", "Studio", {6, 6}},                                   // typing replaces the whole selection
        {"\b\b", "Stud", {4, 4}},                                       // backspaces delete before the caret
        {" A 123456789012345678901", "Stud A 12345678901234567", {24, 24}}, // the 25th character is refused
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(script.type(dialog, kEdit, c.typed));
        pump();
        EXPECT_EQ(script.text(dialog, kEdit), c.text) << c.typed;
        EXPECT_EQ(script.selection(dialog, kEdit), c.selection) << c.typed;
    }
    // A selection inside the text; -1 as the start drops it, leaving the caret at its end.
    SendMessageA(edit, EM_SETSEL, 5, 2);
    DWORD a = 0, b = 0;
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    // The ends were given as 5 and 2, but the lower one is reported as the start.
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(b, 5u);
    SendMessageA(edit, EM_SETSEL, static_cast<WPARAM>(-1), 0);
    EXPECT_EQ(script.selection(dialog, kEdit), (std::pair<int, int>(5, 5)));
    // A disabled edit takes no keys.
    EnableWindow(edit, FALSE);
    script.type(dialog, kEdit, "x");
    pump();
    EXPECT_EQ(script.text(dialog, kEdit), "Stud A 12345678901234567");
}

TEST_F(Modeless, BarsStepAndMarqueesMoveOnlyWithTheirStyle) {
    HWND bar = GetDlgItem(dialog, kBar);
    SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendMessageA(bar, PBM_SETSTEP, 40, 0);
    // The third step would reach 120; the 20 beyond the range's end of 100 becomes the new
    // position.
    for (int expected : {40, 80, 20}) { // past the end it starts again
        SendMessageA(bar, PBM_STEPIT, 0, 0);
        EXPECT_EQ(script.barPosition(dialog, kBar), expected);
    }
    // Without the marquee style the bar stays a bar.
    SendMessageA(bar, PBM_SETMARQUEE, TRUE, 500);
    EXPECT_FALSE(script.isMarquee(dialog, kBar));
    // The marquee bit is added to the style read back, so the bits the bar already has are kept.
    // The message must then be sent again, as the earlier one had no effect without the style.
    SetWindowLongPtrA(bar, GWL_STYLE, GetWindowLongPtrA(bar, GWL_STYLE) | PBS_MARQUEE);
    SendMessageA(bar, PBM_SETMARQUEE, TRUE, 500);
    EXPECT_TRUE(script.isMarquee(dialog, kBar));
    for (int i = 0; i < 3; ++i)
        SendMessageA(bar, PBM_STEPIT, 0, 0);
    EXPECT_EQ(script.marqueePosition(dialog, kBar), 3);
    EXPECT_EQ(script.barPosition(dialog, kBar), 20) << "a marquee leaves the position alone";
}

TEST_F(Modeless, ControlsMadeLaterAndFontsBelongToTheDialog) {
    HWND picture = CreateWindowExA(WS_EX_TOPMOST, WC_STATIC, "", WS_CHILD | WS_VISIBLE | SS_BITMAP, 10, 10, 64, 64,
                                   dialog, reinterpret_cast<HMENU>(static_cast<intptr_t>(-1)), nullptr, nullptr);
    ASSERT_NE(picture, nullptr);
    HBITMAP bitmap = LoadBitmapA(nullptr, MAKEINTRESOURCEA(7));
    ASSERT_NE(bitmap, nullptr);
    SendMessageA(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
    win32::DialogSnapshot s = script.snapshot(dialog);
    ASSERT_EQ(s.controls.size(), 6u);
    EXPECT_EQ(s.controls.back().image, "BITMAP/7");
    EXPECT_EQ(s.controls.back().rect.right, 74);

    HFONT bold = CreateFontA(16, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 4, nullptr);
    SendDlgItemMessageA(dialog, kTitle, WM_SETFONT, reinterpret_cast<WPARAM>(bold), TRUE);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendDlgItemMessageA(dialog, kTitle, WM_GETFONT, 0, 0)), bold);
    s = script.snapshot(dialog);
    EXPECT_EQ(s.control(kTitle)->fontHeight, 16);
    EXPECT_EQ(s.control(kTitle)->fontWeight, FW_BOLD);
    // The control was given this font, but deleting it ends the handle, and asking for its metrics
    // then fails.
    EXPECT_TRUE(DeleteObject(bold));
    int height = 0, weight = 0;
    EXPECT_FALSE(win32::fontMetrics(bold, height, weight));
    DestroyWindow(dialog);
    EXPECT_FALSE(IsWindow(picture));
}

} // namespace

namespace {

// A box shown as a dialog is answered by the button pressed; Escape is Cancel where there is one.
TEST(MessageBoxDialogs, TheBoxIsADialogWithTheStylesButtonsAndAnswersThePressedOne) {
    win32::DialogMessageBoxes boxes;
    win32::ScriptedDialogService script;
    std::atomic<int> answer{-1};
    // MessageBoxA returns only when the box is answered, so it runs on a thread of its own while
    // this one plays the user.
    HANDLE thread = win32test::startThread([&]() -> DWORD {
        answer = MessageBoxA(nullptr, "x.oqxbackup already exists.\nDo you want to replace it?", "Save As",
                             MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
        return 0;
    });
    HWND dialog = nullptr;
    // Tries up to 2000 times, at least a millisecond apart. Finding the window is not enough, as
    // it may not have been shown yet.
    for (int i = 0; i < 2000 && !(dialog && IsWindowVisible(dialog)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        dialog = script.find("Save As");
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(script.text(dialog, win32::DialogMessageBoxes::kTextId),
              "x.oqxbackup already exists.\nDo you want to replace it?");
    EXPECT_EQ(script.text(dialog, IDYES), "Yes");
    const win32::DialogSnapshot s = script.snapshot(dialog);
    // The mask leaves just the button type of the style. MB_DEFBUTTON2 makes the second button,
    // No, the default one, and it has the focus too.
    EXPECT_EQ(s.control(IDNO)->style & BS_TYPEMASK, static_cast<DWORD>(BS_DEFPUSHBUTTON));
    EXPECT_TRUE(s.control(IDNO)->focused);
    // No Cancel on a Yes/No box: Escape does nothing; Enter presses the default button.
    ASSERT_TRUE(script.pressKey(dialog, VK_ESCAPE));
    ASSERT_TRUE(script.pressKey(dialog, VK_RETURN));
    win32test::join(thread);
    EXPECT_EQ(answer.load(), IDNO);
}

// Lays text out as a painter with 8-pixel characters and 20-pixel lines would: broken at blanks.
class FixedPitchPainter : public win32::DialogPainter {
public:
    // Places one word at a time; the newline added to the text flushes the last word and counts
    // one line too many, which the height takes off again. For "ab cd" at width 32 a line holds 4
    // characters: "ab" fills 2, "cd" would end at 5 and moves to a second line, and the result is
    // 16 wide and 40 high.
    bool measureText(const std::string& text, int width, int& textWidth, int& textHeight) override {
        const int perLine = std::max(1, width / 8);
        int lines = 1, column = 0, widest = 0;
        std::string word;
        // A word that does not fit after a blank starts a new line. One longer than a whole line
        // is not split, so textWidth can exceed width.
        auto place = [&] {
            const int size = static_cast<int>(word.size());
            if (column > 0 && column + 1 + size > perLine) {
                ++lines;
                column = 0;
            }
            column += (column > 0 ? 1 : 0) + size;
            widest = std::max(widest, column);
            word.clear();
        };
        for (char c : text + "\n")
            if (c == ' ' || c == '\n') {
                place();
                if (c == '\n') {
                    ++lines;
                    column = 0;
                }
            } else {
                word += c;
            }
        textWidth = widest * 8;
        textHeight = (lines - 1) * 20;
        return true;
    }
};

class OwnerWindow {
public:
    // The window belongs to the constructing thread, which must also destroy the object, as
    // DestroyWindow fails on another thread's window.
    OwnerWindow(int x, int y, int width, int height) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "BoxOwner";
        RegisterClassA(&wc);
        hwnd = CreateWindowExA(0, "BoxOwner", "owner", WS_CAPTION | WS_VISIBLE, x, y, width, height, nullptr,
                               nullptr, nullptr, nullptr);
    }
    ~OwnerWindow() { DestroyWindow(hwnd); }
    HWND hwnd;
};

// A box is centred on its owner (on the screen without one), kept on the screen, keeps the owner
// disabled while it is open, and is sized to its text as the painter lays it out.
TEST(MessageBoxDialogs, TheBoxIsCentredOnItsOwnerAndHoldsItsTextAsLaidOut) {
    win32::HeadlessWindowSystem screen(1280, 800);
    win32::setWindowSystem(&screen);
    FixedPitchPainter painter;
    win32::DialogPainter* previous = win32::dialogPainter();
    win32::setDialogPainter(&painter);
    win32::DialogMessageBoxes boxes;
    win32::ScriptedDialogService script;
    const std::string text = "Please proceed as following:\n\n- Remove ALL cables including USB, power and audio "
                             "cables from your Orvix NX\n- Wait for 30 seconds\n- Hold the \"EXIT\" key which is "
                             "located left to the display while plugging in the power cable";
    struct Case {
        int x, y, width, height; // the owner; none when width is 0
        const char* what;
    };
    // The first owner has its centre at (640, 410) and lies wholly on the screen. The second would
    // end at 1500 by 950, with its centre at (1300, 800), so the box is pushed back until it
    // touches the right and bottom edges. Without an owner the centre is the screen's, (640, 400).
    for (const Case& c : {Case{297, 169, 686, 482, "on its owner"}, Case{1100, 650, 400, 300, "owner near a corner"},
                          Case{0, 0, 0, 0, "no owner"}}) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<OwnerWindow> owner;
        if (c.width) owner = std::make_unique<OwnerWindow>(c.x, c.y, c.width, c.height);
        HWND ownerWindow = owner ? owner->hwnd : nullptr;
        // No button has the id -1, so a negative value means that the box is still unanswered.
        std::atomic<int> answer{-1};
        HANDLE thread = win32test::startThread([&]() -> DWORD {
            answer = MessageBoxA(ownerWindow, text.c_str(), "Box", MB_OKCANCEL);
            return 0;
        });
        // The owner's thread answers what the box sends it (disabling it) meanwhile.
        auto pump = [] {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
        };
        HWND dialog = nullptr;
        for (int i = 0; i < 2000 && !(dialog && IsWindowVisible(dialog)); ++i) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            dialog = script.find("Box");
        }
        ASSERT_NE(dialog, nullptr);
        RECT box{}, over{0, 0, 1280, 800};
        GetWindowRect(dialog, &box);
        if (ownerWindow) {
            GetWindowRect(ownerWindow, &over);
            EXPECT_FALSE(IsWindowEnabled(ownerWindow));
        }
        EXPECT_GE(box.left, 0);
        EXPECT_GE(box.top, 0);
        EXPECT_LE(box.right, 1280);
        EXPECT_LE(box.bottom, 800);
        if (over.right <= 1280 && over.bottom <= 800) {
            // The sum of two opposite edges is twice the centre, so no halving is needed; the
            // tolerance of 1 allows for half a pixel of rounding.
            EXPECT_NEAR(box.left + box.right, over.left + over.right, 1);
            EXPECT_NEAR(box.top + box.bottom, over.top + over.bottom, 1);
        } else {
            EXPECT_EQ(box.right, 1280);
            EXPECT_EQ(box.bottom, 800);
        }
        // Laid out at the width the text is drawn in, every line fits it, and all the lines fit below.
        const RECT area = script.snapshot(dialog).control(win32::DialogMessageBoxes::kTextId)->rect;
        int width = 0, height = 0;
        ASSERT_TRUE(painter.measureText(text, area.right - area.left, width, height));
        EXPECT_LE(width, area.right - area.left);
        EXPECT_LE(height, area.bottom - area.top);
        ASSERT_TRUE(script.press(dialog, IDOK));
        // Closing the box enables the owner again, which can send messages to this thread, so it
        // keeps pumping until the answer is in. Joining straight away could leave both threads
        // waiting for each other.
        for (int i = 0; i < 2000 && answer.load() < 0; ++i) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        win32test::join(thread);
        EXPECT_EQ(answer.load(), IDOK);
        if (ownerWindow) EXPECT_TRUE(IsWindowEnabled(ownerWindow));
    }
    // The painter and the screen are locals of this test, so the global pointers to them are
    // replaced before they are destroyed.
    win32::setDialogPainter(previous);
    win32::setWindowSystem(nullptr);
}

} // namespace
