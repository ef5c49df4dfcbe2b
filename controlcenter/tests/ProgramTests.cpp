// The program on a real X server: its window appears centred with the same pixels as headless (the
// menu bar above the page; what its own dialogs cover is not compared), and the window manager's
// close button ends it with exit code 0.
#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"

#include "platform/gui/CBitmap.h"
#include "tools/firmware/GeneratedPackage.h"

#include <gtest/gtest.h>

#include "tests/support/WindowManager.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

Window findWindow(Display* d, const char* title) {
    Window root, parent, *children = nullptr, found = 0;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            if (std::string(name) == title) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

// The rectangles (in `w`'s coordinates) of the other shown top-level windows above it.
std::vector<XRectangle> coveringWindows(Display* d, Window w, const XWindowAttributes& a) {
    std::vector<XRectangle> out;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return out;
    bool above = false; // children come bottom first
    for (unsigned i = 0; i < n; ++i) {
        if (children[i] == w) {
            above = true;
            continue;
        }
        XWindowAttributes c;
        if (!above || !XGetWindowAttributes(d, children[i], &c) || c.map_state != IsViewable) continue;
        out.push_back(XRectangle{static_cast<short>(c.x - a.x), static_cast<short>(c.y - a.y),
                                 static_cast<unsigned short>(c.width), static_cast<unsigned short>(c.height)});
    }
    if (children) XFree(children);
    return out;
}

// Pixels of the window that differ from the image, outside the windows above it.
long differing(Display* d, Window w, const VSTGUI::CBitmap& expected) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return -1;
    if (a.width != expected.getWidth() || a.height != expected.getHeight()) return -1;
    const std::vector<XRectangle> covered = coveringWindows(d, w, a);
    XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                            AllPlanes, ZPixmap);
    if (!img) return -1;
    long n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            bool hidden = false;
            for (const XRectangle& r : covered)
                hidden = hidden || (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);
            if (hidden) continue;
            const unsigned long p = XGetPixel(img, x, y);
            const VSTGUI::CColor c = expected.getPixel(x, y);
            if (((p >> 16) & 0xff) != c.red || ((p >> 8) & 0xff) != c.green || (p & 0xff) != c.blue) ++n;
        }
    XDestroyImage(img);
    return n;
}

TEST(Program, ShowsItsWindowCentredOnTheDisplayAndEndsWhenClosed) {
    testsupport::Xvfb server;
    std::string error;
    if (!server.start(error, "1024x768x24")) GTEST_SKIP() << "program not checked on X11: " << error;
    Display* viewer = XOpenDisplay(server.display().c_str());
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(firmware_package::installGenerated()); // the program needs its package

    const pid_t child = fork();
    if (child == 0) {
        setenv("DISPLAY", server.display().c_str(), 1);
        execl(ORVIX_CONTROL_CENTER, ORVIX_CONTROL_CENTER, static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // A separate process on a real server: real time, generous limits.
    Window w = 0;
    for (auto until = Clock::now() + std::chrono::seconds(30); !w && Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        w = findWindow(viewer, "Orvix Control Center");
    }
    ASSERT_NE(w, 0u) << "no window appeared";
    XWindowAttributes a{};
    for (auto until = Clock::now() + std::chrono::seconds(10);
         Clock::now() < until && (XGetWindowAttributes(viewer, w, &a), a.map_state != IsViewable);)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The window keeps its centred place; the menu bar pushes the page down.
    EXPECT_EQ(a.x, (1024 - 686) / 2);
    EXPECT_EQ(a.y, (768 - 462) / 2);
    EXPECT_EQ(a.width, 686);
    EXPECT_EQ(a.height, 20 + 462);

    std::ifstream in(std::string(ORVIX_SOURCE_DIR) + "/controlcenter/tests/golden/window-menu-bar.png",
                     std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    VSTGUI::CBitmap golden(0, 0);
    ASSERT_TRUE(golden.loadPNG(bytes.data(), bytes.size()));
    long diff = -1;
    for (auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;) {
        diff = differing(viewer, w, golden);
        if (diff == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(diff, 0) << "the window does not show the headless pixels";

    testsupport::pressCloseButton(viewer, w);
    int status = 0;
    pid_t ended = 0;
    for (auto until = Clock::now() + std::chrono::seconds(30); !ended && Clock::now() < until;) {
        ended = waitpid(child, &status, WNOHANG);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the program did not end after the close button";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    XCloseDisplay(viewer);
}

} // namespace
