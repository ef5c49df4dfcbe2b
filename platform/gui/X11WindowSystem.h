// The window system of a program on an X11 display: each top-level window of the Win32-shaped layer
// gets a real window of its client area's size, at its client area's place, with its title and a
// fixed size. The window manager's close button posts WM_CLOSE to the window, and exposed areas are
// invalidated, as the events arrive (a thread of its own waits for them). A view frame is opened
// inside the native window (openFrameInWindow).
//
// A window's menu bar is drawn on the window's own thread, each time it tells of a change (the
// view layer's drawing is not shared between threads); the event thread only copies those
// finished pixels into the strip when it is exposed.
#pragma once

#include "platform/win32/WindowSystem.h"

#include <memory>
#include <string>

namespace VSTGUI {

class X11WindowSystem : public win32::WindowSystem {
public:
    // Null when the display cannot be opened. `display` empty: $DISPLAY.
    static std::unique_ptr<X11WindowSystem> create(const std::string& display = {});
    ~X11WindowSystem() override;

    RECT screen() const override;
    void windowCreated(const win32::TopLevelWindow& window) override;
    void windowChanged(const win32::TopLevelWindow& window) override;
    void windowDestroyed(HWND hwnd) override;
    void* nativeWindow(HWND hwnd) override;
    std::string displayName() const override;

    struct Impl;

private:
    explicit X11WindowSystem(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace VSTGUI
