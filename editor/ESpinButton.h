// A button that steps a parameter up ("IncButton") or down ("DecButton") by one wheel increment
// per press, wheel notch or arrow key, held within the range; Shift multiplies the step by the
// shift factor (1.5). It shows its first image unless it is pressed.
#pragma once

#include "editor/EButton.h"

class ESpinButton : public EButton {
public:
    ESpinButton(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag,
                VSTGUI::CBitmap* background);

    const char* getClassName() const override { return "ESpinButton"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "ESpinButton") == 0 || EButton::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new ESpinButton(*this); }

    // A timer's "timer fired" steps once; every message is answered as not handled.
    VSTGUI::CMessageResult notify(VSTGUI::CBaseObject* sender, const char* message) override;
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const long& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const float& distance, const long& buttons) override;
    long onKeyDown(VstKeyCode& keyCode) override;

    // +1 for x > 0, else -1.
    virtual void setStepDirection(float x) { direction_ = x > 0 ? 1.f : -1.f; }
    virtual void setShiftFactor(float x) { shiftFactor_ = x; }
    // The running value of the press plus its step, held in the range; a change reaches the listener.
    virtual void step();

    float getStepDirection() const { return direction_; }

private:
    // Adds `delta` to the value, held in the range; a change reaches the listener in an edit.
    void bump(float delta);

    float running_ = 0.f;
    float step_ = 0.f;
    float shiftFactor_ = 1.5f;
    float direction_ = 1.f;
};
