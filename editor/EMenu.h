// The editor's pop-up menu for a parameter: its entries are the parameter's value texts, filled
// when the menu is pressed or keyed after markForRebuild (a draw before that only shows the value's
// text). A hierarchical
// menu turns titles with the separator ("/" by default) into submenus; title prefixes mark entries:
// "-C" checked, "-G" greyed, any other "-" a separator. The closed menu shows its display text (the
// path of the selected entry, at most 259 characters) in the editor's bitmap fonts.
//
// EHierarchicMenu is always hierarchical and follows the librarian: bound to a bank or patch
// selection parameter it listens to the librarian lists behind it and rebuilds when they change.
#pragma once

#include "editor/EControlEx.h"
#include "model/RepositoryListNotificationListener.h"
#include "platform/gui/COptionMenu.h"

#include <string>
#include <vector>

class CParameter;
class CRepository;

class EMenu : public VSTGUI::COptionMenu, public EControlEx {
public:
    static constexpr size_t kTextCapacity = 259;

    EMenu(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag,
          VSTGUI::CBitmap* background, long style);
    ~EMenu() override;

    const char* getClassName() const override { return "EMenu"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EMenu") == 0 || COptionMenu::isTypeOf(s);
    }
    // A menu of the same settings and entries (submenus copied too).
    VSTGUI::CView* newCopy() const override;

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const long& buttons) override;
    long onKeyDown(VstKeyCode& keyCode) override;
    void drawBack(VSTGUI::CDrawContext* context, VSTGUI::CBitmap* newBack = nullptr) override;
    // Draws the display text (the text passed in is not used).
    void drawText(VSTGUI::CDrawContext* context, const char* text) override;
    VSTGUI::CMenuItem* addEntry(const char* title, long index = -1,
                                long itemFlags = VSTGUI::CMenuItem::kNoFlags) override;
    VSTGUI::CMenuItem* addEntry(VSTGUI::COptionMenu* submenu, const char* title) override;
    using COptionMenu::addEntry;
    // Flat indexes count every entry of the tree depth first, separators included.
    bool checkEntry(long flatIndex, bool state) override;
    bool checkEntryAlone(long flatIndex) override;

    // A submenu answers with its root's parameter and part.
    CNotificationCaster* getParameter() const override;
    int getPart() const override;

    virtual void setKeepChecks(bool on) { keepChecks_ = on; }
    virtual void markForRebuild();
    virtual void setHierarchical(bool on) { hierarchical_ = on; }
    virtual bool isHierarchical() const { return hierarchical_; }
    virtual void setRedrawFlag(bool) { setDirty(); }
    virtual void setParentMenu(EMenu* menu) { parent_ = menu; }
    virtual EMenu* parentMenu() const { return parent_; }
    virtual EMenu* rootMenu();
    virtual EMenu* findSubmenu(const std::string& title) const;
    virtual EMenu* submenuAt(long index) const;
    virtual std::string getSelectedPath();
    // Selects the entry whose path is the text (the root's display text becomes it); a text that
    // matches no entry leaves selection and display text, and removes the check marks.
    virtual bool selectByText(const std::string& text);
    // The flat index of the entry whose path is the text and the number of entries counted.
    virtual bool findByText(const std::string& text, bool countSeparators, long& index, long& count);
    // The menu and local index at a flat index, and the entry's path; null beyond the last.
    virtual EMenu* locateIndex(long flatIndex, bool countSeparators, long& localIndex, std::string& path);
    virtual void uncheckAll();
    virtual void setDisplayText(const std::string& text);
    virtual const std::string& displayText() const { return displayText_; }
    virtual void setSeparator(const std::string& separator) { separator_ = separator; }
    const std::string& separator() const { return separator_; }
    virtual void buildSelectedPath();
    virtual long countEntriesBefore(long localIndex, bool countSeparators) const;
    // Makes the entry at the flat index current (and checked with styles 0x001 or 0x400); the menu
    // that holds it, or null.
    virtual EMenu* selectByIndex(long flatIndex, long& counter, long style, bool countSeparators);
    virtual bool selectByTextIn(const std::string& remaining, long rootStyle);
    virtual EMenu* locateIndexIn(long flatIndex, long& counter, bool countSeparators, long& localIndex);
    virtual void uncheckAllIn();
    virtual void checkLocalEntry(long index, bool on);
    // Entries from the parameter's value texts for the part (an empty text ends them).
    virtual void fillFromParameter(int part);
    // Fills again and selects the parameter's current value.
    virtual void rebuild();
    // Entries filled by hand count as built: no rebuild before the next draw or press.
    void setBuilt() { needsRebuild_ = false; }

    bool needsRebuild() const { return needsRebuild_; }
    bool keepsChecks() const { return keepChecks_; }

protected:
    void rebuildIfNeeded();
    // The display text becomes the parameter's value text for the shown part, when it has one.
    void showChosenText();
    // The part the menu shows: its own, or the editor's current part for -1.
    int shownPart() const;
    CParameter* boundParameter() const;
    // The current value's entry made current (style 0x400 without 0x001).
    void showCurrentValue();

    // A copy of the settings and entries (COptionMenu itself cannot be copied).
    EMenu(const EMenu& other);

private:
    void copyEntriesTo(EMenu& copy) const;

    std::string displayText_;
    std::string pathText_;
    std::string separator_ = "/";
    bool keepChecks_ = false;
    bool hierarchical_ = false;
    bool needsRebuild_ = true;
    EMenu* parent_ = nullptr;
};

class EHierarchicMenu : public EMenu, public CRepositoryListNotificationListener {
public:
    EHierarchicMenu(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag,
                    VSTGUI::CBitmap* background, long style);
    ~EHierarchicMenu() override;

    const char* getClassName() const override { return "EHierarchicMenu"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EHierarchicMenu") == 0 || EMenu::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override;

    // Listens to the librarian lists of a bank or patch selection parameter (leaving those of the
    // parameter it had).
    void setParameter(CNotificationCaster* parameter) override;
    void listChanged() override { markForRebuild(); }

    const std::vector<int>& listenedLists() const { return lists_; }

protected:
    EHierarchicMenu(const EHierarchicMenu& other);
    // The lists of the Part's rule for the parameter, and the one its own value list reads.
    virtual std::vector<int> listsFor(CParameter* parameter) const;
    void listenTo(CParameter* parameter);
    void stopListening();

private:
    CRepository* repository_ = nullptr;
    std::vector<int> lists_;
};
