// Arrow keys step a value control by its wheel increment (a tenth of it with Shift), clamped to
// its range; a change reaches the host as one edit. Other keys are left to the caller.
#pragma once

#include "platform/gui/CControl.h"
#include "platform/gui/Events.h"
#include "platform/gui/VstKeyCode.h"

// `get` and `set` reach the value the control steps (a knob steps its stored value, which can
// differ from the one it shows while it follows the mouse).
template <class Get, class Set>
long stepByArrowKey(VSTGUI::CControl& control, const VstKeyCode& keyCode, Get get, Set set) {
    float step;
    switch (keyCode.virt) {
    case VKEY_LEFT:
    case VKEY_DOWN:
        step = -1.f;
        break;
    case VKEY_UP:
    case VKEY_RIGHT:
        step = 1.f;
        break;
    default:
        return VSTGUI::kKeyNotHandled;
    }
    if (keyCode.modifier & MODIFIER_SHIFT) step *= 0.1f;
    float v = get() + step * control.getWheelInc();
    if (v > control.getMax()) v = control.getMax();
    if (v < control.getMin()) v = control.getMin();
    if (v != get()) {
        set(v);
        if (control.getListener()) {
            control.beginEdit();
            control.valueChanged();
            control.endEdit();
        }
    }
    return VSTGUI::kKeyHandled;
}
