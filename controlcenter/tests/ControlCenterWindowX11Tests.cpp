// The device manager's main window on a real X server (its own Xvfb): the menu bar drawn above the
// page, a click on it and a key in the pop-up choosing a command, the progress and question dialogs
// as windows of their own, and the pixels on the server equal to the headless images. Real time:
// the server sets the pace.
#include "controlcenter/ControlCenterWindow.h"
#include "controlcenter/Core.h"
#include "controlcenter/ProgressDialog.h"
#include "controlcenter/StartupApplication.h"
#include "platform/gui/COffscreenContext.h"
#include "platform/gui/DialogRenderer.h"
#include "platform/gui/MenuBar.h"
#include "platform/gui/X11WindowSystem.h"
#include "platform/win32/Menu.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Thread.h"

#include "ControlCenterWindowSupport.h"

#include <gtest/gtest.h>

#include "tests/support/X11Session.h" // after gtest: Xlib defines None and Bool
#include "tests/support/XProgram.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

using Ardent::ControlCenterWindow;
using ccwindow::Commands;
using ccwindow::trampoline;
using ccwindow::WindowApp;
using XWindow = ::Window;

namespace {

// Waits up to `seconds` of real time for `done`.
bool waitFor(const std::function<bool()>& done, int seconds = 20) {
    return testsupport::pollUntil(done, std::chrono::seconds(seconds));
}

class CcWindowX11 : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        if (!x11.startServer(error, "1024x768x24")) GTEST_SKIP() << "window not checked on X11: " << error;
        ASSERT_TRUE(x11.install());
        viewer = x11.viewer();
        commands.percent = 64.5;
        renderer = std::make_unique<VSTGUI::DialogRenderer>();
        app = std::make_unique<WindowApp>(&commands);
        ui = std::thread([this] {
            uiThread = GetCurrentThreadId();
            app->run(nullptr);
        });
        // Shown only once its frame is in: the frame is read after this.
        ASSERT_TRUE(waitFor([&] { return app->getWindow() && IsWindowVisible(app->getWindow()->getWindow()); }));
        window = dynamic_cast<ControlCenterWindow*>(app->getWindow());
        main = window->getWindow();
    }
    void TearDown() override {
        if (ui.joinable()) {
            PostMessageA(main, WM_CLOSE, 0, 0);
            ui.join();
        }
        app.reset();
        renderer.reset();
        x11.stop();
    }

    void onUi(std::function<void()> work) {
        auto* heap = new std::function<void()>(std::move(work));
        std::atomic<bool> done{false};
        auto* wrapped = new std::function<void()>([heap, &done] {
            (*heap)();
            done = true;
        });
        PostThreadMessageA(uiThread, WM_TIMER, reinterpret_cast<WPARAM>(wrapped), reinterpret_cast<LPARAM>(&trampoline));
        EXPECT_TRUE(waitFor([&] { return done.load(); }));
        delete wrapped;
        delete heap;
    }
    // The image `draw` makes on the UI thread, where all drawing of the window's views happens.
    template <class T> T onUi(const std::function<T()>& draw) {
        T made{};
        onUi([&] { made = draw(); });
        return made;
    }
    static XWindow nativeOf(HWND hwnd) { return testsupport::X11Session::nativeOf(hwnd); }
    XWindow outerOf(HWND hwnd) const { return x11.outerOf(hwnd); }

    testsupport::X11Session x11;
    std::unique_ptr<VSTGUI::DialogRenderer> renderer;
    Display* viewer = nullptr;
    win32::ScriptedDialogs boxes;
    Commands commands;
    std::unique_ptr<WindowApp> app;
    std::thread ui;
    std::atomic<DWORD> uiThread{0};
    ControlCenterWindow* window = nullptr;
    HWND main = nullptr;
};

TEST_F(CcWindowX11, TheBarIsDrawnAboveThePageAndAClickAndAKeyChooseACommand) {
    const XWindow outer = outerOf(main);
    XWindowAttributes a{};
    ASSERT_TRUE(waitFor([&] { return XGetWindowAttributes(viewer, outer, &a) && a.map_state == IsViewable; }));
    EXPECT_EQ(a.width, 686);
    EXPECT_EQ(a.height, 462 + 20);
    EXPECT_EQ(a.x, (1024 - 686) / 2);
    // The window keeps its place; the bar pushes the client area down.
    EXPECT_EQ(a.y, (768 - 462) / 2);

    // The server shows what the headless image shows.
    const auto showsTheHeadlessPixels = [&] {
        long diff = -1;
        waitFor([&] {
            VSTGUI::CBitmap* expected = onUi<VSTGUI::CBitmap*>([&] {
                return VSTGUI::renderWindowWithMenuBar(main, window->getFrame()->getBackBuffer()->getBitmap());
            });
            diff = testsupport::differingPixels(viewer, outer, *expected);
            expected->forget();
            return diff == 0;
        });
        return diff;
    };
    EXPECT_EQ(showsTheHeadlessPixels(), 0) << "the window does not show the headless pixels";

    // The bar is drawn anew when it changes: "Device" greyed, then enabled again.
    for (UINT state : {MF_GRAYED, MF_ENABLED}) {
        onUi([&] {
            EnableMenuItem(GetMenu(main), 1, MF_BYPOSITION | state);
            DrawMenuBar(main);
        });
        EXPECT_EQ(showsTheHeadlessPixels(), 0) << "the bar on the server is not the one of state " << state;
    }

    // A click on "Device" opens its pop-up; Down and Return choose "Switch device".
    onUi([&] { window->enableDeviceMenu(true); });
    const VSTGUI::MenuBarLayout layout = VSTGUI::layoutMenuBar(GetMenu(main));
    std::thread keys(testsupport::pressKeysInPopup, x11.display(), std::vector<KeySym>{XK_Down, XK_Return});
    XEvent e{};
    e.xbutton.type = ButtonPress;
    e.xbutton.window = outer;
    e.xbutton.display = viewer;
    e.xbutton.button = Button1;
    e.xbutton.x = static_cast<int>(layout.items[1].left) + 4;
    e.xbutton.y = 8;
    XSendEvent(viewer, outer, False, ButtonPressMask, &e);
    XFlush(viewer);
    keys.join();
    EXPECT_TRUE(waitFor([&] { return commands.has("switch device"); }));
}

TEST_F(CcWindowX11, ProgressAndQuestionDialogsAreWindowsOfTheirOwnShowingTheHeadlessPixels) {
    onUi([&] { window->showProgress(false, "Performing Backup"); });
    HWND progress = window->progressDialog().dialog();
    ASSERT_NE(progress, nullptr);
    const XWindow progressWindow = nativeOf(progress);
    ASSERT_NE(progressWindow, 0u);
    long diff = -1;
    waitFor([&] {
        VSTGUI::CBitmap* expected = onUi<VSTGUI::CBitmap*>([&] { return VSTGUI::DialogRenderer::render(progress); });
        diff = expected ? testsupport::differingPixels(viewer, progressWindow, *expected) : -1;
        if (expected) expected->forget();
        return diff == 0 && window->progressDialog().lastValue() == 64;
    });
    EXPECT_EQ(diff, 0) << "the progress dialog does not show the headless pixels";
    onUi([&] { window->closeProgress(); });
    EXPECT_TRUE(waitFor([&] { return !IsWindow(progress); }));

    // The question waits in its own loop; Return pressed in its window answers the first button.
    PostMessageA(main, WM_COMMAND, ControlCenterWindow::kFactoryRestore, 0);
    ASSERT_TRUE(waitFor([&] { return window->choiceDialog() && IsWindowVisible(window->choiceDialog()); }));
    const XWindow question = nativeOf(window->choiceDialog());
    XWindow content = 0;
    ASSERT_TRUE(waitFor([&] { return (content = testsupport::firstChild(viewer, question)) != 0; }));
    // The frame inside may still be starting to listen: press until the answer arrives.
    for (int attempt = 0; attempt < 20 && !commands.has("factory restore"); ++attempt) {
        XEvent e{};
        e.xkey.type = KeyPress;
        e.xkey.window = content;
        e.xkey.display = viewer;
        e.xkey.keycode = XKeysymToKeycode(viewer, XK_Return);
        XSendEvent(viewer, content, False, KeyPressMask, &e);
        XFlush(viewer);
        waitFor([&] { return commands.has("factory restore"); }, 1);
    }
    EXPECT_TRUE(waitFor([&] { return commands.has("factory restore"); }));
}

} // namespace
