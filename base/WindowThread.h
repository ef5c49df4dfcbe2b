// A thread object that also owns a message-only window, so that window timers and posted messages
// reach it. The window belongs to the thread that calls createWindow (normally the user's
// constructor): `timer` always runs on that thread, through that thread's message loop.
#pragma once

#include "base/Thread.h"

#include <cstdint>
#include <string>

namespace Ardent::Threading {

class WindowThread : public Thread {
public:
    WindowThread() = default;
    // Destroys the window and unregisters its class (from the creating thread; on another thread
    // the window goes when its thread ends).
    ~WindowThread() override;

    // "WindowThread" followed by the process id and the low 32 bits of the object's address, each
    // as 8 upper-case hexadecimal digits: unique per object and process.
    static std::string windowClassName(DWORD processId, uint32_t address);

    // Registers the class and creates the message-only window. Without a window (class or window
    // refused) the timers do nothing.
    void createWindow();
    HWND getWindow() const { return window_; }

    virtual void timer(UINT_PTR id) {}
    // Runs the message loop until a stop is requested or the quit message arrives; then stop().
    virtual void messageLoop();
    // Dispatches the messages waiting for this thread and returns. A quit message found here is
    // put back for the loop that owns it.
    virtual void pumpMessages();

    bool setTimer(UINT_PTR id, UINT milliseconds);
    bool killTimer(UINT_PTR id);

private:
    static LRESULT windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    char className_[256] = {};
    ATOM classAtom_ = 0;
    HWND window_ = nullptr;
};

} // namespace Ardent::Threading
