// Mouse button and modifier flags, mouse event results and knob modes of the view layer.
#pragma once

#include "platform/gui/VstKeyCode.h"

namespace VSTGUI {

// Button state of a mouse event: buttons and modifiers in one word, with the view layer's
// published values.
enum CButton {
    kLButton = 1 << 1,
    kMButton = 1 << 2,
    kRButton = 1 << 3,
    kShift = 1 << 4,
    kControl = 1 << 5,
    kAlt = 1 << 6,
    kApple = 1 << 7,
    kButton4 = 1 << 8,
    kButton5 = 1 << 9,
    kDoubleClick = 1 << 10
};
inline constexpr long kMouseButtons = kLButton | kMButton | kRButton | kButton4 | kButton5;
inline constexpr long kModifierKeys = kShift | kControl | kAlt | kApple;

enum CMouseEventResult {
    kMouseEventNotImplemented = 0,
    kMouseEventHandled,
    kMouseEventNotHandled,
    kMouseDownEventHandledButDontNeedMovedOrUpEvents
};

enum CKnobMode { kCircularMode = 0, kRelativCircularMode, kLinearMode };

// Key handlers answer 1 when they took the key and -1 when not.
inline constexpr long kKeyHandled = 1;
inline constexpr long kKeyNotHandled = -1;

} // namespace VSTGUI
