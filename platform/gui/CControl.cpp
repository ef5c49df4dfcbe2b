/*
 * Limits a control's value on request, decides whether it needs redrawing and reports edits to the
 * listener and the frame. A complete edit runs beginEdit, the change of value, valueChanged,
 * endEdit, as in checkDefaultValue. The redraw state lies in oldValue_, compared with value_.
 */
#include "platform/gui/CControl.h"

#include "platform/gui/CFrame.h"

namespace VSTGUI {

CControl::CControl(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
    : CView(size), listener_(listener), tag_(tag) {
    setBackground(background);
}

// editing_ is not copied, so a copy starts outside any edit.
CControl::CControl(const CControl& other)
    : CView(other), listener_(other.listener_), tag_(other.tag_), value_(other.value_),
      oldValue_(other.oldValue_), min_(other.min_), max_(other.max_), default_(other.default_),
      wheelInc_(other.wheelInc_) {}

void CControl::beginEdit() {
    ++editing_;
    if (listener_) listener_->controlBeginEdit(this);
    if (CFrame* f = getFrame()) f->beginEdit(tag_);
}

void CControl::endEdit() {
    if (editing_ > 0) --editing_;
    // The frame hears before the listener here and after it in beginEdit, so its bracket nests
    // inside the listener's.
    if (CFrame* f = getFrame()) f->endEdit(tag_);
    if (listener_) listener_->controlEndEdit(this);
}

void CControl::valueChanged() {
    if (listener_) listener_->valueChanged(this);
}

void CControl::bounceValue() {
    // The minimum is applied last and wins if the limits cross: with 1..0, 0.5 becomes 0, then 1.
    if (value_ > max_) value_ = max_;
    if (value_ < min_) value_ = min_;
}

bool CControl::checkDefaultValue(long buttons) {
    // A double click counts as a click; any further button or modifier bit refuses.
    if ((buttons & ~kDoubleClick) != (kControl | kLButton)) return false;
    beginEdit();
    value_ = default_;
    if (isDirty()) valueChanged();
    endEdit();
    return true;
}

bool CControl::isDirty() const {
    return value_ != oldValue_ || CView::isDirty();
}

void CControl::setDirty(bool value) {
    CView::setDirty(value);
    // A dirty control must differ from its last drawn value; a clean one has drawn its value.
    oldValue_ = value ? (value_ == -1.f ? 0.f : -1.f) : value_;
}

} // namespace VSTGUI
