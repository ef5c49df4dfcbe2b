// A pop-up menu control. Its entries (CMenuItem) have a title, flags (disabled 0x01, title 0x02,
// checked 0x04, separator 0x08) and may open a submenu, itself a COptionMenu. A click pops the menu
// up below the control (over it with kPopupStyle) and waits, inside the click, until an entry is
// chosen or the menu is dismissed; a chosen entry of this menu becomes its current entry and value.
// getLastItemMenu tells which menu (this one or a submenu) and which entry was chosen last. Check
// marks show in the pop-up only with kMultipleCheckStyle or kCheckStyle (which also marks the
// current entry alone); entries may stand in columns of getNbItemsPerColumn.
//
// The pop-up is the frame's: an X11 window of its own on a display, a scripted choice headless
// (ScriptedOptionMenus), and a dismissal when neither is there.
#pragma once

#include "platform/gui/CParamDisplay.h"

#include <string>
#include <vector>

namespace VSTGUI {

class COptionMenu;

class CMenuItem : public CBaseObject {
public:
    enum Flags { kNoFlags = 0, kDisabled = 1 << 0, kTitle = 1 << 1, kChecked = 1 << 2, kSeparator = 1 << 3 };

    explicit CMenuItem(const char* title, long flags = kNoFlags);
    // Holds a reference to the submenu.
    CMenuItem(const char* title, COptionMenu* submenu);
    ~CMenuItem() override;
    CMenuItem(const CMenuItem&) = delete;
    CMenuItem& operator=(const CMenuItem&) = delete;

    virtual void setTitle(const char* title) { title_ = title ? title : ""; }
    const char* getTitle() const { return title_.c_str(); }
    virtual void setSubmenu(COptionMenu* submenu);
    COptionMenu* getSubmenu() const { return submenu_; }
    virtual void setEnabled(bool state = true) { setFlag(kDisabled, !state); }
    bool isEnabled() const { return !(flags_ & kDisabled); }
    virtual void setChecked(bool state = true) { setFlag(kChecked, state); }
    bool isChecked() const { return (flags_ & kChecked) != 0; }
    virtual void setIsTitle(bool state = true) { setFlag(kTitle, state); }
    bool isTitle() const { return (flags_ & kTitle) != 0; }
    virtual void setIsSeparator(bool state = true) { setFlag(kSeparator, state); }
    bool isSeparator() const { return (flags_ & kSeparator) != 0; }
    long getFlags() const { return flags_; }

    const char* getClassName() const override { return "CMenuItem"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "CMenuItem") == 0 || CBaseObject::isTypeOf(s);
    }

private:
    void setFlag(long flag, bool on) { flags_ = on ? (flags_ | flag) : (flags_ & ~flag); }

    std::string title_;
    long flags_ = kNoFlags;
    COptionMenu* submenu_ = nullptr;
};

class COptionMenu : public CParamDisplay {
public:
    COptionMenu(const CRect& size, CControlListener* listener, long tag, CBitmap* background = nullptr,
                CBitmap* bgWhenClick = nullptr, long style = 0);
    ~COptionMenu() override;
    COptionMenu(const COptionMenu&) = delete;
    COptionMenu& operator=(const COptionMenu&) = delete;

    // Adds at `index` (-1: at the end) and takes over the caller's reference of `item`. Null, and
    // the item forgotten, for an index past the end.
    virtual CMenuItem* addEntry(CMenuItem* item, long index = -1);
    virtual CMenuItem* addEntry(COptionMenu* submenu, const char* title);
    // A title of "-" adds a separator.
    virtual CMenuItem* addEntry(const char* title, long index = -1, long itemFlags = CMenuItem::kNoFlags);
    virtual CMenuItem* addSeparator(long index = -1);
    virtual bool removeEntry(long index);
    virtual bool removeAllEntry();
    virtual CMenuItem* getEntry(long index) const;
    virtual long getNbEntries() const { return static_cast<long>(items_.size()); }
    virtual COptionMenu* getSubMenu(long index) const;

    // The current entry: its index among all entries, or (countSeparator false) among the entries
    // that are no separators. -1 when there is none.
    virtual long getCurrentIndex(bool countSeparator = false) const;
    virtual CMenuItem* getCurrent() const { return getEntry(current_); }
    virtual bool setCurrent(long index, bool countSeparator = true);
    virtual bool checkEntry(long index, bool state);
    // Checks `index` and unchecks every other entry.
    virtual bool checkEntryAlone(long index);
    virtual bool isCheckEntry(long index) const;
    // Entries per column of the pop-up; 0 or less: one column.
    virtual void setNbItemsPerColumn(long n) { itemsPerColumn_ = n; }
    long getNbItemsPerColumn() const { return itemsPerColumn_; }

    // The entry chosen last (index in its menu) and its menu; -1 and null before any choice.
    virtual long getLastResult() const { return lastResult_; }
    virtual COptionMenu* getLastItemMenu(long& indexInMenu) const;
    // Shows the pop-up and waits for it. True when an entry was chosen (the last result).
    virtual bool popup();

    void setValue(float value) override;
    void takeFocus() override;
    void looseFocus() override {}
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    // Without modifiers: Return, Enter and Space pop the menu up; Up and Down make the previous or
    // next enabled entry of this level current, telling the listener.
    long onKeyDown(VstKeyCode& keyCode) override;
    void draw(CDrawContext* context) override;
    // Whether the pop-up shows a check mark at the entry: its own mark with kMultipleCheckStyle or
    // kCheckStyle.
    bool showsCheckMark(long index) const;

    CBitmap* getBackgroundWhenClick() const { return bgWhenClick_; }

    CLASS_METHODS_NOCOPY(COptionMenu, CParamDisplay)

private:
    void setLastResult(COptionMenu* menu, long index);

    std::vector<CMenuItem*> items_;
    long current_ = -1;
    long itemsPerColumn_ = 0;
    long lastResult_ = -1;
    COptionMenu* lastMenu_ = nullptr;
    CBitmap* bgWhenClick_ = nullptr;
    bool open_ = false;
};

} // namespace VSTGUI
