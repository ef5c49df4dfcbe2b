/*
 * Asks for a file name in a plain X11 window with one typed line. The object installs itself as
 * the file dialog service for its lifetime. Each pickFiles call opens its own display connection
 * and runs a nested event loop until Return on a non-empty line, Escape, a close of the window or
 * endPicks. The typed line outlives the call, so that a refused name can be corrected in the next
 * one.
 */
#include "platform/gui/X11FileDialog.h"

#include "platform/gui/COffscreenContext.h"
#include "platform/gui/DialogRenderer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace VSTGUI {

namespace {

constexpr CColor kLine = {24, 24, 24, 255};

// The dialog's face, the typed line and the reason of a refusal, into the window.
void paint(Display* d, Window w, const std::string& label, const std::string& line, const std::string& note) {
    COffscreenContext context(nullptr, X11FileDialogs::kWidth, X11FileDialogs::kHeight, DialogRenderer::kFace);
    DialogRenderer::drawText(context, CRect(8, 4, X11FileDialogs::kWidth - 8, 18), label, 0, true);
    context.setFillColor(kLine);
    context.drawRect(CRect(8, 20, X11FileDialogs::kWidth - 8, 38), kDrawFilled);
    // The end of a long path stays in sight.
    std::string shown = line + "_";
    // The limit is the width of the rectangle below, from 12 to kWidth - 12. The last character,
    // the underscore marking the typing place, is kept in any case.
    while (shown.size() > 1 && DialogRenderer::textWidth(shown) > X11FileDialogs::kWidth - 24)
        shown.erase(0, 1);
    DialogRenderer::drawText(context, CRect(12, 20, X11FileDialogs::kWidth - 12, 38), shown, 0, true);
    if (!note.empty()) DialogRenderer::drawText(context, CRect(8, 42, X11FileDialogs::kWidth - 8, 58), note, 0, false);
    cairo_surface_t* s = context.getBitmap()->getPlatformBitmap();
    if (!s) return;
    // Cairo must finish pending drawing before its pixels are read directly.
    cairo_surface_flush(s);
    // The image wraps the surface's own pixels without a copy, so the surface's stride has to be
    // passed on.
    XImage* img = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(cairo_image_surface_get_data(s)), X11FileDialogs::kWidth,
                               X11FileDialogs::kHeight, 32, cairo_image_surface_get_stride(s));
    if (!img) return;
    // Cairo keeps pixels in the machine's byte order, while XCreateImage assumes the server's.
    // XInitImage must follow, as it sets up the image's access functions for the changed order.
    img->byte_order = (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) ? LSBFirst : MSBFirst;
    XInitImage(img);
    GC gc = XCreateGC(d, w, 0, nullptr);
    XPutImage(d, w, gc, img, 0, 0, 0, 0, X11FileDialogs::kWidth, X11FileDialogs::kHeight);
    XFreeGC(d, gc);
    img->data = nullptr; // the pixels belong to the context
    XDestroyImage(img);
    XFlush(d);
}

} // namespace

X11FileDialogs::X11FileDialogs(std::string display) : display_(std::move(display)), previous_(nullptr) {
    // The pipe lets endPicks interrupt a waiting poll. If it cannot be made, both ends are -1 and
    // the loop waits for the display alone.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    // Read before installing this object, or the destructor would put back the object being
    // destroyed.
    previous_ = &win32::fileDialogService();
    win32::setFileDialogService(this);
}

X11FileDialogs::~X11FileDialogs() {
    win32::setFileDialogService(previous_);
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

void X11FileDialogs::endPicks() {
    // The flag is set before the byte is written, so a loop woken by the byte finds it set.
    // Nothing here reads the byte or resets the flag, so later picks return at once.
    ended_ = true;
    if (wake_[1] >= 0) (void)!write(wake_[1], "e", 1);
}

win32::FileDialogPick X11FileDialogs::pickFiles(const win32::FileDialogRequest& request, const std::string& refused) {
    if (ended_) return {};
    // With a null name Xlib takes the display from the DISPLAY variable.
    Display* d = XOpenDisplay(display_.empty() ? nullptr : display_.c_str());
    if (!d) return {};
    std::string line;
    // A first request starts from its folder and name, with a slash added if needed: "/songs" and
    // "a.mid" give "/songs/a.mid". After a refusal the line typed last time comes back instead.
    if (refused.empty()) {
        line = request.initialDir;
        if (!line.empty() && line.back() != '/') line += '/';
        line += request.initialName;
    } else {
        line = typed_;
    }
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attrs{};
    attrs.background_pixel = BlackPixel(d, screen);
    attrs.event_mask = ExposureMask | KeyPressMask | StructureNotifyMask;
    const int x = (DisplayWidth(d, screen) - kWidth) / 2, y = (DisplayHeight(d, screen) - kHeight) / 2;
    Window w = XCreateWindow(d, RootWindow(d, screen), x, y, kWidth, kHeight, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixel | CWEventMask, &attrs);
    const std::string title = request.title.empty() ? (request.save ? "Save As" : "Open") : request.title;
    XStoreName(d, w, title.c_str());
    // Taking part in this protocol turns the window manager's close button into a ClientMessage;
    // otherwise it may cut the whole connection.
    Atom wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, w, &wmDelete, 1);
    XMapRaised(d, w);
    XFlush(d);

    std::string filters;
    for (auto& [description, pattern] : request.filters)
        filters += (filters.empty() ? "" : ", ") + pattern;
    const std::string label = "File name (" + filters + "):";
    const std::string note = refused.empty() ? std::string() : "Not taken: " + refused;
    win32::FileDialogPick pick;
    for (bool running = true; running;) {
        // Waits for the display or for the program's end, whichever comes first.
        while (!ended_ && !XPending(d)) {
            // XPending is asked before each wait because Xlib may already hold events in its
            // queue, which poll on the socket would not report. An interrupted poll just goes
            // round again.
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
        }
        // The pick stays unconfirmed when the program ends the dialog.
        if (ended_) break;
        XEvent e;
        XNextEvent(d, &e);
        switch (e.type) {
        case Expose:
            // Expose events come in series; count is 0 on the last, and one full repaint then
            // covers them all.
            if (e.xexpose.count == 0) paint(d, w, label, line, note);
            break;
        case ClientMessage:
            if (static_cast<Atom>(e.xclient.data.l[0]) == wmDelete) running = false;
            break;
        case KeyPress: {
            char text[8] = {};
            KeySym sym = 0;
            const int n = XLookupString(&e.xkey, text, sizeof text, &sym, nullptr);
            if (sym == XK_Return || sym == XK_KP_Enter) {
                // Return on an empty line leaves the dialog open. names is filled even then, so
                // the caller must go by confirmed.
                pick.confirmed = !line.empty();
                pick.names = {line};
                running = !pick.confirmed;
            } else if (sym == XK_Escape) {
                running = false;
            } else if (sym == XK_BackSpace) {
                if (!line.empty()) line.pop_back();
            } else if (n == 1 && static_cast<unsigned char>(text[0]) >= 32 && static_cast<unsigned char>(text[0]) < 127) {
                // Only single printable ASCII characters, 32 to 126, are added; other keys leave
                // the line as it is.
                line += text[0];
            }
            paint(d, w, label, line, note);
            break;
        }
        default:
            break;
        }
    }
    // Kept however the loop ended, since the caller may refuse the name only after this returns.
    typed_ = line;
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    return pick;
}

} // namespace VSTGUI
