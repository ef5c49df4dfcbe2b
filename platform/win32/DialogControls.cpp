#include "platform/win32/DialogControls.h"

#include <algorithm>
#include <cstring>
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
    std::map<std::string, std::unique_ptr<std::string>> bitmaps;
    struct Font {
        int height, weight;
    };
    std::vector<std::unique_ptr<Font>> fonts;
};

Table& table() {
    static Table* t = new Table;
    return *t;
}

// Runs `f` on the control's state under the table's lock; the dialog to repaint, or null when the
// control is unknown.
template <class F>
HWND change(HWND control, F&& f) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    for (auto& c : t.controls)
        if (c.hwnd == control) {
            f(c);
            return c.dialog;
        }
    return nullptr;
}

void repaint(HWND dialog) {
    if (dialog) InvalidateRect(dialog, nullptr, FALSE);
}

void clampPosition(ControlState& c) {
    if (c.low <= c.high) c.position = std::clamp(c.position, c.low, c.high);
}

// A control made with CreateWindowExA as a child of a dialog (not from its template) is the
// dialog's too; the template's controls are taken again, with their exact state, after creation.
void adopt(HWND hwnd, LPARAM l, const char* className) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(l);
    if (!cs || !cs->hwndParent) return;
    ControlState c;
    c.hwnd = hwnd;
    c.dialog = cs->hwndParent;
    c.id = static_cast<int>(reinterpret_cast<intptr_t>(cs->hMenu));
    c.className = className;
    c.rect = RECT{cs->x, cs->y, cs->x + cs->cx, cs->y + cs->cy};
    c.style = static_cast<DWORD>(cs->style) | WS_CHILD;
    addControl(c);
}

// WM_SETFONT and WM_GETFONT of every control.
bool fontMessage(HWND hwnd, UINT message, WPARAM w, LRESULT& result) {
    if (message == WM_SETFONT) {
        repaint(change(hwnd, [&](ControlState& c) { c.font = reinterpret_cast<HFONT>(w); }));
        result = 0;
        return true;
    }
    if (message == WM_GETFONT) {
        HFONT font = nullptr;
        change(hwnd, [&](ControlState& c) { font = c.font; });
        result = reinterpret_cast<LRESULT>(font);
        return true;
    }
    return false;
}

LRESULT staticProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (LRESULT r; fontMessage(hwnd, message, w, r)) return r;
    switch (message) {
    case WM_CREATE:
        adopt(hwnd, l, WC_STATIC);
        return 0;
    case STM_SETIMAGE: {
        if (w != IMAGE_BITMAP) return 0;
        HBITMAP old = nullptr;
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
    if (LRESULT r; fontMessage(hwnd, message, w, r)) return r;
    switch (message) {
    case WM_CREATE:
        adopt(hwnd, l, WC_BUTTON);
        return 0;
    case BM_CLICK: {
        if (isDisabled(hwnd)) return 0;
        int id = 0;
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
    auto range = [](const ControlState& c) {
        return static_cast<LRESULT>(static_cast<DWORD>(static_cast<WORD>(c.low)) |
                                    (static_cast<DWORD>(static_cast<WORD>(c.high)) << 16));
    };
    switch (message) {
    case WM_CREATE:
        adopt(hwnd, l, PROGRESS_CLASS);
        return 0;
    case PBM_SETSTEP:
        change(hwnd, [&](ControlState& c) {
            result = c.step;
            c.step = static_cast<int>(w);
        });
        return result;
    case PBM_SETMARQUEE: {
        // Only a bar with the marquee style moves as a marquee.
        const bool style = (static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_STYLE)) & PBS_MARQUEE) != 0;
        repaint(change(hwnd, [&](ControlState& c) {
            if (style) c.style |= PBS_MARQUEE;
            c.marquee = style && w != 0;
        }));
        return TRUE;
    }
    case PBM_STEPIT:
        repaint(change(hwnd, [&](ControlState& c) {
            result = c.position;
            if (c.marquee) {
                c.marqueePosition = (c.marqueePosition + 1) % kMarqueeSteps;
                return;
            }
            c.position += c.step;
            if (c.position > c.high) c.position = c.low + (c.position - c.high); // a full bar starts again
            clampPosition(c);
        }));
        return result;
    case PBM_SETRANGE:
        repaint(change(hwnd, [&](ControlState& c) {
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
            c.position = message == PBM_SETPOS ? static_cast<int>(w) : c.position + static_cast<int>(w);
            clampPosition(c);
        }));
        return result;
    case PBM_GETPOS:
        change(hwnd, [&](ControlState& c) { result = c.position; });
        return result;
    case PBM_GETRANGE:
        change(hwnd, [&](ControlState& c) { result = w ? c.low : c.high; });
        return result;
    default:
        return DefWindowProcA(hwnd, message, w, l);
    }
}

// The text with `insert` in place of the selection, when it stays within the limit.
bool replaceSelection(HWND hwnd, const std::string& insert, bool limited) {
    char buffer[4096];
    GetWindowTextA(hwnd, buffer, sizeof buffer);
    std::string text = buffer;
    bool fits = false;
    change(hwnd, [&](ControlState& c) {
        const int length = static_cast<int>(text.size());
        const int a = std::clamp(std::min(c.selStart, c.selEnd), 0, length);
        const int b = std::clamp(std::max(c.selStart, c.selEnd), 0, length);
        if (limited && length - (b - a) + static_cast<int>(insert.size()) > c.limit) return;
        text = text.substr(0, static_cast<size_t>(a)) + insert + text.substr(static_cast<size_t>(b));
        c.selStart = c.selEnd = a + static_cast<int>(insert.size());
        fits = true;
    });
    if (fits) SetWindowTextA(hwnd, text.c_str());
    return fits;
}

LRESULT editProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (LRESULT r; fontMessage(hwnd, message, w, r)) return r;
    switch (message) {
    case WM_CREATE:
        adopt(hwnd, l, WC_EDIT);
        return 0;
    case EM_LIMITTEXT:
        change(hwnd, [&](ControlState& c) { c.limit = w ? static_cast<int>(std::min<WPARAM>(w, 0x7FFFFFFE)) : 0x7FFFFFFE; });
        return 0;
    case EM_GETLIMITTEXT: {
        int limit = 0;
        change(hwnd, [&](ControlState& c) { limit = c.limit; });
        return limit;
    }
    case EM_SETSEL: {
        char buffer[4096];
        const int length = GetWindowTextA(hwnd, buffer, sizeof buffer);
        repaint(change(hwnd, [&](ControlState& c) {
            const int start = static_cast<int>(static_cast<intptr_t>(w));
            const int end = static_cast<int>(l);
            if (start == -1) { // no selection: the caret stays where the selection ended
                c.selStart = c.selEnd;
                return;
            }
            c.selStart = std::clamp(start, 0, length);
            c.selEnd = end < 0 ? length : std::clamp(end, 0, length);
            if (c.selStart > c.selEnd) std::swap(c.selStart, c.selEnd);
        }));
        return 0;
    }
    case EM_GETSEL: {
        int a = 0, b = 0;
        change(hwnd, [&](ControlState& c) {
            a = c.selStart;
            b = c.selEnd;
        });
        if (w) *reinterpret_cast<DWORD*>(w) = static_cast<DWORD>(a);
        if (l) *reinterpret_cast<DWORD*>(l) = static_cast<DWORD>(b);
        return static_cast<LRESULT>(static_cast<DWORD>(a) | (static_cast<DWORD>(b) << 16));
    }
    case EM_REPLACESEL:
        replaceSelection(hwnd, l ? reinterpret_cast<const char*>(l) : "", false);
        return 0;
    case WM_CHAR: {
        if (isDisabled(hwnd)) return 0;
        const char ch = static_cast<char>(w);
        if (ch == '\b') {
            bool empty = false;
            change(hwnd, [&](ControlState& c) {
                empty = c.selStart == c.selEnd;
                if (empty && c.selStart > 0) c.selStart--;
            });
            replaceSelection(hwnd, "", false);
        } else if (static_cast<unsigned char>(ch) >= 32) {
            replaceSelection(hwnd, std::string(1, ch), true);
        }
        return 0;
    }
    default:
        return DefWindowProcA(hwnd, message, w, l);
    }
}

} // namespace

bool registerControlClasses() {
    static const bool registered = [] {
        struct {
            const char* name;
            WNDPROC proc;
        } classes[] = {{WC_STATIC, staticProc}, {WC_BUTTON, buttonProc}, {PROGRESS_CLASS, progressProc}, {WC_EDIT, editProc}};
        for (auto& c : classes) {
            WNDCLASSA wc{};
            wc.lpfnWndProc = c.proc;
            wc.lpszClassName = c.name;
            if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
        }
        return true;
    }();
    return registered;
}

void addControl(const ControlState& control) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    std::erase_if(t.controls, [&](const ControlState& c) { return c.hwnd == control.hwnd; });
    t.controls.push_back(control);
    if (control.style & WS_DISABLED) t.disabled.insert(control.hwnd);
}

void removeControls(HWND dialog) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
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
    std::vector<ControlState> out;
    for (auto& c : t.controls)
        if (c.dialog == dialog) out.push_back(c);
    return out;
}

bool findControl(HWND control, ControlState& out) {
    return change(control, [&](ControlState& c) { out = c; }) != nullptr;
}

bool isDisabled(HWND window) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    return t.disabled.count(window) != 0;
}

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
    if (!slot) slot = std::make_unique<std::string>(resourcePath);
    return slot.get();
}

std::string bitmapResource(HBITMAP bitmap) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    for (auto& [path, handle] : t.bitmaps)
        if (handle.get() == bitmap) return path;
    return {};
}

HFONT makeFont(int height, int weight) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    t.fonts.push_back(std::make_unique<Table::Font>(Table::Font{height, weight}));
    return t.fonts.back().get();
}

bool deleteFont(HFONT font) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    return std::erase_if(t.fonts, [&](const auto& f) { return f.get() == font; }) != 0;
}

bool fontOf(HFONT font, int& height, int& weight) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    for (auto& f : t.fonts)
        if (f.get() == font) {
            height = f->height;
            weight = f->weight;
            return true;
        }
    return false;
}

} // namespace win32::detail
