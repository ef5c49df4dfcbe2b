/*
 * Builds dialog windows from templates, runs the modal loop and supplies the default handling of
 * Enter, Escape and closing. createDialog makes the window, records it in a process-wide list,
 * adds the controls and sends WM_INITDIALOG; dialogWindowProc then looks up the dialog's procedure
 * in that list for each message and falls back to defaultDialogHandling. EndDialog only marks the
 * record, and the modal loop sees the mark and tears the dialog down. One mutex guards the
 * templates and the list, and it is released before windows, painters or dialog procedures are
 * called, since these can come back into functions that lock it. Control state is kept separately,
 * behind win32::detail.
 */
#include "platform/win32/Dialog.h"

#include "platform/win32/DialogControls.h"
#include "platform/win32/Resource.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>

namespace {

using win32::detail::ControlState;

constexpr const char* kDialogClass = "#32770";

// Exists from just after the window is made until forgetDialog. A window without a record is not
// treated as a dialog by the functions here.
struct DialogRecord {
    HWND hwnd = nullptr;
    DLGPROC proc = nullptr;
    // Set by EndDialog and polled by the modal loop; `result` means something only once this is
    // true.
    bool ended = false;
    INT_PTR result = 0;
};

struct Dialogs {
    std::mutex m;
    std::map<std::string, win32::DialogTemplate> templates;
    std::vector<DialogRecord> open; // oldest first
};

// Allocated once and never deleted, so the mutex and list stay usable while static objects are
// destroyed at exit.
Dialogs& dialogs() {
    static Dialogs* d = new Dialogs;
    return *d;
}

// Readers load the pointer once into a local, so that the null test and the call use the same
// painter even if another thread replaces it in between.
std::atomic<win32::DialogPainter*> gPainter{nullptr};

// Folds both spellings of a resource name into one map key: MAKEINTRESOURCEA(129) and the text
// "#129" both give "#129", and "About" gives "about". canonicalClass also uses it as a caseless
// comparison.
std::string resourceKey(LPCSTR name) {
    if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
    std::string key = name ? name : "";
    for (auto& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// Copies the pointer out so that the caller can run the procedure without the lock; a procedure
// that calls EndDialog would otherwise lock the mutex twice on one thread.
DLGPROC procOf(HWND hwnd) {
    auto& d = dialogs();
    std::lock_guard<std::mutex> lk(d.m);
    for (auto& r : d.open)
        if (r.hwnd == hwnd) return r.proc;
    return nullptr;
}

// Runs `f` on the record under the lock and answers whether there was one; with an empty `f` it
// serves as an "is this an open dialog" test. `f` must stay short and must not call anything that
// locks dialogs() again, because the mutex is not recursive.
template <class F>
bool withRecord(HWND hwnd, F&& f) {
    auto& d = dialogs();
    std::lock_guard<std::mutex> lk(d.m);
    for (auto& r : d.open)
        if (r.hwnd == hwnd) {
            f(r);
            return true;
        }
    return false;
}

// The low four bits of the style hold the button type, so only types 0 and 1 pass. A style of
// WS_TABSTOP | BS_DEFPUSHBUTTON is 0x10001, which masks to 1 and counts. The class comparison is
// exact, which relies on canonicalClass having run.
bool isPushButton(const ControlState& c) {
    return c.className == WC_BUTTON && (c.style & BS_TYPEMASK) <= BS_DEFPUSHBUTTON;
}

// The button Enter presses: the one holding Enter as its hot key, the focused push button, or the
// default push button; enabled ones only.
HWND enterButton(HWND dialog) {
    // Works on a copy of the control list. Separate passes give the priority: a hot key on the
    // last control still wins over a focused button earlier in the list.
    auto controls = win32::detail::controlsOf(dialog);
    HWND focus = win32::detail::focusedWindow();
    for (auto& c : controls)
        if (c.hotKey == VK_RETURN && !win32::detail::isDisabled(c.hwnd)) return c.hwnd;
    for (auto& c : controls)
        if (c.hwnd == focus && isPushButton(c)) return c.hwnd;
    for (auto& c : controls)
        if (isPushButton(c) && (c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && !win32::detail::isDisabled(c.hwnd))
            return c.hwnd;
    return nullptr;
}

// What DefDlgProc does with a message the dialog's procedure left.
LRESULT defaultDialogHandling(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_CLOSE:
    // Escape shares the path of WM_CLOSE. Neither destroys the window: IDCANCEL is posted, and the
    // dialog's procedure decides whether to end it.
    case WM_KEYDOWN: {
        if (message == WM_KEYDOWN && w == VK_RETURN) {
            if (HWND button = enterButton(hwnd)) SendMessageA(button, BM_CLICK, 0, 0);
            return 0;
        }
        if (message == WM_KEYDOWN && w != VK_ESCAPE) return 0;
        // A disabled Cancel button refuses closing.
        HWND cancel = GetDlgItem(hwnd, IDCANCEL);
        if (cancel && !IsWindowEnabled(cancel)) return 0;
        PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint run even without a painter, because they validate the update
        // region; otherwise WM_PAINT would keep coming.
        BeginPaint(hwnd, &ps);
        if (auto* painter = gPainter.load()) painter->paint(hwnd);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        // Claims the background as erased, leaving the whole client area to the painter.
        return 1;
    default:
        return 0;
    }
}

void forgetDialog(HWND dialog);

// Creation and destruction messages are answered here and do not reach the dialog's procedure.
// WM_NCCREATE has to answer TRUE, or the window would not be created.
LRESULT dialogWindowProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) return TRUE;
    if (message == WM_CREATE) return 0;
    if (message == WM_NCDESTROY) {
        // A modeless dialog destroyed by DestroyWindow takes its controls with it.
        forgetDialog(hwnd);
        return 0;
    }
    if (DLGPROC proc = procOf(hwnd)) {
        const INT_PTR r = proc(hwnd, message, w, l);
        // The answer to WM_INITDIALOG goes back even when it is 0, since createDialog reads it to
        // decide about the focus. For other messages 0 means "not handled".
        if (r || message == WM_INITDIALOG) return r;
    }
    return defaultDialogHandling(hwnd, message, w, l);
}

// The dialog class is registered once, by the first caller, and the outcome is kept, a failure
// included. A class that already exists counts as success.
bool registerDialogClass() {
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = dialogWindowProc;
        wc.lpszClassName = kDialogClass;
        return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered && win32::detail::registerControlClasses();
}

// "Static", "Button" or the progress class as registered, whatever the template's letter case.
std::string canonicalClass(const std::string& name) {
    for (const char* known : {WC_STATIC, WC_BUTTON, PROGRESS_CLASS, WC_EDIT})
        if (resourceKey(known) == resourceKey(name.c_str())) return known;
    return name;
}

// Safe to reach twice for one dialog: destroyDialog calls it directly, and the WM_NCDESTROY that
// follows finds no record and returns. The record goes last, so the painter's dialogClosed can
// still describe the dialog with its controls.
void forgetDialog(HWND dialog) {
    bool known = false;
    // Only notes that the record exists; the work below runs unlocked because DestroyWindow and
    // the painter can re-enter this code.
    withRecord(dialog, [&](DialogRecord&) { known = true; });
    if (!known) return;
    if (auto* painter = gPainter.load()) painter->dialogClosed(dialog);
    for (auto& c : win32::detail::controlsOf(dialog)) {
        DestroyWindow(c.hwnd);
        win32::detail::forgetWindow(c.hwnd);
    }
    win32::detail::removeControls(dialog);
    win32::detail::forgetWindow(dialog);
    auto& d = dialogs();
    std::lock_guard<std::mutex> lk(d.m);
    std::erase_if(d.open, [&](const DialogRecord& r) { return r.hwnd == dialog; });
}

void destroyDialog(HWND dialog) {
    forgetDialog(dialog);
    DestroyWindow(dialog);
}

// Returns the dialog still hidden, whatever the template says, so that it is not seen before its
// controls exist and WM_INITDIALOG has run; the callers show it. Null on failure, with a
// half-built dialog taken down again.
HWND createDialog(const win32::DialogTemplate& t, HWND owner, DLGPROC proc, LPARAM param) {
    if (!registerDialogClass()) return nullptr;
    RECT r = win32::dialogUnitsToPixels(0, 0, t.cx, t.cy);
    const DWORD style = t.style & ~WS_VISIBLE;
    // The template's size is that of the client area; this grows the rectangle by the frame and
    // caption.
    AdjustWindowRectEx(&r, style, FALSE, t.exStyle);
    const LONG width = r.right - r.left, height = r.bottom - r.top;
    LONG x = 0, y = 0;
    if (t.style & DS_CENTER) {
        // Over the owner where there is one, else the screen; kept on the screen either way.
        RECT screen, over;
        GetWindowRect(GetDesktopWindow(), &screen);
        if (!owner || !GetWindowRect(owner, &over)) over = screen;
        // An owner spanning 100 to 500 and a dialog 200 wide give x = 100 + (400 - 200) / 2 = 200.
        x = over.left + (over.right - over.left - width) / 2;
        y = over.top + (over.bottom - over.top - height) / 2;
        // The outer max comes last on purpose: for a dialog wider than the screen, screen.right -
        // width lies left of the screen, and the max brings the left edge back into view. The same
        // holds for the top.
        x = std::max(screen.left, std::min(x, screen.right - width));
        y = std::max(screen.top, std::min(y, screen.bottom - height));
    }
    HWND dialog = CreateWindowExA(t.exStyle, kDialogClass, t.caption.c_str(), style, x, y, width, height, owner,
                                  nullptr, nullptr, nullptr);
    if (!dialog) return nullptr;
    {
        // From here on messages reach `proc`. The record must be in place before WM_INITDIALOG is
        // sent, and also before the controls are made, so that destroyDialog can clean up after a
        // failed one.
        auto& d = dialogs();
        std::lock_guard<std::mutex> lk(d.m);
        d.open.push_back(DialogRecord{dialog, proc, false, 0});
    }
    HWND firstTabStop = nullptr;
    for (const auto& item : t.items) {
        ControlState c;
        c.dialog = dialog;
        c.id = item.id;
        c.className = canonicalClass(item.className);
        c.rect = win32::dialogUnitsToPixels(item.x, item.y, item.cx, item.cy);
        c.style = item.style | WS_CHILD | WS_VISIBLE;
        // For a bitmap control the text is a resource name, so the window is created with an empty
        // text instead of showing it.
        const bool bitmap = c.className == WC_STATIC && (item.style & SS_TYPEMASK) == SS_BITMAP;
        // The window is made without WS_VISIBLE while the control's recorded style keeps it; the
        // painter works from the recorded state.
        c.hwnd = CreateWindowExA(0, c.className.c_str(), bitmap ? "" : item.text.c_str(), c.style & ~WS_VISIBLE,
                                 c.rect.left, c.rect.top, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top,
                                 dialog, reinterpret_cast<HMENU>(static_cast<intptr_t>(item.id)), nullptr, nullptr);
        if (!c.hwnd) {
            destroyDialog(dialog);
            return nullptr;
        }
        win32::detail::addControl(c);
        if (bitmap && !item.text.empty()) {
            LPCSTR name = item.text.c_str();
            // "#129" becomes the number 129, which LoadBitmapA looks up as "BITMAP/129". A missing
            // bitmap leaves the control without an image and does not fail the dialog.
            if (item.text[0] == '#') name = MAKEINTRESOURCEA(std::atoi(item.text.c_str() + 1));
            if (HBITMAP image = LoadBitmapA(nullptr, name))
                SendMessageA(c.hwnd, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image));
        }
        if (!firstTabStop && (c.style & WS_TABSTOP) && !(c.style & WS_DISABLED)) firstTabStop = c.hwnd;
    }
    // As on Windows, a nonzero answer asks for the default focus, the first enabled control with
    // WS_TABSTOP; 0 means the procedure has chosen the focus itself.
    if (SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), param) && firstTabStop)
        SetFocus(firstTabStop);
    return dialog;
}

// Leaves `result` untouched when the record is gone, so the caller's initial value stands.
bool ended(HWND dialog, INT_PTR& result) {
    bool done = true; // a dialog that is gone has ended
    withRecord(dialog, [&](DialogRecord& r) {
        done = r.ended;
        result = r.result;
    });
    return done;
}

} // namespace

namespace win32 {

// Rounds to the nearest pixel: 5 units across are (30 + 2) / 4 = 8. The right and bottom edges are
// converted as positions, not as sizes, so that neighbours meet without a gap: x 5, cx 5 ends at
// (60 + 2) / 4 = 15, exactly where a control at x 10 begins.
RECT dialogUnitsToPixels(int x, int y, int cx, int cy) {
    auto across = [](int v) { return (v * kDialogBaseUnitX + 2) / 4; };
    auto down = [](int v) { return (v * kDialogBaseUnitY + 4) / 8; };
    return RECT{across(x), down(y), across(x + cx), down(y + cy)};
}

// Dialogs already open keep what they were built from, since they were made from a copy of the
// template.
void registerDialogTemplate(LPCSTR name, DialogTemplate dialog) {
    auto& d = dialogs();
    std::lock_guard<std::mutex> lk(d.m);
    d.templates[resourceKey(name)] = std::move(dialog);
}

const ControlSnapshot* DialogSnapshot::control(int id) const {
    for (auto& c : controls)
        if (c.id == id) return &c;
    return nullptr;
}

// False, with `out` untouched, when the window is not an open dialog. The lock is not held across
// the whole reading, so a snapshot taken from another thread can mix states from before and after
// a change.
bool describeDialog(HWND dialog, DialogSnapshot& out) {
    if (!withRecord(dialog, [](DialogRecord&) {})) return false;
    out = DialogSnapshot{};
    out.hwnd = dialog;
    // Longer texts are cut to 1023 characters in the snapshot.
    char text[1024];
    GetWindowTextA(dialog, text, sizeof text);
    out.caption = text;
    RECT client{};
    GetClientRect(dialog, &client);
    out.width = client.right;
    out.height = client.bottom;
    HWND focus = detail::focusedWindow();
    for (auto& c : detail::controlsOf(dialog)) {
        ControlSnapshot s;
        s.hwnd = c.hwnd;
        s.id = c.id;
        s.className = c.className;
        GetWindowTextA(c.hwnd, text, sizeof text);
        s.text = text;
        s.rect = c.rect;
        s.style = c.style;
        s.enabled = !detail::isDisabled(c.hwnd);
        s.focused = focus == c.hwnd;
        s.low = c.low;
        s.high = c.high;
        s.position = c.position;
        s.image = detail::bitmapResource(c.image);
        s.hotKey = c.hotKey;
        const int length = static_cast<int>(s.text.size());
        // The selection is clamped to the text as copied: with a text cut to 1023 characters, an
        // end at 2000 becomes 1023, so a painter can index with it.
        s.selStart = std::clamp(c.selStart, 0, length);
        s.selEnd = std::clamp(c.selEnd, 0, length);
        s.limit = c.limit;
        s.marquee = c.marquee;
        s.marqueePosition = c.marqueePosition;
        detail::fontOf(c.font, s.fontHeight, s.fontWeight);
        out.controls.push_back(std::move(s));
    }
    return true;
}

// The handles are a copy; a dialog may close before the caller uses its handle, in which case
// describeDialog answers false.
std::vector<HWND> openDialogs() {
    auto& d = dialogs();
    std::lock_guard<std::mutex> lk(d.m);
    std::vector<HWND> out;
    for (auto& r : d.open)
        out.push_back(r.hwnd);
    return out;
}

void setDialogPainter(DialogPainter* painter) {
    gPainter.store(painter);
}

DialogPainter* dialogPainter() {
    return gPainter.load();
}

// The key goes to the dialog window itself, whatever control has the focus, so the dialog's
// procedure sees it before the default handling does.
BOOL pressDialogKey(HWND dialog, WORD virtualKey) {
    if (!withRecord(dialog, [](DialogRecord&) {})) return FALSE;
    return PostMessageA(dialog, WM_KEYDOWN, virtualKey, 0);
}

BOOL typeIntoControl(HWND control, const std::string& text) {
    detail::ControlState c;
    if (!detail::findControl(control, c)) return FALSE;
    // The cast keeps bytes above 0x7F positive: 0xE9 is posted as 233 and not as a huge
    // sign-extended WPARAM. If a post fails midway, the characters before it stay posted.
    for (char ch : text)
        if (!PostMessageA(control, WM_CHAR, static_cast<unsigned char>(ch), 1)) return FALSE;
    return TRUE;
}

bool fontMetrics(HFONT font, int& height, int& weight) {
    return detail::fontOf(font, height, weight);
}

} // namespace win32

// Blocks until the dialog ends, dispatching messages for every window of the thread meanwhile, so
// other windows stay alive while the owner takes no input.
INT_PTR DialogBoxIndirectParamA(HINSTANCE, const win32::DialogTemplate* t, HWND owner, DLGPROC proc, LPARAM param) {
    if (!t) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // An owner that was disabled beforehand, say by an outer modal dialog, must stay so
    // afterwards; only what was changed here is undone.
    const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    if (ownerWasEnabled) EnableWindow(owner, FALSE);
    HWND dialog = createDialog(*t, owner, proc, param);
    if (!dialog) {
        if (ownerWasEnabled) EnableWindow(owner, TRUE);
        return -1;
    }
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    if (auto* painter = gPainter.load()) painter->dialogOpened(dialog);
    // Remains 0 when the loop ends through a quit message or a failing GetMessageA, or when the
    // dialog was destroyed without EndDialog.
    INT_PTR result = 0;
    // Tested before the first GetMessageA, so a dialog ended during WM_INITDIALOG returns without
    // waiting for input.
    while (!ended(dialog, result)) {
        MSG msg;
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam)); // for the loop outside
            break;
        }
        if (got == -1) break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // The owner is enabled before the dialog goes; in the other order Windows would find it
    // disabled and activate some other window.
    if (ownerWasEnabled) EnableWindow(owner, TRUE);
    destroyDialog(dialog);
    return result;
}

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    win32::DialogTemplate t;
    {
        auto& d = dialogs();
        std::lock_guard<std::mutex> lk(d.m);
        auto it = d.templates.find(resourceKey(name));
        if (it == d.templates.end()) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return -1;
        }
        // Copied so that the lock can be released before the modal loop, which may itself open
        // dialogs or register templates.
        t = it->second;
    }
    return DialogBoxIndirectParamA(instance, &t, owner, proc, param);
}

// Leaves the owner enabled and runs no loop. The template is needed only during the call.
HWND CreateDialogIndirectParamA(HINSTANCE, const win32::DialogTemplate* t, HWND owner, DLGPROC proc, LPARAM param) {
    if (!t) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HWND dialog = createDialog(*t, owner, proc, param);
    if (!dialog) return nullptr;
    if (auto* painter = gPainter.load()) painter->dialogOpened(dialog);
    if (t->style & WS_VISIBLE) ShowWindow(dialog, SW_SHOW);
    return dialog;
}

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    win32::DialogTemplate t;
    {
        auto& d = dialogs();
        std::lock_guard<std::mutex> lk(d.m);
        auto it = d.templates.find(resourceKey(name));
        if (it == d.templates.end()) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        t = it->second;
    }
    return CreateDialogIndirectParamA(instance, &t, owner, proc, param);
}

BOOL IsDialogMessageA(HWND dialog, LPMSG msg) {
    if (!msg || !dialog || !withRecord(dialog, [](DialogRecord&) {})) return FALSE;
    ControlState c;
    // The control lookup fills `c`, whose dialog must be this one; a control of another open
    // dialog is refused.
    const bool ofDialog = msg->hwnd == dialog || (win32::detail::findControl(msg->hwnd, c) && c.dialog == dialog);
    if (!ofDialog) return FALSE;
    // Sent to the dialog even when a control has the focus, so Enter typed in an edit reaches the
    // default button. After TRUE the caller must not dispatch the message again.
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
        // The dialog's own procedure sees the key first, then the dialog manager's default.
        SendMessageA(dialog, WM_KEYDOWN, msg->wParam, msg->lParam);
        return TRUE;
    }
    DispatchMessageA(msg);
    return TRUE;
}

HFONT CreateFontA(int height, int, int, int, int weight, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                  LPCSTR) {
    // Windows uses the sign of the height to tell character height from cell height; here only the
    // size counts, so -13 and 13 give the same font. Weight 0 means "default" and becomes 400.
    return win32::detail::makeFont(height < 0 ? -height : height, weight ? weight : FW_NORMAL);
}

BOOL DeleteObject(void* object) {
    if (!object) return FALSE;
    win32::detail::deleteFont(object);
    return TRUE;
}

// Does not destroy anything, so the calling procedure can go on using the dialog until it returns
// to the modal loop.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    if (!withRecord(dialog, [&](DialogRecord& r) {
            r.ended = true;
            r.result = result;
        })) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Without a message, GetMessageA could go on waiting and the loop would not look at the mark.
    PostMessageA(dialog, WM_NULL, 0, 0); // wakes the modal loop
    return TRUE;
}

// Where ids repeat, as -1 often does for labels, the first in creation order is found.
HWND GetDlgItem(HWND dialog, int id) {
    for (auto& c : win32::detail::controlsOf(dialog))
        if (c.id == id) return c.hwnd;
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND control) {
    ControlState c;
    return win32::detail::findControl(control, c) ? c.id : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    HWND control = GetDlgItem(dialog, id);
    return control ? SetWindowTextA(control, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size) {
    HWND control = GetDlgItem(dialog, id);
    if (!control) {
        // A missing control still leaves the caller a terminated, empty string.
        if (text && size > 0) text[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(control, text, size));
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM w, LPARAM l) {
    HWND control = GetDlgItem(dialog, id);
    return control ? SendMessageA(control, message, w, l) : 0;
}

namespace {

// Controls are drawn as part of their dialog, so a change to one invalidates the whole dialog; a
// window that is no control is invalidated itself.
void repaintOwnerOf(HWND window) {
    ControlState c;
    InvalidateRect(win32::detail::findControl(window, c) ? c.dialog : window, nullptr, FALSE);
}

} // namespace

BOOL EnableWindow(HWND window, BOOL enable) {
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const bool wasDisabled = win32::detail::setDisabled(window, !enable);
    // No change, no WM_ENABLE and no repaint: disabling a window that is already disabled just
    // answers TRUE. FALSE can mean either "was enabled" or an invalid handle, which the last error
    // tells apart.
    if (wasDisabled == !enable) return wasDisabled ? TRUE : FALSE;
    SendMessageA(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    repaintOwnerOf(window);
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
    return IsWindow(window) && !win32::detail::isDisabled(window) ? TRUE : FALSE;
}

// Null takes the focus away from whatever has it. A null answer is ambiguous: nothing had the
// focus, or the window was refused and the last error is set.
HWND SetFocus(HWND window) {
    if (window && (!IsWindow(window) || win32::detail::isDisabled(window))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    HWND old = win32::detail::exchangeFocus(window);
    if (old == window) return old;
    // The former holder may have been destroyed while it was still recorded as focused, hence the
    // IsWindow test.
    if (old && IsWindow(old)) repaintOwnerOf(old);
    if (window) repaintOwnerOf(window);
    return old;
}

HWND GetFocus() {
    return win32::detail::focusedWindow();
}

// Checks only that the resource exists and hands out a handle for its path; the image data is not
// decoded here.
HBITMAP LoadBitmapA(HINSTANCE, LPCSTR name) {
    if (!name) return nullptr;
    const std::string path =
        "BITMAP/" + (IS_INTRESOURCE(name) ? std::to_string(reinterpret_cast<uintptr_t>(name)) : std::string(name));
    if (!win32::findResource(nullptr, path)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return win32::detail::bitmapHandle(path);
}
