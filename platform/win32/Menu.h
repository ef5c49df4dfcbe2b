// Menus: a menu bar holds pop-up menus, a pop-up holds items, each item a text, a command id and
// its grey and check states. A program's menus are tables registered under a resource id, which
// LoadMenuA builds a menu from. A window given a menu (or whose class names one) shows it as a bar
// above its client area; the bar's height is part of the window's frame.
//
// Nothing is drawn here. The user's side of a menu is chooseMenuCommand: as when the bar is
// clicked, the window is sent WM_INITMENU first (so it can update the states), and only an item
// that is then enabled posts WM_COMMAND with its id. A display back end draws the bar from the
// items (menuBarItems) and calls the same function when the user picks an item.
#pragma once

#include "platform/win32/Window.h"

#include <string>
#include <vector>

inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_SEPARATOR = 0x0800;

inline constexpr UINT WM_INITMENUPOPUP = 0x0117;

inline constexpr DWORD ERROR_MENU_ITEM_NOT_FOUND = 1456;

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and its pop-ups; a menu still shown by a window must not be destroyed.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
// The menu of the registered table `name` (MAKEINTRESOURCEA(id)); null, ERROR_RESOURCE_NAME_NOT_FOUND,
// when there is none. The instance is not looked at: a process has one set of menu tables.
HMENU LoadMenuA(HINSTANCE instance, LPCSTR name);
// `item` is a command id, or with MF_POPUP the HMENU of a pop-up (which then belongs to `menu`).
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR item, LPCSTR text);
// Inserts in front of `position`. By command the item is looked for in the pop-ups too, and the
// new one goes into the pop-up that holds it; a missing item fails. By position, a position past
// the end appends.
BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCSTR text);
// Both answer the previous state (MF_GRAYED/MF_DISABLED, MF_CHECKED), or (UINT)-1 when there is no
// such item. By command the pop-ups are searched too.
UINT EnableMenuItem(HMENU menu, UINT item, UINT enable);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
// The item's flags (MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_SEPARATOR; a pop-up adds MF_POPUP and its
// item count in the high byte), or (UINT)-1 when there is no such item.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
int GetMenuItemCount(HMENU menu);
// The command id at `position`; (UINT)-1 for a pop-up or a missing position.
UINT GetMenuItemID(HMENU menu, int position);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuStringA(HMENU menu, UINT item, LPSTR text, int size, UINT flags);
// Gives the window a menu bar (null removes it); the window keeps its size, so its client area
// changes. The old menu is not destroyed.
BOOL SetMenu(HWND window, HMENU menu);
// Tells the window system the bar changed (states are read from the menu when it is drawn).
BOOL DrawMenuBar(HWND window);

namespace win32 {

// One row of a menu table: depth 0 is a pop-up of the bar, depth 1 an item of the last pop-up
// (depth 2 an item of a nested pop-up, and so on). A row with id 0 and MF_SEPARATOR is a separator.
struct MenuTemplateItem {
    int depth = 0;
    const char* text = nullptr;
    UINT id = 0;
    UINT flags = 0;
};

// Registers a table under a resource id for LoadMenuA, as long as the object lives.
class MenuTemplateRegistration {
public:
    MenuTemplateRegistration(WORD id, std::vector<MenuTemplateItem> items);
    ~MenuTemplateRegistration();
    MenuTemplateRegistration(const MenuTemplateRegistration&) = delete;
    MenuTemplateRegistration& operator=(const MenuTemplateRegistration&) = delete;

private:
    WORD id_;
};

// A copy of a menu's items for drawing and hit testing.
struct MenuItemView {
    std::string text; // with its '&' marks
    UINT id = 0;      // command; 0 for a pop-up or separator
    UINT state = 0;   // MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP
    HMENU popup = nullptr;
};
std::vector<MenuItemView> menuItems(HMENU menu);

// The text without its '&' marks ("&&" stands for one '&').
std::string menuTextWithoutMarks(const std::string& text);

// As the user would: WM_INITMENU (wParam the bar) and WM_INITMENUPOPUP (the pop-up) are sent to the
// window, then the item `command` is looked up again and WM_COMMAND (low word the id) is posted when
// it is enabled. False when the window has no menu or the item is missing, grey or disabled.
bool chooseMenuCommand(HWND window, UINT command);
// The same by the texts along the way, '&' marks ignored: {"Device", "Switch device"}.
bool chooseMenuItem(HWND window, const std::vector<std::string>& path);
// Counts every change of any menu (items, states, a window's bar): a drawing side redraws when it moves.
unsigned menuGeneration();
void menuChanged();

} // namespace win32
