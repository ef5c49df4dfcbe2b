// A program under test as a real child process on an X server of the test's own (Xvfb.h), with what
// a user's eyes and hands do to its windows: find a top-level window by its title, read its pixels,
// click, press keys and type into it, press the window manager's close button. The program runs on
// its own real clock, so every wait here is a bounded poll; the child is killed if the test leaves
// it running, and the server ends with the test program. Include it after gtest (Xlib defines None
// and Bool).
#pragma once

#include "platform/gui/CBitmap.h"
#include "tests/support/WindowManager.h"
#include "tests/support/Xvfb.h"

#include <X11/XKBlib.h>
#include <cairo.h>
#include <cstring>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace testsupport {

// Asks `done` every 20 ms until it holds or `limit` has passed; its last answer.
inline bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// The top-level windows of the display, bottom first.
inline std::vector<Window> topLevelWindows(Display* d) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) out.assign(children, children + n);
    if (children) XFree(children);
    return out;
}

// The first child of `w` (where a frame or a client area is opened), 0 when none.
inline Window firstChild(Display* d, Window w) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(d, w, &root, &parent, &children, &n);
    const Window child = n ? children[0] : 0;
    if (children) XFree(children);
    return child;
}

// Pixels of `w` that differ from `expected` (colour only); -1 when the window is not shown or has
// another size. With `outsideOthers`, pixels under other shown top-level windows above it are not
// compared; with `only`, nothing outside that rectangle of the window is.
inline long differingPixels(Display* d, Window w, const VSTGUI::CBitmap& expected, bool outsideOthers = false,
                            const XRectangle* only = nullptr) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return -1;
    if (a.width != expected.getWidth() || a.height != expected.getHeight()) return -1;
    XRectangle part{0, 0, static_cast<unsigned short>(a.width), static_cast<unsigned short>(a.height)};
    if (only) {
        if (only->x < 0 || only->y < 0 || only->x + only->width > a.width || only->y + only->height > a.height) return -1;
        part = *only;
    }
    std::vector<XRectangle> covered;
    bool above = false;
    for (Window other : outsideOthers ? topLevelWindows(d) : std::vector<Window>{}) {
        XWindowAttributes c;
        if (other == w)
            above = true;
        else if (above && XGetWindowAttributes(d, other, &c) && c.map_state == IsViewable)
            covered.push_back(XRectangle{static_cast<short>(c.x - a.x), static_cast<short>(c.y - a.y),
                                         static_cast<unsigned short>(c.width), static_cast<unsigned short>(c.height)});
    }
    XImage* img = XGetImage(d, w, part.x, part.y, part.width, part.height, AllPlanes, ZPixmap);
    if (!img) return -1;
    long n = 0;
    for (int y = part.y; y < part.y + part.height; ++y)
        for (int x = part.x; x < part.x + part.width; ++x) {
            bool hidden = false;
            for (const XRectangle& r : covered)
                hidden = hidden || (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);
            if (hidden) continue;
            const unsigned long p = XGetPixel(img, x - part.x, y - part.y);
            const VSTGUI::CColor c = expected.getPixel(x, y);
            if (((p >> 16) & 0xff) != c.red || ((p >> 8) & 0xff) != c.green || (p & 0xff) != c.blue) ++n;
        }
    XDestroyImage(img);
    return n;
}

// What `w` shows, as an image the caller forgets; null when it cannot be read.
inline VSTGUI::CBitmap* capture(Display* d, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return nullptr;
    XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                            ZPixmap);
    if (!img) return nullptr;
    auto* out = new VSTGUI::CBitmap(a.width, a.height);
    if (cairo_surface_t* s = out->getPlatformBitmap()) {
        cairo_surface_flush(s);
        unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const uint32_t p = 0xff000000u | (static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xffffffu);
                std::memcpy(data + y * stride + 4 * x, &p, 4);
            }
        cairo_surface_mark_dirty(s);
    }
    XDestroyImage(img);
    return out;
}

class XProgram {
public:
    using Env = std::vector<std::pair<std::string, std::string>>;

    XProgram() = default;
    XProgram(const XProgram&) = delete;
    XProgram& operator=(const XProgram&) = delete;
    ~XProgram() {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        if (viewer_) XCloseDisplay(viewer_);
    }

    // The server and the test's own connection to it; false with the reason when there is no Xvfb.
    bool startServer(std::string& error, const std::string& screen = "1024x768x24") {
        if (!server_.start(error, screen)) return false;
        // The program's windows come and go behind the test's back: a request on one that has
        // gone fails, and must not end the test program.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        viewer_ = XOpenDisplay(server_.display().c_str());
        if (!viewer_) error = "cannot open " + server_.display();
        return viewer_ != nullptr;
    }
    // Starts `program` with DISPLAY set to the server and the settings of `env` added; with `log`,
    // its standard output and error go to that file.
    bool run(const std::string& program, const Env& env = {}, const std::string& log = {}) {
        child_ = fork();
        if (child_ == 0) {
            if (!log.empty()) {
                const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0) {
                    dup2(fd, 1);
                    dup2(fd, 2);
                }
            }
            setenv("DISPLAY", server_.display().c_str(), 1);
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return child_ > 0;
    }
    // Waits up to `limit` for the program to end; false when it did not (it is then killed).
    bool waitForExit(int& status, std::chrono::milliseconds limit) {
        pid_t ended = 0;
        pollUntil([&] { return (ended = waitpid(child_, &status, WNOHANG)) != 0; }, limit);
        if (ended == child_) {
            child_ = -1;
            return true;
        }
        kill(child_, SIGKILL);
        waitpid(child_, &status, 0);
        child_ = -1;
        return false;
    }

    // The running program's process id; -1 when none runs.
    pid_t pid() const { return child_; }
    Display* viewer() const { return viewer_; }
    const std::string& display() const { return server_.display(); }

    // The top-level window titled `title`, 0 when there is none.
    Window findWindow(const std::string& title) const {
        Window found = 0;
        for (Window w : topLevelWindows(viewer_)) {
            char* name = nullptr;
            if (XFetchName(viewer_, w, &name) && name) {
                if (title == name) found = w;
                XFree(name);
            }
            if (found) break;
        }
        return found;
    }
    // The shown top-level windows titled `title`, bottom first.
    std::vector<Window> shownWindows(const std::string& title) const {
        std::vector<Window> out;
        for (Window w : topLevelWindows(viewer_)) {
            char* name = nullptr;
            const bool named = XFetchName(viewer_, w, &name) && name;
            if ((named ? title == name : title.empty()) && viewable(w)) out.push_back(w);
            if (name) XFree(name);
        }
        return out;
    }
    // The shown override-redirect window (a pop-up menu) the program opened last; 0 when none.
    Window shownPopup() const {
        Window found = 0;
        for (Window w : topLevelWindows(viewer_)) {
            XWindowAttributes a;
            if (XGetWindowAttributes(viewer_, w, &a) && a.override_redirect && a.map_state == IsViewable) found = w;
        }
        return found;
    }
    bool viewable(Window w) const {
        XWindowAttributes a;
        return w && XGetWindowAttributes(viewer_, w, &a) && a.map_state == IsViewable;
    }
    // The window titled `title` once it shows, waiting up to `limit`; 0 when it does not.
    Window waitForWindow(const std::string& title, std::chrono::milliseconds limit) const {
        Window w = 0;
        pollUntil([&] { return viewable(w = findWindow(title)); }, limit);
        return viewable(w) ? w : 0;
    }
    XWindowAttributes attributes(Window w) const {
        XWindowAttributes a{};
        XGetWindowAttributes(viewer_, w, &a);
        return a;
    }
    Window firstChild(Window w) const { return testsupport::firstChild(viewer_, w); }
    // The screen point of (x, y) of `w`.
    std::pair<int, int> onScreen(Window w, int x, int y) const {
        int sx = 0, sy = 0;
        Window child;
        XTranslateCoordinates(viewer_, w, DefaultRootWindow(viewer_), x, y, &sx, &sy, &child);
        return {sx, sy};
    }

    // Pixels of `w` that differ from `expected` (see differingPixels).
    long differing(Window w, const VSTGUI::CBitmap& expected, bool outsideOthers = false,
                   const XRectangle* only = nullptr) const {
        return differingPixels(viewer_, w, expected, outsideOthers, only);
    }

    // A left-button press and release at (x, y) of `w`.
    void click(Window w, int x, int y) const {
        for (int type : {ButtonPress, ButtonRelease}) {
            XEvent e{};
            e.xbutton.type = type;
            e.xbutton.display = viewer_;
            e.xbutton.window = w;
            e.xbutton.x = e.xbutton.x_root = x;
            e.xbutton.y = e.xbutton.y_root = y;
            e.xbutton.button = Button1;
            e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            XSendEvent(viewer_, w, False, NoEventMask, &e); // to the client that made the window
        }
        XFlush(viewer_);
    }
    // The pointer as a user's mouse moves it, through the XTEST extension: it moves to (x, y) of the
    // screen, and the left button's press and release go to the window under it or to the client
    // that grabbed the pointer. False when the extension's library is missing.
    bool pointerPress(int x, int y) const { return pointer(x, y, true); }
    bool pointerRelease(int x, int y) const { return pointer(x, y, false); }
    bool pointerClick(int x, int y) const { return pointerPress(x, y) && pointerRelease(x, y); }
    void pressKey(Window w, KeySym key, unsigned state = 0) const {
        XEvent e{};
        e.xkey.type = KeyPress;
        e.xkey.window = w;
        e.xkey.display = viewer_;
        e.xkey.keycode = XKeysymToKeycode(viewer_, key);
        e.xkey.state = state;
        XSendEvent(viewer_, w, False, NoEventMask, &e);
        XFlush(viewer_);
    }
    // Printable ASCII, each character on the key that carries it (with Shift where it is the
    // shifted one).
    void type(Window w, const std::string& text) const {
        for (char c : text) {
            const KeySym sym = static_cast<KeySym>(static_cast<unsigned char>(c));
            const KeyCode code = XKeysymToKeycode(viewer_, sym);
            const bool shifted = code && XkbKeycodeToKeysym(viewer_, code, 0, 0) != sym;
            pressKey(w, sym, shifted ? ShiftMask : 0);
        }
    }
    void pressCloseButton(Window w) const { testsupport::pressCloseButton(viewer_, w); }
    // What `w` shows (see capture).
    VSTGUI::CBitmap* capture(Window w) const { return testsupport::capture(viewer_, w); }

private:
    bool pointer(int x, int y, bool press) const {
        using Motion = int (*)(Display*, int, int, int, unsigned long);
        using Button = int (*)(Display*, unsigned, int, unsigned long);
        static void* library = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        const auto motion = reinterpret_cast<Motion>(dlsym(library, "XTestFakeMotionEvent"));
        const auto button = reinterpret_cast<Button>(dlsym(library, "XTestFakeButtonEvent"));
        if (!motion || !button) return false;
        motion(viewer_, -1, x, y, 0);
        XSync(viewer_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the motion is seen before the button
        button(viewer_, 1, press, 0);
        XSync(viewer_, False);
        return true;
    }

    Xvfb server_;
    Display* viewer_ = nullptr;
    pid_t child_ = -1;
};

} // namespace testsupport
