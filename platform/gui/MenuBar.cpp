/*
 * Lays out, draws and operates the menu strip of a window. Drawing and click lookup both go
 * through layoutMenuBar, so a click finds the entry painted at that place as long as the menu is
 * unchanged. A click lets the window update its menus, shows the chosen popup as an option menu
 * and passes the picked command back to the window.
 */
#include "platform/gui/MenuBar.h"

#include "platform/gui/COffscreenContext.h"
#include "platform/gui/COptionMenu.h"
#include "platform/gui/DialogRenderer.h"
#include "platform/gui/OptionMenuPopup.h"

#include <memory>

namespace VSTGUI {

namespace {

constexpr CColor kStripFace = {64, 64, 64, 255};
constexpr CColor kStripEdge = {24, 24, 24, 255};

CCoord stripHeight() {
    return GetSystemMetrics(SM_CYMENU);
}

} // namespace

// The right edge is exclusive: with items from 4 to 40 and 40 to 86, x = 40 gives 1, and x = 86
// gives -1.
long MenuBarLayout::itemAt(CCoord x) const {
    for (size_t i = 0; i < items.size(); ++i)
        if (x >= items[i].left && x < items[i].right) return static_cast<long>(i);
    return -1;
}

// items[i] is the rectangle of entries[i], and neighbours touch without a gap. If kLeft were 4 and
// kPadding 8, texts 20 and 30 wide would span 4 to 40 and 40 to 86.
MenuBarLayout layoutMenuBar(HMENU bar) {
    MenuBarLayout layout;
    layout.entries = win32::menuItems(bar);
    CCoord x = MenuBarLayout::kLeft;
    for (const auto& entry : layout.entries) {
        const CCoord width = DialogRenderer::textWidth(win32::menuTextWithoutMarks(entry.text)) + 2 * MenuBarLayout::kPadding;
        layout.items.emplace_back(x, 0, x + width, stripHeight());
        x += width;
    }
    return layout;
}

void drawMenuBar(CDrawContext& context, HMENU bar, CCoord width) {
    const CCoord height = stripHeight();
    context.setFillColor(kStripFace);
    context.drawRect(CRect(0, 0, width, height), kDrawFilled);
    context.setFillColor(kStripEdge);
    // Fills just the bottom pixel row, over the face drawn before.
    context.drawRect(CRect(0, height - 1, width, height), kDrawFilled);
    const MenuBarLayout layout = layoutMenuBar(bar);
    for (size_t i = 0; i < layout.entries.size(); ++i) {
        const auto& entry = layout.entries[i];
        DialogRenderer::drawText(context, layout.items[i], win32::menuTextWithoutMarks(entry.text), 1,
                                 !(entry.state & (MF_GRAYED | MF_DISABLED)));
    }
}

CBitmap* renderMenuBar(HMENU bar, CCoord width) {
    COffscreenContext context(nullptr, static_cast<long>(width), static_cast<long>(stripHeight()));
    drawMenuBar(context, bar, width);
    CBitmap* image = context.getBitmap();
    // The context gives up its own hold on the bitmap when it goes out of scope; this reference
    // passes to the caller, who has to forget it.
    image->remember();
    return image;
}

CBitmap* renderWindowWithMenuBar(HWND window, CBitmap* client) {
    if (!client) return nullptr;
    HMENU bar = GetMenu(window);
    const CCoord top = bar ? stripHeight() : 0;
    const CCoord width = client->getWidth();
    // The image grows by the strip: a client 200 high under a strip of 20 gives 220, with the
    // client drawn from 20 down. Without a menu bar, top is 0 and the size stays the client's.
    COffscreenContext context(nullptr, static_cast<long>(width), static_cast<long>(client->getHeight() + top));
    if (bar) drawMenuBar(context, bar, width);
    client->draw(&context, CRect(0, top, width, top + client->getHeight()));
    CBitmap* image = context.getBitmap();
    image->remember();
    return image;
}

bool x11MenuBarClick(const std::string& display, void* barWindow, HWND window, CCoord x) {
    HMENU bar = GetMenu(window);
    if (!bar) return false;
    // The window sets the states as the menu opens.
    SendMessageA(window, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
    // A click queued while the program was leaving: the window and its menus are gone.
    if (!IsWindow(window)) return false;
    // Measured only after WM_INITMENU, since its handler may change texts and thereby positions.
    const MenuBarLayout layout = layoutMenuBar(bar);
    const long index = layout.itemAt(x);
    if (index < 0 || !layout.entries[static_cast<size_t>(index)].popup) return false;
    HMENU popup = layout.entries[static_cast<size_t>(index)].popup;
    // Sent before the items are read below, so that changes made by the window's handler show up
    // in the popup.
    SendMessageA(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0);
    if (!IsWindow(window)) return false;

    auto* menu = new COptionMenu(CRect(0, 0, 1, 1), nullptr, -1);
    std::vector<UINT> commands;
    for (const auto& item : win32::menuItems(popup)) {
        if (item.state & MF_SEPARATOR) {
            menu->addEntry("-");
            // Keeps commands parallel to the menu's entries. Item 101, a separator and item 102
            // give {101, 0, 102}, so choice 2 finds 102; the 0 is turned down at the end.
            commands.push_back(0);
            continue;
        }
        long flags = CMenuItem::kNoFlags;
        // An item with a popup of its own is listed but disabled, as just one level is opened
        // here.
        if (item.state & (MF_GRAYED | MF_DISABLED) || item.popup) flags |= CMenuItem::kDisabled;
        if (item.state & MF_CHECKED) flags |= CMenuItem::kChecked;
        menu->addEntry(win32::menuTextWithoutMarks(item.text).c_str(), -1, flags);
        commands.push_back(item.id);
    }
    OptionMenuChoice choice;
    bool chosen = false;
    const bool shown = x11PopupOptionMenu(display, barWindow, layout.items[static_cast<size_t>(index)], *menu, choice, chosen);
    menu->forget();
    if (!shown || !chosen || choice.index < 0 || static_cast<size_t>(choice.index) >= commands.size()) return false;
    const UINT command = commands[static_cast<size_t>(choice.index)];
    return command && win32::chooseMenuCommand(window, command);
}

} // namespace VSTGUI
