// The base of the controls that edit or show several parameters (envelope and filter displays, XY
// and shape displays, step sequencer, tables, level meter). To the editor such a control reports
// the parameter the user touched last (its current parameter) and that parameter's value; the
// editor hands it every parameter change of its part, and the control picks out its own
// parameters by identity.
#pragma once

#include "editor/EControlEx.h"
#include "platform/gui/CControl.h"

class CParameter;

class EMultiControl : public VSTGUI::CControl, public EControlEx {
public:
    EMultiControl(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag,
                  VSTGUI::CBitmap* background);
    EMultiControl(const EMultiControl& other) = default;

    const char* getClassName() const override { return "EMultiControl"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EMultiControl") == 0 || CControl::isTypeOf(s);
    }

    // The value that belongs to the current parameter.
    float getValue() const override = 0;
    // The base's other overloads stay callable beside the two below.
    using EControlEx::parameterEnabledChanged;
    using EControlEx::parameterValueChanged;
    // A parameter this control may show changed: its normalized value for the part shown (tables
    // get the integer value). Parameters that are not the control's own are ignored.
    virtual void parameterValueChanged(CParameter* parameter, float value) = 0;
    virtual void parameterEnabledChanged(CParameter* parameter, bool enabled) = 0;

    // The parameter the control reports: the one touched last (null before).
    CNotificationCaster* getParameter() const override;
    void setCurrentParameter(CParameter* parameter) { currentParameter_ = parameter; }
    CParameter* getCurrentParameter() const { return currentParameter_; }

protected:
    CParameter* currentParameter_ = nullptr;
};
