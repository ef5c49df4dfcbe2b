/*
 * Draws a two-state button and flips its value with the left mouse button. A press stores the old
 * value and goes straight through onMouseMoved(), so one piece of code decides the value for both
 * press and drag. beginEdit() at the press is paired with endEdit() at the release.
 */
#include "platform/gui/CMovieButton.h"

namespace VSTGUI {

CMovieButton::CMovieButton(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                           const CPoint& offset)
    : CMovieButton(size, listener, tag, size.height(), background, offset) {}

CMovieButton::CMovieButton(const CRect& size, CControlListener* listener, long tag, CCoord heightOfOneImage,
                           CBitmap* background, const CPoint& offset)
    : CControl(size, listener, tag, background), offset(offset), heightOfOneImage(heightOfOneImage) {}

void CMovieButton::draw(CDrawContext* context) {
    if (CBitmap* b = getBackground()) {
        // Only the exact maximum shows the second image; a value in between draws as off.
        CPoint where(offset.x, offset.y + (getValue() == getMax() ? heightOfOneImage : 0));
        if (getTransparency())
            b->drawTransparent(context, size, where);
        else
            b->draw(context, size, where);
    }
    setDirty(false);
}

CMouseEventResult CMovieButton::onMouseDown(CPoint& where, const long& buttons) {
    if (!(buttons & kLButton)) return kMouseEventNotHandled;
    if (checkDefaultValue(buttons)) return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    tracking = true;
    buttonState = getValue();
    beginEdit();
    return onMouseMoved(where, buttons);
}

CMouseEventResult CMovieButton::onMouseMoved(CPoint& where, const long& buttons) {
    if (!tracking || !(buttons & kLButton)) return kMouseEventHandled;
    // The target comes from the value at the press, not the current one, so repeated moves inside
    // don't toggle it again. With a range of 0 to 1, a stored 0.3 flips to 1 and returns to 0.3
    // outside.
    const float flipped = buttonState == getMax() ? getMin() : getMax();
    const float wanted = size.pointInside(where) ? flipped : buttonState;
    if (wanted != getValue()) {
        setValue(wanted);
        valueChanged();
        setDirty();
    }
    return kMouseEventHandled;
}

CMouseEventResult CMovieButton::onMouseUp(CPoint&, const long&) {
    // A press that only set the default value began no edit, so there is none to end here.
    if (tracking) {
        tracking = false;
        endEdit();
    }
    return kMouseEventHandled;
}

} // namespace VSTGUI
