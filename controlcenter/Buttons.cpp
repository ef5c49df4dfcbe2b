/*
 * Draws the buttons and turns mouse input and engine state into what they show. Both draw methods
 * call refresh() first and end with clearDirty(), even when the expression hides the button and
 * nothing was drawn. A radio button takes its image from the parameter rather than from its own
 * value, and handles press and drag in one routine. For an animated button refresh() also moves
 * the animation on, so the timer only marks the button dirty and the draw that follows steps one
 * frame.
 */
#include "controlcenter/Buttons.h"

#include "controlcenter/Expression.h"
#include "controlcenter/Parameter.h"

namespace Ardent::GUI {

using VSTGUI::CBitmap;
using VSTGUI::CDrawContext;
using VSTGUI::CMouseEventResult;
using VSTGUI::CPoint;
using VSTGUI::CRect;

Button::Button(const CRect& size, VSTGUI::CControlListener* listener, long tag, CBitmap* bitmap,
               LogicEngine::Parameter* parameter)
    : VSTGUI::CMovieButton(size, listener, tag, bitmap), ControlEx(parameter) {
    setTransparency(true);
}

bool Button::showsSecondImage() const {
    return getValue() != 0.f;
}

void Button::drawImage(CDrawContext* context, CBitmap* bitmap, bool second) {
    if (!bitmap) return;
    // The second image lies directly below the first, so only the offset into the strip changes.
    const CPoint where(0, second ? getHeightOfOneImage() : 0);
    if (opacity() == 255)
        bitmap->drawTransparent(context, size, where);
    else
        bitmap->drawAlphaBlend(context, size, where, static_cast<unsigned char>(opacity()));
}

void Button::draw(CDrawContext* context) {
    refresh();
    if (isEnabledByExpression()) drawImage(context, getBackground(), showsSecondImage());
    clearDirty();
}

RadioButton::RadioButton(const CRect& size, VSTGUI::CControlListener* listener, long tag, int value,
                         CBitmap* bitmap, LogicEngine::Parameter* parameter)
    : Button(size, listener, tag, bitmap, parameter), value_(value) {}

// Buttons that share a parameter instance but have different values can't show the second image
// together. Without a parameter the first image stays.
bool RadioButton::showsSecondImage() const {
    return parameter_ && parameter_->get(index_) == value_;
}

CMouseEventResult RadioButton::track(const CPoint& where) {
    // Edges included.
    const bool inside =
        where.x >= size.left && where.x <= size.right && where.y >= size.top && where.y <= size.bottom;
    // A drag across a button whose value is already set writes nothing, so the parameter changes
    // once and not at each mouse move.
    if (inside && parameter_ && parameter_->get(index_) != value_) {
        parameter_->set(index_, value_, 0);
        setValue(parameter_->getNormalized(0));
    }
    if (isDirty()) {
        if (getListener()) getListener()->valueChanged(this);
        invalid();
    }
    return VSTGUI::kMouseEventHandled;
}

CMouseEventResult RadioButton::onMouseDown(CPoint& where, const long& buttons) {
    if (!(buttons & VSTGUI::kLButton)) return VSTGUI::kMouseEventNotHandled;
    return track(where);
}

CMouseEventResult RadioButton::onMouseMoved(CPoint& where, const long& buttons) {
    if (!(buttons & VSTGUI::kLButton)) return VSTGUI::kMouseEventHandled;
    return track(where);
}

// The press has already set the parameter, so the release is only consumed.
CMouseEventResult RadioButton::onMouseUp(CPoint&, const long&) {
    return VSTGUI::kMouseEventHandled;
}

AnimButton::AnimButton(const CRect& size, VSTGUI::CControlListener* listener, long tag, CBitmap* still,
                       CBitmap* animation, int frameCount, VSTGUI::CCoord frameHeight,
                       LogicEngine::Expression* expression, LogicEngine::Parameter* parameter)
    : VSTGUI::CMovieButton(size, listener, tag, frameHeight, still), ControlEx(parameter),
      ownExpression_(expression), animation_(animation), frameCount_(frameCount < 1 ? 1 : frameCount) {
    // This reference is given back by forget() in the destructor.
    if (animation_) animation_->remember();
    setTransparency(true);
    createWindow();
}

AnimButton::~AnimButton() {
    if (animating_) killTimer(kTimer);
    if (animation_) animation_->forget();
}

void AnimButton::refresh() {
    ControlEx::refresh();
    if (!ownExpression_) return;
    // A result of 0 hides the button, 1 shows the still image, and 2 or more animates while the
    // parameter is 0 or absent.
    const bool animate =
        ownExpression_->getResultValue(index_) > 1 && (!parameter_ || parameter_->get(0) == 0);
    // The timer is touched only when the state flips, so the redraws it causes don't start it
    // again.
    if (animate && !animating_) setTimer(kTimer, kPeriodMs);
    if (!animate && animating_) killTimer(kTimer);
    animating_ = animate;
    if (!animating_) return;
    // The direction turns at either end before the step. With four frames, starting from 0, the
    // draws show 1, 2, 3, 2, 1, 0, 1. After a pause the animation goes on from the frame it had
    // reached.
    if (frame_ >= frameCount_ - 1)
        direction_ = -1;
    else if (frame_ <= 0)
        direction_ = 1;
    if (frameCount_ > 1) frame_ += direction_;
    offset_ = CPoint(0, getHeightOfOneImage() * frame_);
}

void AnimButton::expressionChanged(LogicEngine::Expression*, int index, int, uintptr_t, uintptr_t) {
    if (index != index_ || !ownExpression_) return;
    enabledByExpression_ = ownExpression_->getResultValue(index) != 0;
    invalidateView();
}

void AnimButton::timer(UINT_PTR) {
    markDirty();
}

void AnimButton::draw(CDrawContext* context) {
    refresh();
    if (isEnabledByExpression()) {
        if (animating_) {
            if (animation_) animation_->drawTransparent(context, size, offset_);
        } else if (CBitmap* still = getBackground()) {
            const CPoint where(0, getValue() != 0.f ? getHeightOfOneImage() : 0);
            if (opacity() == 255)
                still->drawTransparent(context, size, where);
            else
                still->drawAlphaBlend(context, size, where, static_cast<unsigned char>(opacity()));
        }
    }
    clearDirty();
}

} // namespace Ardent::GUI
