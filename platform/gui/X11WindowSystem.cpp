#include "platform/gui/X11WindowSystem.h"

#include "platform/win32/Window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace VSTGUI {

// Every Xlib call on the connection is made under `m`: the event thread and the windows' threads
// share it.
struct X11WindowSystem::Impl {
    Display* display = nullptr;
    std::string name;
    Atom wmProtocols = 0, wmDelete = 0;
    mutable std::mutex m;
    struct Entry {
        win32::TopLevelWindow info;
        Window native = 0;
    };
    std::map<HWND, Entry> windows;
    std::thread events;
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};

    // m held.
    void make(Entry& e) {
        const int screen = DefaultScreen(display);
        const RECT& c = e.info.client;
        const unsigned width = static_cast<unsigned>(std::max(1L, static_cast<long>(c.right - c.left)));
        const unsigned height = static_cast<unsigned>(std::max(1L, static_cast<long>(c.bottom - c.top)));
        XSetWindowAttributes attrs{};
        attrs.background_pixel = BlackPixel(display, screen);
        attrs.event_mask = ExposureMask | StructureNotifyMask;
        e.native =
            XCreateWindow(display, RootWindow(display, screen), c.left, c.top, width, height, 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attrs);
        XSetWMProtocols(display, e.native, &wmDelete, 1);
        apply(e);
    }

    // Title, place, fixed size and mapping; m held.
    void apply(Entry& e) {
        const RECT& c = e.info.client;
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
            {
                std::lock_guard<std::mutex> lk(m);
                while (XPending(display) > 0) {
                    XEvent ev;
                    XNextEvent(display, &ev);
                    if (HWND h = owner(ev.xany.window)) received.emplace_back(h, ev);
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
    std::lock_guard<std::mutex> lk(impl_->m);
    impl_->windows[window.hwnd].info = window;
}

void X11WindowSystem::windowChanged(const win32::TopLevelWindow& window) {
    std::lock_guard<std::mutex> lk(impl_->m);
    Impl::Entry& e = impl_->windows[window.hwnd];
    e.info = window;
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
    // The frame's own connection must find the window at once. Syncing may read events into the
    // queue behind the event thread's back: wake it to look.
    XSync(impl_->display, False);
    impl_->poke();
    return reinterpret_cast<void*>(static_cast<uintptr_t>(it->second.native));
}

} // namespace VSTGUI
