// Mouse button and modifier flags, mouse event results and knob modes of the view layer.
#pragma once

#include "platform/gui/VstKeyCode.h"

namespace VSTGUI {

// Button state of a mouse event: buttons and modifiers in one word.
enum CButton {
    kLButton = 1 << 0,
    kMButton = 1 << 1,
    kRButton = 1 << 2,
    kShift = 1 << 3,
    kControl = 1 << 4,
    kAlt = 1 << 5,
    kApple = 1 << 6,
    kButton4 = 1 << 7,
    kButton5 = 1 << 8,
    kDoubleClick = 1 << 9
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
