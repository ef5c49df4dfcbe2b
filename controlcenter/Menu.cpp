/*
 * Fills a popup menu from a parameter's list texts and writes the chosen value back. populate()
 * splits each text at its slashes, creates submenus on demand and records in places_ where each
 * nested value landed. takeFocus() rebuilds all of that, runs the popup and looks the chosen place
 * up in places_. submenus_ and places_ hold plain pointers to menus owned by their entries, so
 * they must be cleared whenever the entries are removed.
 */
#include "controlcenter/Menu.h"

#include "base/Strings.h"
#include "base/System.h"
#include "controlcenter/Parameter.h"
#include "platform/gui/CFrame.h"

#include <cstring>

namespace Ardent::GUI {

using VSTGUI::CRect;

// During construction the call to populate() runs this class's version, even if a derived class
// overrides it.
Menu::Menu(const CRect& size, VSTGUI::CControlListener* listener, long tag, VSTGUI::CBitmap* background,
           VSTGUI::CBitmap* font, LogicEngine::Parameter* parameter)
    : VSTGUI::COptionMenu(size, listener, tag, background), ControlEx(parameter),
      font_(font ? std::make_unique<BitmapFont>(font) : nullptr) {
    populate();
}

// Leaves the submenu empty: populate() of the top menu fills it, and filling itself here would
// repeat the whole list inside it.
Menu::Menu(const CRect& size, VSTGUI::CControlListener* listener, long tag, LogicEngine::Parameter* parameter,
           SubmenuTag)
    : VSTGUI::COptionMenu(size, listener, tag), ControlEx(parameter) {}

// The key is the whole path, so "A/B/" and "C/B/" are different submenus although both are titled
// B.
Menu* Menu::submenu(const std::string& key, const std::string& title, Menu* parent) {
    auto it = submenus_.find(key);
    if (it != submenus_.end()) return it->second;
    traceMessage("Adding submenu '%s'\n", key.c_str());
    auto* sub = new Menu(size, getListener(), getTag(), parameter_, SubmenuTag{});
    submenus_[key] = sub;
    parent->addEntry(sub, title.c_str());
    sub->forget(); // the entry holds it
    return sub;
}

void Menu::populate() {
    if (!parameter_) return;
    const int min = parameter_->getMin(), max = parameter_->getMax();
    // The 64-bit counter lets the loop end when max is the largest int, and keeps v - min from
    // overflowing.
    for (int64_t v = min; v <= max && v - min < kMaxValues; ++v) {
        const int i = static_cast<int>(v);
        const char* text = parameter_->getListText(i);
        // Values without a text get no entry, so an entry's position can differ from its value.
        if (!text) continue;
        std::vector<std::string> parts;
        splitString(text, parts, '/');
        if (parts.size() == 1) {
            traceMessage("Adding '%s' into (root): %d\n", text, i);
            addEntry(text);
            continue;
        }
        Menu* level = this;
        std::string key;
        // For "A/B/x" this visits "A/" and then "A/B/", leaving level at B; the last part becomes
        // the entry.
        for (size_t j = 0; j + 1 < parts.size(); ++j) {
            key += parts[j] + "/";
            level = submenu(key, parts[j], level);
        }
        traceMessage("Adding '%s' into '%s': %d\n", parts.back().c_str(), key.c_str(), i);
        level->addEntry(parts.back().c_str());
        // The entry was just appended, so its position is the count less one.
        places_[i] = {level, level->getNbEntries() - 1};
    }
    setMin(static_cast<float>(min));
    setMax(static_cast<float>(max));
}

// The outputs are written only when the value is found.
bool Menu::placeOf(int value, Menu*& sub, long& position) const {
    auto it = places_.find(value);
    if (it == places_.end()) return false;
    sub = it->second.first;
    position = it->second.second;
    return true;
}

void Menu::takeFocus() {
    // Keeps this menu alive until the end, whatever the popup or the parameter change sets off.
    VSTGUI::CBaseObjectGuard guard(this);
    removeAllEntry();
    submenus_.clear();
    places_.clear();
    populate();
    if (popup() && parameter_) {
        long index = -1;
        VSTGUI::COptionMenu* chosen = getLastItemMenu(index);
        int v = 0;
        for (auto& [value, place] : places_) // ascending: the lowest match wins
            if (place.first == chosen && place.second == index) {
                v = value;
                break;
            }
        parameter_->set(0, v, 0);
    }
    if (VSTGUI::CFrame* f = getFrame(); f && f->getFocusView() == this) f->setFocusView(nullptr);
}

std::string Menu::shownText(const char* text) {
    if (!text) return {};
    const size_t n = boundedStrLen(text, 512);
    const std::string_view head(text, n);
    // "Bass/Deep/Sub" gives "Sub". A text whose last slash is its first character is shown whole,
    // and null gives an empty string.
    const size_t slash = head.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return std::string(text);
    return std::string(text + slash + 1);
}

void Menu::draw(VSTGUI::CDrawContext* context) {
    refresh();
    if (isEnabledByExpression()) {
        if (font_) {
            const std::string text = shownText(parameter_ ? parameter_->getValueText(index_) : nullptr);
            font_->drawText(context, size, text.c_str(), 0, 0, opacity());
        } else {
            VSTGUI::COptionMenu::draw(context);
        }
    }
    // Done even when the expression disables the menu and nothing is drawn.
    clearDirty();
}

} // namespace Ardent::GUI
