/*
 * Turns scripted mouse and key calls into the frame's platform callbacks. A press stores its
 * buttons and modifiers in held_, later moves reuse them, and the release sends them once more
 * after clearing the field.
 */
#include "platform/gui/HeadlessInput.h"

namespace VSTGUI {

CMouseEventResult HeadlessInput::mouseDown(const CPoint& where, long buttons) {
    position_ = where;
    held_ = doubleClick_.onMouseDown(where, buttons);
    CPoint p(where);
    return frame_.platformOnMouseDown(p, held_);
}

CMouseEventResult HeadlessInput::mouseMoved(const CPoint& where) {
    return mouseMoved(where, held_ & ~kDoubleClick);
}

CMouseEventResult HeadlessInput::mouseMoved(const CPoint& where, long buttons) {
    position_ = where;
    CPoint p(where);
    return frame_.platformOnMouseMoved(p, buttons);
}

CMouseEventResult HeadlessInput::mouseUp(const CPoint& where) {
    position_ = where;
    long buttons = held_ & ~kDoubleClick;
    // Cleared before the callback, so a handler that asks for heldButtons already sees none.
    held_ = 0;
    CPoint p(where);
    return frame_.platformOnMouseUp(p, buttons);
}

CMouseEventResult HeadlessInput::click(const CPoint& where, long buttons) {
    CMouseEventResult r = mouseDown(where, buttons);
    // After this result the frame expects no release, so only the held state is dropped. Otherwise
    // the release is sent, but the caller still gets the result of the press.
    if (r != kMouseDownEventHandledButDontNeedMovedOrUpEvents)
        mouseUp(where);
    else
        held_ = 0;
    return r;
}

CMouseEventResult HeadlessInput::mouseExited() {
    CPoint p(position_);
    return frame_.platformOnMouseExited(p, held_);
}

bool HeadlessInput::wheel(const CPoint& where, float distance, long modifiers) {
    position_ = where;
    // Button bits are stripped: kLButton | kShift (18) arrives as kShift (16).
    return frame_.platformOnMouseWheel(where, distance, modifiers & kModifierKeys);
}

long HeadlessInput::keyDown(unsigned char virt, int32_t character, unsigned char modifier) {
    VstKeyCode key{character, virt, modifier};
    return frame_.platformOnKeyDown(key);
}

long HeadlessInput::keyUp(unsigned char virt, int32_t character, unsigned char modifier) {
    VstKeyCode key{character, virt, modifier};
    return frame_.platformOnKeyUp(key);
}

} // namespace VSTGUI
