// The pop-up of an option menu: one image per menu level (entries in columns, a check mark, a
// submenu arrow, separators as lines, disabled entries greyed), shown by the frame's window system
// and answered by a choice of an enabled entry or a dismissal.
//
// Headless, a test scripts the answers with ScriptedOptionMenus: a path of entry titles from the
// root (the last one chosen, the others opening submenus), or a dismissal. Without a script and
// without a display the menu is dismissed.
#pragma once

#include "platform/gui/COptionMenu.h"

#include <deque>
#include <string>
#include <vector>

namespace VSTGUI {

struct OptionMenuChoice {
    COptionMenu* menu = nullptr;
    long index = -1;
};

// Runs the pop-up of `menu` (modal: it returns once answered). True when an entry was chosen.
bool popupOptionMenu(COptionMenu& menu, OptionMenuChoice& choice);

// Layout of one menu level's image.
struct OptionMenuLayout {
    static constexpr CCoord kItemHeight = 18;
    static constexpr CCoord kSeparatorHeight = 7;
    static constexpr CCoord kPadding = 4;
    CCoord width = 0, height = 0, columnWidth = 0;
    std::vector<CRect> items; // one per entry, in the image's coordinates
    // The entry under `where`, -1 when none.
    long itemAt(const CPoint& where) const;
};
OptionMenuLayout layoutOptionMenu(const COptionMenu& menu);
// Draws the level into a new bitmap (the caller forgets it); `highlighted` is drawn selected.
CBitmap* renderOptionMenu(const COptionMenu& menu, long highlighted = -1);

// Installs itself for its lifetime: each pop-up takes the next step; a pop-up with no step left is
// dismissed. What was shown is kept: the titles of the root level and its image.
class ScriptedOptionMenus {
public:
    ScriptedOptionMenus();
    ~ScriptedOptionMenus();
    ScriptedOptionMenus(const ScriptedOptionMenus&) = delete;
    ScriptedOptionMenus& operator=(const ScriptedOptionMenus&) = delete;

    void choose(std::vector<std::string> titlePath) { steps_.push_back(std::move(titlePath)); }
    void dismiss() { steps_.push_back({}); }

    struct Shown {
        std::vector<std::string> titles;
        CBitmap* image = nullptr; // held until the script goes
    };
    const std::vector<Shown>& shown() const { return shown_; }

    // Used by popupOptionMenu.
    bool answer(COptionMenu& menu, OptionMenuChoice& choice);
    static ScriptedOptionMenus* current();

private:
    std::deque<std::vector<std::string>> steps_;
    std::vector<Shown> shown_;
    ScriptedOptionMenus* previous_;
};

// The X11 pop-up: an override-redirect window at the control on the frame's display with a nested
// event loop (mouse and keys) until a choice or a dismissal. False when it cannot be shown.
bool x11PopupOptionMenu(const std::string& display, void* frameWindow, const CRect& controlRect,
                        COptionMenu& menu, OptionMenuChoice& choice, bool& chosen);

} // namespace VSTGUI
