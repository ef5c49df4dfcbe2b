// One value of a parameter, one button per value: the button is "on" exactly when the parameter's
// integer value equals its maximum (the view's "OnValue"); a press shows "on" while the pointer
// stays inside, and the editor writes the maximum into the parameter. A value given from outside
// is stored as it is, not held within the range.
#pragma once

#include "editor/EButton.h"

class ERadioButton : public EButton {
public:
    using EButton::EButton;
    const char* getClassName() const override { return "ERadioButton"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "ERadioButton") == 0 || EButton::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new ERadioButton(*this); }
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const long& buttons) override;
    void setValue(float value) override;
};
