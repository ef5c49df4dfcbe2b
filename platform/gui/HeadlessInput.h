// Scripted input for a frame: mouse and key events at given coordinates, delivered through the
// same callbacks a window system uses. It keeps the held buttons between a press and its
// release and detects double clicks on the process clock (virtual in tests).
#pragma once

#include "platform/gui/DoubleClickDetector.h"
#include "platform/gui/IPlatformFrame.h"

#include <cstdint>

namespace VSTGUI {

class HeadlessInput {
public:
    explicit HeadlessInput(IPlatformFrameCallback& frame) : frame_(frame) {}

    // `buttons` holds the button and the modifiers (kShift, kControl, kAlt, kApple).
    CMouseEventResult mouseDown(const CPoint& where, long buttons = kLButton);
    // Moves with the buttons and modifiers of the last press still held (none after the release).
    CMouseEventResult mouseMoved(const CPoint& where);
    CMouseEventResult mouseMoved(const CPoint& where, long buttons);
    CMouseEventResult mouseUp(const CPoint& where);
    // A press and its release at one point.
    CMouseEventResult click(const CPoint& where, long buttons = kLButton);
    CMouseEventResult mouseExited();
    bool wheel(const CPoint& where, float distance, long modifiers = 0);
    // Modifiers are VstModifierKey bits.
    long keyDown(unsigned char virt, int32_t character = 0, unsigned char modifier = 0);
    long keyUp(unsigned char virt, int32_t character = 0, unsigned char modifier = 0);

    const CPoint& position() const { return position_; }
    long heldButtons() const { return held_; }

private:
    IPlatformFrameCallback& frame_;
    DoubleClickDetector doubleClick_;
    CPoint position_{-1, -1};
    long held_ = 0;
};

} // namespace VSTGUI
