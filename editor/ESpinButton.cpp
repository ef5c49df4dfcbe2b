/*
 * Moves a value by increments, along two routes. A press opens an edit, fixes the start value and
 * the step, and takes the first step; each timer message repeats that step, and the release closes
 * the edit. Wheel and arrow keys go through bump, which wraps each change in an edit of its own.
 */
#include "editor/ESpinButton.h"

#include "platform/gui/CVSTGUITimer.h"

using namespace VSTGUI;

ESpinButton::ESpinButton(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
    : EButton(size, listener, tag, background) {}

CMessageResult ESpinButton::notify(CBaseObject* sender, const char* message) {
    if (message == CVSTGUITimer::kMsgTimer) step();
    return kMessageUnknown;
}

void ESpinButton::step() {
    float v = running_ + step_;
    if (v > getMax()) v = getMax();
    if (v < getMin()) v = getMin();
    // At a limit nothing is sent: with a maximum of 1, a running value of 1 and a step of 0.1, the
    // sum is held at 1 and equals running_.
    if (v == running_) return;
    running_ = v;
    setValue(v);
    valueChanged();
    setDirty();
}

void ESpinButton::draw(CDrawContext* context) {
    beginDraw(context);
    drawButton(context, isPressed() ? getHeightOfOneImage() : 0);
    endDraw(context);
}

CMouseEventResult ESpinButton::onMouseDown(CPoint&, const long& buttons) {
    CMouseEventResult result;
    if (beginPress(buttons, result)) return result;
    beginEdit();
    // Both are set before the first step, which reads them; Shift pressed or released later does
    // not alter the step of this press.
    running_ = getValue();
    step_ = direction_ * getWheelInc() * ((buttons & kShift) ? shiftFactor_ : 1.f);
    step();
    return kMouseEventHandled;
}

CMouseEventResult ESpinButton::onMouseUp(CPoint&, const long&) {
    setDirty();
    endInteraction();
    endEdit();
    return kMouseEventHandled;
}

CMouseEventResult ESpinButton::onMouseMoved(CPoint&, const long&) {
    return kMouseEventHandled;
}

void ESpinButton::bump(float delta) {
    float v = getValue() + delta;
    if (v > getMax()) v = getMax();
    if (v < getMin()) v = getMin();
    if (v == getValue()) return;
    setValue(v);
    if (getListener()) {
        beginEdit();
        valueChanged();
        endEdit();
    }
    setDirty();
}

// The sign comes from the distance, not from direction_.
bool ESpinButton::onWheel(const CPoint&, const float& distance, const long& buttons) {
    if (!getMouseEnabled()) return false;
    bump(distance * getWheelInc() * ((buttons & kShift) ? shiftFactor_ : 1.f));
    return true;
}

long ESpinButton::onKeyDown(VstKeyCode& keyCode) {
    float s;
    switch (keyCode.virt) {
    case VKEY_LEFT:
    case VKEY_DOWN:
        s = -1.f;
        break;
    case VKEY_UP:
    case VKEY_RIGHT:
        s = 1.f;
        break;
    default:
        return kKeyNotHandled;
    }
    if (keyCode.modifier & MODIFIER_SHIFT) s *= shiftFactor_;
    bump(s * getWheelInc());
    return kKeyHandled;
}
