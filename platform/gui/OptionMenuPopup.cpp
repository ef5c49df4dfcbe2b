/*
 * Lays out, draws and answers the pop-up of an option menu. popupOptionMenu is the way in: an
 * installed script answers first, otherwise a frame on X11 hands over to the nested X11 loop, and
 * in other cases the menu counts as dismissed. Layout and drawing share one rectangle per entry,
 * index for index, so a hit on the layout names the entry drawn there. The innermost live script
 * sits in a file-wide pointer that scripts save and restore like a stack.
 */
#include "platform/gui/OptionMenuPopup.h"

#include "platform/gui/CFrame.h"
#include "platform/gui/COffscreenContext.h"

#include <algorithm>

namespace VSTGUI {
namespace {

ScriptedOptionMenus* gScript = nullptr;

const CColor kMenuBack = {240, 240, 240, 255};
const CColor kMenuText = {0, 0, 0, 255};
const CColor kMenuGrey = {150, 150, 150, 255};
const CColor kMenuHighlight = {49, 106, 197, 255};

} // namespace

long OptionMenuLayout::itemAt(const CPoint& where) const {
    // Separators, titles and disabled entries have rectangles too, so a hit is not yet a valid
    // choice; the padding above and below gives -1.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].pointInside(where)) return static_cast<long>(i);
    return -1;
}

OptionMenuLayout layoutOptionMenu(const COptionMenu& menu) {
    OptionMenuLayout l;
    // Widths are measured with the menu font on a scratch context.
    COffscreenContext scratch(nullptr, 1, 1);
    scratch.setFont(kNormalFont);
    // 40 is the least text width, so an empty menu or very short titles still get a column of 72.
    CCoord textWidth = 40;
    for (long i = 0; i < menu.getNbEntries(); ++i)
        textWidth = std::max(textWidth, scratch.getStringWidth(menu.getEntry(i)->getTitle()));
    l.columnWidth = textWidth + 2 * 16; // check mark and submenu arrow
    // Zero or less means one column for everything. Separators count towards the limit like other
    // entries.
    const long perColumn = menu.getNbItemsPerColumn() > 0 ? menu.getNbItemsPerColumn() : menu.getNbEntries();
    CCoord x = 0, y = OptionMenuLayout::kPadding, bottom = y;
    long inColumn = 0;
    for (long i = 0; i < menu.getNbEntries(); ++i) {
        // Wrapping just before an entry is placed keeps a full last column from opening an empty
        // one: 6 entries at 3 per column wrap once, at i = 3.
        if (inColumn == perColumn) {
            x += l.columnWidth;
            y = OptionMenuLayout::kPadding;
            inColumn = 0;
        }
        const CCoord h = menu.getEntry(i)->isSeparator() ? OptionMenuLayout::kSeparatorHeight
                                                         : OptionMenuLayout::kItemHeight;
        l.items.emplace_back(x, y, x + l.columnWidth, y + h);
        y += h;
        // The last column may be shorter than the others, so the height follows the lowest edge
        // reached in any of them. Three plain entries run from 4 to 58 and give a height of 62.
        bottom = std::max(bottom, y);
        ++inColumn;
    }
    l.width = std::max<CCoord>(x + l.columnWidth, 1);
    l.height = bottom + OptionMenuLayout::kPadding;
    return l;
}

CBitmap* renderOptionMenu(const COptionMenu& menu, long highlighted) {
    const OptionMenuLayout l = layoutOptionMenu(menu);
    COffscreenContext c(nullptr, static_cast<long>(l.width), static_cast<long>(l.height), kMenuBack);
    c.setFont(kNormalFont);
    c.setFrameColor(kMenuGrey);
    c.drawRect(CRect(0, 0, l.width, l.height));
    for (long i = 0; i < menu.getNbEntries(); ++i) {
        const CMenuItem* item = menu.getEntry(i);
        const CRect& r = l.items[static_cast<size_t>(i)];
        if (item->isSeparator()) {
            const CCoord y = (r.top + r.bottom) / 2;
            c.moveTo(CPoint(r.left + 4, y));
            c.lineTo(CPoint(r.right - 5, y));
            continue;
        }
        // A highlight on an entry that cannot be chosen is ignored; it stays grey.
        const bool selectable = item->isEnabled() && !item->isTitle();
        if (i == highlighted && selectable) {
            c.setFillColor(kMenuHighlight);
            c.drawRect(r, kDrawFilled);
        }
        c.setFontColor(!selectable ? kMenuGrey : (i == highlighted ? kWhiteCColor : kMenuText));
        if (menu.showsCheckMark(i)) c.drawString("\xE2\x9C\x93", CRect(r.left, r.top, r.left + 16, r.bottom));
        c.drawString(item->getTitle(), CRect(r.left + 16, r.top, r.right - 16, r.bottom), kLeftText);
        if (item->getSubmenu()) c.drawString("\xE2\x96\xB8", CRect(r.right - 16, r.top, r.right, r.bottom));
    }
    // The context goes at the return, so the extra reference is what keeps the image alive for the
    // caller.
    CBitmap* image = c.getBitmap();
    image->remember();
    return image;
}

ScriptedOptionMenus::ScriptedOptionMenus() : previous_(gScript) {
    gScript = this;
}

ScriptedOptionMenus::~ScriptedOptionMenus() {
    // Puts back the script found at construction without looking at the current one, so nested
    // scripts must go in reverse order of their creation.
    gScript = previous_;
    for (Shown& s : shown_)
        if (s.image) s.image->forget();
}

ScriptedOptionMenus* ScriptedOptionMenus::current() {
    return gScript;
}

// Records the menu before looking at the steps, so a pop-up that ends dismissed is listed in
// shown() as well.
bool ScriptedOptionMenus::answer(COptionMenu& menu, OptionMenuChoice& choice) {
    Shown s;
    for (long i = 0; i < menu.getNbEntries(); ++i)
        s.titles.push_back(menu.getEntry(i)->getTitle());
    s.image = renderOptionMenu(menu);
    shown_.push_back(std::move(s));
    if (steps_.empty()) return false;
    // The step is used up before it is followed, so a path that fails does not carry over to the
    // next pop-up.
    const std::vector<std::string> path = std::move(steps_.front());
    steps_.pop_front();
    COptionMenu* level = &menu;
    for (size_t depth = 0; depth < path.size(); ++depth) {
        long found = -1;
        // The first entry with the title wins when titles repeat. For a path of two titles, depth
        // 0 finds the entry whose submenu becomes the level and depth 1 picks inside it.
        for (long i = 0; i < level->getNbEntries() && found < 0; ++i) {
            const CMenuItem* item = level->getEntry(i);
            if (!item->isSeparator() && path[depth] == item->getTitle()) found = i;
        }
        if (found < 0) return false;
        const CMenuItem* item = level->getEntry(found);
        if (depth + 1 < path.size()) {
            if (!item->getSubmenu()) return false;
            level = item->getSubmenu();
            continue;
        }
        // Only an enabled entry without a submenu can be chosen.
        if (!item->isEnabled() || item->isTitle() || item->getSubmenu()) return false;
        choice.menu = level;
        choice.index = found;
        return true;
    }
    // Reached by the empty path that dismiss() queues, for which the loop never runs.
    return false;
}

bool popupOptionMenu(COptionMenu& menu, OptionMenuChoice& choice) {
    choice = OptionMenuChoice{};
    if (ScriptedOptionMenus* script = ScriptedOptionMenus::current()) return script->answer(menu, choice);
    CFrame* frame = menu.getFrame();
    IPlatformFrame* platform = frame ? frame->getPlatformFrame() : nullptr;
    if (!platform || platform->getType() != PlatformType::kX11) return false;
    bool chosen = false;
    // The return value tells whether the pop-up could be shown, `chosen` whether it was answered
    // with an entry; the caller sees false for both a failure and a dismissal.
    if (!x11PopupOptionMenu(platform->getDisplayName(), platform->getSystemWindow(), menu.getFrameRect(),
                            menu, choice, chosen))
        return false;
    return chosen;
}

} // namespace VSTGUI
