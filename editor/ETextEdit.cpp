/*
 * Draws value and text fields and turns clicks, drags and keys into edits. Both draw methods end
 * in drawTextInRect, which picks font, background and clipping. The slider first builds its string
 * in shownText, which also writes the formatted value back as the field's text. A drag runs from
 * onMouseDown through onMouseMoved to onMouseUp, measured from an anchor point and the value held
 * there. Typed text takes another way: openEditor starts the line editor and looseFocus converts
 * the result.
 */
#include "editor/ETextEdit.h"

#include "editor/EArrowKeys.h"
#include "editor/EBitmap.h"
#include "editor/EBitmapFont.h"
#include "platform/gui/CFrame.h"

#include <cstdio>

using namespace VSTGUI;

ETextEdit::ETextEdit(const CRect& size, CControlListener* listener, long tag, const char* text,
                     CBitmap* background, long style)
    : CTextEdit(size, listener, tag, text, background, style) {}

// A hand-written copy constructor has to name each base, otherwise EControlEx and ETextSource
// would be default-constructed and the copy would lose their state.
ETextEdit::ETextEdit(const ETextEdit& other) : CTextEdit(other), EControlEx(other), ETextSource(other) {}

void ETextEdit::draw(CDrawContext* context) {
    if (!EControlEx::isVisible()) return;
    beginDraw(context);
    // While the line editor is open only the background is painted, so the old text does not show
    // behind it.
    if (isEditing())
        drawBack(context);
    else
        drawTextInRect(context, getDisplayText().c_str(), size);
    endDraw(context);
    setDirty(false);
}

// A disabled field uses the disabled font at full opacity if there is one; otherwise the control
// font is drawn with kDisabledAlpha. With no font at all the base class draws the text, and alpha
// and rect are not used.
void ETextEdit::drawTextInRect(CDrawContext* context, const char* text, const CRect& rect) {
    EBitmapFont* font = EControlEx::getFont(kRoleControlFont);
    float alpha = 1.f;
    if (!getMouseEnabled()) {
        if (EBitmapFont* disabled = EControlEx::getFont(kRoleDisabledFont))
            font = disabled;
        else
            alpha = kDisabledAlpha;
    }
    if (!font) {
        drawBack(context);
        drawText(context, (getStyle() & kNoTextStyle) ? nullptr : text);
        return;
    }
    const long style = getStyle();
    if (style & kNoDrawStyle) return;
    if (CBitmap* b = getBackground()) {
        b->draw(context, rect, CPoint(0, 0), alpha);
    } else if (!getTransparency()) {
        context->setFillColor(getBackColor());
        context->drawRect(rect, kDrawFilled);
        if (!(style & (0x4000 | 0x100 | 0x80))) {
            context->setFrameColor(getFrameColor());
            context->drawRect(rect);
        }
    }
    if ((style & kNoTextStyle) || !text || !*text) return;
    CRect t(rect);
    // Only a tiled bitmap shrinks the text area. With rect from 0 to 100 and insets of 4 left and
    // 6 right, text runs from 4 to 94.
    if (auto* tiled = dynamic_cast<EBitmap*>(getBackground()); tiled && tiled->getTileMode()) {
        const EFloatRect inset = tiled->getInsetRect();
        t = CRect(t.left + inset.left, t.top + inset.top, t.right - inset.right, t.bottom - inset.bottom);
    }
    // The clip is the overlap of rect and the clip already set, so long text stays inside both.
    // The old clip must be put back for whatever is drawn next.
    const CRect oldClip = context->getClipRect();
    CRect clip(oldClip);
    clip.bound(rect);
    context->setClipRect(clip);
    const int vertical = (style & 64) ? 64 : (style & 32) ? 32 : 0;
    font->drawString(context, t, text, static_cast<int>(getHoriAlign()), vertical, alpha);
    context->setClipRect(oldClip);
}

void ETextEdit::openEditor() {
    CFrame* frame = getFrame();
    if (!frame) return;
    // takeFocus is empty in this class, so making the field the focus view opens nothing; the base
    // version has to be called explicitly below.
    frame->setFocusView(this);
    size.bottom += 2;
    CTextEdit::takeFocus();
    size.bottom -= 2;
}

CMouseEventResult ETextEdit::onMouseDown(CPoint& where, const long& buttons) {
    if (!getMouseEnabled() || !EControlEx::isVisible()) return kMouseEventNotHandled;
    // The double click is handled before beginInteraction because its return value asks for no
    // mouse-up, and endInteraction is called there.
    if (buttons & kDoubleClick) {
        openEditor();
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    beginInteraction();
    return CTextEdit::onMouseDown(where, buttons);
}

CMouseEventResult ETextEdit::onMouseUp(CPoint&, const long&) {
    endInteraction();
    return kMouseEventNotImplemented;
}

ETextSlider::ETextSlider(const CRect& size, CControlListener* listener, long tag, const char* text,
                         CBitmap* background, long style)
    : ETextEdit(size, listener, tag, text, background, style) {
    setWantsFocus(true);
}

// The formatter's text comes first, then the stored text, then the plain number, so 0.5 with
// neither shows as 0.50000000.
std::string ETextSlider::shownText() {
    std::string text;
    if (hasValueToStringProc()) {
        char buffer[256];
        valueToString(getValue(), buffer);
        text = buffer;
        // While looseFocus runs, the typed text must not be overwritten, since it is read for
        // conversion afterwards.
        if (!endingEdit_) setText(text.c_str());
    } else {
        text = getText();
    }
    if (text.empty()) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%8.8f", static_cast<double>(getValue()));
        text = buffer;
    }
    // Characters are dropped from the end until the string fits the field width; the stored text
    // is not shortened.
    if (EBitmapFont* font = EControlEx::getFont(kRoleControlFont))
        while (!text.empty() && size.width() < font->getStringWidth(text.c_str()))
            text.pop_back();
    return text;
}

void ETextSlider::draw(CDrawContext* context) {
    beginDraw(context);
    if (!isEditing() && EControlEx::isVisible()) {
        const std::string text = shownText();
        drawTextInRect(context, text.c_str(), size);
    }
    endDraw(context);
    setDirty(false);
}

CMouseEventResult ETextSlider::onMouseDown(CPoint& where, const long& buttons) {
    if (!EControlEx::isVisible()) return kMouseEventNotHandled;
    beginInteraction();
    if (checkDefaultValue(buttons)) {
        endInteraction();
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    if (buttons & kDoubleClick) return ETextEdit::onMouseDown(where, buttons);
    beginEdit();
    dragging_ = true;
    entryValue_ = getValue();
    press_ = where;
    // An impossible last position lets the first onMouseMoved call get past its test for vertical
    // movement.
    last_ = CPoint(-1, -1);
    buttons_ = buttons;
    onMouseMoved(where, buttons);
    return kMouseEventHandled;
}

CMouseEventResult ETextSlider::onMouseMoved(CPoint& where, const long& buttons) {
    if (!(buttons & kLButton)) return kMouseEventHandled;
    // When a button or modifier changes in mid-drag, the drag restarts from the last point and
    // current value. Pressing Shift therefore changes the step from here on without making the
    // value jump.
    if (buttons != buttons_) {
        press_ = last_;
        entryValue_ = getValue();
        buttons_ = buttons;
    }
    if (where.y != last_.y) {
        // With a wheel increment of 0.1 the step is 0.025, so 10 pixels up from 0.5 gives 0.75.
        // With Shift and a fine factor of 10 it gives 0.525.
        float step = getWheelInc() * 0.25f;
        if ((buttons & kShift) && fineFactor_ != 0) step /= fineFactor_;
        float v = static_cast<float>(press_.y - where.y) * step + entryValue_;
        if (v > getMax()) v = getMax();
        if (v < getMin()) v = getMin();
        if (v != getValue()) {
            setValue(v);
            valueChanged();
            setDirty();
        }
    }
    last_ = where;
    return kMouseEventHandled;
}

CMouseEventResult ETextSlider::onMouseUp(CPoint&, const long&) {
    // endEdit must pair with the beginEdit of a drag, so it is skipped if no drag was started.
    if (dragging_) {
        dragging_ = false;
        endEdit();
    }
    endInteraction();
    return kMouseEventNotImplemented;
}

void ETextSlider::looseFocus() {
    endingEdit_ = true;
    ETextEdit::looseFocus();
    endingEdit_ = false;
    if (!wasReturnPressed() || !hasStringToValueProc()) return;
    const float before = getValue();
    // Starting from the present value means that a conversion which leaves v alone changes nothing
    // and sends no report.
    float v = before;
    stringToValue(getText(), v);
    if (v != before) {
        setValue(v);
        setDirty();
        valueChanged();
    }
}

long ETextSlider::onKeyDown(VstKeyCode& keyCode) {
    // An open line editor needs the arrow keys for itself, so stepping applies only when it is
    // closed.
    if (isEditing()) return ETextEdit::onKeyDown(keyCode);
    return stepByArrowKey(
        *this, keyCode, [this] { return getValue(); }, [this](float v) { setValue(v); });
}
