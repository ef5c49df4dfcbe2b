/*
 * Shows a level and a draggable handle in one control, fed by two parameters.
 * parameterValueChanged sorts incoming values: the main parameter's goes to the control's own
 * value, the meter's to meterValue_. From these draw takes the handle position and the background
 * image. The mouse methods turn horizontal movement into a new stored value and report it with
 * valueChanged. They read storedValue() rather than getValue(), which returns the level whenever
 * the meter is the current parameter.
 */
#include "editor/EVUSlider.h"

#include "editor/EBitmap.h"
#include "model/Parameter.h"
#include "platform/gui/CFrame.h"

using namespace VSTGUI;

// At least one image is assumed, which keeps the last index in imageFor from going below 0.
EVUSlider::EVUSlider(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                     long subPixmaps, CCoord imageHeight)
    : EMultiControl(size, listener, tag, background), subPixmaps_(subPixmaps < 1 ? 1 : subPixmaps),
      imageHeight_(imageHeight) {}

void EVUSlider::setParameter(CNotificationCaster* parameter) {
    EControlEx::setParameter(parameter);
    // A notifier that is not a CParameter leaves the current parameter null, and getValue then
    // returns the stored value.
    currentParameter_ = dynamic_cast<CParameter*>(parameter);
}

CParameter* EVUSlider::getMainParameter() const {
    return dynamic_cast<CParameter*>(EControlEx::getParameter());
}

float EVUSlider::getValue() const {
    if (currentParameter_ && currentParameter_ == meter_) return meterValue_;
    return storedValue();
}

void EVUSlider::parameterValueChanged(CParameter* parameter, float value) {
    // Null is turned away first because an unset main or meter parameter is null too and would
    // match it.
    if (!parameter) return;
    if (parameter == getMainParameter())
        setValue(value);
    else if (parameter == meter_)
        meterValue_ = value;
    else
        return;
    setDirty();
}

void EVUSlider::parameterEnabledChanged(CParameter* parameter, bool enabled) {
    if (!parameter || parameter != getMainParameter()) return;
    setMouseEnabled(enabled);
    setDirty();
}

// Maps a level to an image index. With 10 images 0.37 gives 3, while 1.0 gives 10 and is capped at
// 9. The negated test also sends NaN to image 0.
long EVUSlider::imageFor(float m) const {
    if (!(m >= 0)) return 0;
    long i = static_cast<long>(static_cast<float>(subPixmaps_) * (inverse_ ? 1.f - m : m));
    if (i > subPixmaps_ - 1) i = subPixmaps_ - 1;
    return i < 0 ? 0 : i;
}

// Insets let the handle overhang the view at both ends. For a view of 100, a handle of 20 and
// insets of 3, travel is 83 and x0 is -3, so value 0 gives -3, 0.5 gives 40 and 1 gives 83.
CCoord EVUSlider::handleLeft(float value) const {
    CBitmap* handle = EControlEx::getBitmap(kRoleNormalHandle);
    if (!handle) return 0;
    CCoord travel = size.width() - handle->getWidth(), x0 = 0;
    if (auto* e = dynamic_cast<EBitmap*>(handle)) {
        travel += e->getInsetRect().right;
        x0 = -e->getInsetRect().left;
    }
    return (travel - x0) * value + x0;
}

void EVUSlider::draw(CDrawContext* context) {
    if (!EControlEx::isVisible()) return;
    beginDraw(context);
    CBitmap* back = EControlEx::getBitmap(kRoleNormalBack);
    float alpha = 1.f;
    if (!getMouseEnabled()) {
        if (CBitmap* disabled = EControlEx::getBitmap(kRoleDisabledBack))
            back = disabled;
        else
            alpha = kDisabledAlpha;
    }
    // The images are stacked vertically, so image 3 at a height of 40 starts at 120. Only the
    // background is dimmed when disabled; the handle stays opaque.
    if (back)
        back->draw(context, size, CPoint(0, static_cast<CCoord>(imageFor(meterValue_)) * imageHeight_),
                   alpha);
    if (CBitmap* handle = EControlEx::getBitmap(kRoleNormalHandle)) {
        const CCoord w = handle->getWidth(), h = handle->getHeight();
        CCoord y0 = 0;
        if (auto* e = dynamic_cast<EBitmap*>(handle)) y0 = -e->getInsetRect().top;
        const CCoord left = handleLeft(storedValue());
        handle->draw(context, CRect(size.left + left, size.top + y0, size.left + left + w, size.top + y0 + h),
                     CPoint(0, 0), 1.f);
    }
    endDraw(context);
    setDirty(false);
}

// More pixels per range means slower movement: in a view 200 wide, 50 pixels move the value by
// 0.25, or with Shift (300 pixels) by about 0.167.
float EVUSlider::pixelsInUse(long buttons) const {
    return (buttons & kShift) ? pixelsPerRange_ * zoomFactor_ : pixelsPerRange_;
}

CMouseEventResult EVUSlider::onMouseDown(CPoint& where, const long& buttons) {
    if (!EControlEx::isVisible()) return kMouseEventNotHandled;
    beginInteraction();
    currentParameter_ = getMainParameter();
    pixelsPerRange_ =
        slider_ ? static_cast<float>(size.width()) : (getWheelInc() != 0 ? 2.f / getWheelInc() : 0.f);
    pixelsInUse_ = pixelsInUse(buttons);
    allParts_ = (buttons & kAlt) != 0;
    CFrame* frame = getFrame();
    if (frame && frame->getKnobMode() == kCircularMode && pixelsPerRange_ > 0) {
        float v = static_cast<float>(where.x - size.left) / pixelsPerRange_;
        if (v > getMax()) v = getMax();
        if (v < getMin()) v = getMin();
        if (v != storedValue()) {
            setStoredValue(v);
            valueChanged();
        }
    }
    beginEdit();
    if (checkDefaultValue(buttons)) {
        endEdit();
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    press_ = last_ = where;
    // Taken after a possible jump to the pointer, so that the drag continues from the new value.
    entryValue_ = storedValue();
    buttons_ = buttons;
    onMouseMoved(where, buttons);
    return kMouseEventHandled;
}

CMouseEventResult EVUSlider::onMouseMoved(CPoint& where, const long& buttons) {
    if (!(buttons & kLButton)) return kMouseEventHandled;
    // A changed button or modifier moves the anchor to the last point and value, so the new scale
    // affects only later movement.
    if (buttons != buttons_) {
        pixelsInUse_ = pixelsInUse(buttons);
        entryValue_ = storedValue();
        press_ = last_;
        buttons_ = buttons;
    }
    if (where == last_ || pixelsInUse_ <= 0) return kMouseEventHandled;
    // This delta covers one step and needs the old last_, whereas v below is measured from the
    // press point. It is set before valueChanged so that a listener can read it there.
    if (allParts_) allPartsDelta_ = static_cast<float>(where.x - last_.x) / pixelsInUse_;
    last_ = where;
    float v = entryValue_ + static_cast<float>(where.x - press_.x) / pixelsInUse_;
    if (v > getMax()) v = getMax();
    if (v < getMin()) v = getMin();
    if (v != storedValue()) {
        setStoredValue(v);
        valueChanged();
    }
    return kMouseEventHandled;
}

CMouseEventResult EVUSlider::onMouseUp(CPoint&, const long&) {
    endInteraction();
    endEdit();
    // The all-parts state is cleared after endEdit, so it can still be read while the edit is
    // being closed.
    allParts_ = false;
    allPartsDelta_ = 0.f;
    return kMouseEventHandled;
}
