// A control: a view with a value between a minimum and a maximum, a tag and a listener that
// hears of the user's changes. The value is the control's redraw state: a control whose value
// differs from the one it last drew is dirty.
#pragma once

#include "platform/gui/CView.h"

namespace VSTGUI {

class CControl;

class CControlListener {
public:
    virtual ~CControlListener() = default;
    virtual void valueChanged(CControl* control) = 0;
    // A click with a modifier; non-zero takes the click away from the control.
    virtual long controlModifierClicked(CControl* control, long buttons) { return 0; }
    virtual void controlBeginEdit(CControl* control) {}
    virtual void controlEndEdit(CControl* control) {}
};
using IControlListener = CControlListener;

class CControl : public CView {
public:
    CControl(const CRect& size, CControlListener* listener = nullptr, long tag = 0,
             CBitmap* background = nullptr);
    CControl(const CControl& other);

    virtual void setValue(float value) { value_ = value; }
    virtual float getValue() const { return value_; }
    virtual void setMin(float v) { min_ = v; }
    virtual float getMin() const { return min_; }
    virtual void setMax(float v) { max_ = v; }
    virtual float getMax() const { return max_; }
    float getRange() const { return max_ - min_; }
    virtual void setDefaultValue(float v) { default_ = v; }
    virtual float getDefaultValue() const { return default_; }
    virtual void setOldValue(float v) { oldValue_ = v; }
    virtual float getOldValue() const { return oldValue_; }
    // The step of one wheel notch (and of the arrow keys in the knobs).
    virtual void setWheelInc(float v) { wheelInc_ = v; }
    virtual float getWheelInc() const { return wheelInc_; }
    virtual void setTag(long tag) { tag_ = tag; }
    long getTag() const { return tag_; }
    virtual void setListener(CControlListener* listener) { listener_ = listener; }
    CControlListener* getListener() const { return listener_; }

    // Brackets a user edit: tells the listener and, through the frame, the editor.
    virtual void beginEdit();
    virtual void endEdit();
    bool isEditing() const { return editing_ > 0; }
    // Tells the listener that the value changed.
    virtual void valueChanged();
    // Limits the value to minimum..maximum.
    virtual void bounceValue();
    // A left click with Control sets the default value (inside begin/end edit, telling the
    // listener) and answers true.
    virtual bool checkDefaultValue(long buttons);

    bool isDirty() const override;
    void setDirty(bool value = true) override;

    CLASS_METHODS(CControl, CView)

protected:
    // The value as stored: what the control draws and what its mouse and key handling change. A
    // control whose getValue and setValue translate (an inverted knob) keeps this one as it is.
    float storedValue() const { return value_; }
    void setStoredValue(float v) { value_ = v; }

private:
    CControlListener* listener_;
    long tag_;
    float value_ = 0.f;
    float oldValue_ = 1.f;
    float min_ = 0.f;
    float max_ = 1.f;
    float default_ = 0.5f;
    float wheelInc_ = 0.1f;
    int editing_ = 0;
};

} // namespace VSTGUI
