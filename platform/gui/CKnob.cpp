/*
 * Turns mouse movement and wheel steps into a control value and shows that value as a handle, a
 * line or one image of a strip. A press records the knob mode, the start point and the start value
 * and opens an edit; the moves compute a new value from them, clamp it and notify only on a real
 * change; the release closes the edit. Drawing goes through normalized(), which maps the value to
 * 0..1, so CAnimKnob replaces only the drawing and inherits the mouse handling.
 */
#include "platform/gui/CKnob.h"

#include "platform/gui/CFrame.h"

#include <cmath>

namespace VSTGUI {
namespace {

constexpr float kPi = 3.14159265358979f;
// Pixels of travel that cover the whole value range in linear mode.
constexpr float kLinearRange = 200.f;

float clampUnit(float x) {
    // Written as a negated test so that a NaN also ends up as 0.
    if (!(x > 0.f)) return 0.f;
    return x > 1.f ? 1.f : x;
}

} // namespace

// With y growing downwards, the start angle of 135 degrees points to the lower left. The range of
// 270 degrees runs clockwise over the top to the lower right and leaves a gap at the bottom.
CKnob::CKnob(const CRect& size, CControlListener* listener, long tag, CBitmap* background, CBitmap* handle,
             const CPoint& offset)
    : CControl(size, listener, tag, background), offset(offset), startAngle_(3.f * kPi / 4.f),
      rangeAngle_(3.f * kPi / 2.f) {
    setHandleBitmap(handle);
}

CKnob::CKnob(const CKnob& other)
    : CControl(other), offset(other.offset), startAngle_(other.startAngle_), rangeAngle_(other.rangeAngle_),
      zoomFactor_(other.zoomFactor_), colorHandle_(other.colorHandle_) {
    setHandleBitmap(other.handle_);
}

CKnob::~CKnob() {
    if (handle_) handle_->forget();
}

void CKnob::setHandleBitmap(CBitmap* handle) {
    // Taken before the old reference is dropped, so setting the bitmap already in use cannot
    // delete it.
    if (handle) handle->remember();
    if (handle_) handle_->forget();
    handle_ = handle;
    setDirty();
}

float CKnob::normalized() const {
    const float range = getMax() - getMin();
    // An empty or reversed range gives 0 instead of a division by zero or a flipped value.
    return range > 0 ? clampUnit((storedValue() - getMin()) / range) : 0.f;
}

float CKnob::angleOf(const CPoint& where) const {
    const float dx = static_cast<float>(where.x - (size.left + size.right) / 2);
    const float dy = static_cast<float>(where.y - (size.top + size.bottom) / 2);
    return std::atan2(dy, dx);
}

float CKnob::valueFromPoint(const CPoint& where) const {
    // The angle past the start, folded into one turn.
    float a = angleOf(where) - startAngle_;
    while (a < 0)
        a += 2 * kPi;
    while (a >= 2 * kPi)
        a -= 2 * kPi;
    float x;
    // With the default angles, straight up is -90 degrees: minus 135 and folded it becomes 135,
    // and 135 / 270 gives the middle of the range. At 80 degrees, just right of straight down, it
    // becomes 305, which is 35 past the end and 55 before the start, so the maximum wins.
    if (a <= rangeAngle_)
        x = rangeAngle_ > 0 ? a / rangeAngle_ : 0.f;
    else // in the gap: the nearer end
        x = (a - rangeAngle_) < (2 * kPi - a) ? 1.f : 0.f;
    return getMin() + x * (getMax() - getMin());
}

void CKnob::draw(CDrawContext* context) {
    if (CBitmap* b = getBackground()) {
        if (getTransparency())
            b->drawTransparent(context, size, offset);
        else
            b->draw(context, size, offset);
    }
    const float angle = startAngle_ + normalized() * rangeAngle_;
    const CCoord cx = (size.left + size.right) / 2, cy = (size.top + size.bottom) / 2;
    const CCoord radius = std::min(size.width(), size.height()) / 2 - 2;
    if (handle_) {
        const CCoord hx = cx + static_cast<CCoord>(std::cos(angle)) * radius * 0.7;
        const CCoord hy = cy + static_cast<CCoord>(std::sin(angle)) * radius * 0.7;
        const CCoord w = handle_->getWidth(), h = handle_->getHeight();
        handle_->drawTransparent(context, CRect(hx - w / 2, hy - h / 2, hx - w / 2 + w, hy - h / 2 + h));
    } else {
        context->setFrameColor(colorHandle_);
        context->moveTo(CPoint(cx, cy));
        context->lineTo(CPoint(cx + static_cast<CCoord>(std::cos(angle)) * radius,
                               cy + static_cast<CCoord>(std::sin(angle)) * radius));
    }
    setDirty(false);
}

CMouseEventResult CKnob::onMouseDown(CPoint& where, const long& buttons) {
    if (!(buttons & kLButton)) return kMouseEventNotHandled;
    if (checkDefaultValue(buttons)) return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    dragging_ = true;
    // Read once per press, so a mode change during a drag takes effect at the next one.
    mode_ = getFrame() ? getFrame()->getKnobMode() : static_cast<long>(kCircularMode);
    first_ = where;
    startValue_ = storedValue();
    lastAngle_ = angleOf(where);
    beginEdit();
    // Circular mode jumps to the value under the pointer at once. The edit is already open, so
    // that change falls inside it.
    if (mode_ == kCircularMode) return onMouseMoved(where, buttons);
    return kMouseEventHandled;
}

CMouseEventResult CKnob::onMouseMoved(CPoint& where, const long& buttons) {
    if (!dragging_ || !(buttons & kLButton)) return kMouseEventHandled;
    const float zoom = (buttons & kShift) ? zoomFactor_ : 1.f;
    const float range = getMax() - getMin();
    float v = storedValue();
    if (mode_ == kLinearMode) {
        // Right and up both increase the value. On a range of 0..1, 20 pixels right and 30 up add
        // 50 / 200 = 0.25 to the value at the press.
        const float moved = static_cast<float>((where.x - first_.x) + (first_.y - where.y));
        v = startValue_ + moved * range / kLinearRange / zoom;
    } else if (mode_ == kRelativCircularMode) {
        float a = angleOf(where), d = a - lastAngle_;
        // The angle jumps by a full turn at the left side. A step from 3.1 to -3.1 gives -6.2,
        // which becomes about 0.08, the small movement really made.
        if (d > kPi) d -= 2 * kPi;
        if (d < -kPi) d += 2 * kPi;
        lastAngle_ = a;
        v += rangeAngle_ > 0 ? d / rangeAngle_ * range / zoom : 0.f;
    } else {
        v = valueFromPoint(where);
    }
    if (v > getMax()) v = getMax();
    if (v < getMin()) v = getMin();
    if (v != storedValue()) {
        setStoredValue(v);
        valueChanged();
        setDirty();
    }
    return kMouseEventHandled;
}

CMouseEventResult CKnob::onMouseUp(CPoint&, const long&) {
    // A release without a press that began an edit must not send an unmatched endEdit.
    if (dragging_) {
        dragging_ = false;
        endEdit();
    }
    return kMouseEventHandled;
}

bool CKnob::onWheel(const CPoint&, const float& distance, const long& buttons) {
    const float step = (buttons & kShift) ? getWheelInc() / zoomFactor_ : getWheelInc();
    float v = storedValue() + distance * step * (getMax() - getMin());
    if (v > getMax()) v = getMax();
    if (v < getMin()) v = getMin();
    // At a limit nothing is edited or notified, yet the wheel event still counts as handled.
    if (v == storedValue()) return true;
    beginEdit();
    setStoredValue(v);
    valueChanged();
    setDirty();
    endEdit();
    return true;
}

CAnimKnob::CAnimKnob(const CRect& size, CControlListener* listener, long tag, long subPixmaps,
                     CCoord heightOfOneImage, CBitmap* background, const CPoint& offset)
    : CKnob(size, listener, tag, background, nullptr, offset), subPixmaps_(subPixmaps < 1 ? 1 : subPixmaps),
      heightOfOneImage_(heightOfOneImage) {}

// Derives the number of images from the strip: a background 640 high on a knob 64 high has 10.
// Without a background or height it is 1.
CAnimKnob::CAnimKnob(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                     const CPoint& offset)
    : CAnimKnob(size, listener, tag,
                background && size.height() > 0 ? static_cast<long>(background->getHeight() / size.height())
                                                : 1,
                size.height(), background, offset) {}

long CAnimKnob::currentImage() const {
    // Adding 0.5 rounds to the nearest image. With 10 images and a normalized value of 0.5, 4.5 +
    // 0.5 gives image 5, or image 4 when inverted.
    long image = static_cast<long>(normalized() * static_cast<float>(subPixmaps_ - 1) + 0.5f);
    return inverse_ ? subPixmaps_ - 1 - image : image;
}

void CAnimKnob::draw(CDrawContext* context) {
    if (CBitmap* b = getBackground()) {
        // The images are stacked downwards, so image 5 at a height of 64 starts 320 below the
        // offset.
        CPoint where(offset.x, offset.y + heightOfOneImage_ * static_cast<CCoord>(currentImage()));
        if (getTransparency())
            b->drawTransparent(context, size, where);
        else
            b->draw(context, size, where);
    }
    setDirty(false);
}

} // namespace VSTGUI
