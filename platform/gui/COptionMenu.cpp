/*
 * Keeps the entry list of a pop-up menu and turns clicks and keys into a chosen entry. A press or
 * Return reaches takeFocus, which runs popup and waits for it; the choice is stored as lastMenu_
 * and lastResult_, and one made in this menu also becomes current_ and the control's value before
 * the listener is told. The list owns one reference to each item, and an item owns one to its
 * submenu. current_ is a position that counts separators, or -1, so inserting and removing entries
 * must keep it in step.
 */
#include "platform/gui/COptionMenu.h"

#include "platform/gui/CFrame.h"
#include "platform/gui/OptionMenuPopup.h"

namespace VSTGUI {

CMenuItem::CMenuItem(const char* title, long flags) : title_(title ? title : ""), flags_(flags) {}

// The item takes its own reference to the submenu through setSubmenu; the caller's reference is
// left as it was.
CMenuItem::CMenuItem(const char* title, COptionMenu* submenu) : title_(title ? title : "") {
    setSubmenu(submenu);
}

CMenuItem::~CMenuItem() {
    if (submenu_) submenu_->forget();
}

void CMenuItem::setSubmenu(COptionMenu* submenu) {
    // Taking the new reference before dropping the old one keeps the submenu alive when the same
    // one is set again.
    if (submenu) submenu->remember();
    if (submenu_) submenu_->forget();
    submenu_ = submenu;
}

COptionMenu::COptionMenu(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                         CBitmap* bgWhenClick, long style)
    : CParamDisplay(size, background, style), bgWhenClick_(bgWhenClick) {
    setListener(listener);
    setTag(tag);
    if (bgWhenClick_) bgWhenClick_->remember();
}

COptionMenu::~COptionMenu() {
    // Inside a destructor this call runs this class's version, even if a subclass overrides it.
    removeAllEntry();
    if (bgWhenClick_) bgWhenClick_->forget();
}

CMenuItem* COptionMenu::addEntry(CMenuItem* item, long index) {
    if (!item) return nullptr;
    // Any negative index appends. An index past the end consumes the item, so the caller must not
    // use it after a null result.
    if (index < 0 || index > getNbEntries()) {
        if (index >= 0) {
            item->forget();
            return nullptr;
        }
        index = getNbEntries();
    }
    items_.insert(items_.begin() + index, item);
    // Keeps current_ on the same item. The size already includes the new one: with four entries
    // and current_ 2, inserting at 1 passes 1 < 4 and moves current_ to 3.
    if (current_ >= index && current_ >= 0 && index < getNbEntries() - 1) ++current_;
    setDirty();
    return item;
}

CMenuItem* COptionMenu::addEntry(COptionMenu* submenu, const char* title) {
    return addEntry(new CMenuItem(title, submenu));
}

CMenuItem* COptionMenu::addEntry(const char* title, long index, long itemFlags) {
    // For a separator the given itemFlags are dropped.
    if (title && std::strcmp(title, "-") == 0) return addSeparator(index);
    return addEntry(new CMenuItem(title, itemFlags), index);
}

CMenuItem* COptionMenu::addSeparator(long index) {
    return addEntry(new CMenuItem("", CMenuItem::kSeparator), index);
}

bool COptionMenu::removeEntry(long index) {
    if (index < 0 || index >= getNbEntries()) return false;
    CMenuItem* item = items_[static_cast<size_t>(index)];
    items_.erase(items_.begin() + index);
    item->forget();
    // Removing entry 1 while current_ is 3 makes it 2; removing the current entry itself leaves no
    // current one.
    if (current_ == index)
        current_ = -1;
    else if (current_ > index)
        --current_;
    setDirty();
    return true;
}

bool COptionMenu::removeAllEntry() {
    for (CMenuItem* item : items_)
        item->forget();
    items_.clear();
    current_ = -1;
    // lastMenu_ holds no reference and may point to a submenu that the released items kept alive,
    // so it is cleared with them.
    lastMenu_ = nullptr;
    lastResult_ = -1;
    setDirty();
    return true;
}

CMenuItem* COptionMenu::getEntry(long index) const {
    if (index < 0 || index >= getNbEntries()) return nullptr;
    return items_[static_cast<size_t>(index)];
}

COptionMenu* COptionMenu::getSubMenu(long index) const {
    CMenuItem* item = getEntry(index);
    return item ? item->getSubmenu() : nullptr;
}

// Without separators the result is the number of real entries before the current one: for A,
// separator, B with current_ 2 it is 1. The default of countSeparator is the opposite of
// setCurrent's, so a round trip must pass it explicitly.
long COptionMenu::getCurrentIndex(bool countSeparator) const {
    if (current_ < 0 || countSeparator) return current_;
    long n = 0;
    for (long i = 0; i < current_; ++i)
        if (!items_[static_cast<size_t>(i)]->isSeparator()) ++n;
    return n;
}

// Moves the current entry and its check mark only; the control's value and the listener are left
// to the caller, as in takeFocus.
bool COptionMenu::setCurrent(long index, bool countSeparator) {
    if (!countSeparator) {
        // n numbers the entries that are no separators. For A, separator, B an index of 1 is
        // matched at i = 2, which becomes the real index.
        long n = -1;
        for (long i = 0; i < getNbEntries(); ++i) {
            if (items_[static_cast<size_t>(i)]->isSeparator()) continue;
            if (++n == index) {
                index = i;
                break;
            }
            if (i == getNbEntries() - 1) index = -1;
        }
    }
    if (index < 0 || index >= getNbEntries()) return false;
    current_ = index;
    // This level's marks only (a subclass may give checkEntryAlone a wider meaning).
    if (getStyle() & kCheckStyle)
        for (long i = 0; i < getNbEntries(); ++i)
            items_[static_cast<size_t>(i)]->setChecked(i == index);
    setDirty();
    return true;
}

bool COptionMenu::checkEntry(long index, bool state) {
    CMenuItem* item = getEntry(index);
    if (!item || item->isSeparator()) return false;
    item->setChecked(state);
    return true;
}

bool COptionMenu::checkEntryAlone(long index) {
    // Testing the index first leaves all marks as they were when it is invalid.
    if (!getEntry(index)) return false;
    for (long i = 0; i < getNbEntries(); ++i)
        items_[static_cast<size_t>(i)]->setChecked(i == index);
    return true;
}

bool COptionMenu::isCheckEntry(long index) const {
    CMenuItem* item = getEntry(index);
    return item && item->isChecked();
}

COptionMenu* COptionMenu::getLastItemMenu(long& indexInMenu) const {
    indexInMenu = lastMenu_ ? lastResult_ : -1;
    return lastMenu_;
}

void COptionMenu::setLastResult(COptionMenu* menu, long index) {
    lastMenu_ = menu;
    lastResult_ = index;
}

void COptionMenu::setValue(float value) {
    // The fraction is cut off, so 2.9 selects entry 2. A value outside the list keeps the current
    // entry but is still passed to the base class.
    const long index = static_cast<long>(value);
    if (index >= 0 && index < getNbEntries()) current_ = index;
    CParamDisplay::setValue(value);
}

bool COptionMenu::popup() {
    OptionMenuChoice choice;
    // While open_ is set, draw uses the clicked background, hence a redraw is asked for both
    // before and after the wait.
    open_ = true;
    setDirty();
    const bool chosen = popupOptionMenu(*this, choice);
    open_ = false;
    setDirty();
    // A dismissed menu keeps the previous last result.
    if (!chosen || !choice.menu) return false;
    setLastResult(choice.menu, choice.index);
    return true;
}

void COptionMenu::takeFocus() {
    CBaseObjectGuard guard(this);
    if (popup()) {
        beginEdit();
        // A choice in a submenu leaves this menu's current entry and value alone; the listener is
        // still told and can ask getLastItemMenu.
        if (lastMenu_ == this) {
            setCurrent(lastResult_);
            CParamDisplay::setValue(static_cast<float>(lastResult_));
        }
        valueChanged();
        endEdit();
    }
    // The click is over: the next one pops the menu up again.
    if (CFrame* f = getFrame(); f && f->getFocusView() == this) f->setFocusView(nullptr);
}

CMouseEventResult COptionMenu::onMouseDown(CPoint&, const long& buttons) {
    if (!(buttons & (kLButton | kRButton | kApple))) return kMouseEventNotHandled;
    CFrame* f = getFrame();
    // Without a frame, or with the focus already here, no focus change would open the menu, so
    // takeFocus is called directly.
    if (f && f->getFocusView() != this)
        f->setFocusView(this); // takes the focus, which pops the menu up
    else
        takeFocus();
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

long COptionMenu::onKeyDown(VstKeyCode& keyCode) {
    if (keyCode.modifier != 0) return kKeyNotHandled;
    switch (keyCode.virt) {
    case VKEY_RETURN:
    case VKEY_ENTER:
    case VKEY_SPACE:
        takeFocus();
        return kKeyHandled;
    case VKEY_UP:
    case VKEY_DOWN: {
        const long step = keyCode.virt == VKEY_UP ? -1 : 1;
        // Stops at either end without wrapping. With no current entry (-1), Down starts at 0,
        // while Up starts at -2 and finds nothing.
        for (long i = current_ + step; i >= 0 && i < getNbEntries(); i += step) {
            const CMenuItem* item = items_[static_cast<size_t>(i)];
            if (item->isSeparator() || !item->isEnabled() || item->isTitle()) continue;
            CBaseObjectGuard guard(this);
            beginEdit();
            setCurrent(i);
            CParamDisplay::setValue(static_cast<float>(i));
            valueChanged();
            endEdit();
            return kKeyHandled;
        }
        // The key counts as handled even when there is no further entry to move to.
        return kKeyHandled;
    }
    default:
        return kKeyNotHandled;
    }
}

bool COptionMenu::showsCheckMark(long index) const {
    const CMenuItem* item = getEntry(index);
    // An item can carry the checked flag without showing it, since the style decides.
    return item && item->isChecked() && (getStyle() & (kMultipleCheckStyle | kCheckStyle));
}

void COptionMenu::draw(CDrawContext* context) {
    if (!(getStyle() & kNoDrawStyle)) {
        drawBack(context, open_ ? bgWhenClick_ : nullptr);
        CMenuItem* item = getCurrent();
        // A null text still lets drawText paint the frame.
        drawText(context, (getStyle() & kNoTextStyle) || !item ? nullptr : item->getTitle());
    }
    setDirty(false);
}

} // namespace VSTGUI
