// The grouping view of the editor description: a container that can be bound, shown and hidden
// as one. Its visibility is the toolkit's own: a hidden container keeps the view layer's
// visibility flags of itself and its children, but draws nothing, reports nothing to redraw and
// lets clicks through to what lies behind it. It always draws its own background at full alpha.
#pragma once

#include "editor/EControlEx.h"
#include "platform/gui/CViewContainer.h"

class EContainer : public VSTGUI::CViewContainer, public EControlEx {
public:
    EContainer(const VSTGUI::CRect& size, VSTGUI::CFrame* frame, VSTGUI::CBitmap* background);
    EContainer(const EContainer& other);

    const char* getClassName() const override { return "EContainer"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EContainer") == 0 || CViewContainer::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new EContainer(*this); }
    // A child by index, or the container itself as a view.
    using CViewContainer::getView;
    using EControlEx::getView;

    void draw(VSTGUI::CDrawContext* context) override;
    void drawRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;
    void drawBackgroundRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect) override;
    bool isDirty() const override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const long& buttons) override;

    // Both bases' visibility is the container's own.
    void setVisible(bool visible) override;
    bool isVisible() const override { return EControlEx::isVisible(); }
    void beginDraw(VSTGUI::CDrawContext*) override {}
    void endDraw(VSTGUI::CDrawContext*) override {}

private:
    bool shown_ = true;
};
