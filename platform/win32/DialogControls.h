// The controls of dialogs: window classes "Static" (text or bitmap), "Button" (push buttons) and
// "msctls_progress32" (a bar over a range), registered once per process. Their state lives in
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
};

// Registers the three classes once; false when one cannot be registered.
bool registerControlClasses();
// Takes the control into the table (after CreateWindowExA, before WM_INITDIALOG).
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

// Bitmap handles name resources: one handle per path, for the life of the process.
HBITMAP bitmapHandle(const std::string& resourcePath);
// The resource path ("BITMAP/129") a bitmap handle names; empty for an unknown handle.
std::string bitmapResource(HBITMAP bitmap);

} // namespace win32::detail
