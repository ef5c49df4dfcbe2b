/*
 * Runs the main window from its description to its end. A description is parsed into the manager
 * first, because open takes the window's size and the root view from there; messageLoop then opens
 * the window, pumps messages and closes it, all on one thread. Messages reach the object through
 * the pointer kept in the window's user data, and the timer message drives the application's idle
 * work and the redraw.
 */
#include "controlcenter/Window.h"

#include "base/Resource.h"
#include "base/System.h"
#include "controlcenter/Application.h"
#include "controlcenter/Container.h"
#include "controlcenter/Manager.h"
#include "controlcenter/XmlParser.h"
#include "platform/win32/StockObjects.h"
#include "platform/win32/Thread.h"

namespace Ardent {

Window::Window(Application* application, LogicEngine::Core* core)
    : VSTGUI::PluginGUIEditor(nullptr), application_(application), manager_(new GUI::Manager(core)) {
    class_.style = CS_HREDRAW | CS_VREDRAW;
    class_.lpfnWndProc = classProc;
    class_.hInstance = getModuleHandle();
    class_.hIcon = LoadIconA(getModuleHandle(), MAKEINTRESOURCEA(32512));
    class_.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    class_.hbrBackground = GetStockObject(WHITE_BRUSH);
    class_.lpszMenuName = nullptr;
    class_.lpszClassName = kClassName;
}

Window::~Window() {
    // The frame has to let go of the root view before the manager, which holds it too, is deleted.
    if (window_) close();
    delete manager_;
}

bool Window::loadEditor(const IO::Resource& resource) {
    if (!resource.isLoaded()) return false;
    XML::Parser parser(manager_);
    return parser.parseMemory(reinterpret_cast<const char*>(resource.getData()), resource.getSize());
}

bool Window::loadEditorFile(const std::string& path) {
    XML::Parser parser(manager_);
    return parser.parseFile(path.c_str());
}

bool Window::open() {
    atom_ = RegisterClassA(&class_);
    if (!atom_) return false;
    const LONG width = manager_->getWidth(), height = manager_->getHeight();
    RECT r{0, 0, width - 1, height - 1};
    RECT screen;
    GetWindowRect(GetDesktopWindow(), &screen);
    // Centres the client area: 800 by 600 on a 1920 by 1080 screen gives dx = (1920 - 799) / 2 =
    // 560 and dy = (1080 - 599) / 2 = 240. The border and caption are added around it afterwards.
    const LONG dx = (screen.right - r.right) / 2, dy = (screen.bottom - r.bottom) / 2;
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
    AdjustWindowRectEx(&r, kStyle, FALSE, kExStyle);
    window_ = CreateWindowExA(kExStyle, kClassName, kTitle, kStyle, r.left, r.top, r.right - r.left,
                              r.bottom - r.top, nullptr, nullptr, getModuleHandle(), this);
    // The class is given back so that a later open can register it again.
    if (!window_) {
        UnregisterClassA(kClassName, getModuleHandle());
        atom_ = 0;
        return false;
    }
    // The size was computed for a window without a menu; a menu bar would otherwise take its
    // height from the client area.
    if (GetMenu(window_)) {
        SetWindowPos(window_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top + GetSystemMetrics(SM_CYMENU),
                     SWP_NOMOVE | SWP_NOZORDER);
    }
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    VSTGUI::PluginGUIEditor::open(window_);
    auto* f = new GUI::Frame(VSTGUI::CRect(0, 0, width - 1, height - 1), this);
    frame = f;
    VSTGUI::openFrameInWindow(*f, window_);
    f->setBackgroundColor(VSTGUI::CColor{127, 127, 127, 255});
    GUI::Container* root = manager_->getRoot();
    root->setBackgroundColor(VSTGUI::CColor{0, 0, 0, 255});
    // The manager and the frame both hold the root.
    f->addView(root);
    root->remember();
    reentrance_ = 0;
    ShowWindow(window_, SW_SHOWDEFAULT);
    UpdateWindow(window_);
    timer_ = SetTimer(window_, kTimerId, kTimerMs, nullptr);
    return true;
}

// Each step checks what is still there, so this also serves after the user has closed the window,
// when the handle is set but the window is gone. The frame goes before the window it draws in, and
// the class last, since it cannot be unregistered while a window of it exists.
void Window::close() {
    if (window_) KillTimer(window_, kTimerId);
    if (frame) {
        frame->forget();
        frame = nullptr;
    }
    if (window_ && IsWindow(window_)) DestroyWindow(window_);
    if (atom_) UnregisterClassA(kClassName, getModuleHandle());
    atom_ = 0;
    window_ = nullptr;
    VSTGUI::PluginGUIEditor::close();
}

void Window::messageLoop() {
    // The window is created on the loop's own thread because Windows delivers a window's messages
    // and timer ticks to the thread that created it.
    if (!open()) return;
    loopThreadId_ = GetCurrentThreadId();
    MSG msg;
    for (;;) {
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        // GetMessageA answers 0 for WM_QUIT and -1 for an error; both end the loop.
        if (got == 0 || got == -1) break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    loopThreadId_ = 0;
    close();
}

DWORD Window::loopThread(LPVOID self) {
    static_cast<Window*>(self)->messageLoop();
    return 0;
}

bool Window::run(bool inThread) {
    if (inThread) {
        HANDLE thread = CreateThread(nullptr, 0, loopThread, this, 0, nullptr);
        if (!thread) return false;
        // Closing the handle does not stop the thread. Nothing here waits for it, so the Window
        // must outlive its loop.
        CloseHandle(thread);
        return true;
    }
    messageLoop();
    return false;
}

void Window::quit() {
    // A loop that has already ended must not find a quit message left for the next one.
    if (loopThreadId_) PostThreadMessageA(loopThreadId_, WM_QUIT, 0, 0);
}

void Window::timerTick() {
    // Idle work may run a message loop of its own, which delivers further ticks. Such a tick finds
    // the count at 1, does nothing and takes back only its own increment, so the count returns to
    // 0 when the outer tick ends.
    if (reentrance_.fetch_add(1) == 0) {
        if (application_) application_->idle();
        VSTGUI::PluginGUIEditor::idle();
    }
    reentrance_.fetch_sub(1);
}

LRESULT Window::windowProc(HWND window, UINT message, WPARAM, LPARAM, bool& handled) {
    handled = true;
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        break;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint also marks the area as painted; without it Windows would keep sending
        // WM_PAINT.
        BeginPaint(window, &ps);
        VSTGUI::ERect area{static_cast<short>(ps.rcPaint.top), static_cast<short>(ps.rcPaint.left),
                           static_cast<short>(ps.rcPaint.bottom), static_cast<short>(ps.rcPaint.right)};
        draw(&area);
        EndPaint(window, &ps);
        break;
    }
    case WM_TIMER:
        timerTick();
        break;
    case WM_USER:
        break;
    default:
        handled = false;
        break;
    }
    return 0;
}

LRESULT Window::classProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The pointer passed to CreateWindowExA is stored here, so that the messages sent during
    // creation already reach the object. Messages before this one find no pointer and get the
    // default handling.
    if (message == WM_NCCREATE)
        SetWindowLongPtrA(
            window, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
    if (auto* self = reinterpret_cast<Window*>(GetWindowLongPtrA(window, GWLP_USERDATA))) {
        bool handled = false;
        const LRESULT r = self->windowProc(window, message, wParam, lParam, handled);
        if (handled) return r;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace Ardent
