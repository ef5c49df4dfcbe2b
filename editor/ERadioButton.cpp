/*
 * A left-button drag switches the value between the maximum inside the bounds and buttonState
 * outside, telling the listener only when the value changes.
 */
#include "editor/ERadioButton.h"

using namespace VSTGUI;

void ERadioButton::setValue(float value) {
    if (value == getValue()) return;
    CMovieButton::setValue(value);
    if (EControlEx::isVisible()) setDirty();
}

CMouseEventResult ERadioButton::onMouseMoved(CPoint& where, const long& buttons) {
    if (!(buttons & kLButton)) return kMouseEventHandled;
    // Points on all four edges count as inside.
    const bool inside =
        where.x >= size.left && where.x <= size.right && where.y >= size.top && where.y <= size.bottom;
    const float v = inside ? getMax() : buttonState;
    if (v != getValue()) {
        setValue(v);
        valueChanged();
        invalid();
    }
    return kMouseEventHandled;
}
