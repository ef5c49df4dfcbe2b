/*
 * Answers every question about a dialog from a new snapshot made by describeDialog, so nothing is
 * cached and two calls may see different states. The control queries and press() share read(),
 * which picks the control and supplies the fallback value.
 */
#include "platform/win32/ScriptedDialogService.h"

namespace win32 {
namespace {

template <class T, class F>
T read(HWND dialog, int id, T none, F&& f) {
    DialogSnapshot s;
    if (!describeDialog(dialog, s)) return none;
    const ControlSnapshot* c = s.control(id);
    return c ? f(*c) : none;
}

} // namespace

HWND ScriptedDialogService::find(const std::string& caption) const {
    HWND found = nullptr;
    for (HWND h : openDialogs()) {
        DialogSnapshot s;
        // The last match wins, so this yields the newest dialog only while openDialogs() lists the
        // oldest first.
        if (describeDialog(h, s) && s.caption == caption) found = h;
    }
    return found;
}

DialogSnapshot ScriptedDialogService::snapshot(HWND dialog) const {
    DialogSnapshot s;
    if (!describeDialog(dialog, s)) return DialogSnapshot{};
    return s;
}

std::string ScriptedDialogService::text(HWND dialog, int id) const {
    return read(dialog, id, std::string(), [](const ControlSnapshot& c) { return c.text; });
}

bool ScriptedDialogService::isEnabled(HWND dialog, int id) const {
    return read(dialog, id, false, [](const ControlSnapshot& c) { return c.enabled; });
}

bool ScriptedDialogService::hasFocus(HWND dialog, int id) const {
    return read(dialog, id, false, [](const ControlSnapshot& c) { return c.focused; });
}

int ScriptedDialogService::barPosition(HWND dialog, int id) const {
    return read(dialog, id, 0, [](const ControlSnapshot& c) { return c.position; });
}

int ScriptedDialogService::barHigh(HWND dialog, int id) const {
    return read(dialog, id, 0, [](const ControlSnapshot& c) { return c.high; });
}

bool ScriptedDialogService::press(HWND dialog, int id) {
    // The typed null makes T an HWND; a bare nullptr would deduce a type that cannot hold the
    // handle.
    HWND button = read(dialog, id, HWND(nullptr), [](const ControlSnapshot& c) {
        return c.className == WC_BUTTON && c.enabled ? c.hwnd : nullptr;
    });
    // Posting returns before the click is handled, so a handler that opens a modal dialog does not
    // block the caller.
    return button && PostMessageA(button, BM_CLICK, 0, 0);
}

bool ScriptedDialogService::pressKey(HWND dialog, WORD virtualKey) {
    return pressDialogKey(dialog, virtualKey) != FALSE;
}

} // namespace win32
