// The seam between shown windows and the screen. Windows here are records with a position, a size,
// a title and an update area; whether anything appears on a screen is the window system's business.
// The default one is headless: a screen of a fixed size and no native windows. A display back end
// (platform/gui's X11 one) installs a service of its own that gives each top-level window a real
// window, which content such as a view frame is opened in.
//
// The window calls come in on the window's own thread, outside the stand-in's locks; a service
// may post messages or invalidate areas from any thread.
#pragma once

#include "platform/win32/Types.h"

#include <string>

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

namespace win32 {

// What the window system is told of a top-level window (not a child, not message-only).
struct TopLevelWindow {
    HWND hwnd = nullptr;
    HWND owner = nullptr;
    std::string title;
    RECT window{}; // screen coordinates, frame included
    RECT client{}; // screen coordinates of the client area
    DWORD style = 0;
    DWORD exStyle = 0;
    bool visible = false;
    bool menuBar = false; // a menu bar (SM_CYMENU high) stands between the caption and the client area
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // The screen, as the desktop window's rectangle.
    virtual RECT screen() const = 0;
    virtual void windowCreated(const TopLevelWindow& window) {}
    // Title, position, size or visibility changed.
    virtual void windowChanged(const TopLevelWindow& window) {}
    virtual void windowDestroyed(HWND hwnd) {}
    // The native window showing the client area (an X11 window id), made on first request; null
    // when there is none.
    virtual void* nativeWindow(HWND hwnd) { return nullptr; }
    // The display the native windows live on (an X11 display name); empty for the default one.
    virtual std::string displayName() const { return {}; }
};

// A screen of `width` x `height` (1920 x 1080 by default) and nothing shown.
class HeadlessWindowSystem : public WindowSystem {
public:
    explicit HeadlessWindowSystem(LONG width = 1920, LONG height = 1080) : width_(width), height_(height) {}
    RECT screen() const override { return RECT{0, 0, width_, height_}; }

private:
    LONG width_, height_;
};

// The service in force; null restores the headless one. The caller keeps the service alive while
// it is installed.
void setWindowSystem(WindowSystem* service);
WindowSystem& windowSystem();

} // namespace win32
