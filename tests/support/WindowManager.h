// What a window manager does for the tests of top-level X11 windows.
#pragma once

#include <X11/Xlib.h>

namespace testsupport {

// The close button of the window's title bar: WM_DELETE_WINDOW through WM_PROTOCOLS.
inline void pressCloseButton(Display* display, Window window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    XSendEvent(display, window, False, NoEventMask, &e);
    XFlush(display);
}

} // namespace testsupport
