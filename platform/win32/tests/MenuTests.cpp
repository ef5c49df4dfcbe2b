// Menus: tables, item states, insertion, the bar a window's class names, and the user's choice
// going through WM_INITMENU before WM_COMMAND.
#include "platform/win32/Menu.h"
#include "platform/win32/StockObjects.h"
#include "platform/win32/Windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The next number, 4110, must stay unregistered: the first test loads it to see the failure.
constexpr WORD kMenuId = 4109;

// A bar in the shape a program's main window uses: File, Device (three commands), Help.
win32::MenuTemplateRegistration gTable(kMenuId, {
                                                    {0, "&File", 0, MF_POPUP},
                                                    {1, "E&xit", 105, 0},
                                                    {0, "&Device", 0, MF_POPUP},
                                                    {1, "Switch &device", 300, 0},
                                                    {1, "&Factory restore", 301, MF_GRAYED},
                                                    {1, nullptr, 0, MF_SEPARATOR},
                                                    {1, "&Set device name", 302, MF_CHECKED},
                                                    {0, "&Help", 0, MF_POPUP},
                                                    {1, "About", 104, 0},
                                                    {3, "orphan row", 999, 0},
                                                });

// The zeroed buffer makes a missing item come back as an empty string.
std::string text(HMENU menu, UINT item, UINT flags = MF_BYCOMMAND) {
    char buffer[64] = {};
    GetMenuStringA(menu, item, buffer, sizeof buffer, flags);
    return buffer;
}

TEST(Menus, TableBuildsTheBarAndItemsKeepTheirStates) {
    HMENU bar = LoadMenuA(nullptr, MAKEINTRESOURCEA(kMenuId));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(LoadMenuA(nullptr, MAKEINTRESOURCEA(kMenuId + 1)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    // The first column of the table is the depth. Only the three rows of depth 0 are on the bar;
    // the rows of depth 1 go into the pop-up above them.
    ASSERT_EQ(GetMenuItemCount(bar), 3);
    HMENU device = GetSubMenu(bar, 1);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(text(bar, 1, MF_BYPOSITION), "&Device");
    // A pop-up's state carries its item count in the high byte.
    EXPECT_EQ(GetMenuState(bar, 1, MF_BYPOSITION), (4u << 8) | MF_POPUP);
    EXPECT_EQ(GetMenuItemID(device, 0), 300u);
    // A pop-up has no command id, so the answer is -1.
    EXPECT_EQ(GetMenuItemID(bar, 1), static_cast<UINT>(-1));
    // A separator takes up a position like any item: Device holds two commands, the separator at 2
    // and a last command at 3, four in all.
    EXPECT_EQ(GetMenuState(device, 2, MF_BYPOSITION), MF_SEPARATOR);
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(bar, 2)), 1) << "a row deeper than its pop-up is left out";

    // The calls run while the array is filled, from top to bottom, and some of them change the
    // menu. The order of the rows is therefore part of the test: 300 is greyed in the fifth row
    // and read as grey in the ninth, and 302 loses its mark before its state is read again. The
    // loop below only compares.
    struct Case {
        const char* what;
        UINT result, expected;
    } cases[] = {
        // By command the pop-ups are searched from the bar.
        {"state of a grey item", GetMenuState(bar, 301, MF_BYCOMMAND), MF_GRAYED},
        {"state of a checked item", GetMenuState(bar, 302, MF_BYCOMMAND), MF_CHECKED},
        {"missing item", GetMenuState(bar, 400, MF_BYCOMMAND), static_cast<UINT>(-1)},
        {"enable answers the previous state", EnableMenuItem(bar, 301, MF_ENABLED), MF_GRAYED},
        {"grey answers enabled", EnableMenuItem(bar, 300, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED},
        {"enable of a missing item", EnableMenuItem(bar, 400, MF_ENABLED), static_cast<UINT>(-1)},
        {"uncheck answers checked", CheckMenuItem(bar, 302, MF_UNCHECKED), MF_CHECKED},
        {"check of a missing item", CheckMenuItem(bar, 400, MF_CHECKED), static_cast<UINT>(-1)},
        {"state after the changes", GetMenuState(bar, 300, MF_BYCOMMAND), MF_GRAYED},
        {"checked mark gone", GetMenuState(bar, 302, MF_BYCOMMAND), 0u},
        {"by position in the pop-up", GetMenuState(device, 0, MF_BYPOSITION), MF_GRAYED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
    ASSERT_TRUE(DestroyMenu(bar));
    EXPECT_FALSE(IsMenu(device)) << "pop-ups go with their bar";
    // The handle is dead after the first call, so destroying it again fails.
    EXPECT_FALSE(DestroyMenu(bar));
}

// The bar is given as the menu, yet the new item lands in Device, because a search by command goes
// down into the pop-ups. An id found nowhere inserts nothing and sets the last error.
TEST(Menus, InsertingByCommandGoesInFrontOfTheItemInItsPopup) {
    HMENU bar = LoadMenuA(nullptr, MAKEINTRESOURCEA(kMenuId));
    ASSERT_TRUE(InsertMenuA(bar, 300, MF_BYCOMMAND | MF_STRING, 303, "Install binfiles"));
    HMENU device = GetSubMenu(bar, 1);
    EXPECT_EQ(GetMenuItemCount(device), 5);
    EXPECT_EQ(GetMenuItemID(device, 0), 303u);
    EXPECT_EQ(GetMenuItemID(device, 1), 300u);
    EXPECT_EQ(GetMenuItemCount(bar), 3) << "nothing added to the bar itself";
    EXPECT_FALSE(InsertMenuA(bar, 777, MF_BYCOMMAND, 304, "nowhere"));
    EXPECT_EQ(GetLastError(), ERROR_MENU_ITEM_NOT_FOUND);
    // By position: in front of the position, past the end appends.
    ASSERT_TRUE(InsertMenuA(device, 99, MF_BYPOSITION, 305, "last"));
    ASSERT_TRUE(InsertMenuA(device, 1, MF_BYPOSITION | MF_GRAYED, 306, "second"));
    // Device had five items, at 0 to 4. Position 99 appended 305 at 5, and the insertion at 1 then
    // moved it to 6.
    EXPECT_EQ(GetMenuItemID(device, 5 + 1), 305u);
    EXPECT_EQ(GetMenuItemID(device, 1), 306u);
    EXPECT_EQ(GetMenuState(bar, 306, MF_BYCOMMAND), MF_GRAYED);
    EXPECT_EQ(text(bar, 303), "Install binfiles");
    DestroyMenu(bar);
    // A doubled ampersand stands for one real character; a single one only marks the access key
    // and is dropped.
    EXPECT_EQ(win32::menuTextWithoutMarks("Save && &Quit"), "Save & Quit");
}

// A top-level window of a class naming the table, recording its messages.
class MenuWindow : public testing::Test {
protected:
    // The fixture's pointer travels as the creation parameter and is stored at WM_NCCREATE.
    // Messages that arrive before that find a null self, so every use of it is checked first.
    static LRESULT proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
        if (message == WM_NCCREATE)
            SetWindowLongPtrA(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(l)->lpCreateParams));
        auto* self = reinterpret_cast<MenuWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (self && message == WM_INITMENU) {
            // Logs "init 1" when the message carries the window's own menu handle and "init 0"
            // otherwise.
            self->log.push_back("init " + std::to_string(w == reinterpret_cast<WPARAM>(GetMenu(hwnd))));
            // The window decides the states when the menu opens.
            EnableMenuItem(GetMenu(hwnd), 300, self->greyOnInit ? MF_GRAYED : MF_ENABLED);
            return 0;
        }
        if (self && message == WM_INITMENUPOPUP) self->log.push_back("popup");
        // The low word of the parameter is the item's id. The message is still passed on to the
        // default procedure.
        if (self && message == WM_COMMAND) self->log.push_back("command " + std::to_string(w & 0xFFFF));
        return DefWindowProcA(hwnd, message, w, l);
    }

    void SetUp() override {
        WNDCLASSA wc{};
        wc.lpfnWndProc = proc;
        wc.lpszClassName = "MenuTestWindow";
        // The window is created without a menu of its own, so it takes the one its class names
        // here.
        wc.lpszMenuName = MAKEINTRESOURCEA(kMenuId);
        ASSERT_NE(RegisterClassA(&wc), 0);
        window = CreateWindowExA(0, "MenuTestWindow", "menus", WS_CAPTION, 100, 100, 200, 150, nullptr, nullptr,
                                 nullptr, this);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        // A test may have destroyed the window already. The class can be unregistered only once
        // its window is gone, and it has to be, so that the next test's SetUp can register the
        // same name.
        if (IsWindow(window)) DestroyWindow(window);
        UnregisterClassA("MenuTestWindow", nullptr);
    }

    // Delivers only the WM_COMMAND messages waiting for this window and leaves others in the
    // queue. A chosen command reaches the log only through here, whereas WM_INITMENU is handled
    // during the choice itself.
    void pump() {
        MSG msg;
        while (PeekMessageA(&msg, window, WM_COMMAND, WM_COMMAND, PM_REMOVE))
            DispatchMessageA(&msg);
    }

    HWND window = nullptr;
    bool greyOnInit = false;
    std::vector<std::string> log;
};

TEST_F(MenuWindow, TheClassMenuIsTheBarAndTheFrameMakesRoomForIt) {
    HMENU bar = GetMenu(window);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(GetMenuItemCount(bar), 3);
    RECT client;
    GetClientRect(window, &client);
    // 150 high less a dialog-style caption frame (3 + 22 above, 3 below) and the 20-pixel bar.
    EXPECT_EQ(client.bottom, 150 - 3 - 22 - 20 - 3);
    // Taking the bar off gives its 20 pixels back to the client area, from 102 to 122. It does not
    // destroy the menu, so the same handle can be attached again.
    ASSERT_TRUE(SetMenu(window, nullptr));
    GetClientRect(window, &client);
    EXPECT_EQ(client.bottom, 150 - 3 - 22 - 3);
    ASSERT_TRUE(SetMenu(window, bar));
    // The bar must be attached at this point, since a window takes only its current menu with it.
    DestroyWindow(window);
    EXPECT_FALSE(IsMenu(bar)) << "the bar goes with its window";
}

TEST_F(MenuWindow, ChoosingSendsInitMenuFirstAndOnlyAnEnabledItemCommands) {
    EnableMenuItem(GetMenu(window), 300, MF_GRAYED);
    // Greyed before the menu opens, enabled by the window's WM_INITMENU: the command goes.
    EXPECT_TRUE(win32::chooseMenuCommand(window, 300));
    pump();
    EXPECT_EQ(log, (std::vector<std::string>{"init 1", "popup", "command 300"}));

    log.clear();
    // From here on the window greys 300 each time the menu opens, so the choice that worked above
    // is refused.
    greyOnInit = true;
    EXPECT_FALSE(win32::chooseMenuItem(window, {"Device", "Switch device"}));
    EXPECT_FALSE(win32::chooseMenuItem(window, {"Device", "Factory restore"})) << "greyed in the table";
    EXPECT_FALSE(win32::chooseMenuItem(window, {"Device"})) << "a pop-up is no command";
    EXPECT_FALSE(win32::chooseMenuItem(window, {"Device", "No such item"}));
    EXPECT_FALSE(win32::chooseMenuCommand(window, 400));
    // Items are named by their text without the marks: "&File" and "E&xit" are found as "File" and
    // "Exit".
    EXPECT_TRUE(win32::chooseMenuItem(window, {"File", "Exit"}));
    pump();
    // The refused attempts may have logged openings of their own, so only the last entry is
    // compared.
    EXPECT_EQ(log.back(), "command 105");
    // Checked after the pump, when a command wrongly posted by a refused choice would have reached
    // the log.
    EXPECT_EQ(std::count(log.begin(), log.end(), "command 300"), 0);
}

} // namespace
