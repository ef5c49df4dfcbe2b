#include "platform/win32/Window.h"

#include "platform/win32/Time.h"

#include <algorithm>
#include <map>
#include <string>
#include <strings.h>

namespace win32::detail {

struct TimerRecord {
    std::weak_ptr<ThreadState> owner;
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    TIMERPROC proc = nullptr;
    bool pending = false;
    platform::Clock::TimerId clockId = 0;
};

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

struct WindowClass {
    std::string name;
    WNDPROC proc;
    HINSTANCE instance;
    ATOM atom;
    int windows = 0;
};

struct WindowRecord {
    HWND hwnd;
    WindowClass* cls;
    WNDPROC proc;
    HINSTANCE instance;
    LONG_PTR userData = 0;
    std::shared_ptr<ThreadState> owner;
    bool topLevel = false;
    bool destroying = false;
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
    static WindowTables* t = new WindowTables;
    return *t;
}

std::string lower(const char* s) {
    std::string out = s ? s : "";
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isAtom(LPCSTR name) {
    return reinterpret_cast<uintptr_t>(name) < 0x10000;
}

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

MessageQueue& queueOf(ThreadState& t) {
    if (!t.queue) t.queue = std::make_shared<MessageQueue>();
    return *t.queue;
}

void post(ThreadState& t, HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    queueOf(t).posted.push_back(MSG{hwnd, message, w, l, GetTickCount(), {0, 0}});
    t.cv.notifyAll();
}

bool inRange(UINT message, UINT min, UINT max) {
    return (min == 0 && max == 0) || (message >= min && message <= max);
}

bool matches(const MSG& m, HWND filter, UINT min, UINT max) {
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
        lk.unlock();
        r = proc(s->hwnd, s->message, s->wParam, s->lParam);
        lk.lock();
    }
    s->result = r;
    s->handled = proc != nullptr;
    s->done = true;
    s->sender->cv.notifyAll();
}

void runSentMessages(ThreadState& t, Lock& lk) {
    auto& q = queueOf(t);
    while (!q.sent.empty()) {
        auto s = q.sent.front();
        q.sent.pop_front();
        runSent(s, lk);
    }
}

// One retrieval for GetMessage/PeekMessage; `wait` blocks until a message is there.
bool retrieve(ThreadState& t, MSG* out, HWND filter, UINT min, UINT max, bool remove, bool wait, Lock& lk) {
    for (;;) {
        runSentMessages(t, lk);
        auto& q = queueOf(t);
        for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
            if (!matches(*it, filter, min, max)) continue;
            *out = *it;
            if (remove) q.posted.erase(it);
            return true;
        }
        if (q.quit && inRange(WM_QUIT, min, max)) {
            *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {0, 0}};
            if (remove) q.quit = false;
            return true;
        }
        for (auto& timer : q.timers) {
            MSG m{timer->hwnd,    WM_TIMER, timer->id, reinterpret_cast<LPARAM>(timer->proc),
                  GetTickCount(), {0, 0}};
            if (!timer->pending || !matches(m, filter, min, max)) continue;
            *out = m;
            if (remove) timer->pending = false;
            return true;
        }
        if (!wait) return false;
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
    for (auto id : ids)
        if (id) platform::Clock::get().cancelTimer(id);
}

// Removes a window whose thread ended or that was destroyed; dispatchLock held.
void dropWindow(const std::shared_ptr<WindowRecord>& w, std::vector<platform::Clock::TimerId>& timers) {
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
    if (w->cls) w->cls->windows--;
    if (tables().foreground == w->hwnd) tables().foreground = nullptr;
    tables().windows.erase(reinterpret_cast<uintptr_t>(w->hwnd));
}

void threadEnded(ThreadState& t, std::vector<uint64_t>& timers) {
    std::vector<std::shared_ptr<WindowRecord>> owned;
    for (auto& [h, w] : tables().windows)
        if (w->owner.get() == &t) owned.push_back(w);
    for (auto& w : owned)
        dropWindow(w, timers);
    if (!t.queue) return;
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
    failed = true;
    auto self = win32::detail::currentThreadShared();
    Lock lk(dispatchLock());
    auto window = findWindow(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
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
        runSentMessages(*self, lk); // the target may be sending to us
        if (s->done) break;
        if (platform::Clock::get().nowNs() >= deadline) {
            auto& q = queueOf(*owner).sent;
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
    t.classes[key] = WindowClass{wc->lpszClassName, wc->lpfnWndProc, wc->hInstance, atom, 0};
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
        t.nextWindow += 2;
        w->cls = c;
        w->proc = c->proc;
        w->instance = instance;
        w->owner = self;
        w->topLevel = parent == nullptr;
        c->windows++;
        t.windows[reinterpret_cast<uintptr_t>(w->hwnd)] = w;
    }
    CREATESTRUCTA cs{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                     windowName, className, exStyle};
    if (!w->proc(w->hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        std::vector<platform::Clock::TimerId> timers;
        {
            std::lock_guard<std::mutex> lk(dispatchLock());
            dropWindow(w, timers);
        }
        cancelClockTimers(timers);
        return nullptr;
    }
    if (w->proc(w->hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(w->hwnd);
        return nullptr;
    }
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
        w->destroying = true;
    }
    w->proc(hwnd, WM_DESTROY, 0, 0);
    w->proc(hwnd, WM_NCDESTROY, 0, 0);
    std::vector<platform::Clock::TimerId> timers;
    {
        std::lock_guard<std::mutex> lk(dispatchLock());
        dropWindow(w, timers);
    }
    cancelClockTimers(timers);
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
        previous = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return previous;
}

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM, LPARAM) {
    switch (message) {
    case WM_NCCREATE:
        return TRUE;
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
    if (failed) return 0;
    if (result) *result = static_cast<DWORD_PTR>(r);
    return 1;
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max) {
    auto self = win32::detail::currentThreadShared();
    Lock lk(dispatchLock());
    if (!msg || (hwnd && hwnd != reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) && !findWindow(hwnd))) {
        SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return -1;
    }
    retrieve(*self, msg, hwnd, min, max, true, true, lk);
    return msg->message == WM_QUIT ? 0 : 1;
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT removeFlags) {
    auto self = win32::detail::currentThreadShared();
    Lock lk(dispatchLock());
    if (!msg) return FALSE;
    return retrieve(*self, msg, hwnd, min, max, (removeFlags & PM_REMOVE) != 0, false, lk) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
} // no keyboard input here

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg) return 0;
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
            bool known = std::any_of(q.timers.begin(), q.timers.end(),
                                     [&](auto& t) { return !t->hwnd && t->id == id; });
            if (!known || id == 0) id = tables().nextThreadTimer++;
        }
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
        timer->clockId = clockId;
        auto& q = queueOf(*self);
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
            owner = w->owner;
        }
        auto& q = queueOf(*owner);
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
    auto [it, added] = t.registeredMessages.emplace(lower(name), 0);
    if (added) it->second = t.nextMessage++;
    return it->second;
}

BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam) {
    if (!callback) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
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
