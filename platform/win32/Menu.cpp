/*
 * Keeps menus in one process-wide store, as records found by handle, and answers the Win32 menu
 * calls from it. Tables registered under a resource id wait in the same store until LoadMenuA
 * turns one into a bar with its pop-ups. The store's mutex is not recursive, so code holding it
 * uses the helpers marked "m held" and not the public calls. Changes to items and states also move
 * a generation counter, which can be polled without the lock. A user's choice goes through
 * chooseMenuCommand, which lets the window update its menu before the item's state is read.
 */
#include "platform/win32/Menu.h"

#include "platform/win32/Handles.h"
#include "platform/win32/StockObjects.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct Item {
    std::string text;
    UINT id = 0;
    UINT state = 0; // MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR
    // Set for a pop-up, whose id then stays 0. It is a handle, not an owning pointer, so each step
    // into a pop-up looks it up again.
    HMENU popup = nullptr;
};

struct MenuRecord {
    std::vector<Item> items;
};

struct Menus {
    std::mutex m;
    std::map<uintptr_t, std::unique_ptr<MenuRecord>> menus;
    std::map<WORD, std::vector<win32::MenuTemplateItem>> templates;
    uintptr_t next = 0x30000;
};

Menus& menus() {
    // Made on first use and not destroyed, so registrations that are static objects can reach it
    // during start-up and at exit.
    static Menus* m = new Menus;
    return *m;
}

std::atomic<unsigned> gGeneration{0};

// m held.
MenuRecord* find(HMENU h) {
    auto& t = menus().menus;
    auto it = t.find(reinterpret_cast<uintptr_t>(h));
    return it == t.end() ? nullptr : it->second.get();
}

HMENU make() {
    std::lock_guard<std::mutex> lk(menus().m);
    auto& t = menus();
    HMENU h = reinterpret_cast<HMENU>(t.next);
    t.next += 4;
    t.menus[reinterpret_cast<uintptr_t>(h)] = std::make_unique<MenuRecord>();
    return h;
}

// The item named by `item` and `flags`, with the menu that holds it; m held.
Item* locate(HMENU h, UINT item, UINT flags, MenuRecord** holder = nullptr, size_t* index = nullptr,
             int depth = 0) {
    // A menu can be appended below itself; the depth limit ends the search in such a loop. The
    // item returned points into the menu's vector, so it may be used only while m is held and
    // before items are inserted.
    MenuRecord* menu = find(h);
    if (!menu || depth > 16) return nullptr;
    if (flags & MF_BYPOSITION) {
        if (item >= menu->items.size()) return nullptr;
        if (holder) *holder = menu;
        if (index) *index = item;
        return &menu->items[item];
    }
    // Items directly in this menu win over the same id in a pop-up, which is searched only
    // afterwards. Pop-ups and separators do not match by command, so id 0 cannot pick one of them
    // by accident.
    for (size_t i = 0; i < menu->items.size(); ++i) {
        Item& it = menu->items[i];
        if (!it.popup && !(it.state & MF_SEPARATOR) && it.id == item) {
            if (holder) *holder = menu;
            if (index) *index = i;
            return &it;
        }
    }
    for (auto& it : menu->items)
        if (it.popup)
            if (Item* found = locate(it.popup, item, flags, holder, index, depth + 1)) return found;
    return nullptr;
}

Item makeItem(UINT flags, UINT_PTR item, LPCSTR text) {
    Item it;
    // MF_POPUP and MF_BYPOSITION are not kept in the state: the `popup` field marks a pop-up, and
    // the position flag only concerns the call.
    it.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR);
    if (flags & MF_POPUP)
        it.popup = reinterpret_cast<HMENU>(item);
    else if (!(flags & MF_SEPARATOR))
        it.id = static_cast<UINT>(item);
    if (text && !(flags & MF_SEPARATOR)) it.text = text;
    return it;
}

// m held.
void destroy(HMENU h, int depth = 0) {
    MenuRecord* menu = find(h);
    if (!menu || depth > 16) return;
    // The handles are copied out first because erasing the record frees its items. Erasing before
    // the descent also means that a menu reached a second time is no longer found.
    std::vector<HMENU> popups;
    for (auto& it : menu->items)
        if (it.popup) popups.push_back(it.popup);
    menus().menus.erase(reinterpret_cast<uintptr_t>(h));
    for (HMENU p : popups)
        destroy(p, depth + 1);
}

} // namespace

HMENU CreateMenu() {
    return make();
}

HMENU CreatePopupMenu() {
    return make();
}

BOOL DestroyMenu(HMENU h) {
    std::lock_guard<std::mutex> lk(menus().m);
    if (!find(h)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    destroy(h);
    gGeneration++;
    return TRUE;
}

BOOL IsMenu(HMENU h) {
    std::lock_guard<std::mutex> lk(menus().m);
    return find(h) ? TRUE : FALSE;
}

HMENU LoadMenuA(HINSTANCE, LPCSTR name) {
    // The rows are copied so that the lock can be dropped: CreateMenu and AppendMenuA below take
    // it themselves.
    std::vector<win32::MenuTemplateItem> rows;
    {
        std::lock_guard<std::mutex> lk(menus().m);
        auto& t = menus().templates;
        // Tables are keyed by number only, so a name given as a string finds none.
        auto it = IS_INTRESOURCE(name) ? t.find(static_cast<WORD>(reinterpret_cast<uintptr_t>(name))) : t.end();
        if (it == t.end()) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        rows = it->second;
    }
    HMENU bar = CreateMenu();
    // The menu each depth's rows go into.
    std::vector<HMENU> open{bar};
    for (const auto& row : rows) {
        if (row.depth < 0 || static_cast<size_t>(row.depth) >= open.size()) continue; // a row without its pop-up
        // Closes the deeper pop-ups, leaving the row's parent last. With a bar and pop-up A open,
        // a depth 1 row keeps both and goes into A; a following depth 0 row cuts the list to the
        // bar, and if it is a pop-up B, the list becomes bar, B.
        open.resize(static_cast<size_t>(row.depth) + 1);
        if (row.flags & MF_POPUP) {
            HMENU popup = CreatePopupMenu();
            AppendMenuA(open.back(), row.flags, reinterpret_cast<UINT_PTR>(popup), row.text);
            open.push_back(popup);
        } else {
            AppendMenuA(open.back(), row.flags, row.id, row.text);
        }
    }
    return bar;
}

BOOL AppendMenuA(HMENU h, UINT flags, UINT_PTR item, LPCSTR text) {
    std::lock_guard<std::mutex> lk(menus().m);
    MenuRecord* menu = find(h);
    // A pop-up must exist before it is attached, so menus are built by creating the child first.
    if (!menu || ((flags & MF_POPUP) && !find(reinterpret_cast<HMENU>(item)))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    menu->items.push_back(makeItem(flags, item, text));
    gGeneration++;
    return TRUE;
}

BOOL InsertMenuA(HMENU h, UINT position, UINT flags, UINT_PTR item, LPCSTR text) {
    std::lock_guard<std::mutex> lk(menus().m);
    MenuRecord* menu = find(h);
    if (!menu || ((flags & MF_POPUP) && !find(reinterpret_cast<HMENU>(item)))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // By command, locate replaces both values with the pop-up that holds the item and its index
    // there. By position they stay in `h`, clamped to the end: position 9 among 3 items gives
    // index 3, an append.
    MenuRecord* holder = menu;
    size_t index = menu->items.size();
    if (flags & MF_BYPOSITION) {
        index = std::min<size_t>(position, menu->items.size());
    } else if (!locate(h, position, MF_BYCOMMAND, &holder, &index)) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    holder->items.insert(holder->items.begin() + static_cast<std::ptrdiff_t>(index), makeItem(flags, item, text));
    gGeneration++;
    return TRUE;
}

UINT EnableMenuItem(HMENU h, UINT item, UINT enable) {
    std::lock_guard<std::mutex> lk(menus().m);
    // `enable` carries two things: MF_BYPOSITION says how `item` is read, and the grey and
    // disabled bits are the new state.
    Item* it = locate(h, item, enable);
    if (!it) return static_cast<UINT>(-1);
    const UINT previous = it->state & (MF_GRAYED | MF_DISABLED);
    it->state = (it->state & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    // Only a real change counts, so a window that sets the same states at every WM_INITMENU causes
    // no redraw.
    if (previous != (it->state & (MF_GRAYED | MF_DISABLED))) gGeneration++;
    return previous;
}

DWORD CheckMenuItem(HMENU h, UINT item, UINT check) {
    std::lock_guard<std::mutex> lk(menus().m);
    Item* it = locate(h, item, check);
    if (!it) return static_cast<DWORD>(-1);
    const DWORD previous = it->state & MF_CHECKED;
    it->state = (it->state & ~MF_CHECKED) | (check & MF_CHECKED);
    if (previous != (it->state & MF_CHECKED)) gGeneration++;
    return previous;
}

UINT GetMenuState(HMENU h, UINT item, UINT flags) {
    std::lock_guard<std::mutex> lk(menus().m);
    Item* it = locate(h, item, flags);
    if (!it) return static_cast<UINT>(-1);
    if (it->popup) {
        MenuRecord* popup = find(it->popup);
        // The count is capped at 255 to fit its byte. A pop-up of 3 items with no state bits
        // answers 0x310; masking the state to the low byte keeps its bits out of the count.
        const UINT count = popup ? static_cast<UINT>(std::min<size_t>(popup->items.size(), 255)) : 0;
        return (count << 8) | MF_POPUP | (it->state & 0xFF);
    }
    return it->state;
}

int GetMenuItemCount(HMENU h) {
    std::lock_guard<std::mutex> lk(menus().m);
    MenuRecord* menu = find(h);
    if (!menu) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    return static_cast<int>(menu->items.size());
}

UINT GetMenuItemID(HMENU h, int position) {
    std::lock_guard<std::mutex> lk(menus().m);
    MenuRecord* menu = find(h);
    if (!menu || position < 0 || static_cast<size_t>(position) >= menu->items.size()) return static_cast<UINT>(-1);
    const Item& it = menu->items[static_cast<size_t>(position)];
    // A separator answers 0, the id makeItem leaves it with.
    return it.popup ? static_cast<UINT>(-1) : it.id;
}

HMENU GetSubMenu(HMENU h, int position) {
    std::lock_guard<std::mutex> lk(menus().m);
    MenuRecord* menu = find(h);
    if (!menu || position < 0 || static_cast<size_t>(position) >= menu->items.size()) return nullptr;
    return menu->items[static_cast<size_t>(position)].popup;
}

int GetMenuStringA(HMENU h, UINT item, LPSTR text, int size, UINT flags) {
    std::lock_guard<std::mutex> lk(menus().m);
    Item* it = locate(h, item, flags);
    if (!it) return 0;
    const int length = static_cast<int>(it->text.size());
    // Without a buffer the answer is the full length, which lets a caller size one. Otherwise the
    // text is cut to leave room for the NUL: "Device" with size 5 gives "Devi" and 4.
    if (!text || size <= 0) return length;
    const int n = std::min(length, size - 1);
    std::memcpy(text, it->text.data(), static_cast<size_t>(n));
    text[n] = 0;
    return n;
}

namespace win32 {

MenuTemplateRegistration::MenuTemplateRegistration(WORD id, std::vector<MenuTemplateItem> items) : id_(id) {
    std::lock_guard<std::mutex> lk(menus().m);
    // Registering an id again replaces its table. Menus already loaded are unaffected, as they
    // hold their own copies of the texts.
    menus().templates[id] = std::move(items);
}

MenuTemplateRegistration::~MenuTemplateRegistration() {
    std::lock_guard<std::mutex> lk(menus().m);
    menus().templates.erase(id_);
}

std::vector<MenuItemView> menuItems(HMENU h) {
    std::lock_guard<std::mutex> lk(menus().m);
    std::vector<MenuItemView> out;
    if (MenuRecord* menu = find(h))
        for (auto& it : menu->items)
            out.push_back(MenuItemView{it.text, it.id, it.state | (it.popup ? MF_POPUP : 0u), it.popup});
    return out;
}

std::string menuTextWithoutMarks(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            // A doubled mark yields one '&' and skips both characters; a single mark is dropped,
            // even at the end. "&Save && exit" becomes "Save & exit".
            if (i + 1 < text.size() && text[i + 1] == '&') out += '&';
            else continue;
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

namespace {

// The pop-up of the bar that holds `command` (directly or deeper); m not held.
HMENU popupHolding(HMENU bar, UINT command) {
    // menuItems takes the lock itself, so it is held only for each search. A command deep in
    // nested pop-ups answers the top-level one, and an item directly on the bar answers null.
    for (auto& top : menuItems(bar)) {
        if (!top.popup) continue;
        std::lock_guard<std::mutex> lk(menus().m);
        if (locate(top.popup, command, MF_BYCOMMAND)) return top.popup;
    }
    return nullptr;
}

} // namespace

bool chooseMenuCommand(HWND window, UINT command) {
    HMENU bar = GetMenu(window);
    if (!bar) return false;
    // Both messages go out without the lock, since the window's handlers may call the menu
    // functions. The state is read only after them, so their greying decides whether the command
    // is posted.
    SendMessageA(window, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
    if (HMENU popup = popupHolding(bar, command)) SendMessageA(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0);
    const UINT state = GetMenuState(bar, command, MF_BYCOMMAND);
    if (state == static_cast<UINT>(-1) || (state & (MF_GRAYED | MF_DISABLED | MF_POPUP | MF_SEPARATOR))) return false;
    return PostMessageA(window, WM_COMMAND, command & 0xFFFF, 0) != FALSE;
}

bool chooseMenuItem(HWND window, const std::vector<std::string>& path) {
    HMENU menu = GetMenu(window);
    if (!menu || path.empty()) return false;
    for (size_t level = 0; level < path.size(); ++level) {
        bool found = false;
        for (auto& it : menuItems(menu)) {
            // The first item with the text decides the level. For {"Device", "Switch device"},
            // level 0 must find a pop-up to descend into and level 1 must find a plain item, whose
            // id is then chosen.
            if (menuTextWithoutMarks(it.text) != path[level]) continue;
            found = true;
            if (level + 1 == path.size()) {
                if (it.popup) return false;
                return chooseMenuCommand(window, it.id);
            }
            if (!it.popup) return false;
            menu = it.popup;
            break;
        }
        if (!found) return false;
    }
    return false;
}

unsigned menuGeneration() {
    return gGeneration.load();
}

void menuChanged() {
    gGeneration++;
}

} // namespace win32
