/*
 * Keeps the state of dialog controls in one mutex-guarded table and answers the messages of the
 * three control classes from it. A message reaches a window procedure, which edits or reads the
 * control through change() under the lock and then, with the lock released, repaints the dialog or
 * notifies it. The disabled set and the focus cover windows of all kinds, so they are kept apart
 * from the control list. Bitmap handles come from the same table and are matched by address.
 */
#include "platform/win32/DialogControls.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace win32::detail {
namespace {

struct Table {
    std::mutex m;
    std::vector<ControlState> controls; // creation order
    std::set<HWND> disabled;
    HWND focus = nullptr;
    // The address of the string is the handle, so it sits behind a pointer and its entry is not
    // erased here.
    std::map<std::string, std::unique_ptr<std::string>> bitmaps;
};

// Allocated once and not deleted, so the table still works for code that runs during static
// destruction.
Table& table() {
    static Table* t = new Table;
    return *t;
}

// Runs `f` on the control's state under the table's lock; the dialog to repaint, or null when the
// control is unknown.
template <class F>
HWND change(HWND control, F&& f) {
    auto& t = table();
    // The mutex is not recursive: `f` must not call isDisabled(), findControl() or anything else
    // here that takes the lock.
    std::lock_guard<std::mutex> lk(t.m);
    for (auto& c : t.controls)
        if (c.hwnd == control) {
            f(c);
            return c.dialog;
        }
    return nullptr;
}

void repaint(HWND dialog) {
    // A null dialog means change() did not find the control, so there is nothing to redraw.
    if (dialog) InvalidateRect(dialog, nullptr, FALSE);
}

void clampPosition(ControlState& c) {
    // std::clamp is undefined when low exceeds high, so a reversed range leaves the position as it
    // is.
    if (c.low <= c.high) c.position = std::clamp(c.position, c.low, c.high);
}

LRESULT staticProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case STM_SETIMAGE: {
        if (w != IMAGE_BITMAP) return 0;
        HBITMAP old = nullptr;
        // change() has released the lock by the time repaint() runs. The previous image goes back
        // to the sender, null when there was none.
        repaint(change(hwnd, [&](ControlState& c) {
            old = c.image;
            c.image = reinterpret_cast<HBITMAP>(l);
        }));
        return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE: {
        HBITMAP image = nullptr;
        change(hwnd, [&](ControlState& c) { image = c.image; });
        return w == IMAGE_BITMAP ? reinterpret_cast<LRESULT>(image) : 0;
    }
    default:
        return DefWindowProcA(hwnd, message, w, l);
    }
}

LRESULT buttonProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case BM_CLICK: {
        // isDisabled() locks the table itself, so it has to run before change(), not inside it.
        if (isDisabled(hwnd)) return 0;
        int id = 0;
        // The id is copied out and WM_COMMAND is sent without the lock, because the dialog's
        // handler may well call back into this table, for example to disable the button, and would
        // deadlock.
        HWND dialog = change(hwnd, [&](ControlState& c) { id = c.id; });
        if (dialog) SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
        return 0;
    }
    case WM_SETHOTKEY:
        return change(hwnd, [&](ControlState& c) { c.hotKey = LOWORD(w); }) ? 1 : 0;
    case WM_GETHOTKEY: {
        WORD key = 0;
        change(hwnd, [&](ControlState& c) { key = c.hotKey; });
        return key;
    }
    default:
        return DefWindowProcA(hwnd, message, w, l);
    }
}

LRESULT progressProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    LRESULT result = 0;
    // Packs the range into 32 bits, low bound in the low word: 0 to 100 gives 0x00640000. The WORD
    // casts keep a negative low bound from spreading into the high word, and bounds wider than 16
    // bits lose their upper part.
    auto range = [](const ControlState& c) {
        return static_cast<LRESULT>(static_cast<DWORD>(static_cast<WORD>(c.low)) |
                                    (static_cast<DWORD>(static_cast<WORD>(c.high)) << 16));
    };
    switch (message) {
    case PBM_SETRANGE:
        repaint(change(hwnd, [&](ControlState& c) {
            // The old range is the answer, so it is read before the bounds change. Clamping
            // follows, so position 80 under a new range of 0 to 50 becomes 50.
            result = range(c);
            c.low = LOWORD(l);
            c.high = HIWORD(l);
            clampPosition(c);
        }));
        return result;
    case PBM_SETRANGE32:
        repaint(change(hwnd, [&](ControlState& c) {
            result = range(c);
            c.low = static_cast<int>(w);
            c.high = static_cast<int>(l);
            clampPosition(c);
        }));
        return result;
    case PBM_SETPOS:
    case PBM_DELTAPOS:
        repaint(change(hwnd, [&](ControlState& c) {
            result = c.position;
            // The cast to int lets a delta be negative. From 95 in a range of 0 to 100, a delta of
            // 10 gives 105, which is clamped to 100, and the sender gets 95.
            c.position = message == PBM_SETPOS ? static_cast<int>(w) : c.position + static_cast<int>(w);
            clampPosition(c);
        }));
        return result;
    case PBM_GETPOS:
        change(hwnd, [&](ControlState& c) { result = c.position; });
        return result;
    case PBM_GETRANGE:
        // A nonzero `w` asks for the low bound, zero for the high one.
        change(hwnd, [&](ControlState& c) { result = w ? c.low : c.high; });
        return result;
    default:
        return DefWindowProcA(hwnd, message, w, l);
    }
}

} // namespace

bool registerControlClasses() {
    // The static's initializer runs once even with several threads calling, and its result is
    // kept, so a failure is not retried.
    static const bool registered = [] {
        struct {
            const char* name;
            WNDPROC proc;
        } classes[] = {{WC_STATIC, staticProc}, {WC_BUTTON, buttonProc}, {PROGRESS_CLASS, progressProc}};
        for (auto& c : classes) {
            WNDCLASSA wc{};
            wc.lpfnWndProc = c.proc;
            wc.lpszClassName = c.name;
            // A class that already exists counts as registered.
            if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
        }
        return true;
    }();
    return registered;
}

void addControl(const ControlState& control) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    t.controls.push_back(control);
    // The style only seeds the disabled set. Later changes go to the set and leave `style` as it
    // was at creation.
    if (control.style & WS_DISABLED) t.disabled.insert(control.hwnd);
}

void removeControls(HWND dialog) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    // The disabled and focus entries are cleared first, while the list still tells which handles
    // belong to the dialog.
    for (auto& c : t.controls)
        if (c.dialog == dialog) {
            t.disabled.erase(c.hwnd);
            if (t.focus == c.hwnd) t.focus = nullptr;
        }
    t.controls.erase(std::remove_if(t.controls.begin(), t.controls.end(),
                                    [&](const ControlState& c) { return c.dialog == dialog; }),
                     t.controls.end());
}

std::vector<ControlState> controlsOf(HWND dialog) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    // Returns copies, so the caller can walk them without the lock; later changes do not show in
    // them.
    std::vector<ControlState> out;
    for (auto& c : t.controls)
        if (c.dialog == dialog) out.push_back(c);
    return out;
}

bool findControl(HWND control, ControlState& out) {
    // `out` is left untouched when the control is unknown. Success is read from the dialog handle,
    // so a control must have been added with a non-null dialog.
    return change(control, [&](ControlState& c) { out = c; }) != nullptr;
}

bool isDisabled(HWND window) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    return t.disabled.count(window) != 0;
}

// Returns whether the window was disabled before the call.
bool setDisabled(HWND window, bool disabled) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    const bool was = t.disabled.count(window) != 0;
    if (disabled) {
        t.disabled.insert(window);
        if (t.focus == window) t.focus = nullptr; // a disabled window cannot keep the focus
    } else {
        t.disabled.erase(window);
    }
    return was;
}

// Drops the window's enabling and focus entries; a control's own state stays until
// removeControls().
void forgetWindow(HWND window) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    t.disabled.erase(window);
    if (t.focus == window) t.focus = nullptr;
}

HWND focusedWindow() {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    return t.focus;
}

// Reads and writes under one lock, so two threads exchanging at once cannot both receive the same
// old window.
HWND exchangeFocus(HWND window) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    HWND old = t.focus;
    t.focus = window;
    return old;
}

HBITMAP bitmapHandle(const std::string& resourcePath) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    auto& slot = t.bitmaps[resourcePath];
    // The first request for a path creates its handle; later ones find the slot filled and return
    // the same pointer.
    if (!slot) slot = std::make_unique<std::string>(resourcePath);
    return slot.get();
}

std::string bitmapResource(HBITMAP bitmap) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    // Compares addresses without dereferencing `bitmap`, so an arbitrary value simply finds
    // nothing.
    for (auto& [path, handle] : t.bitmaps)
        if (handle.get() == bitmap) return path;
    return {};
}

} // namespace win32::detail
