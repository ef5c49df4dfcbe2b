// The window's menu on a parameter: one entry per list text of the parameter's values; a text with
// "/" in it sits in submenus along its parts ("A/B/x" is the entry x of submenu B of submenu A). The
// entries are rebuilt from the parameter's list at every click, so they always follow it; choosing
// the entry of value v sets the parameter to v (entries of the root menu give 0). It shows the part
// of the value's text after its last "/".
#pragma once

#include "controlcenter/BitmapFont.h"
#include "controlcenter/ControlEx.h"
#include "platform/gui/COptionMenu.h"

#include <map>
#include <memory>
#include <string>

namespace Ardent::GUI {

class Menu : public VSTGUI::COptionMenu, public ControlEx {
public:
    // Values beyond this many past the minimum are not offered.
    static constexpr int kMaxValues = 65537;

    Menu(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag, VSTGUI::CBitmap* background,
         VSTGUI::CBitmap* font, LogicEngine::Parameter* parameter);

    virtual void populate();
    void takeFocus() override;
    void draw(VSTGUI::CDrawContext* context) override;

    // The submenu that holds value v and the entry's position there; false for root entries.
    bool placeOf(int value, Menu*& submenu, long& position) const;
    // The text shown for a value text: after its last "/" within its first 512 characters.
    static std::string shownText(const char* text);

    CLASS_METHODS_NOCOPY(Menu, COptionMenu)

private:
    struct SubmenuTag {};
    Menu(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag,
         LogicEngine::Parameter* parameter, SubmenuTag);
    Menu* submenu(const std::string& key, const std::string& title, Menu* parent);

    std::unique_ptr<BitmapFont> font_;
    std::map<std::string, Menu*> submenus_;
    std::map<int, std::pair<Menu*, long>> places_;
};

} // namespace Ardent::GUI
