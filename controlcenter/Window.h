// The main window: a fixed-size top-level window sized from the window description, with the view
// frame of the description's tree inside it, and one 50 ms window timer that drives everything
// periodic (the application's idle work, then the redraw of dirty views). The message loop runs on
// the thread that runs the window; closing the window ends it.
#pragma once

#include "platform/gui/PluginGUIEditor.h"
#include "platform/win32/Window.h"

#include <atomic>
#include <string>

namespace Ardent::IO {
class Resource;
}
namespace Ardent::LogicEngine {
class Core;
}

namespace Ardent {

class Application;
namespace GUI {
class Frame;
class Manager;
} // namespace GUI

class Window : public VSTGUI::PluginGUIEditor {
public:
    static constexpr const char* kClassName = "ArdentWindow";
    static constexpr const char* kTitle = "Orvix Control Center";
    static constexpr UINT_PTR kTimerId = 1;
    static constexpr UINT kTimerMs = 50;
    static constexpr DWORD kStyle =
        WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    static constexpr DWORD kExStyle = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;

    Window(Application* application, LogicEngine::Core* core);
    ~Window() override;

    using VSTGUI::PluginGUIEditor::open;
    // With `inThread` the loop runs on a new thread (answers whether it started); otherwise on the
    // calling thread, returning false when it ends.
    virtual bool run(bool inThread);
    // Asks a running message loop to end.
    virtual void quit();
    // Registers the class and creates, centres and shows the window with its frame and timer.
    virtual bool open();
    // Reads the window description; false only when the resource is not loaded.
    virtual bool loadEditor(const IO::Resource& resource);
    virtual bool loadEditorFile(const std::string& path);
    // Timer, frame, window and class go.
    void close() override;
    // Idle work and redraw, not re-entered by a tick that arrives meanwhile.
    virtual void timerTick();
    virtual LRESULT windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& handled);

    HWND getWindow() const { return window_.load(); }
    GUI::Manager* getManager() const { return manager_; }
    Application* getApplication() const { return application_; }

protected:
    // The menu resource the class names (a derived window's menu bar); before open().
    void setMenuName(LPCSTR name) { class_.lpszMenuName = name; }

private:
    static LRESULT classProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static DWORD loopThread(LPVOID self);
    void messageLoop();

    WNDCLASSA class_{};
    ATOM atom_ = 0;
    // Read by other threads (a closer, a test) while open() makes it.
    std::atomic<HWND> window_{nullptr};
    DWORD loopThreadId_ = 0;
    Application* application_;
    GUI::Manager* manager_;
    UINT_PTR timer_ = 0;
    std::atomic<int> reentrance_{0};
};

} // namespace Ardent
