// The menu bar of a Win32-shaped window (platform/win32/Menu.h), drawn as a strip of the bar's
// height across the window above its client area: the pop-ups' titles in the dialogs' bitmap font,
// greyed ones dimmed. Headless, a window with its bar is the strip above the client image; on X11
// the window system draws the strip in the window and a click on a title opens the pop-up, whose
// choice goes through win32::chooseMenuCommand.
#pragma once

#include "platform/gui/CBitmap.h"
#include "platform/gui/CDrawContext.h"
#include "platform/win32/Menu.h"

#include <string>
#include <vector>

namespace VSTGUI {

struct MenuBarLayout {
    static constexpr CCoord kLeft = 4;
    static constexpr CCoord kPadding = 6;
    std::vector<win32::MenuItemView> entries;
    std::vector<CRect> items; // one per entry, in the strip's coordinates
    // The entry under `x`, -1 when none.
    long itemAt(CCoord x) const;
};
MenuBarLayout layoutMenuBar(HMENU bar);
// The strip, `width` pixels wide and SM_CYMENU high, from (0, 0) of the context.
void drawMenuBar(CDrawContext& context, HMENU bar, CCoord width);
// The strip alone; the caller forgets the image.
CBitmap* renderMenuBar(HMENU bar, CCoord width);
// The window's bar above `client` (its client image); just a copy of `client` without a bar.
CBitmap* renderWindowWithMenuBar(HWND window, CBitmap* client);

// On X11: opens the pop-up of the title under `x` of the strip shown in `barWindow` and runs it
// until a choice or a dismissal; a chosen item commands the window. Runs a nested event loop on a
// connection of its own. True when a command was sent.
bool x11MenuBarClick(const std::string& display, void* barWindow, HWND window, CCoord x);

} // namespace VSTGUI
