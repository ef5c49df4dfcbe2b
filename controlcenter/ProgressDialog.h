// The progress dialog of the device tasks: a title line in a large bold font, a detail line and a
// bar (0..100, or a moving marquee). While it is shown an update thread of its own reads the
// application's percent every 50 ms; the dialog's windows belong to the user-interface thread, so
// the update thread only posts to the main window, whose procedure moves the bar and repaints. That
// also works while a device task blocks the user-interface thread: the task's progress reports
// pump the main window's messages.
//
// Everything but the update thread runs on the user-interface thread.
#pragma once

#include "platform/win32/Sync.h"
#include "platform/win32/Window.h"

#include <atomic>
#include <functional>

namespace Ardent {

class ProgressDialog {
public:
    static constexpr int kTitleText = 2000;
    static constexpr int kDetailText = 2001;
    static constexpr int kBar = 2002;
    static constexpr DWORD kPeriodMs = 50;
    static constexpr UINT kMarqueeMs = 500;
    // Posted by the update thread to the main window (wParam: what, lParam: the dialog).
    static constexpr UINT kWindowMessage = WM_APP + 0x132;
    enum What : WPARAM { kPlace = 1, kTick = 2, kFinish = 3 };

    explicit ProgressDialog(std::function<double()> percent);
    ~ProgressDialog();
    ProgressDialog(const ProgressDialog&) = delete;
    ProgressDialog& operator=(const ProgressDialog&) = delete;

    // The window the dialog is centred over and owned by.
    void setMainWindow(HWND main) { main_ = main; }
    // Ends a previous update thread (its dialog goes) and clears the stop flag, then creates the
    // dialog and starts a new thread. A null title keeps the template's.
    void show(bool marquee, const char* title);
    // A given text that differs from the line's present one (first 64 characters) replaces it.
    void setTitle(const char* text);
    void setDetail(const char* text);
    // Not shown any more, and the update thread stops: both in one store.
    void close();
    bool isShown() const { return (flags_.load() & kShown) != 0; }
    // The main window's procedure hands the update thread's messages here.
    void handleWindowMessage(WPARAM what, LPARAM dialog);
    // Waits for the update thread and destroys what is left of its dialog.
    void finish();

    HWND dialog() const { return dialog_; }
    bool isMarquee() const { return marquee_; }
    int lastValue() const { return lastValue_.load(); }

private:
    static constexpr unsigned kShown = 1, kStop = 2;
    static DWORD threadMain(LPVOID self);
    void run(HWND dialog);
    static void replaceText(HWND control, const char* text);

    std::function<double()> percent_;
    HWND main_ = nullptr;
    std::atomic<unsigned> flags_{0};
    std::atomic<int> lastValue_{0};
    std::atomic<bool> tickPending_{false};
    HWND dialog_ = nullptr, title_ = nullptr, detail_ = nullptr, bar_ = nullptr;
    bool marquee_ = false;
    LONG mainWidth_ = 0, mainHeight_ = 0;
    HANDLE thread_ = nullptr;
    HANDLE wake_ = nullptr;
    void* font_ = nullptr;
};

} // namespace Ardent
