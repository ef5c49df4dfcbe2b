// The menu through which the current patch is stored into a patch library or a bank, or a new
// empty library is made to store into. Its entries are the libraries and banks that take patches,
// grouped by top-level location; "Create Empty Library" follows a separator under "Personal
// Libraries" (else under "Public Libraries") and asks for a file name in the documents folder's
// "Ardent Derad/Orvix NX/Patches" (the file selector asks before replacing a file).
#pragma once

#include "editor/EMenu.h"

class EPatchSaveMenu : public EHierarchicMenu {
public:
    static constexpr const char* kCreateEntry = "Create Empty Library";

    using EHierarchicMenu::EHierarchicMenu;
    ~EPatchSaveMenu() override = default;

    const char* getClassName() const override { return "EPatchSaveMenu"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EPatchSaveMenu") == 0 || EHierarchicMenu::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new EPatchSaveMenu(*this); }

    // The file selector's end: one chosen file makes the empty library there.
    VSTGUI::CMessageResult notify(VSTGUI::CBaseObject* sender, const char* message) override;
    void rebuild() override;

    // The user picked an entry: "Create Empty Library" opens the file selector, anything else
    // stores the patch of the part there.
    virtual void handleSelection(int part);
    // The folder the file selector opens in.
    static std::string libraryFolder();

protected:
    EPatchSaveMenu(const EPatchSaveMenu& other) = default;
    std::vector<int> listsFor(CParameter* parameter) const override;
};
