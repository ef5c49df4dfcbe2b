/*
 * Draws a knob or slider as one image out of a vertical strip and turns mouse and key input into
 * value changes. EKnob picks the image and leaves dragging to CAnimKnob, while ELinearKnob works
 * out its own drag along one axis. A press records the point, the value and the scale in pixels
 * per range, and each move computes the value afresh from these, so the press has to come first.
 * Everything here reads and writes the stored value, which the inverse classes report flipped.
 */
#include "editor/EKnob.h"

#include "editor/EArrowKeys.h"
#include "platform/gui/CBitmap.h"
#include "platform/gui/CFrame.h"

using namespace VSTGUI;

EKnob::EKnob(const CRect& size, CControlListener* listener, long tag, long subPixmaps,
             CCoord heightOfOneImage, CBitmap* background)
    : CAnimKnob(size, listener, tag, subPixmaps, heightOfOneImage, background) {}

EKnob::EKnob(const EKnob& other) : CAnimKnob(other), EControlEx(other), pixelHitTest_(other.pixelHitTest_) {}

long EKnob::imageFor(float v) const {
    // Written as a negation so that NaN, too, ends up at the first image.
    if (!(v >= 0)) return 0;
    const long n = getNumSubPixmaps();
    long i = static_cast<long>(static_cast<float>(n) * (getInverseBitmap() ? 1.f - v : v));
    // The full value would land one past the strip: with 64 images, 1.0 gives 64 and is held at
    // 63, while 0.25 gives 16, or 48 with the inverse bitmap.
    if (i > n - 1) i = n - 1;
    return i < 0 ? 0 : i;
}

void EKnob::draw(CDrawContext* context) {
    if (!EControlEx::isVisible()) return;
    beginDraw(context);
    const CPoint offset(0, static_cast<CCoord>(imageFor(storedValue())) * getHeightOfOneImage());
    if (CBitmap* b = getBackground()) b->draw(context, size, offset, getDrawAlpha());
    endDraw(context);
    setDirty(false);
}

CMouseEventResult EKnob::onMouseDown(CPoint& where, const long& buttons) {
    if (!EControlEx::isVisible()) return kMouseEventNotHandled;
    beginInteraction();
    return CAnimKnob::onMouseDown(where, buttons);
}

CMouseEventResult EKnob::onMouseUp(CPoint& where, const long& buttons) {
    endInteraction();
    CAnimKnob::onMouseUp(where, buttons); // ends the edit of a drag
    return kMouseEventHandled;
}

bool EKnob::hitTest(const CPoint& where, const long) {
    const CRect& area = getMouseableArea();
    if (where.x < area.left || where.x > area.right || where.y < area.top || where.y > area.bottom)
        return false;
    CBitmap* b = getBackground();
    if (!pixelHitTest_ || !b) return true;
    // The position is taken relative to the view without the offset draw uses, so the first image
    // decides whatever the value is.
    const CColor p = b->getPixel(static_cast<int>(where.x - size.left), static_cast<int>(where.y - size.top));
    return !(p == CColor{0, 255, 0, 255} || p.alpha <= 7);
}

long EKnob::onKeyDown(VstKeyCode& keyCode) {
    return stepByArrowKey(
        *this, keyCode, [this] { return storedValue(); }, [this](float v) { setStoredValue(v); });
}

void EKnob::setViewSize(const CRect& rect, bool invalid) {
    size = rect;
    setHeightOfOneImage(rect.height());
    CBitmap* b = getBackground();
    // A strip 640 high in a view 40 high has 16 images. Without a bitmap or height the count is 1,
    // which also avoids the division by zero.
    setNumSubPixmaps(rect.height() != 0 && b ? static_cast<long>(b->getHeight() / rect.height()) : 1);
    if (invalid) setDirty();
}

ELinearKnob::ELinearKnob(const CRect& size, CControlListener* listener, long tag, long subPixmaps,
                         CCoord heightOfOneImage, CBitmap* background, bool slider, int orientation)
    : EKnob(size, listener, tag, subPixmaps, heightOfOneImage, background), slider_(slider),
      orientation_(orientation) {}

// Shift stretches the range over more pixels: with 200 pixels and a zoom factor of 10, the full
// range takes 2000.
float ELinearKnob::pixelsInUse(long buttons) const {
    return (buttons & kShift) ? pixelsPerRange_ * getZoomFactor() : pixelsPerRange_;
}

CMouseEventResult ELinearKnob::onMouseDown(CPoint& where, const long& buttons) {
    if (!EControlEx::isVisible()) return kMouseEventNotHandled;
    beginInteraction();
    const bool horizontal = orientation_ == kHorizontal;
    // For a knob, a wheel increment of 0.01 gives 200 pixels. An increment of zero gives 0, which
    // makes onMouseMoved ignore the drag.
    pixelsPerRange_ = slider_ ? static_cast<float>(horizontal ? size.width() : size.height())
                              : (getWheelInc() != 0 ? 2.f / getWheelInc() : 0.f);
    pixelsInUse_ = pixelsInUse(buttons);
    CFrame* frame = getFrame();
    if (slider_ && (buttons & kLButton) && frame && frame->getKnobMode() == kCircularMode &&
        pixelsPerRange_ > 0) {
        // A vertical slider counts from its bottom edge: a click 25 pixels above it in a slider
        // 100 high gives 0.25.
        float v =
            static_cast<float>(horizontal ? where.x - size.left : size.bottom - where.y) / pixelsPerRange_;
        if (v > getMax()) v = getMax();
        if (v < getMin()) v = getMin();
        if (v != storedValue()) {
            setStoredValue(v);
            valueChanged();
        }
    }
    press_ = last_ = where;
    // Read after the jump, so that the drag goes on from the value at the click.
    entryValue_ = storedValue();
    buttons_ = buttons;
    return EKnob::onMouseDown(where, buttons);
}

CMouseEventResult ELinearKnob::onMouseMoved(CPoint& where, const long& buttons) {
    if (!(buttons & kLButton)) return kMouseEventHandled;
    if (buttons != buttons_) {
        // A modifier changed: go on from here, so that Shift never makes the value jump.
        pixelsInUse_ = pixelsInUse(buttons);
        entryValue_ = storedValue();
        press_ = last_;
        buttons_ = buttons;
    }
    if (where == last_) return kMouseEventHandled;
    last_ = where;
    if (pixelsInUse_ <= 0) return kMouseEventHandled;
    const CCoord delta = orientation_ == kHorizontal ? where.x - press_.x : press_.y - where.y;
    // Measured from the press and not from the last move, so rounding doesn't add up. From 0.5 at
    // 200 pixels per range, 50 pixels up give 0.75; 150 up give 1.25, held at the maximum of a 0
    // to 1 range until the pointer comes back within 100.
    float v = entryValue_ + static_cast<float>(delta) / pixelsInUse_;
    if (v > getMax()) v = getMax();
    if (v < getMin()) v = getMin();
    if (v != storedValue()) {
        setStoredValue(v);
        valueChanged();
    }
    return kMouseEventHandled;
}

CMouseEventResult ELinearKnob::onMouseUp(CPoint& where, const long& buttons) {
    return EKnob::onMouseUp(where, buttons);
}
