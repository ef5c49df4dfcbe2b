#include "platform/gui/X11WindowSystem.h"

#include "platform/gui/MenuBar.h"
#include "platform/win32/Window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cairo.h>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace VSTGUI {

// Every Xlib call on the connection is made under `m`: the event thread and the windows' threads
// share it.
struct StripPixels {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // rows of `width` 32-bit pixels, as cairo keeps them
};

// The menu bar of `window`, drawn on the calling thread (the window's own); empty without a bar.
StripPixels drawStrip(const win32::TopLevelWindow& window) {
    StripPixels out;
    HMENU bar = window.menuBar ? GetMenu(window.hwnd) : nullptr;
    if (!bar) return out;
    const RECT& c = window.client;
    CBitmap* image = renderMenuBar(bar, std::max(1L, static_cast<long>(c.right - c.left)));
    if (cairo_surface_t* s = image->getPlatformBitmap()) {
        cairo_surface_flush(s);
        out.width = cairo_image_surface_get_width(s);
        out.height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
        for (int y = 0; y < out.height; ++y)
            std::memcpy(out.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(out.width),
                        data + static_cast<size_t>(y) * static_cast<size_t>(stride), static_cast<size_t>(out.width) * 4);
    }
    image->forget();
    return out;
}

struct X11WindowSystem::Impl {
    Display* display = nullptr;
    std::string name;
    Atom wmProtocols = 0, wmDelete = 0;
    mutable std::mutex m;
    struct Entry {
        win32::TopLevelWindow info;
        Window native = 0;
        Window client = 0; // with a menu bar: the client area below the strip, where content opens
        StripPixels barPixels; // the bar as last drawn on the window's thread
    };
    std::map<HWND, Entry> windows;
    std::thread events;
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};

    // m held.
    // The menu bar's height when the window has one.
    static int strip(const Entry& e) { return e.info.menuBar ? GetSystemMetrics(SM_CYMENU) : 0; }

    // The native window: the client area, and the menu bar above it.
    static RECT outer(const Entry& e) {
        RECT c = e.info.client;
        c.top -= strip(e);
        return c;
    }

    void make(Entry& e) {
        const int screen = DefaultScreen(display);
        const RECT c = outer(e);
        const unsigned width = static_cast<unsigned>(std::max(1L, static_cast<long>(c.right - c.left)));
        const unsigned height = static_cast<unsigned>(std::max(1L, static_cast<long>(c.bottom - c.top)));
        XSetWindowAttributes attrs{};
        attrs.background_pixel = BlackPixel(display, screen);
        attrs.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask;
        e.native =
            XCreateWindow(display, RootWindow(display, screen), c.left, c.top, width, height, 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attrs);
        XSetWMProtocols(display, e.native, &wmDelete, 1);
        apply(e);
    }

    // The client window below the strip, made, placed or dropped as the bar comes and goes; m held.
    void placeClient(Entry& e) {
        const int top = strip(e);
        const RECT& c = e.info.client;
        const unsigned width = static_cast<unsigned>(std::max(1L, static_cast<long>(c.right - c.left)));
        const unsigned height = static_cast<unsigned>(std::max(1L, static_cast<long>(c.bottom - c.top)));
        if (!top) {
            if (e.client) XDestroyWindow(display, e.client);
            e.client = 0;
            return;
        }
        if (!e.client) {
            const int screen = DefaultScreen(display);
            XSetWindowAttributes attrs{};
            attrs.background_pixel = BlackPixel(display, screen);
            e.client = XCreateWindow(display, e.native, 0, top, width, height, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWBackPixel, &attrs);
            XMapWindow(display, e.client);
        } else {
            XMoveResizeWindow(display, e.client, 0, top, width, height);
        }
    }

    // Copies the strip's finished pixels into the window; m held. No drawing here: the event
    // thread calls this on expose, and the view layer's drawing belongs to the window's thread.
    void paintStrip(Entry& e) {
        if (!e.native || e.barPixels.pixels.empty()) return;
        const int w = e.barPixels.width, h = e.barPixels.height;
        XImage* img = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap, 0,
                                   reinterpret_cast<char*>(e.barPixels.pixels.data()), static_cast<unsigned>(w),
                                   static_cast<unsigned>(h), 32, w * 4);
        if (img) {
            img->byte_order = (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) ? LSBFirst : MSBFirst;
            XInitImage(img);
            GC gc = XCreateGC(display, e.native, 0, nullptr);
            XPutImage(display, e.native, gc, img, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
            XFreeGC(display, gc);
            img->data = nullptr; // the pixels belong to the entry
            XDestroyImage(img);
        }
        XFlush(display);
    }

    // Title, place, fixed size and mapping; m held.
    void apply(Entry& e) {
        const RECT c = outer(e);
        const int width = std::max(1, static_cast<int>(c.right - c.left));
        const int height = std::max(1, static_cast<int>(c.bottom - c.top));
        XStoreName(display, e.native, e.info.title.c_str());
        XSizeHints* hints = XAllocSizeHints();
        hints->flags = USPosition | PPosition | PSize | PMinSize | PMaxSize;
        hints->x = c.left;
        hints->y = c.top;
        hints->width = hints->min_width = hints->max_width = width;
        hints->height = hints->min_height = hints->max_height = height;
        XSetWMNormalHints(display, e.native, hints);
        XFree(hints);
        XMoveResizeWindow(display, e.native, c.left, c.top, static_cast<unsigned>(width),
                          static_cast<unsigned>(height));
        placeClient(e);
        if (e.info.menuBar) paintStrip(e);
        if (e.info.visible)
            XMapRaised(display, e.native);
        else
            XUnmapWindow(display, e.native);
        XFlush(display);
    }

    void poke() {
        const char c = 0;
        if (write(wake[1], &c, 1) < 0) {
        }
    }

    HWND owner(Window native) const {
        for (auto& [h, e] : windows)
            if (e.native == native) return h;
        return nullptr;
    }

    void run() {
        const int fd = ConnectionNumber(display);
        while (!stopping) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            {
                // Events may already sit in Xlib's queue, read by another call.
                std::lock_guard<std::mutex> lk(m);
                if (XPending(display) == 0)
                    fds[0].revents = 0;
                else
                    fds[0].revents = POLLIN;
            }
            if (fds[0].revents == 0 && poll(fds, 2, -1) <= 0) continue;
            if (stopping) break;
            if (fds[1].revents & POLLIN) {
                char drain[64];
                if (read(wake[0], drain, sizeof drain) < 0) {
                }
            }
            // Posting happens outside the lock: the receiving thread may be calling in.
            std::vector<std::pair<HWND, XEvent>> received;
            struct StripClick {
                HWND hwnd;
                Window native;
                int x;
            };
            std::vector<StripClick> clicks;
            {
                std::lock_guard<std::mutex> lk(m);
                while (XPending(display) > 0) {
                    XEvent ev;
                    XNextEvent(display, &ev);
                    HWND h = owner(ev.xany.window);
                    if (!h) continue;
                    Entry& e = windows[h];
                    const int top = strip(e);
                    if (ev.type == Expose && top && ev.xexpose.y < top) paintStrip(e);
                    if (ev.type == ButtonPress) {
                        if (ev.xbutton.button == Button1 && top && ev.xbutton.y < top)
                            clicks.push_back(StripClick{h, e.native, ev.xbutton.x});
                        continue;
                    }
                    // Client coordinates below the strip.
                    if (ev.type == Expose) ev.xexpose.y -= top;
                    received.emplace_back(h, ev);
                }
            }
            for (auto& [hwnd, ev] : received) {
                if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == wmDelete) {
                    PostMessageA(hwnd, WM_CLOSE, 0, 0);
                } else if (ev.type == Expose) {
                    RECT r{ev.xexpose.x, ev.xexpose.y, ev.xexpose.x + ev.xexpose.width,
                           ev.xexpose.y + ev.xexpose.height};
                    InvalidateRect(hwnd, &r, FALSE);
                }
            }
            // The strip's pop-up runs here, on a connection of its own, until it is answered.
            for (const StripClick& c : clicks)
                x11MenuBarClick(name, reinterpret_cast<void*>(static_cast<uintptr_t>(c.native)), c.hwnd, c.x);
        }
    }
};

std::unique_ptr<X11WindowSystem> X11WindowSystem::create(const std::string& display) {
    Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!d) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->display = d;
    impl->name = display.empty() ? DisplayString(d) : display;
    impl->wmProtocols = XInternAtom(d, "WM_PROTOCOLS", False);
    impl->wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
    if (pipe(impl->wake) != 0) {
        XCloseDisplay(d);
        return nullptr;
    }
    Impl* raw = impl.get();
    impl->events = std::thread([raw] { raw->run(); });
    return std::unique_ptr<X11WindowSystem>(new X11WindowSystem(std::move(impl)));
}

X11WindowSystem::X11WindowSystem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11WindowSystem::~X11WindowSystem() {
    impl_->stopping = true;
    impl_->poke();
    impl_->events.join();
    {
        std::lock_guard<std::mutex> lk(impl_->m);
        for (auto& [h, e] : impl_->windows)
            if (e.native) XDestroyWindow(impl_->display, e.native);
        XCloseDisplay(impl_->display);
    }
    close(impl_->wake[0]);
    close(impl_->wake[1]);
}

RECT X11WindowSystem::screen() const {
    std::lock_guard<std::mutex> lk(impl_->m);
    const int s = DefaultScreen(impl_->display);
    return RECT{0, 0, DisplayWidth(impl_->display, s), DisplayHeight(impl_->display, s)};
}

std::string X11WindowSystem::displayName() const {
    return impl_->name;
}

void X11WindowSystem::windowCreated(const win32::TopLevelWindow& window) {
    StripPixels barPixels = drawStrip(window);
    std::lock_guard<std::mutex> lk(impl_->m);
    Impl::Entry& e = impl_->windows[window.hwnd];
    e.info = window;
    e.barPixels = std::move(barPixels);
}

void X11WindowSystem::windowChanged(const win32::TopLevelWindow& window) {
    // Drawn here, on the window's thread and outside the connection's lock; the event thread only
    // copies the result.
    StripPixels barPixels = drawStrip(window);
    std::lock_guard<std::mutex> lk(impl_->m);
    Impl::Entry& e = impl_->windows[window.hwnd];
    e.info = window;
    e.barPixels = std::move(barPixels);
    if (e.native)
        impl_->apply(e);
    else if (window.visible)
        impl_->make(e);
}

void X11WindowSystem::windowDestroyed(HWND hwnd) {
    std::lock_guard<std::mutex> lk(impl_->m);
    auto it = impl_->windows.find(hwnd);
    if (it == impl_->windows.end()) return;
    if (it->second.native) {
        XDestroyWindow(impl_->display, it->second.native);
        XFlush(impl_->display);
    }
    impl_->windows.erase(it);
}

void* X11WindowSystem::nativeWindow(HWND hwnd) {
    std::lock_guard<std::mutex> lk(impl_->m);
    auto it = impl_->windows.find(hwnd);
    if (it == impl_->windows.end()) return nullptr;
    if (!it->second.native) impl_->make(it->second);
    const Window content = it->second.client ? it->second.client : it->second.native;
    // The frame's own connection must find the window at once. Syncing may read events into the
    // queue behind the event thread's back: wake it to look.
    XSync(impl_->display, False);
    impl_->poke();
    return reinterpret_cast<void*>(static_cast<uintptr_t>(content));
}

} // namespace VSTGUI
