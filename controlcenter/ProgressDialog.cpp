/*
 * Runs a modeless progress dialog fed by a worker thread. show creates the window and starts run,
 * which samples percent_ into lastValue_ and posts place, tick and finish messages to the main
 * window; handleWindowMessage turns these into window calls on the thread that owns the dialog.
 * flags_, lastValue_ and tickPending_ are the atomics both threads share, and wake_ cuts the
 * worker's wait short. close only asks the worker to stop, while finish also waits for it and
 * destroys the dialog.
 */
#include "controlcenter/ProgressDialog.h"

#include "base/System.h"
#include "platform/win32/Dialog.h"
#include "platform/win32/Thread.h"

#include <cmath>
#include <cstring>

namespace Ardent {

namespace {

constexpr WORD kTemplate = 132;

// The dialog handles nothing itself.
intptr_t progressDialogProc(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

} // namespace

// The event is manual-reset: once close sets it, it stays set until show resets it.
ProgressDialog::ProgressDialog(std::function<double()> percent)
    : percent_(std::move(percent)), wake_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

// The order matters: run waits on wake_ and the title control uses font_, so the thread and the
// dialog must be gone before either handle is released.
ProgressDialog::~ProgressDialog() {
    close();
    finish();
    if (wake_) CloseHandle(wake_);
    if (font_) DeleteObject(font_);
}

void ProgressDialog::show(bool marquee, const char* title) {
    // Must come before the two lines below: finish may call close, which sets kStop and wake_, and
    // a new thread started with these would leave its loop at once.
    finish();
    flags_.store(kShown);
    ResetEvent(wake_);
    dialog_ = CreateDialogParamA(getModuleHandle(), MAKEINTRESOURCEA(kTemplate), main_, progressDialogProc,
                                 reinterpret_cast<LPARAM>(this));
    if (!dialog_) return;
    title_ = GetDlgItem(dialog_, kTitleText);
    detail_ = GetDlgItem(dialog_, kDetailText);
    bar_ = GetDlgItem(dialog_, kBar);
    // Created once and kept for later dialogs; WM_SETFONT does not hand over ownership, so the
    // destructor deletes it.
    if (!font_) font_ = CreateFontA(16, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 4, nullptr);
    SendMessageA(title_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    if (marquee) {
        SetWindowLongPtrA(bar_, GWL_STYLE, GetWindowLongPtrA(bar_, GWL_STYLE) | PBS_MARQUEE);
        SendMessageA(bar_, PBM_SETMARQUEE, TRUE, kMarqueeMs);
    } else {
        SendMessageA(bar_, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    }
    marquee_ = marquee;
    if (title) setTitle(title);
    RECT outer{};
    GetWindowRect(main_, &outer);
    mainWidth_ = outer.right - outer.left;
    mainHeight_ = outer.bottom - outer.top;
    thread_ = CreateThread(nullptr, 0, threadMain, this, 0, nullptr);
}

DWORD ProgressDialog::threadMain(LPVOID self) {
    auto* p = static_cast<ProgressDialog*>(self);
    p->run(p->dialog_);
    return 0;
}

void ProgressDialog::run(HWND dialog) {
    PostMessageA(main_, kWindowMessage, kPlace, reinterpret_cast<LPARAM>(dialog));
    while (!(flags_.load() & kStop)) {
        const double percent = percent_ ? percent_() : 0.0;
        // The fraction is dropped (99.9 gives 99); NaN and infinity have no int value and count as
        // 0.
        lastValue_ = std::isfinite(percent) ? static_cast<int>(percent) : 0;
        // One tick at a time waits for the user-interface thread.
        if (!tickPending_.exchange(true))
            PostMessageA(main_, kWindowMessage, kTick, reinterpret_cast<LPARAM>(dialog));
        WaitForSingleObject(wake_, kPeriodMs);
    }
    PostMessageA(main_, kWindowMessage, kFinish, reinterpret_cast<LPARAM>(dialog));
}

void ProgressDialog::handleWindowMessage(WPARAM what, LPARAM lParam) {
    HWND dialog = reinterpret_cast<HWND>(lParam);
    // Cleared before the check for a stale dialog, since a tick that is dropped there must still
    // let run post the next one.
    if (what == kTick) tickPending_ = false;
    if (dialog != dialog_ || !IsWindow(dialog)) return; // a dialog that is already gone
    switch (what) {
    case kPlace: {
        RECT outer{}, own{};
        GetWindowRect(main_, &outer);
        GetWindowRect(dialog, &own);
        const LONG width = own.right - own.left, height = own.bottom - own.top;
        // Position is read now, size comes from show: a main window at left 100 and 1000 wide puts
        // a dialog 300 wide at 100 + 500 - 150 = 450.
        SetWindowPos(dialog, nullptr, outer.left + mainWidth_ / 2 - width / 2, outer.top + mainHeight_ / 2 - height / 2,
                     0, 0, SWP_NOSIZE | SWP_NOZORDER);
        ShowWindow(dialog, SW_SHOW);
        SetForegroundWindow(dialog);
        break;
    }
    case kTick:
        if (marquee_)
            SendMessageA(bar_, PBM_STEPIT, 0, 0);
        else
            SendMessageA(bar_, PBM_SETPOS, static_cast<WPARAM>(lastValue_.load()), 0);
        UpdateWindow(dialog);
        break;
    case kFinish:
        // Only the thread that created a window may destroy it, so run posts this request. The
        // thread handle stays open until finish.
        ShowWindow(dialog, SW_HIDE);
        DestroyWindow(dialog);
        dialog_ = title_ = detail_ = bar_ = nullptr;
        if (main_) SetForegroundWindow(main_);
        break;
    default:
        break;
    }
}

void ProgressDialog::replaceText(HWND control, const char* text) {
    if (!text || !control) return;
    char present[65] = {};
    GetWindowTextA(control, present, sizeof present);
    if (std::strncmp(present, text, 64) == 0) return;
    ShowWindow(control, SW_HIDE);
    SetWindowTextA(control, text);
    ShowWindow(control, SW_SHOW);
}

void ProgressDialog::setTitle(const char* text) {
    replaceText(title_, text);
}

void ProgressDialog::setDetail(const char* text) {
    replaceText(detail_, text);
}

void ProgressDialog::close() {
    flags_.store(kStop);
    if (wake_) SetEvent(wake_);
}

void ProgressDialog::finish() {
    if (thread_) {
        close();
        // The worker posts and never sends, so it does not need this thread to handle messages
        // while it is being waited for.
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    // The thread's last message may still wait in the queue: the dialog goes now.
    if (dialog_ && IsWindow(dialog_)) {
        ShowWindow(dialog_, SW_HIDE);
        DestroyWindow(dialog_);
        if (main_ && IsWindow(main_)) SetForegroundWindow(main_);
    }
    dialog_ = title_ = detail_ = bar_ = nullptr;
    tickPending_ = false;
}

} // namespace Ardent
