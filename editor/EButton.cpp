/*
 * Draws a two-state button and turns mouse presses into value changes, with variants for
 * momentary, double-click and link-opening use. Most presses start in beginPress, which marks the
 * control pressed and may finish the click at once; the double-click variant makes its own checks.
 * While a press is tracked, buttonState holds the value from before it, so that moving out or
 * releasing can return to it. The release clears the pressed state and closes the edit. Drawing
 * reads the background and alpha only after beginDraw, which selects both for the control's
 * current state.
 */
#include "editor/EButton.h"

#include "editor/EBitmapFont.h"
#include "model/Parameter.h"
#include "platform/gui/CDrawContext.h"
#include "platform/win32/Shell.h"

using namespace VSTGUI;

EButton::EButton(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
    : CMovieButton(size, listener, tag, background) {
    setFont(kNormalFont, 0, -1);
}

// font_ is left out of the initialiser list and so starts null. setFont then has no old font to
// release and takes this copy's own reference, which the destructor gives back.
EButton::EButton(const EButton& other)
    : CMovieButton(other), EControlEx(other), frameColor_(other.frameColor_), onColor_(other.onColor_),
      offText_(other.offText_), onText_(other.onText_), style_(other.style_), fontSize_(other.fontSize_),
      fontStyle_(other.fontStyle_), textColor_(other.textColor_), shadowColor_(other.shadowColor_) {
    setFont(other.font_, other.fontSize_, other.fontStyle_);
}

EButton::~EButton() {
    if (font_) font_->forget();
}

void EButton::setFont(CFontRef font, CCoord size, long style) {
    // The new font is retained before the old one is released, so setting the font already held
    // cannot drop its last reference.
    if (font) font->remember();
    if (font_) font_->forget();
    font_ = font;
    fontSize_ = size;
    fontStyle_ = style;
    setDirty();
}

void EButton::setTextColor(const CColor& color) {
    // An unchanged colour returns before setDirty, which spares a redraw.
    if (color == textColor_) return;
    textColor_ = color;
    setDirty();
}

void EButton::setShadowColor(const CColor& color) {
    if (color == shadowColor_) return;
    shadowColor_ = color;
    setDirty();
}

void EButton::setFrameColor(const CColor& color) {
    if (color == frameColor_) return;
    frameColor_ = color;
    setDirty();
}

void EButton::setOnColor(const CColor& color) {
    onColor_ = color;
    setDirty();
}

void EButton::setStyle(long style) {
    style_ = style;
    setDirty();
}

void EButton::setOffText(const std::string& text) {
    offText_ = text;
    setDirty();
}

void EButton::setOnText(const std::string& text) {
    onText_ = text;
    setDirty();
}

void EButton::setViewSize(const CRect& rect, bool invalid) {
    size = rect;
    // The image height is also the offset of the on image: with a view 20 high, the off image
    // starts at 0 in the strip and the on image at 20.
    setHeightOfOneImage(rect.height());
    if (invalid) setDirty();
}

void EButton::draw(CDrawContext* context) {
    drawButton(context, getHeightOfOneImage());
}

void EButton::drawButton(CDrawContext* context, CCoord onImageOffset) {
    if (!EControlEx::isVisible() || (style_ & kDrawNothing)) {
        // The dirty flag is cleared although nothing was drawn, otherwise the button would keep
        // asking for a redraw.
        setDirty(false);
        return;
    }
    beginDraw(context);
    const float alpha = getDrawAlpha();
    // The on image and on text need the maximum exactly, while the rectangle drawn without a
    // bitmap takes the on colour for any value but 0. With a maximum of 1, a value of 0.5 gives
    // the on colour with the off text.
    const bool on = getValue() == getMax();
    if (CBitmap* b = getBackground()) {
        b->draw(context, size, CPoint(0, on ? onImageOffset : 0), alpha);
    } else if (!getTransparency()) {
        context->setFillColor(getValue() != 0 ? onColor_ : kWhiteCColor);
        context->setFrameColor(frameColor_);
        context->drawRect(size, kDrawFilledAndStroked);
    }
    if (!(style_ & kNoText) && !(offText_.empty() && onText_.empty())) {
        // An empty off text falls back to the on text, so a button with only an on text shows it
        // in both states. The reverse does not hold: with only an off text, the on state has an
        // empty label.
        const std::string& text = on || offText_.empty() ? onText_ : offText_;
        // Right wins when both side bits are set, and neither means centred. Bottom wins over top
        // in the same way below.
        const int horizontal = (style_ & kRight) ? 2 : (style_ & kLeft) ? 0 : 1;
        EBitmapFont* font = getFont(kRoleControlFont);
        if (!getMouseEnabled() && getFont(kRoleDisabledFont)) font = getFont(kRoleDisabledFont);
        if (font) {
            const int vertical = (style_ & kBottom) ? 64 : (style_ & kTop) ? 32 : 0;
            font->drawString(context, size, text.c_str(), horizontal, vertical, alpha);
        } else {
            const CHoriTxtAlign align = horizontal == 2   ? kRightText
                                        : horizontal == 0 ? kLeftText
                                                          : kCenterText;
            // Without a bitmap font the system font is used, and the top and bottom style bits
            // have no effect.
            context->setFont(font_, fontSize_, fontStyle_);
            // The shadow goes first, one unit right and down, so that the label covers it.
            if (style_ & kShadow) {
                CRect shadow(size);
                shadow.offset(1, 1);
                context->setFontColor(shadowColor_);
                context->drawString(text.c_str(), shadow, align, true);
            }
            context->setFontColor(textColor_);
            context->drawString(text.c_str(), size, align, true);
        }
    }
    endDraw(context);
    setDirty(false);
}

// On false, `result` is untouched, the control is marked pressed and the caller must carry on with
// the press. On true the caller returns `result` as it is.
bool EButton::beginPress(const long& buttons, CMouseEventResult& result) {
    if (!EControlEx::isVisible()) {
        result = kMouseEventNotHandled;
        return true;
    }
    if (!(buttons & kLButton)) {
        result = kMouseDownEventHandledButDontNeedMovedOrUpEvents;
        return true;
    }
    beginInteraction();
    if (checkDefaultValue(buttons)) {
        // The result tells the view layer that no mouse up is needed, so the pressed state has to
        // end here.
        endInteraction();
        result = kMouseDownEventHandledButDontNeedMovedOrUpEvents;
        return true;
    }
    return false;
}

CMouseEventResult EButton::onMouseDown(CPoint& where, const long& buttons) {
    CMouseEventResult result;
    if (beginPress(buttons, result)) return result;
    return CMovieButton::onMouseDown(where, buttons);
}

CMouseEventResult EButton::onMouseUp(CPoint& where, const long& buttons) {
    endInteraction();
    CMovieButton::onMouseUp(where, buttons); // ends the edit
    return kMouseEventHandled;
}

CMouseEventResult EKickButton::onMouseDown(CPoint& where, const long& buttons) {
    CMouseEventResult result;
    if (beginPress(buttons, result)) return result;
    // The starting value must be stored and tracking set before the call to onMouseMoved, which
    // uses both to show the pressed value at once.
    buttonState = getValue();
    tracking = true;
    beginEdit();
    return onMouseMoved(where, buttons);
}

CMouseEventResult EKickButton::onMouseMoved(CPoint& where, const long& buttons) {
    if (!(buttons & kLButton) || !tracking) return kMouseEventHandled;
    const bool inside =
        where.x >= size.left && where.x <= size.right && where.y >= size.top && where.y <= size.bottom;
    // Starting from 0, the value is 1 inside and 0 outside, edges counting as inside. Moves never
    // call valueChanged, so the listener is told at release.
    const float v = inside ? (buttonState != 0 ? 0.f : 1.f) : buttonState;
    if (v != getValue()) {
        setValue(v);
        setDirty();
    }
    return kMouseEventHandled;
}

CMouseEventResult EKickButton::onMouseUp(CPoint&, const long&) {
    endInteraction();
    // Without tracking no edit was begun, so there is nothing to report or close.
    if (!tracking) return kMouseEventHandled;
    tracking = false;
    // The pressed value is reported before it is overwritten with 0; both reports fall inside the
    // edit that endEdit closes.
    if (getValue() != 0) valueChanged();
    setValue(0);
    valueChanged();
    setDirty();
    endEdit();
    return kMouseEventHandled;
}

CMouseEventResult EDblClkButton::onMouseDown(CPoint& where, const long& buttons) {
    if (!EControlEx::isVisible()) return kMouseEventNotHandled;
    if (!(buttons & kLButton)) return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    // This comes before the double-click test, so a single click can reach the default value too.
    checkDefaultValue(buttons);
    if (!(buttons & kDoubleClick)) return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    beginInteraction();
    // These fields and beginEdit prepare the press for the base class's move handling; the
    // inherited onMouseUp ends it.
    buttonState = getValue();
    tracking = true;
    beginEdit();
    return CMovieButton::onMouseMoved(where, buttons);
}

CMouseEventResult EURLButton::onMouseUp(CPoint& where, const long& buttons) {
    // A value that differs from the one before the press means the release completes a click. The
    // old value is then restored and reported, so the button does not stay on. EButton::onMouseUp
    // runs last because it ends the edit.
    if (tracking && getValue() != buttonState) {
        CBaseObjectGuard guard(this);
        openTarget();
        setValue(buttonState);
        valueChanged();
        setDirty();
    }
    return EButton::onMouseUp(where, buttons);
}

std::string EURLButton::target() const {
    // A bound CParameter decides alone: if its text is empty, the labels are not tried and
    // openTarget does nothing.
    if (auto* parameter = dynamic_cast<CParameter*>(getParameter()))
        return parameter->textForValue(0, static_cast<int>(getMax()));
    return getOnText().empty() ? getOffText() : getOnText();
}

void EURLButton::openTarget() {
    const std::string t = target();
    if (!t.empty()) ShellExecuteA(nullptr, "open", t.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
