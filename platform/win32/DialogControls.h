// The controls of dialogs: window classes "Static" (text or bitmap), "Button" (push buttons),
// "Edit" (one line of text with a selection and a length limit) and "msctls_progress32" (a bar over a
// range, or a marquee), registered once per process. A control of these classes made as a child of
// a dialog (a template's, or one made later with CreateWindowExA) is the dialog's. Their state lives in
// one table that any thread may read; the owning thread changes it through the controls' messages
// and the enabling and focus calls, and every change invalidates the dialog, which then repaints.
#pragma once

#include "platform/win32/Dialog.h"

#include <functional>

namespace win32::detail {

struct ControlState {
    HWND hwnd = nullptr;
    HWND dialog = nullptr;
    int id = -1;
    std::string className; // as registered: "Static", "Button", "msctls_progress32"
    RECT rect{};
    DWORD style = 0;
    int low = 0, high = 100, position = 0;
    HBITMAP image = nullptr;
    WORD hotKey = 0;
    // Edits: the limit of typed text and the selection [selStart, selEnd).
    int limit = 30000, selStart = 0, selEnd = 0;
    // Progress bars: a marquee moves one step at each PBM_STEPIT; a bar moves by `step`.
    bool marquee = false;
    int step = 10, marqueePosition = 0;
    HFONT font = nullptr;
};

// Registers the three classes once; false when one cannot be registered.
bool registerControlClasses();
// Takes the control into the table (after CreateWindowExA, before WM_INITDIALOG); a control already
// there is replaced.
void addControl(const ControlState& control);
// Forgets every control of the dialog.
void removeControls(HWND dialog);
// The dialog's controls in creation order.
std::vector<ControlState> controlsOf(HWND dialog);
bool findControl(HWND control, ControlState& out);

// Enabling and focus of any window.
bool isDisabled(HWND window);
bool setDisabled(HWND window, bool disabled);
void forgetWindow(HWND window);
HWND focusedWindow();
HWND exchangeFocus(HWND window);

// A marquee runs through this many places before it starts again.
inline constexpr int kMarqueeSteps = 20;

// Fonts of CreateFontA: the handle keeps height and weight until deleted.
HFONT makeFont(int height, int weight);
bool deleteFont(HFONT font);
bool fontOf(HFONT font, int& height, int& weight);

// Bitmap handles name resources: one handle per path, for the life of the process.
HBITMAP bitmapHandle(const std::string& resourcePath);
// The resource path ("BITMAP/129") a bitmap handle names; empty for an unknown handle.
std::string bitmapResource(HBITMAP bitmap);

} // namespace win32::detail
