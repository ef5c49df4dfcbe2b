// The device manager's main window on a user-interface thread of its own, headless on the virtual
// clock: its menu bar and commands, the native dialogs driven as a user would (scripted presses,
// keys and typing), the progress dialog's update thread, and the dialogs' images.
#include "base/System.h"
#include "controlcenter/ControlCenterWindow.h"
#include "controlcenter/Core.h"
#include "controlcenter/ProgressDialog.h"
#include "controlcenter/StartupApplication.h"
#include "platform/clock/Clock.h"
#include "platform/gui/COffscreenContext.h"
#include "platform/gui/DialogRenderer.h"
#include "platform/gui/MenuBar.h"
#include "platform/win32/FileDialog.h"
#include "platform/win32/Menu.h"
#include "platform/win32/ScriptedDialogService.h"
#include "platform/win32/Thread.h"
#include "tests/support/TestSupport.h"

#include "ControlCenterWindowSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using namespace Ardent;
using ccwindow::Commands;
using ccwindow::trampoline;
using ccwindow::WindowApp;

namespace {

// The caller owns the returned bitmap and gives it back with forget(). A file that cannot be
// opened yields an empty byte string, so the outcome then rests on what loadPNG makes of zero
// bytes; a failed load releases the bitmap here and returns null.
VSTGUI::CBitmap* readPNG(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto* b = new VSTGUI::CBitmap(0, 0);
    if (!b->loadPNG(bytes.data(), bytes.size())) {
        b->forget();
        return nullptr;
    }
    return b;
}

// Compares with the stored image; ORVIX_UPDATE_GOLDEN=1 stores it anew.
void expectGolden(VSTGUI::CBitmap* image, const std::string& name) {
    // The ASSERT macros leave only this function, so a caller carries on after a failed
    // comparison. The image is handed over: the last line forgets it, and callers must not use it
    // afterwards.
    ASSERT_NE(image, nullptr) << name;
    const std::string path = std::string(ORVIX_SOURCE_DIR) + "/controlcenter/tests/golden/" + name + ".png";
    // Only the first character counts, so "0" leaves the stored file alone. An update writes first
    // and then falls through to the comparison, which checks that the image survives being written
    // and read back as PNG.
    if (const char* update = std::getenv("ORVIX_UPDATE_GOLDEN"); update && *update == '1') image->writePNG(path);
    VSTGUI::CBitmap* expected = readPNG(path);
    ASSERT_NE(expected, nullptr) << path;
    // The sizes must agree before the pixel loop, which walks the new image's width and height and
    // reads the stored one at the same coordinates.
    ASSERT_EQ(expected->getWidth(), image->getWidth()) << name;
    ASSERT_EQ(expected->getHeight(), image->getHeight()) << name;
    long differing = 0;
    for (int y = 0; y < image->getHeight(); ++y)
        for (int x = 0; x < image->getWidth(); ++x)
            if (image->getPixel(x, y) != expected->getPixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0) << name;
    expected->forget();
    image->forget();
}

// Runs the application's message loop on the ui thread while the test body stays on its own
// thread. A test posts a message or a piece of work, settles the virtual clock until the other
// thread has dealt with it, and then reads the window, the recorded commands and the scripted
// dialogs.
class CcWindow : public testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<WindowApp>(&commands);
        // The thread id is stored before run() enters the message loop, because onUi needs it as
        // the target of its posts. The exit code is written only when that loop has returned.
        ui = platform::startRegisteredThread([this] {
            uiThread = GetCurrentThreadId();
            exitCode = app->run(nullptr);
        });
        // The window is made on the other thread during start-up, so getWindow() is asked only
        // after this wait.
        settle();
        window = dynamic_cast<ControlCenterWindow*>(app->getWindow());
        ASSERT_NE(window, nullptr);
        main = window->getWindow();
        ASSERT_NE(main, nullptr);
    }
    void TearDown() override {
        // A busy window refuses WM_CLOSE. Were the flag left set by a test, the message loop would
        // go on and the join below would not return.
        commands.busy = false;
        // Some tests have closed the window themselves, so the message is posted only while the
        // handle is still a window.
        if (IsWindow(main)) PostMessageA(main, WM_CLOSE, 0, 0);
        settle();
        // Joining a thread that is already joined throws, so a test that joins early puts an empty
        // thread in its place for this line.
        ui.join();
    }

    void settle() { clock.clock().settle(); }
    // Moves virtual time on in a single jump and then lets the threads react to it. Tests that
    // need several rounds of a repeating wait call this several times with a short interval.
    void step(int ms) {
        clock.clock().advance(std::chrono::milliseconds(ms));
        settle();
    }
    // Posted, not sent, so the test thread does not wait for the handler to return. That lets a
    // test open the question, whose handler stays in a loop of its own, and then answer it.
    void command(UINT id) {
        PostMessageA(main, WM_COMMAND, id, 0);
        settle();
    }
    // Runs `work` on the user-interface thread, as the application calls the window.
    void onUi(std::function<void()> work) {
        // The function needs a fixed address because only a pointer travels in the message. It is
        // deleted after settle(), so the work must have finished by then; work that sleeps on the
        // virtual clock has to be posted by hand, as the pumping test does.
        auto* heap = new std::function<void()>([work = std::move(work)] { work(); });
        // A WM_TIMER message whose lParam holds a procedure makes DispatchMessage call that
        // procedure. This reaches the thread without a window, and the timer id in wParam carries
        // the function's address to trampoline.
        ASSERT_TRUE(PostThreadMessageA(uiThread, WM_TIMER, reinterpret_cast<WPARAM>(heap),
                                       reinterpret_cast<LPARAM>(&trampoline)));
        settle();
        delete heap;
    }
    // MF_BYCOMMAND searches the submenus as well, so an item is found by its id wherever it stands
    // in the bar.
    UINT state(UINT command) { return GetMenuState(GetMenu(main), command, MF_BYCOMMAND); }

    // Declared first, so it is constructed before the scripted services and the application and
    // destroyed after them: they all live under virtual time.
    platform::Clock::VirtualScope clock;
    // The three scripted services exist before SetUp starts the application, so no dialog can be
    // asked for ahead of them.
    win32::ScriptedDialogs boxes;
    win32::ScriptedFileDialogs files;
    win32::ScriptedDialogService script;
    Commands commands;
    std::unique_ptr<WindowApp> app;
    std::thread ui;
    // Atomic because the user-interface thread writes it and the test thread reads it; the same
    // holds for the exit code.
    std::atomic<DWORD> uiThread{0};
    // Starts at -1 so that a 0 can only come from run() having returned it.
    std::atomic<int> exitCode{-1};
    ControlCenterWindow* window = nullptr;
    HWND main = nullptr;
};

TEST_F(CcWindow, TheMenuBarSitsAboveTheUnchangedClientAreaAndTheDeviceCommandsStartGrey) {
    HMENU bar = GetMenu(main);
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> titles;
    for (auto& item : win32::menuItems(bar))
        titles.push_back(item.text);
    EXPECT_EQ(titles, (std::vector<std::string>{"&File", "&Device", "&Help"}));
    RECT client, outer;
    GetClientRect(main, &client);
    GetWindowRect(main, &outer);
    EXPECT_EQ(client.right, 686);
    EXPECT_EQ(client.bottom, 462);
    // The sum is 514: the menu bar's 20 pixels are added to the outer height, and the client area
    // keeps its 462.
    EXPECT_EQ(outer.bottom - outer.top, 462 + 27 + 20 + 5) << "caption, bar and frame around the client area";
    for (UINT c : {300u, 301u, 302u})
        EXPECT_EQ(state(c), MF_GRAYED) << c;
    // A greyed item refuses to be chosen. The recorded lines further down prove it, since they
    // hold one "switch device" from the later, enabled choice.
    EXPECT_FALSE(win32::chooseMenuItem(main, {"Device", "Switch device"}));

    window->enableDeviceMenu(true);
    EXPECT_TRUE(win32::chooseMenuItem(main, {"Device", "Switch device"}));
    settle();
    window->insertBinfilesCommand();
    HMENU device = GetSubMenu(bar, 1);
    // The new command goes in at position 0 and pushes 300 down to position 1. It arrives enabled
    // because the device menu was enabled before it was inserted.
    EXPECT_EQ(GetMenuItemID(device, 0), 303u);
    EXPECT_EQ(GetMenuItemID(device, 1), 300u);
    EXPECT_EQ(state(303), MF_ENABLED);
    window->enableDeviceMenu(false);
    EXPECT_EQ(state(303), MF_GRAYED);
    EXPECT_EQ(commands.lines(), std::vector<std::string>{"switch device"});

    // About shows the version text in an information box.
    EXPECT_TRUE(win32::chooseMenuItem(main, {"Help", "About Orvix Control Center"}));
    settle();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Orvix Control Center");
    EXPECT_EQ(boxes.shown()[0].text, "Orvix Control Center 5.1.7.00\nCopyright");
    // The style also carries bits for the buttons, so the mask keeps just the icon's bits for the
    // comparison.
    EXPECT_EQ(boxes.shown()[0].style & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));

    // There is no item 400: opening the menu marks nothing, and the command writes false.
    writeVST3Compatibility(true);
    EXPECT_TRUE(readVST3Compatibility());
    command(ControlCenterWindow::kVst3Compatibility);
    EXPECT_FALSE(readVST3Compatibility());

    // Exit ends the program's loop with 0.
    EXPECT_TRUE(win32::chooseMenuItem(main, {"File", "Exit"}));
    settle();
    // Joining first matters twice: the exit code is final once the thread has ended, and assigning
    // over a std::thread that is still joinable would terminate the process.
    ui.join();
    ui = std::thread([] {});
    EXPECT_EQ(exitCode.load(), 0);
    EXPECT_FALSE(IsWindow(main));
}

TEST_F(CcWindow, ClosingIsRefusedWhileBusyAndTheKeysHeldAtFiveSecondsReachTheHiddenModeTimer) {
    commands.busy = true;
    PostMessageA(main, WM_CLOSE, 0, 0);
    settle();
    EXPECT_TRUE(IsWindow(main));

    // Ctrl pressed and let go, then Shift held: the timer sees Shift alone, once.
    PostMessageA(main, WM_KEYDOWN, 0x11, 0);
    // 0x11 is Ctrl and 0x10 is Shift. Ctrl is released again, and the 'A' that follows does not
    // show in the result, so the reported value is 16, which is 0x10.
    PostMessageA(main, WM_KEYUP, 0x11, 0);
    PostMessageA(main, WM_KEYDOWN, 0x10, 0);
    PostMessageA(main, WM_KEYDOWN, 'A', 0);
    // 4950 ms is just short of the limit and must record nothing; the next 50 ms reach 5000. The
    // further 5000 ms would expose a timer that fires a second time.
    step(4950);
    EXPECT_TRUE(commands.lines().empty());
    step(50);
    step(5000);
    EXPECT_EQ(commands.lines(), std::vector<std::string>{"hidden mode timer 16"});

    commands.busy = false;
    PostMessageA(main, WM_CLOSE, 0, 0);
    settle();
    EXPECT_FALSE(IsWindow(main));
}

TEST_F(CcWindow, SetDeviceNameTakesAtMostTwentyFourTypedCharactersAndPassesTwentyThree) {
    command(ControlCenterWindow::kSetDeviceName);
    HWND dialog = script.find("Set Device Name");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog, window->setNameDialog());
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_EQ(script.text(dialog, ControlCenterWindow::kNameEdit), "My Plinth");
    // "My Plinth" has nine characters, so 0 to 9 is the whole name. The typing below relies on
    // this selection to replace the old name and not add to it.
    EXPECT_EQ(script.selection(dialog, ControlCenterWindow::kNameEdit), (std::pair<int, int>(0, 9)));
    expectGolden(VSTGUI::DialogRenderer::render(dialog), "dialog-set-name");

    // Typing replaces the selected name; the edit stops at 24 characters.
    ASSERT_TRUE(script.type(dialog, ControlCenterWindow::kNameEdit, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"));
    settle();
    EXPECT_EQ(script.text(dialog, ControlCenterWindow::kNameEdit), "ABCDEFGHIJKLMNOPQRSTUVWX");
    ASSERT_TRUE(script.press(dialog, IDOK));
    settle();
    EXPECT_EQ(commands.lines(), std::vector<std::string>{"set name ABCDEFGHIJKLMNOPQRSTUVW"});
    EXPECT_FALSE(IsWindow(dialog));

    command(ControlCenterWindow::kSetDeviceName);
    dialog = script.find("Set Device Name");
    ASSERT_TRUE(script.press(dialog, IDCANCEL));
    settle();
    EXPECT_FALSE(IsWindow(dialog));
    // The count is still one from the first round: Cancel closes the dialog without passing a
    // name.
    EXPECT_EQ(commands.lines().size(), 1u);
}

TEST_F(CcWindow, TheQuestionAnswersEnterForTheFirstButtonEscapeForTheSecondAndIsKept) {
    command(ControlCenterWindow::kFactoryRestore); // waits inside its own loop
    HWND dialog = window->choiceDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_EQ(script.text(dialog, ControlCenterWindow::kTitleText), "Restore to Factory Settings?");
    EXPECT_EQ(script.text(dialog, IDOK), "Restore");
    EXPECT_EQ(script.text(dialog, IDCANCEL), "Cancel");
    const win32::DialogSnapshot s = script.snapshot(dialog);
    // The picture is the last control in the snapshot. The number of controls is compared again at
    // the second showing, where a picture added anew would raise it.
    ASSERT_EQ(s.controls.back().image, "BITMAP/137") << "the picture, made once";
    EXPECT_EQ(s.controls.back().rect.left, 10);
    expectGolden(VSTGUI::DialogRenderer::render(dialog), "dialog-question");

    ASSERT_TRUE(script.pressKey(dialog, VK_ESCAPE));
    step(50);
    EXPECT_FALSE(IsWindowVisible(dialog));
    // Escape has only hidden the dialog; the handle stays valid and the same window is expected at
    // the next command.
    EXPECT_TRUE(commands.lines().empty());

    command(ControlCenterWindow::kFactoryRestore);
    EXPECT_EQ(window->choiceDialog(), dialog) << "made once and kept";
    EXPECT_EQ(script.snapshot(dialog).controls.size(), s.controls.size());
    ASSERT_TRUE(script.pressKey(dialog, VK_RETURN));
    step(50);
    EXPECT_EQ(commands.lines(), std::vector<std::string>{"factory restore"});

    command(ControlCenterWindow::kFactoryRestore);
    ASSERT_TRUE(script.press(dialog, IDCANCEL)); // the second button
    step(50);
    EXPECT_EQ(commands.lines().size(), 1u);
}

TEST_F(CcWindow, ClosingTheWindowWhileTheQuestionWaitsEndsTheProgramWithoutAnAnswer) {
    command(ControlCenterWindow::kFactoryRestore);
    ASSERT_TRUE(IsWindowVisible(window->choiceDialog()));
    // The close arrives while the command handler is still inside the question's loop, so that
    // loop has to end as well before run() can return. An empty command list shows that the
    // interrupted question did not count as "Restore".
    PostMessageA(main, WM_CLOSE, 0, 0);
    step(50);
    step(50);
    ui.join();
    ui = std::thread([] {});
    EXPECT_EQ(exitCode.load(), 0);
    EXPECT_TRUE(commands.lines().empty());
}

TEST_F(CcWindow, NoDeviceHelpIsMadeAnewEachTimeAndItsKeysSetTheApplicationsFlags) {
    // Both start as true so that the check after showing can tell clearing from leaving alone.
    bool lookAgain = true, dismissed = true;
    // The window keeps the two pointers after this call returns, since the later key presses write
    // through them. The flags must therefore outlive the dialog.
    onUi([&] { window->showNoDeviceHelp("No Orvix NX found", "Please connect your Orvix NX.", &lookAgain, &dismissed); });
    HWND first = window->helpDialog();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(lookAgain || dismissed) << "cleared when shown";
    EXPECT_EQ(script.text(first, ControlCenterWindow::kBodyText), "Please connect your Orvix NX.");
    expectGolden(VSTGUI::DialogRenderer::render(first), "dialog-help");
    // Centred over the main window that owns it.
    RECT outer, own;
    GetWindowRect(main, &outer);
    GetWindowRect(first, &own);
    // The sum of two opposite edges is twice the centre, so a tolerance of 1 allows half a pixel,
    // which is what an odd difference in size costs.
    EXPECT_NEAR(own.left + own.right, outer.left + outer.right, 1);
    EXPECT_NEAR(own.top + own.bottom, outer.top + outer.bottom, 1);
    ASSERT_TRUE(script.press(first, IDOK));
    settle();
    EXPECT_TRUE(lookAgain && dismissed);
    EXPECT_FALSE(IsWindowVisible(first));

    onUi([&] { window->showNoDeviceHelp("No Orvix NX found", "Still nothing.", &lookAgain, &dismissed); });
    HWND second = window->helpDialog();
    // The first dialog was merely hidden by its button; by the time the second is shown it has
    // been destroyed, so the old handle must not be reused.
    EXPECT_FALSE(IsWindow(first));
    ASSERT_TRUE(script.pressKey(second, VK_ESCAPE));
    settle();
    // Escape sets only the second flag, whereas OK set both. The application can thus tell a plain
    // dismissal from a request to look again.
    EXPECT_FALSE(lookAgain);
    EXPECT_TRUE(dismissed);

    onUi([&] { window->showNoDeviceHelp("t", "u", &lookAgain, &dismissed); });
    onUi([&] { window->hideNoDeviceHelp(); });
    EXPECT_FALSE(IsWindowVisible(window->helpDialog()));
}

TEST_F(CcWindow, FileDialogsAskWithTheProgramsFiltersAndGiveThePath) {
    const std::string folder = testsupport::root() + "/files";
    mkdir(folder.c_str(), 0755);
    for (const char* name : {"flash064.bin", "sram005.bin", "old.oqxbackup"})
        std::ofstream(folder + "/" + name) << "x";

    std::string path;
    // The answer is set before the call, because the dialog is asked for on the test's own thread.
    // The name has no extension, so the result also shows the default one being appended.
    files.choose(folder + "/unit");
    ASSERT_TRUE(window->chooseBackupFile(path));
    EXPECT_EQ(path, folder + "/unit.oqxbackup");
    files.cancel();
    EXPECT_FALSE(window->chooseRestoreFile(path));
    files.choose(folder + "/old");
    ASSERT_TRUE(window->chooseRestoreFile(path));
    EXPECT_EQ(path, folder + "/old.oqxbackup");
    std::string several;
    files.chooseSeveral(folder, {"flash064.bin", "sram005.bin"});
    ASSERT_TRUE(window->chooseBinfiles(several));
    // The folder comes first, then each name, separated by zero bytes and closed by two. The
    // length must be given, as a plain literal would end at its first zero: 1 + 12 + 1 + 11 + 2 =
    // 27.
    EXPECT_EQ(several, folder + std::string("\0flash064.bin\0sram005.bin\0\0", 27));

    const auto shown = files.shown();
    // The cancelled dialog is recorded too, at index 1, which is why the table below goes from 0
    // to 2.
    ASSERT_EQ(shown.size(), 4u);
    struct Case {
        size_t index;
        bool save;
        const char* title;
        size_t filters;
        const char* extension;
        DWORD flags;
    } cases[] = {
        {0, true, "Save File...", 1, "oqxbackup", OFN_OVERWRITEPROMPT | OFN_SHOWHELP},
        {2, false, "Open File...", 2, "oqxbackup", OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_DONTADDTORECENT},
        {3, false, "Open Files...", 2, "bin",
         OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_DONTADDTORECENT},
    };
    for (const Case& c : cases) {
        const auto& r = shown[c.index];
        EXPECT_EQ(r.save, c.save) << c.title;
        EXPECT_EQ(r.title, c.title);
        EXPECT_EQ(r.filters.size(), c.filters) << c.title;
        EXPECT_EQ(r.defaultExtension, c.extension) << c.title;
        EXPECT_EQ(r.flags, c.flags) << c.title;
        EXPECT_EQ(r.owner, main);
    }
    EXPECT_EQ(shown[0].initialName, "Untitled");
    EXPECT_EQ(shown[0].filters[0].first, "Orvix NX Backup (*.oqxbackup)");
    EXPECT_EQ(shown[3].filters[0].second, "*.bin");
}

// Once the program is to end after the task (Ctrl-C), every title the task sets says so, the
// longest of them drawn whole within the title's line.
TEST_F(CcWindow, AnEndAfterTheTaskIsNotedInEveryProgressTitleDrawnWhole) {
    // With no title given the dialog falls back to "Talking to device", the text that the message
    // on stderr and the first title check expect.
    onUi([&] { window->showProgress(false, nullptr); });
    HWND dialog = window->progressDialog().dialog();
    ASSERT_NE(dialog, nullptr);
    testing::internal::CaptureStderr();
    onUi([&] { window->showEndingAfterTask(); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\"Talking to device\" is under way: Orvix Control Center ends once it is finished\n");
    EXPECT_EQ(script.text(dialog, ProgressDialog::kTitleText), "Talking to device (then closing)");
    const std::string longest = "Initializing Installation (then closing)";
    // The note was asked for before this title was set, so it has to be added to later titles as
    // well as to the one showing at the time.
    onUi([&] { window->setProgressTitle("Initializing Installation"); });
    ASSERT_EQ(script.text(dialog, ProgressDialog::kTitleText), longest);
    VSTGUI::CBitmap* image = VSTGUI::DialogRenderer::render(dialog);
    ASSERT_NE(image, nullptr);
    if (std::getenv("ORVIX_KEEP_ROOT")) image->writePNG(testsupport::root() + "/progress-then-closing.png");
    const RECT title = script.snapshot(dialog).control(ProgressDialog::kTitleText)->rect;
    // Columns are scanned from left to right, and the first pixel that is not the face colour
    // marks a column as inked. If nothing is drawn both stay -1 and the width comes out as 1,
    // which fails the check below.
    int first = -1, last = -1;
    for (int x = title.left; x < title.right; ++x)
        for (int y = title.top; y < title.bottom; ++y)
            if (image->getPixel(x, y) != VSTGUI::DialogRenderer::kFace) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    image->forget();
    // Its ink to the closing parenthesis' (narrower than the glyph's advance), short of the edge.
    EXPECT_GE(last - first + 1,
              static_cast<int>(VSTGUI::DialogRenderer::textWidth(longest.substr(0, longest.size() - 1))));
    EXPECT_LT(last, title.right - 2) << "the title runs into its control's edge: cut off";
    testing::internal::CaptureStderr();
    onUi([&] { window->taskEnded(true); });
    // The line on stderr uses the bare title, without the note that the dialog shows after it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Initializing Installation: done\n");
    onUi([&] { window->closeProgress(); });
}

TEST_F(CcWindow, TheProgressBarFollowsThePercentAndEveryShowAfterACloseOpensAgain) {
    // The reference stays good across shows because the window keeps one ProgressDialog; the
    // handle from dialog() changes with each show and must be fetched again.
    ProgressDialog& progress = window->progressDialog();
    onUi([&] { window->showProgress(false, nullptr); });
    HWND dialog = progress.dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(window->isProgressShown());
    commands.percent = 42.9;
    step(50);
    step(50);
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_EQ(script.barPosition(dialog, ProgressDialog::kBar), 42) << "the percent, truncated";
    EXPECT_EQ(script.barHigh(dialog, ProgressDialog::kBar), 100);
    // Centred over the main window's outer rectangle.
    RECT outer, own;
    GetWindowRect(main, &outer);
    GetWindowRect(dialog, &own);
    // Each half is rounded on its own. With widths 700 and 301 that gives 350 - 150 = 200, while
    // halving the difference of 399 would give 199, so the expectation must keep this form.
    EXPECT_EQ(own.left - outer.left, (outer.right - outer.left) / 2 - (own.right - own.left) / 2);
    EXPECT_EQ(own.top - outer.top, (outer.bottom - outer.top) / 2 - (own.bottom - own.top) / 2);

    onUi([&] {
        window->setProgressTitle("Performing ROM Burn");
        window->setProgressDetail("Reading patches from Orvix RAM");
        // A null detail leaves the text as it was, so the line set just before is still expected.
        window->setProgressDetail(nullptr);
    });
    EXPECT_EQ(script.text(dialog, ProgressDialog::kTitleText), "Performing ROM Burn");
    EXPECT_EQ(script.text(dialog, ProgressDialog::kDetailText), "Reading patches from Orvix RAM");
    EXPECT_EQ(script.snapshot(dialog).control(ProgressDialog::kTitleText)->fontHeight, 16);
    EXPECT_EQ(script.snapshot(dialog).control(ProgressDialog::kTitleText)->fontWeight, FW_BOLD);
    expectGolden(VSTGUI::DialogRenderer::render(dialog), "dialog-progress");
    // A title too long for the large letters is still drawn whole within its control.
    const std::string attach = "Please attach your Orvix NX to the computer";
    onUi([&] { window->setProgressTitle(attach.c_str()); });
    ASSERT_EQ(script.text(dialog, ProgressDialog::kTitleText), attach);
    {
        VSTGUI::CBitmap* image = VSTGUI::DialogRenderer::render(dialog);
        ASSERT_NE(image, nullptr);
        const RECT title = script.snapshot(dialog).control(ProgressDialog::kTitleText)->rect;
        int first = -1, last = -1;
        for (int x = title.left; x < title.right; ++x)
            for (int y = title.top; y < title.bottom; ++y)
                if (image->getPixel(x, y) != VSTGUI::DialogRenderer::kFace) {
                    if (first < 0) first = x;
                    last = x;
                    break;
                }
        image->forget();
        // Ink at least as wide as the measured text means that no letters were dropped, and the
        // next check keeps it off the control's right edge. Both are needed, as a cut-off title
        // could pass one alone.
        EXPECT_GE(last - first + 1, static_cast<int>(VSTGUI::DialogRenderer::textWidth(attach)));
        EXPECT_LT(last, title.right - 2) << "the title runs into its control's edge: cut off";
    }

    onUi([&] { window->closeProgress(); });
    EXPECT_FALSE(window->isProgressShown());
    settle();
    EXPECT_FALSE(IsWindow(dialog)) << "the update thread ended and the dialog went";
    EXPECT_EQ(GetForegroundWindow(), main);

    // Shown again after a close, as a marquee with a title: the percent is ignored.
    onUi([&] { window->showProgress(true, "Setting device name"); });
    HWND marquee = progress.dialog();
    ASSERT_NE(marquee, nullptr);
    // Differing handles prove that a new dialog was opened and the closed one was not brought
    // back.
    EXPECT_NE(marquee, dialog);
    step(50);
    step(50);
    step(50);
    EXPECT_TRUE(IsWindowVisible(marquee));
    EXPECT_TRUE(script.isMarquee(marquee, ProgressDialog::kBar));
    // The percent still stands at 42.9 from before, so a 0 here shows that the marquee does not
    // take it over. Its own position must have moved by at least 2 in the three steps.
    EXPECT_EQ(script.barPosition(marquee, ProgressDialog::kBar), 0);
    EXPECT_GE(script.marqueePosition(marquee, ProgressDialog::kBar), 2);
    EXPECT_EQ(script.text(marquee, ProgressDialog::kTitleText), "Setting device name");
    // A show over a shown dialog replaces it.
    onUi([&] { window->showProgress(false, nullptr); });
    EXPECT_FALSE(IsWindow(marquee));
    EXPECT_TRUE(IsWindow(progress.dialog()));
    onUi([&] { window->closeProgress(); });
}

TEST_F(CcWindow, TheProgressDialogKeepsMovingWhileATaskPumpsOnlyTheMainWindow) {
    onUi([&] { window->showProgress(false, nullptr); });
    HWND dialog = window->progressDialog().dialog();
    // A task blocks the user-interface thread; its progress reports pump the main window only.
    std::atomic<bool> done{false};
    // Posted by hand and not through onUi, because the task sleeps on the virtual clock and needs
    // this thread to move time on. onUi would delete the function while it was still running.
    auto* task = new std::function<void()>([&] {
        for (int percent = 10; percent <= 30; percent += 10) {
            commands.percent = percent;
            sleepMilliseconds(100);
            // This lets the main window handle its messages in the middle of the task. The
            // progress dialog gets no such turn from the task, so its bar has to be moved from
            // elsewhere.
            window->pumpMainWindow();
        }
        done = true;
    });
    ASSERT_TRUE(PostThreadMessageA(uiThread, WM_TIMER, reinterpret_cast<WPARAM>(task),
                                   reinterpret_cast<LPARAM>(&trampoline)));
    settle();
    // Three sleeps of 100 ms take six steps of 50; eight steps leave some room and still bound the
    // loop if the task hangs.
    for (int i = 0; i < 8 && !done; ++i)
        step(50);
    ASSERT_TRUE(done);
    // Freed only after the task has reported its end, since the function object holds the code
    // that was running.
    delete task;
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_EQ(script.barPosition(dialog, ProgressDialog::kBar), 30);
    onUi([&] { window->closeProgress(); });
}

TEST_F(CcWindow, TheWindowsImageHasItsMenuBarAboveThePage) {
    step(50);
    // This bitmap belongs to the window's frame and is only borrowed, so it is not forgotten here.
    // The composed image is a separate one, which expectGolden releases.
    VSTGUI::CBitmap* client = window->getFrame()->getBackBuffer()->getBitmap();
    VSTGUI::CBitmap* whole = VSTGUI::renderWindowWithMenuBar(main, client);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->getHeight(), 462 + 20);
    // The page below the bar is the client image.
    EXPECT_EQ(whole->getPixel(300, 20 + 200), client->getPixel(300, 200));
    // The titles stand where the layout puts them; "Device" is greyed nowhere (it is a pop-up).
    const VSTGUI::MenuBarLayout layout = VSTGUI::layoutMenuBar(GetMenu(main));
    ASSERT_EQ(layout.items.size(), 3u);
    // One pixel inside the left edge of the second title must give index 1, while x = 1 lies
    // before the first title and gives -1.
    EXPECT_EQ(layout.itemAt(layout.items[1].left + 1), 1);
    EXPECT_EQ(layout.itemAt(1), -1);
    expectGolden(whole, "window-menu-bar");
}

} // namespace
