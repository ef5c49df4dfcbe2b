/*
 * Shows a cairo back buffer in an X window and turns that window's X events into frame callbacks.
 * create opens a separate connection, checks that the default visual takes cairo's pixels
 * unconverted, makes the window and hands connection, window and GC to the frame, whose destructor
 * releases them. From then on the owner drives it: processEvents drains and dispatches queued
 * events, present copies pixels out, and trackDrag runs a nested loop of its own. The host can
 * destroy the window at any moment, so the requests this can break run under an ErrorTrap, and
 * gone_, once set, stops further drawing, sizing and focusing.
 */
#include "platform/gui/X11Frame.h"

#include "platform/gui/COffscreenContext.h"
#include "platform/gui/DoubleClickDetector.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <algorithm>
#include <atomic>
#include <cairo.h>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace VSTGUI {
namespace {

// X errors arrive asynchronously and Xlib's default handler ends the process; the frame checks
// for them after the calls that can fail (a parent window id that does not exist).
std::mutex gErrorMutex;
// The handler is the process's: another thread's connection may report through it meanwhile.
std::atomic<int> gLastError{0};

// Returning, instead of exiting as Xlib's default handler does, lets the process go on. X error
// codes start at 1, so a stored 0 means that nothing failed.
int recordError(Display*, XErrorEvent* e) {
    gLastError = e->error_code;
    return 0;
}

// Swaps the process-wide error handler for the length of a scope. The mutex is held throughout, so
// two threads cannot restore each other's handlers in the wrong order. It is not recursive: a
// second trap on the same thread while one is alive would deadlock, so keep the scopes small and
// run no callbacks inside them.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* d) : d_(d), lk_(gErrorMutex) {
        gLastError = 0;
        previous_ = XSetErrorHandler(recordError);
    }
    // Runs before lk_ is released, so the old handler is back before another trap can start. It
    // does not sync: an error still on its way would reach the old handler, which is why users
    // call failed() last even when they ignore the answer.
    ~ErrorTrap() { XSetErrorHandler(previous_); }
    // Requests are only buffered when issued. The round trip makes the server process them all and
    // delivers their errors before the code is read.
    bool failed() {
        XSync(d_, False);
        return gLastError != 0;
    }

private:
    Display* d_;
    std::lock_guard<std::mutex> lk_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

long modifiersOf(unsigned int state) {
    long m = 0;
    if (state & ShiftMask) m |= kShift;
    if (state & ControlMask) m |= kControl;
    if (state & Mod1Mask) m |= kAlt;
    if (state & Mod4Mask) m |= kApple;
    return m;
}

// X reports the state as it was just before the event, so this suits movement and leaving; for a
// press or release the changed button is taken from buttonFlag instead.
long buttonsOf(unsigned int state) {
    long b = 0;
    if (state & Button1Mask) b |= kLButton;
    if (state & Button2Mask) b |= kMButton;
    if (state & Button3Mask) b |= kRButton;
    return b | modifiersOf(state);
}

// 0 stands for a button that is not passed on as a click, such as the wheel's buttons 4 and 5;
// callers test for it and drop the event.
long buttonFlag(unsigned int button) {
    switch (button) {
    case Button1:
        return kLButton;
    case Button2:
        return kMButton;
    case Button3:
        return kRButton;
    default:
        return 0;
    }
}

// 0 means that the key has no virtual code, and the caller then falls back to the typed character.
unsigned char virtualKeyOf(KeySym sym) {
    switch (sym) {
    case XK_BackSpace:
        return VKEY_BACK;
    case XK_Tab:
        return VKEY_TAB;
    case XK_Return:
        return VKEY_RETURN;
    case XK_KP_Enter:
        return VKEY_ENTER;
    case XK_Escape:
        return VKEY_ESCAPE;
    case XK_space:
        return VKEY_SPACE;
    case XK_End:
        return VKEY_END;
    case XK_Home:
        return VKEY_HOME;
    case XK_Left:
        return VKEY_LEFT;
    case XK_Up:
        return VKEY_UP;
    case XK_Right:
        return VKEY_RIGHT;
    case XK_Down:
        return VKEY_DOWN;
    case XK_Page_Up:
        return VKEY_PAGEUP;
    case XK_Page_Down:
        return VKEY_PAGEDOWN;
    case XK_Insert:
        return VKEY_INSERT;
    case XK_Delete:
        return VKEY_DELETE;
    default:
        break;
    }
    // The function keysyms are consecutive, so F3 gives VKEY_F1 + 2. This needs the VKEY_F codes
    // to be consecutive as well.
    if (sym >= XK_F1 && sym <= XK_F12) return static_cast<unsigned char>(VKEY_F1 + (sym - XK_F1));
    return 0;
}

class X11PlatformFrame final : public IPlatformFrame {
public:
    // Takes over the connection, the window and the GC. The callback object is only referenced and
    // must outlive the frame.
    X11PlatformFrame(IPlatformFrameCallback& cb, Display* d, Window w, GC gc, Visual* visual, int depth)
        : cb_(cb), display_(d), window_(w), gc_(gc), visual_(visual), depth_(depth), name_(DisplayString(d)) {
    }

    ~X11PlatformFrame() override {
        {
            // The host may have destroyed the parent, and our window with it, already.
            ErrorTrap trap(display_);
            XFreeGC(display_, gc_);
            // gone_ can lag behind the server, as the DestroyNotify may still be unread; the trap
            // absorbs the error in that case.
            if (!gone_) XDestroyWindow(display_, window_);
            trap.failed();
        }
        XCloseDisplay(display_);
    }

    PlatformType getType() const override { return PlatformType::kX11; }
    void* getSystemWindow() const override {
        return reinterpret_cast<void*>(static_cast<uintptr_t>(window_));
    }

    void present(const COffscreenContext& backBuffer, const CRect& rect) override {
        cairo_surface_t* s = backBuffer.getBitmap()->getPlatformBitmap();
        if (!s || gone_) return;
        cairo_surface_flush(s);
        int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
        // The rectangle is widened to whole pixels and clipped to the buffer: left 3.7 becomes 3,
        // right 10.2 becomes 11 and right 10.0 stays 10. On a buffer 100 wide, a right edge of 120
        // becomes 100.
        int x0 = std::clamp(static_cast<int>(rect.left), 0, w),
            y0 = std::clamp(static_cast<int>(rect.top), 0, h);
        int x1 = std::clamp(static_cast<int>(rect.right + 0.999), 0, w);
        int y1 = std::clamp(static_cast<int>(rect.bottom + 0.999), 0, h);
        if (x1 <= x0 || y1 <= y0) return;
        // Wraps cairo's memory without copying it; the stride tells Xlib where each row begins.
        XImage* img =
            XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                         reinterpret_cast<char*>(cairo_image_surface_get_data(s)), static_cast<unsigned>(w),
                         static_cast<unsigned>(h), 32, cairo_image_surface_get_stride(s));
        if (!img) return;
        // Cairo keeps pixels in the machine's byte order.
        img->byte_order = (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) ? LSBFirst : MSBFirst;
        // The image's pixel access functions depend on the byte order, so they are set up again
        // after the change.
        XInitImage(img);
        {
            // The host may have destroyed the window before we heard of it.
            ErrorTrap trap(display_);
            XPutImage(display_, window_, gc_, img, x0, y0, x0, y0, static_cast<unsigned>(x1 - x0),
                      static_cast<unsigned>(y1 - y0));
            if (trap.failed()) gone_ = true;
        }
        img->data = nullptr; // the pixels belong to the back buffer
        XDestroyImage(img);
    }

    void setSize(long width, long height) override {
        if (gone_) return;
        ErrorTrap trap(display_);
        // X refuses a window of zero width or height with BadValue, which would be mistaken below
        // for a destroyed window.
        XResizeWindow(display_, window_, static_cast<unsigned>(std::max(1L, width)),
                      static_cast<unsigned>(std::max(1L, height)));
        if (trap.failed()) gone_ = true;
    }

    void detach() override { detached_ = true; }
    std::string getDisplayName() const override { return name_; }

    // Blocks until a mouse button is released (true, with releasedAt set) or the drag ends through
    // Escape or the loss of the window (false, releasedAt untouched). Under the grab, positions
    // are relative to this window even when the pointer is outside it, so they can be negative or
    // exceed its size. The trap's scope closes before the loop because callbacks may call present,
    // which sets a trap of its own.
    bool trackDrag(const std::function<void(const CPoint&)>& moved, CPoint& releasedAt) override {
        if (gone_ || detached_) return false;
        {
            ErrorTrap trap(display_);
            const unsigned mask = ButtonReleaseMask | PointerMotionMask;
            const int grabbed = XGrabPointer(display_, window_, False, mask, GrabModeAsync, GrabModeAsync,
                                             None, None, CurrentTime);
            XGrabKeyboard(display_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
            if (trap.failed() || grabbed != GrabSuccess) {
                // The keyboard grab may have succeeded although the pointer's was refused; left in
                // place, it would keep the keys from other programs.
                XUngrabKeyboard(display_, CurrentTime);
                return false;
            }
        }
        bool released = false;
        for (bool running = true; running && !gone_;) {
            XEvent e;
            XNextEvent(display_, &e);
            switch (e.type) {
            case MotionNotify: {
                // Only the last of a burst of movements counts.
                while (XCheckTypedWindowEvent(display_, window_, MotionNotify, &e)) {
                }
                moved(CPoint(e.xmotion.x, e.xmotion.y));
                break;
            }
            case ButtonRelease:
                // A turn of the wheel also produces releases; those must not end the drag.
                if (buttonFlag(e.xbutton.button) == 0) break;
                releasedAt = CPoint(e.xbutton.x, e.xbutton.y);
                released = true;
                running = false;
                break;
            case KeyPress:
                // Index 0 is the unshifted symbol, so Escape is recognised whatever modifiers are
                // held.
                if (XLookupKeysym(&e.xkey, 0) == XK_Escape) running = false;
                break;
            // processEvents does not run during the drag, so uncovered areas are repainted from
            // here.
            case Expose:
                cb_.platformOnExpose(CRect(e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width,
                                           e.xexpose.y + e.xexpose.height));
                break;
            case DestroyNotify:
                if (e.xdestroywindow.window == window_) gone_ = true;
                break;
            default:
                break;
            }
        }
        XUngrabKeyboard(display_, CurrentTime);
        XUngrabPointer(display_, CurrentTime);
        // Without the flush the ungrabs could wait in the output buffer while pointer and keyboard
        // stay captured.
        XFlush(display_);
        return released;
    }

    void processEvents() override {
        // XPending does not wait, so an idle call returns at once. detached_ is tested before each
        // event because a callback may detach the frame midway.
        while (!detached_ && XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            dispatch(e);
        }
    }

private:
    void dispatch(XEvent& e) {
        switch (e.type) {
        case DestroyNotify:
            if (e.xdestroywindow.window == window_) gone_ = true;
            break;
        case Expose:
            cb_.platformOnExpose(CRect(e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width,
                                       e.xexpose.y + e.xexpose.height));
            break;
        case ButtonPress: {
            CPoint p(e.xbutton.x, e.xbutton.y);
            long mods = modifiersOf(e.xbutton.state);
            // X reports a wheel notch as a press of button 4 (up, +1) or 5 (down, -1). The
            // matching release is dropped below, as buttonFlag gives 0 for it.
            if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
                cb_.platformOnMouseWheel(p, e.xbutton.button == Button4 ? 1.f : -1.f, mods);
                break;
            }
            long b = buttonFlag(e.xbutton.button);
            if (!b) break;
            takeKeyboardFocus();
            // The state of a press does not yet include the pressed button, so b is added to the
            // modifiers here.
            long buttons = doubleClick_.onMouseDown(p, b | mods);
            cb_.platformOnMouseDown(p, buttons);
            break;
        }
        case ButtonRelease: {
            long b = buttonFlag(e.xbutton.button);
            if (!b) break;
            CPoint p(e.xbutton.x, e.xbutton.y);
            cb_.platformOnMouseUp(p, b | modifiersOf(e.xbutton.state));
            break;
        }
        case MotionNotify: {
            CPoint p(e.xmotion.x, e.xmotion.y);
            cb_.platformOnMouseMoved(p, buttonsOf(e.xmotion.state));
            break;
        }
        case LeaveNotify: {
            CPoint p(e.xcrossing.x, e.xcrossing.y);
            cb_.platformOnMouseExited(p, buttonsOf(e.xcrossing.state));
            break;
        }
        case KeyPress:
        case KeyRelease: {
            char text[8] = {};
            KeySym sym = 0;
            int n = XLookupString(&e.xkey, text, sizeof(text), &sym, nullptr);
            VstKeyCode key;
            key.virt = virtualKeyOf(sym);
            // A virtual code wins over the character: Return also yields a carriage return byte,
            // but only VKEY_RETURN is passed. Ctrl+A has no virtual code and arrives as character
            // 1.
            key.character = (key.virt == 0 && n == 1) ? static_cast<unsigned char>(text[0]) : 0;
            if (e.xkey.state & ShiftMask) key.modifier |= MODIFIER_SHIFT;
            if (e.xkey.state & ControlMask) key.modifier |= MODIFIER_CONTROL;
            if (e.xkey.state & Mod1Mask) key.modifier |= MODIFIER_ALTERNATE;
            // Shift or Control pressed alone gives neither a code nor a character and is not
            // reported.
            if (key.virt == 0 && key.character == 0) break;
            if (e.type == KeyPress)
                cb_.platformOnKeyDown(key);
            else
                cb_.platformOnKeyUp(key);
            break;
        }
        default:
            break;
        }
    }

    // Keys go to the window that was clicked last, as inside a host's editor window.
    void takeKeyboardFocus() {
        if (gone_) return;
        ErrorTrap trap(display_);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        // Focusing a window that is not viewable is an error too, so a failure here is absorbed
        // without setting gone_.
        trap.failed();
    }

    IPlatformFrameCallback& cb_;
    Display* display_;
    Window window_;
    GC gc_;
    Visual* visual_;
    int depth_;
    std::string name_;
    // Set by a DestroyNotify or a failed request and never reset.
    bool gone_ = false;
    bool detached_ = false;
    DoubleClickDetector doubleClick_;
};

} // namespace

std::unique_ptr<IPlatformFrame> X11Frame::create(IPlatformFrameCallback& callback, long width, long height,
                                                 void* parentWindow, const X11FrameConfig* config) {
    const char* name = (config && !config->display.empty()) ? config->display.c_str() : nullptr;
    Display* d = XOpenDisplay(name);
    if (!d) return nullptr;
    const int screen = DefaultScreen(d);
    Visual* visual = DefaultVisual(d, screen);
    const int depth = DefaultDepth(d, screen);
    // These masks describe 0xRRGGBB in a 32-bit pixel, the layout of cairo's RGB formats; it lets
    // present send the buffer without converting it.
    if (visual->c_class != TrueColor || (depth != 24 && depth != 32) || visual->red_mask != 0xff0000 ||
        visual->green_mask != 0xff00 || visual->blue_mask != 0xff) {
        std::fprintf(stderr, "gui: X11 display needs a 24-bit true-colour visual\n");
        XCloseDisplay(d);
        return nullptr;
    }
    const Window parent =
        parentWindow ? static_cast<Window>(reinterpret_cast<uintptr_t>(parentWindow)) : RootWindow(d, screen);
    XSetWindowAttributes attrs{};
    attrs.background_pixel = BlackPixel(d, screen);
    // StructureNotifyMask brings the DestroyNotify that sets gone_.
    attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                       KeyReleaseMask | LeaveWindowMask | StructureNotifyMask;
    Window w = 0;
    GC gc = nullptr;
    {
        // The host may destroy the parent at any time, so the whole set-up is trapped.
        ErrorTrap trap(d);
        w = XCreateWindow(d, parent, 0, 0, static_cast<unsigned>(std::max(1L, width)),
                          static_cast<unsigned>(std::max(1L, height)), 0, depth, InputOutput, visual,
                          CWBackPixel | CWEventMask, &attrs);
        if (!parentWindow && config && !config->title.empty()) XStoreName(d, w, config->title.c_str());
        gc = XCreateGC(d, w, 0, nullptr);
        XMapWindow(d, w);
        // Xlib picks the window and GC ids itself, so the calls above return normally even if the
        // server refuses them. One check at the end covers them all.
        if (trap.failed()) {
            std::fprintf(stderr, "gui: cannot create an X11 window in parent 0x%lx\n",
                         static_cast<unsigned long>(parent));
            XFreeGC(d, gc);
            XCloseDisplay(d);
            return nullptr;
        }
    }
    return std::make_unique<X11PlatformFrame>(callback, d, w, gc, visual, depth);
}

} // namespace VSTGUI
