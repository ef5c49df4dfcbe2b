/*
 * Ties a thread object to a message-only window so that window timers arrive as calls to `timer`.
 * createWindow registers a class for this one object and stores the object's address in the
 * window, where windowProc finds it again. Timers are delivered while messageLoop, pumpMessages or
 * another loop dispatches messages on the window's thread.
 */
#include "base/WindowThread.h"

#include "base/System.h"
#include "platform/win32/Window.h"

#include <cstdio>
#include <cstring>

namespace Ardent::Threading {

std::string WindowThread::windowClassName(DWORD processId, uint32_t address) {
    // 12 letters, two groups of 8 digits and the terminator make 29.
    char name[29];
    std::snprintf(name, sizeof name, "WindowThread%08X%08X", static_cast<unsigned>(processId),
                  static_cast<unsigned>(address));
    return name;
}

WindowThread::~WindowThread() {
    // The window goes first, since a class cannot be unregistered while a window of it exists.
    if (window_) DestroyWindow(window_);
    if (classAtom_) UnregisterClassA(className_, getModuleHandle());
}

void WindowThread::createWindow() {
    if (window_) return;
    const std::string name =
        windowClassName(GetCurrentProcessId(), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)));
    std::strncpy(className_, name.c_str(), sizeof className_ - 1);
    WNDCLASSA wc{};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = getModuleHandle();
    wc.lpszClassName = className_;
    classAtom_ = RegisterClassA(&wc);
    if (!classAtom_) return;
    window_ =
        CreateWindowExA(0, className_, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, getModuleHandle(), this);
    // Until this is set, windowProc finds no object and ignores a timer message.
    if (window_) SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

LRESULT WindowThread::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) {
        if (auto* self = reinterpret_cast<WindowThread*>(GetWindowLongPtrA(window, GWLP_USERDATA)))
            self->timer(wParam);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

bool WindowThread::setTimer(UINT_PTR id, UINT milliseconds) {
    return window_ && SetTimer(window_, id, milliseconds, nullptr) != 0;
}

bool WindowThread::killTimer(UINT_PTR id) {
    return window_ && KillTimer(window_, id);
}

void WindowThread::messageLoop() {
    MSG msg;
    while (!isStopRequested()) {
        // This call blocks, so a stop raised meanwhile is noticed only after another message has
        // arrived.
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    stop();
}

void WindowThread::pumpMessages() {
    MSG msg;
    // Peeking without removing makes sure a message is waiting, so GetMessageA below does not
    // block.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        if (GetMessageA(&msg, nullptr, 0, 0) <= 0) {
            // The outer loop must still see the quit message.
            if (msg.message == WM_QUIT) PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        DispatchMessageA(&msg);
    }
}

} // namespace Ardent::Threading
