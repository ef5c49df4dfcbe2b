// The Win32-shaped layer's windows on an X server of the test's own (Xvfb.h): the X11 window system
// installed as the layer's window system for the session, the test's own connection to see what
// the server shows, and a hand on the keyboard of a pop-up. The server sets the pace: the waits here
// are bounded polls in real time. Include it after gtest (Xlib defines None and Bool).
#pragma once

#include "platform/gui/X11WindowSystem.h"
#include "platform/win32/WindowSystem.h"
#include "tests/support/Xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class X11Session {
public:
    X11Session() = default;
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;
    ~X11Session() { stop(); }

    // The server; false with the reason when there is none (a test then skips).
    bool startServer(std::string& error, const std::string& screen) { return server_.start(error, screen); }
    // The window system on the server, installed for the layer, and the test's connection; false
    // when either cannot be had.
    bool install() {
        system_ = VSTGUI::X11WindowSystem::create(server_.display());
        if (!system_) return false;
        win32::setWindowSystem(system_.get());
        viewer_ = XOpenDisplay(server_.display().c_str());
        return viewer_ != nullptr;
    }
    // Takes the window system out of the layer and closes the connection; the server ends with
    // the session. Windows still open must be gone before.
    void stop() {
        if (system_) {
            win32::setWindowSystem(nullptr);
            system_.reset();
        }
        if (viewer_) XCloseDisplay(viewer_);
        viewer_ = nullptr;
    }

    const std::string& display() const { return server_.display(); }
    Display* viewer() const { return viewer_; }

    // The native window of `hwnd`; 0 when it has none.
    static ::Window nativeOf(HWND hwnd) {
        return static_cast<::Window>(reinterpret_cast<uintptr_t>(win32::windowSystem().nativeWindow(hwnd)));
    }
    // The top-level X window that holds the native window of `hwnd` (a frame a window manager put
    // around it, or the window itself).
    ::Window outerOf(HWND hwnd) const {
        ::Window w = nativeOf(hwnd), root, parent = 0, *children = nullptr;
        unsigned n = 0;
        XQueryTree(viewer_, w, &root, &parent, &children, &n);
        if (children) XFree(children);
        return parent == root ? w : parent;
    }

private:
    Xvfb server_;
    std::unique_ptr<VSTGUI::X11WindowSystem> system_;
    Display* viewer_ = nullptr;
};

// Sends `keys` to the first override-redirect window (a pop-up) that shows on `display` within
// 10 s; meant for a thread of its own while the test's thread opens the pop-up.
inline void pressKeysInPopup(const std::string& display, std::vector<KeySym> keys) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return;
    for (int tries = 0; tries < 500; ++tries) {
        ::Window root, parent, *children = nullptr;
        unsigned n = 0;
        XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
        ::Window popup = 0;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, children[i], &a) && a.override_redirect && a.map_state == IsViewable)
                popup = children[i];
        }
        if (children) XFree(children);
        if (popup) {
            for (KeySym k : keys) {
                XEvent e{};
                e.xkey.type = KeyPress;
                e.xkey.window = popup;
                e.xkey.display = d;
                e.xkey.keycode = XKeysymToKeycode(d, k);
                XSendEvent(d, popup, False, NoEventMask, &e);
            }
            XFlush(d);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(d);
}

} // namespace testsupport
