/*
 * Keeps the window classes, windows, message queues and timers of the process, and passes window
 * geometry on to a separate window system object. Each thread has a queue, made on first use, that
 * holds its posted and sent messages, quit flag and timers; GetMessageA and PeekMessageA take from
 * it and add paint messages from the window records. Tables and queues are guarded by
 * dispatchLock, which is not recursive, so window procedures and application callbacks run with it
 * released. When a window is destroyed or a thread ends, its messages and timers are removed and
 * waiting senders are released.
 */
#include "platform/win32/Window.h"

#include "platform/win32/DeviceNotify.h"
#include "platform/win32/Menu.h"
#include "platform/win32/StockObjects.h"
#include "platform/win32/Time.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>

namespace win32::detail {

// One SetTimer timer. The queue's list holds the owning reference and the clock callback a weak
// one, so a tick that arrives after the record was removed adds no message.
struct TimerRecord {
    std::weak_ptr<ThreadState> owner;
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    TIMERPROC proc = nullptr;
    // A flag, not a count: ticks that arrive before the message is retrieved give one WM_TIMER.
    bool pending = false;
    platform::Clock::TimerId clockId = 0;
};

// Shared by the sending thread, which waits for done, and the queue of the window's owner. A
// sender that times out drops its reference while the procedure may still be running, so the
// record must not live on the sender's stack.
struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
    bool handled = false; // a window procedure ran it
    std::shared_ptr<ThreadState> sender;
    std::shared_ptr<const void> data; // what lParam points into
};

// The quit request is a flag beside the posted messages, which lets retrieve deliver it after them
// whatever the order of the calls.
struct MessageQueue {
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int quitCode = 0;
    std::vector<std::shared_ptr<TimerRecord>> timers;
};

} // namespace win32::detail

namespace {

using win32::detail::dispatchLock;
using win32::detail::MessageQueue;
using win32::detail::SentMessage;
using win32::detail::ThreadState;
using win32::detail::TimerRecord;
using Lock = std::unique_lock<std::mutex>;

// Window records point at these entries inside the class map. std::map keeps its elements in
// place, and UnregisterClassA refuses to erase a class whose windows count is above zero, so the
// pointers stay valid.
struct WindowClass {
    std::string name;
    WNDPROC proc;
    HINSTANCE instance;
    ATOM atom;
    int windows = 0;
    LPCSTR menuName = nullptr; // a resource id: the menu each top-level window of the class gets
};

// Held by shared_ptr so that CreateWindowExA and DestroyWindow can still use the record after
// dropWindow took it out of the table.
struct WindowRecord {
    HWND hwnd;
    WindowClass* cls;
    // Copied from the class at creation; SetWindowLongPtrA replaces it for this window alone.
    WNDPROC proc;
    HINSTANCE instance;
    LONG_PTR userData = 0;
    std::shared_ptr<ThreadState> owner;
    // True when no parent was passed, whatever the style says. isTopLevelWindow goes by the style
    // instead, so a popup with a parent counts there but not here.
    bool topLevel = false;
    // Set under the lock before WM_DESTROY; from then on a second DestroyWindow fails, and paint
    // retrieval and enumeration skip the window.
    bool destroying = false;
    // Geometry and painting (not for message-only windows).
    bool messageOnly = false;
    HWND parent = nullptr;
    HMENU menu = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string title;
    RECT rect{}; // screen coordinates, frame included
    bool visible = false;
    bool hasUpdate = false;
    bool erase = false;
    RECT update{}; // client coordinates

    // Shown by the window system: neither a child nor a message target.
    bool isTopLevelWindow() const { return !messageOnly && !(style & WS_CHILD); }
    bool hasMenuBar() const { return menu && !(style & WS_CHILD); }
};

// All guarded by dispatchLock.
struct WindowTables {
    std::map<uintptr_t, std::shared_ptr<WindowRecord>> windows;
    std::map<std::string, WindowClass> classes; // by lower-case name
    std::map<std::string, UINT> registeredMessages;
    uintptr_t nextWindow = 0x20000;
    ATOM nextAtom = 0xC000;
    UINT nextMessage = 0xC000;
    UINT_PTR nextThreadTimer = 0x1000;
    HWND foreground = nullptr;
};

WindowTables& tables() {
    // Never deleted, so the tables outlive static destruction and a thread ending late can still
    // clean up its windows.
    static WindowTables* t = new WindowTables;
    return *t;
}

std::string lower(const char* s) {
    std::string out = s ? s : "";
    // The cast to unsigned char matters: std::tolower is undefined for a negative char other than
    // EOF.
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// An integer atom is passed in the pointer itself, so a value that fits 16 bits is no string
// address. Null passes this test too, which is why callers check for it first.
bool isAtom(LPCSTR name) {
    return reinterpret_cast<uintptr_t>(name) < 0x10000;
}

// Accepts a name in any letter case or an atom. The caller must hold dispatchLock, and may use the
// result after unlocking just while the class has a window.
WindowClass* findClass(LPCSTR name) {
    auto& t = tables();
    if (!name) return nullptr;
    if (isAtom(name)) {
        for (auto& [key, c] : t.classes)
            if (c.atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name))) return &c;
        return nullptr;
    }
    auto it = t.classes.find(lower(name));
    return it == t.classes.end() ? nullptr : &it->second;
}

std::shared_ptr<WindowRecord> findWindow(HWND h) {
    auto& w = tables().windows;
    auto it = w.find(reinterpret_cast<uintptr_t>(h));
    return it == w.end() ? nullptr : it->second;
}

// The frame around the client area on each side, for the styles.
RECT frameOf(DWORD style, bool menu, DWORD exStyle) {
    // One side width is chosen, thick frame before dialog frame before plain border, and the
    // client edge is added to it. With WS_THICKFRAME, a caption and a menu the result is {4, 46,
    // 4, 4}, the top being 4 + 22 + 20.
    LONG side = 0;
    if (style & WS_THICKFRAME)
        side = GetSystemMetrics(SM_CXFRAME);
    else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        side = GetSystemMetrics(SM_CXFIXEDFRAME);
    else if (style & WS_BORDER)
        side = GetSystemMetrics(SM_CXBORDER);
    if (exStyle & WS_EX_CLIENTEDGE) side += GetSystemMetrics(SM_CXEDGE);
    LONG top = side;
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so both must be set; testing for non-zero
    // would give a merely bordered window a caption.
    if ((style & WS_CAPTION) == WS_CAPTION) top += GetSystemMetrics(SM_CYCAPTION);
    if (menu) top += GetSystemMetrics(SM_CYMENU);
    return RECT{side, top, side, side};
}

RECT clientOnScreen(const WindowRecord& w) {
    RECT f = frameOf(w.style, w.hasMenuBar(), w.exStyle);
    // A window at {100, 100, 748, 630} with the frame {4, 46, 4, 4} has its client area at {104,
    // 146, 744, 626}, which is 640 by 480.
    RECT c{w.rect.left + f.left, w.rect.top + f.top, w.rect.right - f.right, w.rect.bottom - f.bottom};
    // A window smaller than its frame gets an empty client area, not an inverted one.
    if (c.right < c.left) c.right = c.left;
    if (c.bottom < c.top) c.bottom = c.top;
    return c;
}

RECT clientRect(const WindowRecord& w) {
    RECT c = clientOnScreen(w);
    return RECT{0, 0, c.right - c.left, c.bottom - c.top};
}

win32::TopLevelWindow describe(const WindowRecord& w) {
    return win32::TopLevelWindow{w.hwnd,  w.parent,  w.title,   w.rect,         clientOnScreen(w),
                                 w.style, w.exStyle, w.visible, w.hasMenuBar()};
}

bool isEmpty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// Adds `r` (client coordinates, clipped to the client area) to the update area and wakes the
// owner's message loop; dispatchLock held.
void invalidate(WindowRecord& w, RECT r, bool erase) {
    const RECT client = clientRect(w);
    r.left = std::max(r.left, client.left);
    r.top = std::max(r.top, client.top);
    r.right = std::min(r.right, client.right);
    r.bottom = std::min(r.bottom, client.bottom);
    if (isEmpty(r)) return;
    if (!w.hasUpdate) {
        w.update = r;
        w.hasUpdate = true;
    } else {
        // The update area is one bounding rectangle: adding {50, 50, 60, 60} to {0, 0, 10, 10}
        // gives {0, 0, 60, 60}, so the space between two invalid parts is repainted too.
        w.update.left = std::min(w.update.left, r.left);
        w.update.top = std::min(w.update.top, r.top);
        w.update.right = std::max(w.update.right, r.right);
        w.update.bottom = std::max(w.update.bottom, r.bottom);
    }
    w.erase = w.erase || erase;
    w.owner->cv.notifyAll();
}

// The desktop window is no record of its own.
const HWND kDesktop = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10010));

// Creates the queue on first use by either side, so a message can be posted to a thread before it
// ever asks for one. dispatchLock must be held.
MessageQueue& queueOf(ThreadState& t) {
    if (!t.queue) t.queue = std::make_shared<MessageQueue>();
    return *t.queue;
}

void post(ThreadState& t, HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    queueOf(t).posted.push_back(MSG{hwnd, message, w, l, GetTickCount(), {0, 0}});
    t.cv.notifyAll();
}

bool inRange(UINT message, UINT min, UINT max) {
    // 0, 0 means no range filter; otherwise both ends are included.
    return (min == 0 && max == 0) || (message >= min && message <= max);
}

bool matches(const MSG& m, HWND filter, UINT min, UINT max) {
    // A filter of -1 takes just thread messages, those without a window; a null filter takes both
    // kinds.
    if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
        if (m.hwnd) return false;
    } else if (filter && m.hwnd != filter) {
        return false;
    }
    return inRange(m.message, min, max);
}

// Runs one message sent from another thread and hands the result back.
void runSent(const std::shared_ptr<SentMessage>& s, Lock& lk) {
    auto w = findWindow(s->hwnd);
    WNDPROC proc = w ? w->proc : nullptr;
    LRESULT r = 0;
    if (proc) {
        // The procedure runs unlocked, because it may call functions here that take dispatchLock
        // again. proc was copied beforehand, as the window can go away or be subclassed meanwhile.
        lk.unlock();
        r = proc(s->hwnd, s->message, s->wParam, s->lParam);
        lk.lock();
    }
    s->result = r;
    // False tells the sender that the window was gone, which a result of 0 alone could not.
    s->handled = proc != nullptr;
    s->done = true;
    s->sender->cv.notifyAll();
}

void runSentMessages(ThreadState& t, Lock& lk) {
    auto& q = queueOf(t);
    // Each message leaves the queue before it runs: the procedure may pump messages itself and
    // would otherwise meet the same one again.
    while (!q.sent.empty()) {
        auto s = q.sent.front();
        q.sent.pop_front();
        runSent(s, lk);
    }
}

// One retrieval for GetMessage/PeekMessage; `wait` blocks until a message is there.
bool retrieve(ThreadState& t, MSG* out, HWND filter, UINT min, UINT max, bool remove, bool wait, Lock& lk) {
    // The order sets the priority: sent messages, posted ones, quit, paint, timers. Sent messages
    // are run here, not returned, and the queue is searched afterwards because running them
    // releases the lock and can change it.
    for (;;) {
        runSentMessages(t, lk);
        auto& q = queueOf(t);
        for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
            if (!matches(*it, filter, min, max)) continue;
            *out = *it;
            if (remove) q.posted.erase(it);
            return true;
        }
        // The quit request is tested against the range but not against the window filter, so a
        // loop filtering on one window still ends.
        if (q.quit && inRange(WM_QUIT, min, max)) {
            *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {0, 0}};
            if (remove) q.quit = false;
            return true;
        }
        if (inRange(WM_PAINT, min, max)) {
            // Paint messages are made from the window records on demand. The map is ordered by
            // handle, so with several windows waiting the oldest comes first.
            for (auto& [h, w] : tables().windows) {
                if (w->owner.get() != &t || !w->visible || !w->hasUpdate || w->destroying) continue;
                MSG m{w->hwnd, WM_PAINT, 0, 0, GetTickCount(), {0, 0}};
                if (!matches(m, filter, min, max)) continue;
                *out = m; // stays until the update area is validated
                return true;
            }
        }
        for (auto& timer : q.timers) {
            MSG m{timer->hwnd,    WM_TIMER, timer->id, reinterpret_cast<LPARAM>(timer->proc),
                  GetTickCount(), {0, 0}};
            if (!timer->pending || !matches(m, filter, min, max)) continue;
            *out = m;
            // The timer itself stays, and a later tick sets the flag again; a peek without removal
            // leaves it pending.
            if (remove) timer->pending = false;
            return true;
        }
        if (!wait) return false;
        // Any wake-up leads to a full new search, so whoever adds work for this thread has to
        // notify its cv.
        t.cv.waitOnce(lk, platform::kNoDeadline);
    }
}

// Takes the timer out of its thread's queue; returns its clock timer (0 when none).
platform::Clock::TimerId removeTimer(MessageQueue& q, HWND hwnd, UINT_PTR id) {
    auto it = std::find_if(q.timers.begin(), q.timers.end(),
                           [&](auto& t) { return t->hwnd == hwnd && t->id == id; });
    if (it == q.timers.end()) return 0;
    auto clockId = (*it)->clockId;
    q.timers.erase(it);
    return clockId;
}

void cancelClockTimers(const std::vector<platform::Clock::TimerId>& ids) {
    // An id of 0 belongs to a timer still being set up; SetTimer cancels that one itself when it
    // finds its record gone.
    for (auto id : ids)
        if (id) platform::Clock::get().cancelTimer(id);
}

// Removes a window whose thread ended or that was destroyed; dispatchLock held.
void dropWindow(const std::shared_ptr<WindowRecord>& w, std::vector<platform::Clock::TimerId>& timers) {
    // Clock ids are collected, not cancelled, since the caller holds dispatchLock, the lock the
    // timer callback takes.
    auto& q = queueOf(*w->owner);
    for (auto it = q.timers.begin(); it != q.timers.end();) {
        if ((*it)->hwnd == w->hwnd) {
            timers.push_back((*it)->clockId);
            it = q.timers.erase(it);
        } else {
            ++it;
        }
    }
    q.posted.erase(
        std::remove_if(q.posted.begin(), q.posted.end(), [&](const MSG& m) { return m.hwnd == w->hwnd; }),
        q.posted.end());
    // Nobody will take what was sent to the window and is still waiting: its senders fail now
    // instead of waiting on a thread that may never pump again (one leaving its message loop).
    for (auto it = q.sent.begin(); it != q.sent.end();) {
        if ((*it)->hwnd != w->hwnd) {
            ++it;
            continue;
        }
        (*it)->done = true;
        (*it)->sender->cv.notifyAll();
        // handled is still false, which send reports as ERROR_INVALID_WINDOW_HANDLE.
        it = q.sent.erase(it);
    }
    if (w->cls) w->cls->windows--;
    if (tables().foreground == w->hwnd) tables().foreground = nullptr;
    tables().windows.erase(reinterpret_cast<uintptr_t>(w->hwnd));
}

void threadEnded(ThreadState& t, std::vector<uint64_t>& timers) {
    // The windows are gathered first because dropWindow erases from the map being walked. Their
    // procedures get no WM_DESTROY on this path.
    std::vector<std::shared_ptr<WindowRecord>> owned;
    for (auto& [h, w] : tables().windows)
        if (w->owner.get() == &t) owned.push_back(w);
    for (auto& w : owned)
        dropWindow(w, timers);
    if (!t.queue) return;
    // The timers left now are those set without a window.
    for (auto& timer : t.queue->timers)
        timers.push_back(timer->clockId);
    for (auto& s : t.queue->sent) {
        s->done = true;
        s->sender->cv.notifyAll();
    }
    t.queue.reset();
}

const bool kHookInstalled = [] {
    win32::detail::setThreadEndHook(threadEnded);
    return true;
}();

// `failed` when the time ran out or no window procedure took the message.
LRESULT send(HWND hwnd, UINT message, WPARAM w, LPARAM l, platform::Deadline deadline, bool& failed,
             std::shared_ptr<const void> data = nullptr) {
    // Failure is assumed, so each early return below reports it; the two paths that get an answer
    // clear it.
    failed = true;
    auto self = win32::detail::currentThreadShared();
    Lock lk(dispatchLock());
    auto window = findWindow(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A window of the calling thread is called directly, ahead of anything queued, and the
    // deadline plays no part.
    if (window->owner == self) {
        WNDPROC proc = window->proc;
        lk.unlock();
        failed = false;
        return proc(hwnd, message, w, l);
    }
    auto s = std::make_shared<SentMessage>(
        SentMessage{hwnd, message, w, l, 0, false, false, self, std::move(data)});
    auto owner = window->owner;
    queueOf(*owner).sent.push_back(s);
    owner->cv.notifyAll();
    while (!s->done) {
        // Without this, two threads sending to each other would both wait for good. The lock is
        // released while a procedure runs, hence the second test of done.
        runSentMessages(*self, lk); // the target may be sending to us
        if (s->done) break;
        if (platform::Clock::get().nowNs() >= deadline) {
            auto& q = queueOf(*owner).sent;
            // Taken back if it has not started. If the owner is already running it, it is no
            // longer in the queue, and the shared record lets that run finish with nobody reading
            // the result.
            q.erase(std::remove(q.begin(), q.end(), s), q.end());
            SetLastError(ERROR_TIMEOUT);
            return 0;
        }
        self->cv.waitOnce(lk, deadline);
    }
    if (!s->handled) { // the window or its thread went first
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    failed = false;
    return s->result;
}

} // namespace

// ---------------------------------------------------------------------------------------------
ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
    if (!wc || !wc->lpszClassName || isAtom(wc->lpszClassName) || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> lk(dispatchLock());
    auto& t = tables();
    const std::string key = lower(wc->lpszClassName);
    if (t.classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    ATOM atom = t.nextAtom++;
    // A menu given by name is stored as none; an integer resource id needs no string to stay
    // alive.
    t.classes[key] = WindowClass{wc->lpszClassName, wc->lpfnWndProc, wc->hInstance, atom, 0,
                                 IS_INTRESOURCE(wc->lpszMenuName) ? wc->lpszMenuName : nullptr};
    return atom;
}

ATOM RegisterClassA(const WNDCLASSA* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEXA ex{sizeof(WNDCLASSEXA), wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                   wc->cbWndExtra,      wc->hInstance,    wc->hIcon,         wc->hCursor,
                   wc->hbrBackground,   wc->lpszMenuName, wc->lpszClassName, nullptr};
    return RegisterClassExA(&ex);
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
    std::lock_guard<std::mutex> lk(dispatchLock());
    WindowClass* c = findClass(className);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Existing windows hold pointers to this entry, so erasing it now would leave them dangling.
    if (c->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    tables().classes.erase(lower(c->name.c_str()));
    return TRUE;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    auto self = win32::detail::currentThreadShared();
    // An explicit menu wins over the class's. LoadMenuA is called with the lock released, so the
    // class is looked up a second time below; it may have been unregistered in between.
    if (!menu && parent != HWND_MESSAGE && !(style & WS_CHILD)) {
        LPCSTR menuName = nullptr;
        {
            std::lock_guard<std::mutex> lk(dispatchLock());
            if (WindowClass* c = findClass(className)) menuName = c->menuName;
        }
        if (menuName) menu = LoadMenuA(instance, menuName);
    }
    std::shared_ptr<WindowRecord> w;
    {
        std::lock_guard<std::mutex> lk(dispatchLock());
        WindowClass* c = findClass(className);
        if (!c) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (parent && parent != HWND_MESSAGE && !findWindow(parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        auto& t = tables();
        w = std::make_shared<WindowRecord>();
        w->hwnd = reinterpret_cast<HWND>(t.nextWindow);
        // The first window gets 0x20000, the second 0x20002. Handles are not reused, so a stale
        // one is not mistaken for a newer window.
        t.nextWindow += 2;
        w->cls = c;
        w->proc = c->proc;
        w->instance = instance;
        w->owner = self;
        w->topLevel = parent == nullptr;
        w->messageOnly = parent == HWND_MESSAGE;
        w->parent = parent == HWND_MESSAGE ? nullptr : parent;
        w->style = style;
        w->exStyle = exStyle;
        w->title = windowName ? windowName : "";
        if (!w->messageOnly) {
            w->menu = menu;
            // CW_USEDEFAULT in x sets y as well, and in width sets height as well: the paired
            // argument is then ignored.
            if (x == CW_USEDEFAULT) x = y = 0;
            if (width == CW_USEDEFAULT) {
                width = 640;
                height = 480;
            }
            w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
        }
        // The count rises under the same lock as the class lookup, so the class cannot be
        // unregistered in between.
        c->windows++;
        t.windows[reinterpret_cast<uintptr_t>(w->hwnd)] = w;
    }
    if (w->isTopLevelWindow()) win32::windowSystem().windowCreated(describe(*w));
    // Top-level windows hear the device-node broadcasts without registering, as on Windows.
    if (w->topLevel) win32::listenForDeviceChanges();
    CREATESTRUCTA cs{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                     windowName, className, exStyle};
    // The window is already in the table, so the procedure can use its handle. A zero answer
    // undoes the creation without WM_DESTROY, since WM_CREATE was not reached.
    if (!w->proc(w->hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        std::vector<platform::Clock::TimerId> timers;
        {
            std::lock_guard<std::mutex> lk(dispatchLock());
            dropWindow(w, timers);
        }
        cancelClockTimers(timers);
        if (w->isTopLevelWindow()) win32::windowSystem().windowDestroyed(w->hwnd);
        return nullptr;
    }
    // A -1 here takes the full DestroyWindow path, so the procedure gets WM_DESTROY and
    // WM_NCDESTROY.
    if (w->proc(w->hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(w->hwnd);
        return nullptr;
    }
    // The record starts hidden even with WS_VISIBLE; showing it here, after WM_CREATE, marks the
    // whole client area for painting.
    if ((style & WS_VISIBLE) && !w->messageOnly) ShowWindow(w->hwnd, SW_SHOW);
    SetLastError(ERROR_SUCCESS);
    return w->hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    auto self = win32::detail::currentThreadShared();
    std::shared_ptr<WindowRecord> w;
    {
        std::lock_guard<std::mutex> lk(dispatchLock());
        w = findWindow(hwnd);
        if (!w || w->destroying) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->owner != self) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // Set before the lock is released, so a DestroyWindow call made from WM_DESTROY is refused
        // instead of recursing.
        w->destroying = true;
    }
    // The record is still in the table during both messages, so the procedure can still use the
    // handle, for example to read its user data or kill its timers.
    w->proc(hwnd, WM_DESTROY, 0, 0);
    w->proc(hwnd, WM_NCDESTROY, 0, 0);
    // A window's menu bar goes with it.
    if (w->hasMenuBar()) DestroyMenu(w->menu);
    std::vector<platform::Clock::TimerId> timers;
    {
        std::lock_guard<std::mutex> lk(dispatchLock());
        dropWindow(w, timers);
    }
    cancelClockTimers(timers);
    if (w->isTopLevelWindow()) win32::windowSystem().windowDestroyed(hwnd);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    std::lock_guard<std::mutex> lk(dispatchLock());
    return findWindow(hwnd) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    std::lock_guard<std::mutex> lk(dispatchLock());
    auto w = findWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId) *processId = GetCurrentProcessId();
    return w->owner->id;
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
    std::lock_guard<std::mutex> lk(dispatchLock());
    auto w = findWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
    case GWLP_USERDATA:
        return w->userData;
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(w->instance);
    case GWL_STYLE:
        return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(w->exStyle);
    default:
        SetLastError(ERROR_INVALID_PARAMETER); // no extra window bytes here
        return 0;
    }
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    std::lock_guard<std::mutex> lk(dispatchLock());
    auto w = findWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR previous = 0;
    switch (index) {
    case GWLP_USERDATA:
        previous = w->userData;
        w->userData = value;
        break;
    case GWLP_WNDPROC:
        if (!value) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // The caller can keep the returned procedure and pass messages on to it through
        // CallWindowProcA, which is how a window is subclassed.
        previous = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        break;
    case GWL_STYLE:
        previous = static_cast<LONG_PTR>(w->style);
        w->style = static_cast<DWORD>(value);
        break;
    case GWL_EXSTYLE:
        previous = static_cast<LONG_PTR>(w->exStyle);
        w->exStyle = static_cast<DWORD>(value);
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The previous value may itself be 0; a cleared last error tells that from a failure.
    SetLastError(ERROR_SUCCESS);
    return previous;
}

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM, LPARAM) {
    switch (message) {
    case WM_NCCREATE:
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint clears the update area; without that, retrieve would return WM_PAINT for the
        // window again and again.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        // Reports the background as erased although nothing is drawn, so BeginPaint leaves fErase
        // FALSE.
        return 1;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    default:
        return 0;
    }
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    return proc ? proc(hwnd, message, w, l) : 0;
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    auto self = win32::detail::currentThreadShared();
    std::lock_guard<std::mutex> lk(dispatchLock());
    // Without a window the message goes to the caller's own thread, and DispatchMessageA later
    // hands it to no window procedure.
    if (!hwnd) {
        post(*self, nullptr, message, w, l);
        return TRUE;
    }
    auto window = findWindow(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    post(*window->owner, hwnd, message, w, l);
    return TRUE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM w, LPARAM l) {
    std::lock_guard<std::mutex> lk(dispatchLock());
    auto t = win32::detail::findThread(threadId);
    if (!t) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    post(*t, nullptr, message, w, l);
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    auto self = win32::detail::currentThreadShared();
    std::lock_guard<std::mutex> lk(dispatchLock());
    auto& q = queueOf(*self);
    q.quit = true;
    q.quitCode = exitCode;
    self->cv.notifyAll();
}

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    // The wait has no deadline. A failure shows just as a result of 0, which a procedure may also
    // return.
    bool failed = false;
    return send(hwnd, message, w, l, platform::kNoDeadline, failed);
}

LRESULT SendMessageTimeoutA(HWND hwnd, UINT message, WPARAM w, LPARAM l, UINT, UINT timeout,
                            DWORD_PTR* result) {
    return win32::sendMessageTimeoutWithData(hwnd, message, w, l, timeout, nullptr, result);
}

LRESULT win32::sendMessageTimeoutWithData(HWND hwnd, UINT message, WPARAM w, LPARAM l, UINT timeout,
                                          std::shared_ptr<const void> data, DWORD_PTR* result) {
    bool failed = false;
    LRESULT r = send(hwnd, message, w, l,
                     platform::Clock::get().deadlineAfter(std::chrono::milliseconds(timeout)), failed,
                     std::move(data));
    // result is left untouched on failure, and the return value is 1 even if the procedure
    // answered 0.
    if (failed) return 0;
    if (result) *result = static_cast<DWORD_PTR>(r);
    return 1;
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max) {
    auto self = win32::detail::currentThreadShared();
    Lock lk(dispatchLock());
    // -1 as a window is the filter for thread messages, so it is exempt from the handle check.
    if (!msg || (hwnd && hwnd != reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) && !findWindow(hwnd))) {
        SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return -1;
    }
    retrieve(*self, msg, hwnd, min, max, true, true, lk);
    // Three results: -1 for bad arguments, 0 for WM_QUIT, 1 for the rest. A loop that tests for
    // non-zero alone carries on after -1.
    return msg->message == WM_QUIT ? 0 : 1;
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT removeFlags) {
    auto self = win32::detail::currentThreadShared();
    Lock lk(dispatchLock());
    if (!msg) return FALSE;
    // Even a peek that finds nothing runs the messages sent from other threads.
    return retrieve(*self, msg, hwnd, min, max, (removeFlags & PM_REMOVE) != 0, false, lk) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
} // no keyboard input here

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg) return 0;
    // retrieve put the timer's callback in lParam. With one, the window procedure is bypassed, so
    // this also works for timers without a window.
    if (msg->message == WM_TIMER && msg->lParam) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (!msg->hwnd) return 0;
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> lk(dispatchLock());
        if (auto w = findWindow(msg->hwnd)) proc = w->proc;
    }
    if (!proc) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    auto self = win32::detail::currentThreadShared();
    elapse = std::clamp<UINT>(elapse, 10, 0x7FFFFFFF); // USER_TIMER_MINIMUM / MAXIMUM
    auto timer = std::make_shared<TimerRecord>();
    platform::Clock::TimerId replaced = 0;
    {
        std::lock_guard<std::mutex> lk(dispatchLock());
        if (hwnd) {
            auto w = findWindow(hwnd);
            if (!w) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            if (w->owner != self) {
                SetLastError(ERROR_ACCESS_DENIED);
                return 0;
            }
        } else {
            auto& q = queueOf(*self);
            // Without a window, a given id is kept just if it names a timer of this thread;
            // otherwise a new one is taken from the counter, 0x1000 first.
            bool known = std::any_of(q.timers.begin(), q.timers.end(),
                                     [&](auto& t) { return !t->hwnd && t->id == id; });
            if (!known || id == 0) id = tables().nextThreadTimer++;
        }
        // Setting a timer again with the same window and id replaces it, together with a pending
        // tick.
        replaced = removeTimer(queueOf(*self), hwnd, id);
        timer->owner = self;
        timer->hwnd = hwnd;
        timer->id = id;
        timer->proc = proc;
        queueOf(*self).timers.push_back(timer);
    }
    if (replaced) platform::Clock::get().cancelTimer(replaced);
    std::weak_ptr<TimerRecord> weak = timer;
    auto clockId = platform::Clock::get().addTimer(std::chrono::milliseconds(elapse), [weak] {
        std::lock_guard<std::mutex> lk(dispatchLock());
        auto t = weak.lock();
        if (!t) return;
        t->pending = true;
        if (auto owner = t->owner.lock()) owner->cv.notifyAll();
    });
    {
        std::lock_guard<std::mutex> lk(dispatchLock());
        // The lock was released while the clock timer was made. KillTimer on another thread may
        // have removed the record then, seeing clock id 0, so the record is looked for again and
        // the clock timer is cancelled below when it is gone.
        timer->clockId = clockId;
        auto& q = queueOf(*self);
        // A window timer may have id 0, but a return of 0 means failure, so 1 is returned instead.
        if (std::find(q.timers.begin(), q.timers.end(), timer) != q.timers.end()) return hwnd && !id ? 1 : id;
    }
    platform::Clock::get().cancelTimer(clockId); // killed meanwhile
    return hwnd && !id ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    auto self = win32::detail::currentThreadShared();
    platform::Clock::TimerId clockId = 0;
    bool found = false;
    {
        std::lock_guard<std::mutex> lk(dispatchLock());
        std::shared_ptr<ThreadState> owner = self;
        if (hwnd) {
            auto w = findWindow(hwnd);
            if (!w) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            // Timers live in the queue of the window's owner, which may not be the calling thread.
            owner = w->owner;
        }
        auto& q = queueOf(*owner);
        // found is separate from the clock id, which is still 0 while SetTimer is at work and
        // would look like no timer.
        found = std::any_of(q.timers.begin(), q.timers.end(),
                            [&](auto& t) { return t->hwnd == hwnd && t->id == id; });
        clockId = removeTimer(q, hwnd, id);
    }
    if (!found) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (clockId) platform::Clock::get().cancelTimer(clockId);
    return TRUE;
}

UINT RegisterWindowMessageA(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> lk(dispatchLock());
    auto& t = tables();
    // The 0 is a placeholder: a new name takes the next number, while a known one, in any letter
    // case, gives the number it got before.
    auto [it, added] = t.registeredMessages.emplace(lower(name), 0);
    if (added) it->second = t.nextMessage++;
    return it->second;
}

BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam) {
    if (!callback) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Handles are copied so the callback can run unlocked. It may create or destroy windows, hence
    // IsWindow before each call; windows created meanwhile are not visited.
    std::vector<HWND> topLevel;
    {
        std::lock_guard<std::mutex> lk(dispatchLock());
        for (auto& [h, w] : tables().windows) // handles grow with creation: oldest first
            if (w->topLevel && !w->destroying) topLevel.push_back(w->hwnd);
    }
    for (HWND h : topLevel)
        if (IsWindow(h) && !callback(h, lParam)) break;
    return TRUE;
}

BOOL SetForegroundWindow(HWND hwnd) {
    std::lock_guard<std::mutex> lk(dispatchLock());
    if (!findWindow(hwnd)) return FALSE;
    tables().foreground = hwnd;
    return TRUE;
}

HWND GetForegroundWindow() {
    std::lock_guard<std::mutex> lk(dispatchLock());
    return tables().foreground;
}

// ---------------------------------------------------------------------------------------------
// Geometry, visibility and painting

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A client area of 640 by 480 with WS_OVERLAPPEDWINDOW and a menu becomes 648 by 530.
    const RECT f = frameOf(style, menu != FALSE, exStyle);
    rect->left -= f.left;
    rect->top -= f.top;
    rect->right += f.right;
    rect->bottom += f.bottom;
    return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) {
    return AdjustWindowRectEx(rect, style, menu, 0);
}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN: {
        RECT r = win32::windowSystem().screen();
        return r.right - r.left;
    }
    case SM_CYSCREEN: {
        RECT r = win32::windowSystem().screen();
        return r.bottom - r.top;
    }
    // The sizes frameOf asks for are constants, so it can be used under dispatchLock without
    // calling the window system.
    case SM_CYCAPTION:
        return 22;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return 1;
    case SM_CXFIXEDFRAME:
    case SM_CYFIXEDFRAME:
        return 3;
    case SM_CYMENU:
        return 20;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return 4;
    case SM_CXEDGE:
    case SM_CYEDGE:
        return 2;
    default:
        return 0;
    }
}

HWND GetDesktopWindow() {
    return kDesktop;
}

namespace {

// Runs `f` on the record of a window that has geometry; false (ERROR_INVALID_WINDOW_HANDLE) when
// there is none. dispatchLock is held during `f`.
template <class F>
bool withWindow(HWND hwnd, F&& f) {
    // f must not call functions here that lock, as the mutex is not recursive. Callers therefore
    // copy what they need out of the record and act on it afterwards.
    std::lock_guard<std::mutex> lk(dispatchLock());
    auto w = findWindow(hwnd);
    if (!w || w->messageOnly) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    f(*w);
    return true;
}

// Copies the window's state under the lock and reports it after release; child and message-only
// windows and those being destroyed are not reported.
void tellChanged(HWND hwnd) {
    win32::TopLevelWindow info;
    bool topLevel = false;
    withWindow(hwnd, [&](WindowRecord& w) {
        topLevel = w.isTopLevelWindow() && !w.destroying;
        info = describe(w);
    });
    if (topLevel) win32::windowSystem().windowChanged(info);
}

} // namespace

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    if (!rect) return FALSE;
    if (hwnd == kDesktop) {
        *rect = win32::windowSystem().screen();
        return TRUE;
    }
    return withWindow(hwnd, [&](WindowRecord& w) { *rect = w.rect; });
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    if (!rect) return FALSE;
    if (hwnd == kDesktop) {
        RECT s = win32::windowSystem().screen();
        *rect = RECT{0, 0, s.right - s.left, s.bottom - s.top};
        return TRUE;
    }
    return withWindow(hwnd, [&](WindowRecord& w) { *rect = clientRect(w); });
}

BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int width, int height, UINT flags) {
    bool resized = false;
    if (!withWindow(hwnd, [&](WindowRecord& w) {
            RECT r = w.rect;
            // Moving shifts right and bottom with left and top, so the size survives for the
            // comparison below. With {0, 0, 100, 50}, x = 10 and y = 20 give {10, 20, 110, 70}.
            if (!(flags & SWP_NOMOVE)) {
                r.right += x - r.left;
                r.bottom += y - r.top;
                r.left = x;
                r.top = y;
            }
            if (!(flags & SWP_NOSIZE)) {
                resized = width != r.right - r.left || height != r.bottom - r.top;
                r.right = r.left + std::max(0, width);
                r.bottom = r.top + std::max(0, height);
            }
            w.rect = r;
        }))
        return FALSE;
    if (flags & SWP_SHOWWINDOW)
        ShowWindow(hwnd, SW_SHOW);
    else if (flags & SWP_HIDEWINDOW)
        ShowWindow(hwnd, SW_HIDE);
    if (resized) InvalidateRect(hwnd, nullptr, TRUE);
    tellChanged(hwnd);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    if (!SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE)) return FALSE;
    if (repaint) InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

HWND GetParent(HWND hwnd) {
    HWND parent = nullptr;
    withWindow(hwnd, [&](WindowRecord& w) { parent = w.parent; });
    return parent;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
    if (menu && !IsMenu(menu)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    bool child = false;
    if (!withWindow(hwnd, [&](WindowRecord& w) {
            child = (w.style & WS_CHILD) != 0;
            if (!child) w.menu = menu;
        }))
        return FALSE;
    if (child) return FALSE;
    win32::menuChanged();
    // A menu bar takes 20 pixels from the client area when added and gives them back when removed,
    // so all of it is repainted and the window system gets the new geometry.
    InvalidateRect(hwnd, nullptr, TRUE);
    tellChanged(hwnd);
    return TRUE;
}

BOOL DrawMenuBar(HWND hwnd) {
    bool topLevel = false;
    // topLevel here means that the window has a menu bar; a window without one still counts as
    // success.
    if (!withWindow(hwnd, [&](WindowRecord& w) { topLevel = w.hasMenuBar(); })) return FALSE;
    win32::menuChanged();
    if (topLevel) tellChanged(hwnd);
    return TRUE;
}

HMENU GetMenu(HWND hwnd) {
    HMENU menu = nullptr;
    withWindow(hwnd, [&](WindowRecord& w) { menu = w.hasMenuBar() ? w.menu : nullptr; });
    return menu;
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
    HWND parent = nullptr;
    if (!withWindow(hwnd, [&](WindowRecord& w) {
            w.title = text ? text : "";
            if (w.style & WS_CHILD) parent = w.parent;
        }))
        return FALSE;
    tellChanged(hwnd);
    // A control's text is drawn by its parent.
    if (parent) InvalidateRect(parent, nullptr, FALSE);
    return TRUE;
}

int GetWindowTextA(HWND hwnd, LPSTR text, int size) {
    int n = 0;
    withWindow(hwnd, [&](WindowRecord& w) {
        if (!text || size <= 0) return;
        // size counts the terminating zero: the title "Status" with size 4 is stored as "Sta" and
        // 3 is returned.
        n = static_cast<int>(std::min<size_t>(w.title.size(), static_cast<size_t>(size - 1)));
        std::memcpy(text, w.title.data(), static_cast<size_t>(n));
        text[n] = 0;
    });
    return n;
}

BOOL ShowWindow(HWND hwnd, int command) {
    bool was = false, changed = false;
    if (!withWindow(hwnd, [&](WindowRecord& w) {
            was = w.visible;
            // Every command but SW_HIDE shows the window; no minimised or maximised state is kept.
            const bool show = command != SW_HIDE;
            changed = show != w.visible;
            w.visible = show;
            if (show && changed) invalidate(w, clientRect(w), true);
        }))
        return FALSE;
    if (changed) tellChanged(hwnd);
    // The result is the earlier visibility, so FALSE does not mean failure by itself.
    return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
    bool visible = false;
    withWindow(hwnd, [&](WindowRecord& w) { visible = w.visible; });
    return visible ? TRUE : FALSE;
}

BOOL InvalidateRect(HWND hwnd, LPCRECT rect, BOOL erase) {
    return withWindow(hwnd, [&](WindowRecord& w) { invalidate(w, rect ? *rect : clientRect(w), erase != FALSE); })
               ? TRUE
               : FALSE;
}

BOOL ValidateRect(HWND hwnd, LPCRECT rect) {
    return withWindow(hwnd, [&](WindowRecord& w) {
               // With one rectangle kept, a part cannot be cut out: unless rect covers the whole
               // update area, the area stays as it is.
               if (!w.hasUpdate) return;
               const RECT& u = w.update;
               if (!rect || (rect->left <= u.left && rect->top <= u.top && rect->right >= u.right &&
                             rect->bottom >= u.bottom)) {
                   w.hasUpdate = false;
                   w.erase = false;
               }
           })
               ? TRUE
               : FALSE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
    bool has = false;
    withWindow(hwnd, [&](WindowRecord& w) {
        has = w.hasUpdate;
        if (rect) *rect = has ? w.update : RECT{0, 0, 0, 0};
    });
    return has ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
    bool paint = false;
    WNDPROC proc = nullptr;
    if (!withWindow(hwnd, [&](WindowRecord& w) {
            paint = w.visible && w.hasUpdate;
            proc = w.proc;
        }))
        return FALSE;
    // Calls the procedure directly instead of waiting for retrieve to find the paint. A hidden
    // window, or one with nothing to paint, is left alone and still gives TRUE.
    if (paint && proc) proc(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
    if (!paint) return nullptr;
    *paint = PAINTSTRUCT{};
    bool erase = false;
    WNDPROC proc = nullptr;
    if (!withWindow(hwnd, [&](WindowRecord& w) {
            // The update area is handed over and cleared in one locked step. An InvalidateRect
            // made while painting thus starts a new area and brings another WM_PAINT.
            paint->rcPaint = w.hasUpdate ? w.update : RECT{0, 0, 0, 0};
            erase = w.erase;
            w.hasUpdate = false;
            w.erase = false;
            proc = w.proc;
        }))
        return nullptr;
    // The window itself stands for its device context.
    paint->hdc = hwnd;
    paint->fErase = FALSE;
    // WM_ERASEBKGND goes out unlocked. An answer of 0 means the background was not erased, and
    // fErase then leaves that to the painter.
    if (erase && proc) paint->fErase = proc(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hwnd), 0) == 0;
    return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
    // There is nothing to release, as BeginPaint already cleared the update area and hdc is the
    // window handle itself.
    return paint && paint->hdc == hwnd ? TRUE : FALSE;
}
