#include "editor/EContainer.h"

using namespace VSTGUI;

EContainer::EContainer(const CRect& size, CFrame* frame, CBitmap* background)
    : CViewContainer(size, frame, background) {}

EContainer::EContainer(const EContainer& other)
    : CViewContainer(other), EControlEx(other), shown_(other.shown_) {}

void EContainer::setVisible(bool visible) {
    // The extension stores the flag and calls back here through the view's setter.
    if (visible != EControlEx::isVisible()) {
        EControlEx::setVisible(visible);
        return;
    }
    if (visible == shown_) return;
    shown_ = visible;
    // The area shows what lies behind once the container is hidden; the container itself is not
    // drawn again until it is shown.
    if (!visible) invalid();
}

void EContainer::draw(CDrawContext* context) {
    if (!EControlEx::isVisible()) return;
    CViewContainer::drawRect(context, size);
}

void EContainer::drawRect(CDrawContext* context, const CRect& updateRect) {
    if (!EControlEx::isVisible()) return;
    CViewContainer::drawRect(context, updateRect);
}

void EContainer::drawBackgroundRect(CDrawContext* context, const CRect& rect) {
    if (!EControlEx::isVisible()) return;
    CViewContainer::drawBackgroundRect(context, rect);
}

bool EContainer::isDirty() const {
    if (!EControlEx::isVisible()) return false;
    return CViewContainer::isDirty();
}

CMouseEventResult EContainer::onMouseDown(CPoint& where, const long& buttons) {
    if (!EControlEx::isVisible()) return kMouseEventNotHandled;
    beginInteraction();
    return CViewContainer::onMouseDown(where, buttons);
}

CMouseEventResult EContainer::onMouseUp(CPoint& where, const long& buttons) {
    endInteraction();
    return CViewContainer::onMouseUp(where, buttons);
}
