// Top-level windows of the Win32-shaped layer on a real X server, the frame inside them and the
// option menu's pop-up: each test starts its own Xvfb.
#include "GuiTestSupport.h"

#include "platform/gui/COptionMenu.h"
#include "platform/gui/HeadlessInput.h"
#include "platform/gui/PluginGUIEditor.h"
#include "platform/gui/X11WindowSystem.h"
#include "platform/win32/Window.h"

#include <gtest/gtest.h>

#include "tests/support/WindowManager.h"
#include "tests/support/X11Session.h" // after gtest: Xlib defines None and Bool

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <chrono>
#include <thread>

using namespace VSTGUI;
using namespace guitest;

namespace {

LRESULT plainProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_PAINT) { // take it, leave it painted
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    if (message == WM_CLOSE) return 0; // the test looks at it
    return DefWindowProcA(hwnd, message, w, l);
}

class X11WindowSystemTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        if (!x11_.startServer(error, "800x600x24")) GTEST_SKIP() << "X11 window system not checked: " << error;
        ASSERT_TRUE(x11_.install());
        viewer_ = x11_.viewer();
        WNDCLASSA wc{};
        wc.lpfnWndProc = plainProc;
        wc.lpszClassName = "X11SystemTest";
        ASSERT_NE(RegisterClassA(&wc), 0);
    }
    void TearDown() override {
        if (window_) DestroyWindow(window_);
        UnregisterClassA("X11SystemTest", nullptr);
        x11_.stop();
    }

    // A shown window whose 300 x 200 client area is centred on the screen.
    HWND makeWindow() {
        const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
        RECT r{250, 200, 550, 400};
        AdjustWindowRectEx(&r, style, FALSE, WS_EX_CLIENTEDGE);
        window_ = CreateWindowExA(WS_EX_CLIENTEDGE, "X11SystemTest", "Seen on X", style, r.left, r.top,
                                  r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
        ShowWindow(window_, SW_SHOWDEFAULT);
        return window_;
    }

    // The next message of this thread, waiting up to 10 s of real time (the X server's pace).
    bool nextMessage(UINT wanted) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        MSG msg;
        while (std::chrono::steady_clock::now() < until) {
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageA(&msg);
                if (msg.message == wanted) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static Window nativeOf(HWND hwnd) { return testsupport::X11Session::nativeOf(hwnd); }

    testsupport::X11Session x11_;
    Display* viewer_ = nullptr;
    HWND window_ = nullptr;
};

TEST_F(X11WindowSystemTest, ShownWindowsGetATitledFixedNativeWindowAtTheirClientArea) {
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
    HWND hwnd = makeWindow();
    Window native = nativeOf(hwnd);
    ASSERT_NE(native, 0u);
    XSync(viewer_, False);
    char* name = nullptr;
    ASSERT_TRUE(XFetchName(viewer_, native, &name));
    EXPECT_STREQ(name, "Seen on X");
    XFree(name);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(viewer_, native, &a));
    EXPECT_EQ(a.x, 250);
    EXPECT_EQ(a.y, 200);
    EXPECT_EQ(a.width, 300);
    EXPECT_EQ(a.height, 200);
    EXPECT_EQ(a.map_state, IsViewable);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(viewer_, native, &hints, &supplied));
    EXPECT_EQ(hints.min_width, 300);
    EXPECT_EQ(hints.max_width, 300);
    EXPECT_EQ(hints.max_height, 200);
    ShowWindow(hwnd, SW_HIDE);
    // The unmap travels on the window system's own connection, which the viewer's sync does not order.
    for (int i = 0; i < 500 && (XSync(viewer_, False), XGetWindowAttributes(viewer_, native, &a),
                                a.map_state != IsUnmapped);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(a.map_state, IsUnmapped);
}

TEST_F(X11WindowSystemTest, CloseButtonPostsCloseAndExposurePaints) {
    HWND hwnd = makeWindow();
    Window native = nativeOf(hwnd);
    ASSERT_TRUE(nextMessage(WM_PAINT)); // the first showing
    testsupport::pressCloseButton(viewer_, native);
    EXPECT_TRUE(nextMessage(WM_CLOSE));
    // Only a viewable window reports exposures; the two connections are not ordered.
    XWindowAttributes a{};
    for (int i = 0; i < 500 && (XGetWindowAttributes(viewer_, native, &a), a.map_state != IsViewable); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A paint still queued from the showing must not stand in for the exposure's.
    MSG stale;
    while (PeekMessageA(&stale, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&stale);
    XClearArea(viewer_, native, 10, 10, 20, 20, True); // exposes that area
    // Synced, so that the server has cleared the window before the test can end and destroy it
    // on the other connection.
    XSync(viewer_, False);
    EXPECT_TRUE(nextMessage(WM_PAINT));
}

class PopupEditor : public PluginGUIEditor {
public:
    PopupEditor() : PluginGUIEditor(nullptr) {}
    ~PopupEditor() override {
        if (frame) frame->forget();
    }
    void make(HWND hwnd) {
        frame = new CFrame(CRect(0, 0, 300, 200), nullptr, this);
        opened = openFrameInWindow(*frame, hwnd);
    }
    bool opened = false;
};

TEST_F(X11WindowSystemTest, FrameOpensInsideAndItsMenuPopsUpAndTakesKeys) {
    HWND hwnd = makeWindow();
    PopupEditor editor;
    editor.make(hwnd);
    ASSERT_TRUE(editor.opened);
    CFrame* frame = editor.getFrame();
    ASSERT_EQ(frame->getPlatformType(), PlatformType::kX11);
    Window child = static_cast<Window>(reinterpret_cast<uintptr_t>(frame->getSystemWindow()));
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(viewer_, child, &root, &parent, &children, &n);
    if (children) XFree(children);
    EXPECT_EQ(parent, nativeOf(hwnd));

    RecordingListener listener;
    auto* menu = new COptionMenu(CRect(10, 10, 110, 30), &listener, 1);
    menu->addEntry("First");
    menu->addEntry("Second");
    menu->addEntry("Third");
    frame->addView(menu);
    frame->idle();
    std::thread keys(testsupport::pressKeysInPopup, x11_.display(), std::vector<KeySym>{XK_Down, XK_Down, XK_Return});
    HeadlessInput input(*frame);
    input.click(CPoint(20, 20));
    keys.join();
    long index = -1;
    EXPECT_EQ(menu->getLastItemMenu(index), menu);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(listener.changes.size(), 1u);
}

} // namespace
