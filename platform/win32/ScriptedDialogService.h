// A test's hands and eyes on the dialogs of the process: it finds an open dialog by its caption,
// reads its controls (texts, enabled states, focus, progress bars) and presses its buttons and
// keys as a user would. Presses are posted to the dialog's thread, so they take effect when that
// thread next retrieves messages; a disabled or missing button cannot be pressed.
#pragma once

#include "platform/win32/Dialog.h"

#include <string>

namespace win32 {

class ScriptedDialogService {
public:
    // The newest open dialog with this caption, or null.
    HWND find(const std::string& caption) const;
    // An empty snapshot (hwnd null) when the dialog is gone.
    DialogSnapshot snapshot(HWND dialog) const;

    // Of the first control with `id`; empty, false or 0 when there is none.
    std::string text(HWND dialog, int id) const;
    bool isEnabled(HWND dialog, int id) const;
    bool hasFocus(HWND dialog, int id) const;
    int barPosition(HWND dialog, int id) const;
    int barHigh(HWND dialog, int id) const;

    // A click on the button; false when it is not there or disabled.
    bool press(HWND dialog, int id);
    // A key pressed in the dialog (Enter, Escape); false when the dialog is gone.
    bool pressKey(HWND dialog, WORD virtualKey);
};

} // namespace win32
