// The grid of the 32 remote templates: 8 rows by 4 columns, labels " 0".."31", and the template
// names once a parameter is bound (its value texts); renaming is allowed whenever one is bound.
#pragma once

#include "editor/ETable.h"

class ERemoteTemplateTable : public ETable {
public:
    ERemoteTemplateTable(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag,
                         VSTGUI::CBitmap* background);
    ERemoteTemplateTable(const ERemoteTemplateTable& other) = default;

    const char* getClassName() const override { return "ERemoteTemplateTable"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "ERemoteTemplateTable") == 0 || ETable::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new ERemoteTemplateTable(*this); }
    bool canRename() const override { return selection_ || action_; }
};
