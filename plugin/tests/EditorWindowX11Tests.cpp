// The editor window in a real X server: opened inside the host's parent window it shows what the
// frame drew headless, and after close and a new open it shows it inside the new parent.
#include "editor/EFrame.h"
#include "platform/clock/Clock.h"
#include "plugin/tests/PluginTestSupport.h"
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

using namespace plugtest;
using namespace edtest;
using platform::Millis;

namespace {

// Compares the editor's pixels on a virtual X screen with the frame's own back buffer. SetUp
// starts the server and points DISPLAY at it before a test makes its plug-in; a second connection,
// viewer, plays the host by making parent windows and reading the screen. The test moves virtual
// time by hand, since drawing reaches the window on timer ticks, and TearDown closes viewer while
// the server still runs.
class EditorWindowX11 : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        if (!server.start(error, "640x480x24")) GTEST_SKIP() << "editor window not checked in X: " << error;
        const char* old = std::getenv("DISPLAY");
        // Copied at once, because the setenv below may invalidate the pointer getenv returned.
        previousDisplay = old ? old : "";
        setenv("DISPLAY", server.display().c_str(), 1);
        viewer = XOpenDisplay(server.display().c_str());
        ASSERT_NE(viewer, nullptr);
    }
    void TearDown() override {
        if (viewer) XCloseDisplay(viewer);
        if (previousDisplay.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", previousDisplay.c_str(), 1);
    }

    Window makeParent(int x, int y) {
        Window p = XCreateSimpleWindow(viewer, DefaultRootWindow(viewer), x, y, 320, 220, 0, 0,
                                       WhitePixel(viewer, DefaultScreen(viewer)));
        XMapWindow(viewer, p);
        // Waits until the server has handled the create and the map, so the window id is valid for
        // the editor's requests, which come over another connection.
        XSync(viewer, False);
        return p;
    }
    Window parentOf(Window w) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(viewer, w, &root, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        return parent;
    }
    unsigned int childCount(Window w) {
        XSync(viewer, False);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(viewer, w, &root, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        return n;
    }
    unsigned long screenPixel(int x, int y) {
        XSync(viewer, False);
        XImage* shot = XGetImage(viewer, DefaultRootWindow(viewer), x, y, 1, 1, AllPlanes, ZPixmap);
        // Wider than 24 bits, so a failed capture can never equal a masked pixel.
        if (!shot) return 0xdeadbeef;
        const unsigned long p = XGetPixel(shot, 0, 0) & 0xffffff;
        XDestroyImage(shot);
        return p;
    }
    // Pixels of the screen at (x, y) that differ from the frame's own image of w x h pixels.
    int differences(COffscreenContext* image, int x, int y, int w, int h) {
        XSync(viewer, False);
        XImage* shot = XGetImage(viewer, DefaultRootWindow(viewer), x, y, w, h, AllPlanes, ZPixmap);
        // A failed capture gives -1, since 0 would read as a perfect match.
        if (!shot) return -1;
        int differing = 0;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const unsigned long p = XGetPixel(shot, i, j);
                const CColor c = image->getPixel(i, j);
                // Adds 1 for a pixel where at least one colour byte differs; 0xff00ff, for
                // instance, splits into red 255, green 0 and blue 255. Alpha is not compared.
                differing +=
                    ((p >> 16) & 0xff) != c.red || ((p >> 8) & 0xff) != c.green || (p & 0xff) != c.blue;
            }
        XDestroyImage(shot);
        return differing;
    }

    testsupport::Xvfb server;
    std::string previousDisplay;
    Display* viewer = nullptr;
};

TEST_F(EditorWindowX11, ShowsTheFrameInOneParentThenInAnother) {
    TestControls controls;
    platform::Clock::VirtualScope clock;
    TestPlugIn plugin("testeditor.xml");
    // The parents overlap on screen, but just in the first one's margin: its 300 x 200 editor ends
    // at y 230 and the second parent starts at y 240. Moving either closer could cover the pixels
    // being compared.
    Window first = makeParent(20, 30), second = makeParent(300, 240);

    // The X window id travels in the pointer argument as a plain number; it is not an address to
    // read from.
    ASSERT_EQ(plugin.call(effEditOpen, reinterpret_cast<void*>(static_cast<uintptr_t>(first))), 1);
    EFrame* frame = plugin.window->getEditorFrame();
    ASSERT_EQ(frame->getPlatformType(), VSTGUI::PlatformType::kX11);
    Window window = static_cast<Window>(reinterpret_cast<uintptr_t>(frame->getSystemWindow()));
    EXPECT_EQ(parentOf(window), first);
    clock.clock().advance(Millis(20));
    EXPECT_EQ(differences(frame->getBackBuffer(), 20, 30, 300, 200), 0);

    // A change reaches the window with the next tick, not before.
    {
        TestControl* mode = nullptr;
        for (EViewObject* v : plugin.views.allViews())
            if (v->getString("Name") == "Mode") mode = dynamic_cast<TestControl*>(v->getControl());
        ASSERT_NE(mode, nullptr);
        mode->color = kMagentaCColor;
        mode->setDirty();
        // 19 ms stops just short of the 20 ms tick, so the old green must still be there; the
        // single millisecond after it brings the magenta.
        clock.clock().advance(Millis(19));
        EXPECT_EQ(screenPixel(20 + 15, 30 + 15), 0x00ff00u);
        clock.clock().advance(Millis(1));
        EXPECT_EQ(screenPixel(20 + 15, 30 + 15), 0xff00ffu);
        EXPECT_EQ(differences(frame->getBackBuffer(), 20, 30, 300, 200), 0);
    }

    // Closed, the editor leaves nothing in the host's window, which the host may now destroy.
    plugin.call(effEditClose);
    EXPECT_EQ(childCount(first), 0u);
    ASSERT_EQ(plugin.call(effEditOpen, reinterpret_cast<void*>(static_cast<uintptr_t>(second))), 1);
    EXPECT_EQ(plugin.window->getEditorFrame(), frame);
    // The frame object survives the close, but its system window has to be asked for again after
    // the new open.
    window = static_cast<Window>(reinterpret_cast<uintptr_t>(frame->getSystemWindow()));
    EXPECT_EQ(parentOf(window), second);
    clock.clock().advance(Millis(20));
    EXPECT_EQ(differences(frame->getBackBuffer(), 300, 240, 300, 200), 0);
    plugin.call(effEditClose);
    EXPECT_EQ(childCount(second), 0u);
}

} // namespace
