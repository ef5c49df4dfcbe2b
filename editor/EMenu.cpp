/*
 * Shows a parameter's values as a pop-up menu whose entry texts can be split at a separator into
 * nested submenus. An entry is addressed in two ways: by a flat index that runs depth first
 * through the tree, or by a path made of the submenus' display texts and the entry's title.
 * Submenus reach the parameter, the part and the common check marks through their parent links to
 * the root. A change only marks the menu for rebuilding; the entries are refilled at the next
 * mouse or key press, and a draw in between updates just the displayed text. EHierarchicMenu adds
 * the splitting at "/" and registers with the librarian lists behind its parameter.
 */
#include "editor/EMenu.h"

#include "editor/EBitmap.h"
#include "editor/EBitmapFont.h"
#include "editor/EEditorInterface.h"
#include "editor/ELibrarianLink.h"
#include "librarian/Repository.h"
#include "model/Parameter.h"
#include "model/ValueList.h"
#include "platform/gui/CDrawContext.h"

#include <algorithm>

using namespace VSTGUI;

namespace {

// Either of the first two bits makes a selection check its entry; the second without the first
// also makes showCurrentValue preset the value before opening. The no-text bit keeps drawText from
// drawing and the no-draw bit stops the background as well, both only when a bitmap font is set.
// Any bit of the last group leaves out the frame around the filled background.
constexpr long kStyleOwnChecks = 0x001;
constexpr long kStyleCurrentChecked = 0x400;
constexpr long kStyleNoText = 0x800;
constexpr long kStyleNoDraw = 0x1000;
constexpr long kNoFrameStyles = 0x80 | 0x100 | 0x4000;

// Cuts at the end, so an overlong path keeps its leading folders and loses the end of the entry's
// name.
std::string bounded(std::string text) {
    if (text.size() > EMenu::kTextCapacity) text.resize(EMenu::kTextCapacity);
    return text;
}

} // namespace

EMenu::EMenu(const CRect& size, CControlListener* listener, long tag, CBitmap* background, long style)
    : COptionMenu(size, listener, tag, background, nullptr, style) {}

EMenu::~EMenu() = default;

// Adds through COptionMenu, because this class's addEntry would read the prefixes and split the
// titles a second time. Submenus are copied recursively, and each copy must be given its new
// parent, since the copy constructor takes over the old one.
void EMenu::copyEntriesTo(EMenu& copy) const {
    for (long i = 0; i < getNbEntries(); ++i) {
        CMenuItem* item = getEntry(i);
        if (auto* sub = dynamic_cast<EMenu*>(item->getSubmenu())) {
            auto* subCopy = static_cast<EMenu*>(sub->newCopy());
            copy.COptionMenu::addEntry(new CMenuItem(item->getTitle(), subCopy));
            subCopy->setParentMenu(&copy);
            // The new entry holds the submenu, so the reference from newCopy is given up.
            subCopy->forget();
        } else {
            copy.COptionMenu::addEntry(new CMenuItem(item->getTitle(), item->getFlags()));
        }
    }
}

EMenu::EMenu(const EMenu& other)
    : COptionMenu(other.size, other.getListener(), other.getTag(), other.getBackground(), nullptr,
                  other.getStyle()),
      EControlEx(other), displayText_(other.displayText_), pathText_(other.pathText_),
      separator_(other.separator_), keepChecks_(other.keepChecks_), hierarchical_(other.hierarchical_),
      needsRebuild_(other.needsRebuild_), parent_(other.parent_) {
    COptionMenu::setFont(other.COptionMenu::getFont());
    setFontColor(other.getFontColor());
    setBackColor(other.getBackColor());
    setFrameColor(other.getFrameColor());
    setShadowColor(other.getShadowColor());
    setHoriAlign(other.getHoriAlign());
    setTransparency(other.getTransparency());
    setMouseEnabled(other.getMouseEnabled());
    setMin(other.getMin());
    setMax(other.getMax());
    setNbItemsPerColumn(other.getNbItemsPerColumn());
    other.copyEntriesTo(*this);
    // Comes after the entries, because the selection is an index into them.
    setCurrent(other.getCurrentIndex(true), true);
}

CView* EMenu::newCopy() const {
    return new EMenu(*this);
}

// Only the root's binding counts: a submenu passes the question up, and so does getPart.
CNotificationCaster* EMenu::getParameter() const {
    if (parent_) return const_cast<EMenu*>(this)->rootMenu()->getParameter();
    return EControlEx::getParameter();
}

int EMenu::getPart() const {
    if (parent_) return const_cast<EMenu*>(this)->rootMenu()->getPart();
    return EControlEx::getPart();
}

CParameter* EMenu::boundParameter() const {
    return dynamic_cast<CParameter*>(getParameter());
}

// A part of -1 means that the menu follows the editor's current part; without an editor that is
// part 0.
int EMenu::shownPart() const {
    const int part = getPart();
    if (part != -1) return part;
    EEditorInterface* editor = editorOf(this);
    return editor ? editor->getCurrentPart() : 0;
}

// Cheap enough for frequent changes: however many come in, the entries are built once, at the next
// mouse or key press.
void EMenu::markForRebuild() {
    needsRebuild_ = true;
    setDirty();
}

EMenu* EMenu::rootMenu() {
    EMenu* m = this;
    while (m->parent_)
        m = m->parent_;
    return m;
}

EMenu* EMenu::findSubmenu(const std::string& title) const {
    for (long i = 0; i < getNbEntries(); ++i)
        if (title == getEntry(i)->getTitle()) return dynamic_cast<EMenu*>(getEntry(i)->getSubmenu());
    return nullptr;
}

EMenu* EMenu::submenuAt(long index) const {
    return dynamic_cast<EMenu*>(getSubMenu(index));
}

// Splits at the first separator and lets the submenu handle the rest: with "/", the title
// "Bass/Deep/Sub 1" puts "Sub 1" into "Deep" within "Bass", creating whichever submenu is not
// there yet. The index and the flags apply to the final entry. Prefixes are looked at only once
// nothing is left to split: "-C" makes a checked entry, "-G" a disabled one, and any other leading
// "-" a separator.
CMenuItem* EMenu::addEntry(const char* rawTitle, long index, long flags) {
    const std::string title = rawTitle ? rawTitle : "";
    const size_t split = separator_.empty() ? std::string::npos : title.find(separator_);
    if (hierarchical_ && split != std::string::npos) {
        const std::string head = title.substr(0, split), tail = title.substr(split + separator_.size());
        EMenu* sub = findSubmenu(head);
        if (!sub) {
            sub = new EMenu(size, getListener(), getTag(), nullptr, getStyle());
            // The submenu needs the same splitting and separator, or the tail would stay one entry
            // with the separator in its title.
            sub->setHierarchical(true);
            sub->setSeparator(separator_);
            sub->setParentMenu(this);
            addEntry(sub, head.c_str());
            sub->forget(); // the entry holds it
        }
        return sub->addEntry(tail.c_str(), index, flags);
    }
    if (title.rfind("-C", 0) == 0) {
        CMenuItem* item = COptionMenu::addEntry(new CMenuItem(title.substr(2).c_str(), flags), index);
        // Keeps selectByIndex on this menu from clearing the mark just requested.
        keepChecks_ = true;
        // The requested index may be -1 for the end, so the new item's real position is looked up
        // by its pointer.
        for (long i = 0; i < getNbEntries(); ++i)
            if (getEntry(i) == item) checkLocalEntry(i, true);
        return item;
    }
    if (title.rfind("-G", 0) == 0)
        return COptionMenu::addEntry(new CMenuItem(title.substr(2).c_str(), flags | CMenuItem::kDisabled),
                                     index);
    if (!title.empty() && title[0] == '-')
        return COptionMenu::addEntry(new CMenuItem(title.c_str(), flags | CMenuItem::kSeparator), index);
    return COptionMenu::addEntry(new CMenuItem(title.c_str(), flags), index);
}

// The title also becomes the submenu's display text, which locateIndex and buildSelectedPath use
// as its part of the path.
CMenuItem* EMenu::addEntry(COptionMenu* submenu, const char* title) {
    CMenuItem* item = COptionMenu::addEntry(submenu, title);
    if (auto* sub = dynamic_cast<EMenu*>(submenu)) {
        sub->setParentMenu(this);
        sub->setDisplayText(title ? title : "");
    }
    return item;
}

void EMenu::checkLocalEntry(long index, bool on) {
    if (CMenuItem* item = getEntry(index)) item->setChecked(on);
}

void EMenu::uncheckAllIn() {
    for (long i = 0; i < getNbEntries(); ++i) {
        getEntry(i)->setChecked(false);
        if (EMenu* sub = submenuAt(i)) sub->uncheckAllIn();
    }
}

void EMenu::uncheckAll() {
    rootMenu()->uncheckAllIn();
}

// Walks depth first with one counter shared by all levels. A submenu's own entry is not counted,
// only what is in it: for A, a submenu with B and C, then D, the flat indices are 0, 1, 2 and 3.
// The result is the menu that holds the entry, with localIndex as the place in it; on a miss
// localIndex stays untouched.
EMenu* EMenu::locateIndexIn(long flatIndex, long& counter, bool countSeparators, long& localIndex) {
    for (long i = 0; i < getNbEntries(); ++i) {
        if (EMenu* sub = submenuAt(i)) {
            if (EMenu* found = sub->locateIndexIn(flatIndex, counter, countSeparators, localIndex))
                return found;
            continue;
        }
        if (!countSeparators && getEntry(i)->isSeparator()) continue;
        if (counter++ == flatIndex) {
            localIndex = i;
            return this;
        }
    }
    return nullptr;
}

EMenu* EMenu::locateIndex(long flatIndex, bool countSeparators, long& localIndex, std::string& path) {
    long counter = 0;
    EMenu* menu = locateIndexIn(flatIndex, counter, countSeparators, localIndex);
    path.clear();
    if (!menu) return nullptr;
    path = menu->getEntry(localIndex)->getTitle();
    // Climbs from the entry to the root and leaves out the root's own display text, which is the
    // chosen value and not a folder.
    for (EMenu* m = menu; m->parent_; m = m->parent_)
        path = m->displayText_ + separator_ + path;
    path = bounded(path);
    return menu;
}

// Goes on after a match because count must cover all entries; of equal paths the first one wins.
// Each step walks the tree from the start, so the cost grows with the square of the number of
// entries.
bool EMenu::findByText(const std::string& text, bool countSeparators, long& index, long& count) {
    index = -1;
    count = 0;
    std::string path;
    long local = 0;
    for (long flat = 0; locateIndex(flat, countSeparators, local, path); ++flat) {
        ++count;
        if (index < 0 && path == text) index = flat;
    }
    return index >= 0;
}

// The index counts separators too. The old marks go first, so an index out of range leaves the
// whole tree without a mark and returns false. The second argument has no effect.
bool EMenu::checkEntry(long flatIndex, bool) {
    uncheckAll();
    long local = 0;
    std::string path;
    if (EMenu* menu = locateIndex(flatIndex, true, local, path)) {
        menu->checkLocalEntry(local, true);
        return true;
    }
    return false;
}

bool EMenu::checkEntryAlone(long flatIndex) {
    return checkEntry(flatIndex, true);
}

// Counts like locateIndexIn, so the caller starts the counter at 0. Clearing happens on entering a
// menu and the new mark is set just before returning, so it isn't wiped again. The entry becomes
// current in the menu that holds it, under its local index.
EMenu* EMenu::selectByIndex(long flatIndex, long& counter, long style, bool countSeparators) {
    if (!keepChecks_) uncheckAll();
    for (long i = 0; i < getNbEntries(); ++i) {
        if (EMenu* sub = submenuAt(i)) {
            if (EMenu* found = sub->selectByIndex(flatIndex, counter, style, countSeparators)) return found;
            continue;
        }
        if (!countSeparators && getEntry(i)->isSeparator()) continue;
        if (counter++ == flatIndex) {
            setCurrent(i, true);
            if (style & (kStyleOwnChecks | kStyleCurrentChecked)) checkLocalEntry(i, true);
            return this;
        }
    }
    return nullptr;
}

// Each level takes one folder off the front: for "Bass/Deep" the root finds the submenu "Bass",
// which then looks for "Deep". A miss inside a submenu lets the search go on with the entries
// after it. The root's style is handed down, so it alone decides about check marks.
bool EMenu::selectByTextIn(const std::string& remaining, long rootStyle) {
    for (long i = 0; i < getNbEntries(); ++i) {
        CMenuItem* item = getEntry(i);
        EMenu* sub = submenuAt(i);
        if (!sub) {
            // A plain entry must equal all of the remaining text, and separators can't be chosen.
            if (!item->isSeparator() && remaining == item->getTitle()) {
                setCurrent(i, true);
                if (rootStyle & (kStyleOwnChecks | kStyleCurrentChecked)) checkLocalEntry(i, true);
                return true;
            }
            continue;
        }
        const std::string title = item->getTitle();
        if (remaining.compare(0, title.size(), title) != 0) continue;
        const size_t split = separator_.empty() ? std::string::npos : remaining.find(separator_);
        if (split == std::string::npos || split + separator_.size() >= remaining.size()) return false;
        if (sub->selectByTextIn(remaining.substr(split + separator_.size()), rootStyle)) return true;
    }
    return false;
}

// Works on the whole tree from whichever menu it is called on, and clears the marks even where
// selectByIndex would keep them. If the text isn't found, nothing is checked and the display text
// stays as it was.
bool EMenu::selectByText(const std::string& text) {
    EMenu* root = rootMenu();
    root->uncheckAllIn();
    if (!root->selectByTextIn(text, root->getStyle())) return false;
    root->setDisplayText(text);
    return true;
}

void EMenu::setDisplayText(const std::string& text) {
    displayText_ = bounded(text);
    setDirty();
}

// Starts from the menu in which the last choice was made, which may be deep in the tree, and puts
// the parents' display texts in front. Without a valid choice the path is empty.
void EMenu::buildSelectedPath() {
    long index = -1;
    COptionMenu* chosen = rootMenu()->getLastItemMenu(index);
    auto* menu = dynamic_cast<EMenu*>(chosen);
    if (!menu || !menu->getEntry(index)) {
        pathText_.clear();
        return;
    }
    std::string path = menu->getEntry(index)->getTitle();
    for (EMenu* m = menu; m->parent_; m = m->parent_)
        path = bounded(m->displayText_ + separator_ + path);
    pathText_ = bounded(path);
}

std::string EMenu::getSelectedPath() {
    buildSelectedPath();
    return pathText_;
}

// Turns a local index into the flat offset within this menu, the reverse of locateIndexIn: for A,
// a submenu with B and C, then D, the local index 2 of D gives 3. An index beyond the end counts
// all entries.
long EMenu::countEntriesBefore(long localIndex, bool countSeparators) const {
    long n = 0;
    for (long i = 0; i < localIndex && i < getNbEntries(); ++i) {
        if (const EMenu* sub = submenuAt(i)) {
            n += sub->countEntriesBefore(sub->getNbEntries(), countSeparators);
            continue;
        }
        if (countSeparators || !getEntry(i)->isSeparator()) ++n;
    }
    return n;
}

// The texts pass through addEntry, so separators and prefixes in them shape the menu. Without a
// bound parameter the existing entries stay.
void EMenu::fillFromParameter(int part) {
    CParameter* parameter = boundParameter();
    if (!parameter) return;
    removeAllEntry();
    const int min = parameter->getMin(part), max = parameter->getMax(part);
    for (int v = min; v <= max; ++v) {
        // Texts are asked for by offset from the minimum: with a minimum of -12, value 0 is text
        // 12. The first empty text ends the list, even if the range goes on.
        const std::string text = parameter->textForValue(part, v - min);
        if (text.empty()) break;
        addEntry(text.c_str(), -1, CMenuItem::kNoFlags);
    }
    const long count = static_cast<long>(max) - min + 1;
    // Goes by the range, not by the entries added: 33 values give 8 per column, 200 give 50, and
    // up to 32 give 0.
    setNbItemsPerColumn(count > 32 ? count / 4 : 0);
}

void EMenu::rebuild() {
    const int part = shownPart();
    fillFromParameter(part);
    // Refilling dropped the old entries along with their marks, so the current value is selected
    // again by its text, for the same part the entries were built for.
    if (CParameter* parameter = boundParameter()) selectByText(parameter->getValueText(part));
    needsRebuild_ = false;
}

void EMenu::showChosenText() {
    CParameter* parameter = boundParameter();
    if (!parameter) return;
    // A list without entries (no template file yet) has no text to show: its error text is no
    // value a user chose.
    if (const CValueListInstance* list = parameter->getValueList(shownPart()); list && list->getCount() == 0) {
        if (!displayText_.empty()) setDisplayText("");
        return;
    }
    const std::string text = parameter->getValueText(shownPart());
    // Compares the shortened text, because the stored one is shortened too; an overlong value
    // would otherwise look new on every draw and mark the menu dirty each time.
    if (!text.empty() && bounded(text) != displayText_) setDisplayText(text);
}

void EMenu::rebuildIfNeeded() {
    if (needsRebuild_) rebuild();
}

// The entry is the offset from the minimum: with a minimum of -12, value 0 selects entry 12. A
// menu with both check bits is left alone, as are those EHierarchicMenu's constructor sets up.
void EMenu::showCurrentValue() {
    CParameter* parameter = boundParameter();
    if (!parameter || !(getStyle() & kStyleCurrentChecked) || (getStyle() & kStyleOwnChecks)) return;
    const int part = shownPart();
    COptionMenu::setValue(static_cast<float>(parameter->getValue(part) - parameter->getMin(part)));
}

CMouseEventResult EMenu::onMouseDown(CPoint& where, const long& buttons) {
    if (!getMouseEnabled() || !EControlEx::isVisible()) return kMouseEventNotHandled;
    rebuildIfNeeded();
    showCurrentValue();
    // The choice made in the pop-up can lead to this menu being released; the guard keeps it alive
    // until endInteraction has run.
    CBaseObjectGuard guard(this);
    beginInteraction();
    const CMouseEventResult result = COptionMenu::onMouseDown(where, buttons);
    endInteraction();
    return result;
}

long EMenu::onKeyDown(VstKeyCode& keyCode) {
    // The key needs the same preparation as a mouse press, or it would act on outdated entries.
    rebuildIfNeeded();
    showCurrentValue();
    return COptionMenu::onKeyDown(keyCode);
}

void EMenu::draw(CDrawContext* context) {
    if (!EControlEx::isVisible()) return;
    // The entries matter once the menu opens: a draw shows only the chosen value, so a list that
    // changes while the menu is closed costs no rebuild on each draw.
    if (!(getStyle() & kStyleNoText) && needsRebuild_) showChosenText();
    beginDraw(context);
    COptionMenu::draw(context);
    endDraw(context);
}

void EMenu::drawBack(CDrawContext* context, CBitmap* newBack) {
    EBitmapFont* font = EControlEx::getFont(kRoleControlFont);
    if (!getMouseEnabled() && EControlEx::getFont(kRoleDisabledFont))
        font = EControlEx::getFont(kRoleDisabledFont);
    // Without a bitmap font the platform menu draws its own background. Otherwise the bitmap
    // passed in comes first, then the menu's own, then the fill colour unless the menu is
    // transparent.
    if (!font) return COptionMenu::drawBack(context, newBack);
    const long style = getStyle();
    if (style & kStyleNoDraw) return;
    if (CBitmap* b = newBack ? newBack : getBackground()) {
        b->draw(context, size, CPoint(0, 0), getDrawAlpha());
    } else if (!getTransparency()) {
        context->setFillColor(getBackColor());
        context->drawRect(size, kDrawFilled);
        if (!(style & kNoFrameStyles)) {
            context->setFrameColor(getFrameColor());
            context->drawRect(size);
        }
    }
}

// Ignores the text passed in and draws the display text, which can hold the full path and not just
// the entry's title. A disabled menu uses its own font at full strength if it has one, else the
// normal font faded.
void EMenu::drawText(CDrawContext* context, const char*) {
    EBitmapFont* font = EControlEx::getFont(kRoleControlFont);
    if (!font) return COptionMenu::drawText(context, displayText_.c_str());
    const long style = getStyle();
    if (style & (kStyleNoText | kStyleNoDraw)) return;
    float alpha = 1.f;
    if (!getMouseEnabled()) {
        if (EBitmapFont* disabled = EControlEx::getFont(kRoleDisabledFont))
            font = disabled;
        else
            alpha = kDisabledAlpha;
    }
    CRect r(size);
    // A tiled bitmap has a border, and the text is kept inside it.
    if (auto* tiled = dynamic_cast<EBitmap*>(getBackground()); tiled && tiled->getTileMode()) {
        const EFloatRect inset = tiled->getInsetRect();
        r = CRect(r.left + inset.left, r.top + inset.top, r.right - inset.right, r.bottom - inset.bottom);
    }
    const CRect oldClip = context->getClipRect();
    CRect clip(oldClip);
    // Narrows the existing clip instead of replacing it, so the text can't spill outside the area
    // being drawn; the old clip is put back at the end.
    clip.bound(r);
    context->setClipRect(clip);
    const int vertical = (style & 64) ? 64 : (style & 32) ? 32 : 0;
    // A path too wide for the box loses its leading folders: the entry's own name is what tells.
    std::string shown = displayText_;
    if (hierarchical_ && !separator_.empty())
        while (font->getStringWidth(shown.c_str()) > r.width()) {
            const size_t cut = shown.find(separator_);
            // Stops before the name itself would go: "Bass/Deep/Sub 1" can shrink to "Deep/Sub 1"
            // and then "Sub 1", and if that is still too wide, the clip cuts it. Only the local
            // copy is shortened.
            if (cut == std::string::npos || cut + separator_.size() >= shown.size()) break;
            shown.erase(0, cut + separator_.size());
        }
    font->drawString(context, r, shown.c_str(), static_cast<int>(getHoriAlign()), vertical, alpha);
    context->setClipRect(oldClip);
}

EHierarchicMenu::EHierarchicMenu(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                                 long style)
    : EMenu(size, listener, tag, background, style) {
    setHierarchical(true);
    // Adds the other check bit, so choosing still marks the entry but showCurrentValue does
    // nothing: with nested entries, a value offset is no index into the root menu.
    if (style & kStyleCurrentChecked) setStyle(style | 0x401);
    setSeparator("/");
    setKeepChecks(false);
    setDirty();
}

// Without this the librarian would go on notifying a menu that no longer exists.
EHierarchicMenu::~EHierarchicMenu() {
    stopListening();
}

EHierarchicMenu::EHierarchicMenu(const EHierarchicMenu& other)
    : EMenu(other), CRepositoryListNotificationListener(other) {
    // A registration belongs to one object, so the copy makes its own, for the parameter it took
    // over.
    listenTo(dynamic_cast<CParameter*>(EControlEx::getParameter()));
}

CView* EHierarchicMenu::newCopy() const {
    return new EHierarchicMenu(*this);
}

// A bank selection follows list 3 and a patch selection list 2, while a save action follows none.
std::vector<int> EHierarchicMenu::listsFor(CParameter* parameter) const {
    ELibrarianListParameter* list = librarianListOf(parameter);
    if (!list) return {};
    std::vector<int> lists;
    switch (list->getLibrarianKind()) {
    case ELibrarianListParameter::kBankSelection:
        lists.push_back(3);
        break;
    case ELibrarianListParameter::kPatchSelection:
        lists.push_back(2);
        break;
    default:
        return {};
    }
    // The entries come from the list its value list reads, so that one is followed as well.
    const int own = list->getValueListId();
    // The value list's own id is added unless it is -1 or already there, so no list is registered
    // twice: a patch selection reading list 5 gives 2 and 5, one reading list 2 just 2.
    if (own >= 0 && std::find(lists.begin(), lists.end(), own) == lists.end()) lists.push_back(own);
    return lists;
}

// Uses the librarian and lists remembered at registration, since the parameter may offer others by
// now. A second call finds nothing to remove.
void EHierarchicMenu::stopListening() {
    if (repository_)
        for (int list : lists_)
            repository_->removeListListener(list, this);
    repository_ = nullptr;
    lists_.clear();
}

// Leaves the former lists first, so the menu is registered for one parameter at a time. A null
// parameter, or one without a librarian list, simply ends the listening.
void EHierarchicMenu::listenTo(CParameter* parameter) {
    stopListening();
    ELibrarianListParameter* list = librarianListOf(parameter);
    CRepository* repository = list ? list->getListRepository() : nullptr;
    if (!repository) return;
    repository_ = repository;
    lists_ = listsFor(parameter);
    for (int id : lists_)
        repository_->addListListener(id, this);
}

void EHierarchicMenu::setParameter(CNotificationCaster* parameter) {
    EMenu::setParameter(parameter);
    listenTo(dynamic_cast<CParameter*>(parameter));
}
