// The reflash program as a process: on a real X server its dialog is a window with the headless
// pixels, and a click on Finish ends the program with 0; without a display it says its statuses
// and ends by itself. Without a firmware package the run ends at once with Finish shown.
#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"

#include "platform/gui/CBitmap.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <X11/Xutil.h>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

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

// The window that shows the dialog's frame: the first child of the top-level window.
Window frameWindow(Display* d, Window top) {
    Window root, parent, *children = nullptr, found = 0;
    unsigned n = 0;
    if (XQueryTree(d, top, &root, &parent, &children, &n) && n > 0) found = children[0];
    if (children) XFree(children);
    return found;
}

long differing(Display* d, Window w, const VSTGUI::CBitmap& expected) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return -1;
    if (a.width != expected.getWidth() || a.height != expected.getHeight()) return -1;
    XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                            AllPlanes, ZPixmap);
    if (!img) return -1;
    long n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            const VSTGUI::CColor c = expected.getPixel(x, y);
            if (((p >> 16) & 0xff) != c.red || ((p >> 8) & 0xff) != c.green || (p & 0xff) != c.blue) ++n;
        }
    XDestroyImage(img);
    return n;
}

void click(Display* d, Window w, int x, int y) {
    for (int type : {ButtonPress, ButtonRelease}) {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = d;
        e.xbutton.window = w;
        e.xbutton.x = e.xbutton.x_root = x;
        e.xbutton.y = e.xbutton.y_root = y;
        e.xbutton.button = Button1;
        e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        XSendEvent(d, w, False, NoEventMask, &e);
    }
    XFlush(d);
}

TEST(ReflashOnX11, ShowsTheHeadlessPixelsAndAClickOnFinishEndsItWith0) {
    testsupport::Xvfb server;
    std::string error;
    if (!server.start(error, "1024x768x24")) GTEST_SKIP() << "program not checked on X11: " << error;
    Display* viewer = XOpenDisplay(server.display().c_str());
    ASSERT_NE(viewer, nullptr);

    const pid_t child = fork();
    if (child == 0) {
        setenv("DISPLAY", server.display().c_str(), 1);
        execl(ORVIX_REFLASH, ORVIX_REFLASH, static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // A separate process on a real server: real time, generous limits.
    Window top = 0;
    for (auto until = Clock::now() + std::chrono::seconds(30); !top && Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        top = findWindow(viewer, "Orvix NX Firmware Updater");
    }
    ASSERT_NE(top, 0u) << "no window appeared";
    XWindowAttributes a{};
    for (auto until = Clock::now() + std::chrono::seconds(10);
         Clock::now() < until && (XGetWindowAttributes(viewer, top, &a), a.map_state != IsViewable);)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(a.width, 500);
    EXPECT_EQ(a.height, 192);
    EXPECT_EQ(a.x, (1024 - 506) / 2 + 3) << "centred with its frame";

    std::ifstream in(std::string(ORVIX_SOURCE_DIR) + "/updater/tests/golden/no-package.png", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    VSTGUI::CBitmap golden(0, 0);
    ASSERT_TRUE(golden.loadPNG(bytes.data(), bytes.size()));
    long diff = -1;
    for (auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;) {
        diff = differing(viewer, top, golden);
        if (diff == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(diff, 0) << "the window does not show the headless pixels";

    const Window frame = frameWindow(viewer, top);
    ASSERT_NE(frame, 0u);
    click(viewer, frame, 450, 165); // Finish
    int status = 0;
    pid_t ended = 0;
    for (auto until = Clock::now() + std::chrono::seconds(30); !ended && Clock::now() < until;) {
        ended = waitpid(child, &status, WNOHANG);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the program did not end after the click on Finish";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    XCloseDisplay(viewer);
}

TEST(ReflashHeadless, SaysItsStatusesAndPressesFinishItself) {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t child = fork();
    if (child == 0) {
        unsetenv("DISPLAY");
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execl(ORVIX_REFLASH, ORVIX_REFLASH, static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    close(err[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(said.find("reflash: Firmware package could not be loaded\n"), std::string::npos) << said;
}

} // namespace
