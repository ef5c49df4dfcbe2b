/*
 * Edits one line of text held as bytes, with two offsets into it: the selection lies between
 * anchor_ and caret_, in either order, and is empty when they are equal. Typing and deleting go
 * through replaceSelection, caret keys and single clicks through moveCaret, and both mark the view
 * dirty so that draw shows the result. Clicks become offsets in indexAt, which measures with the
 * same font as draw. Return and Escape are passed to the owner as long as it is attached.
 */
#include "platform/gui/PlatformTextEdit.h"

#include "platform/gui/COffscreenContext.h"
#include "platform/gui/CTextEdit.h"

#include <algorithm>

namespace VSTGUI {
namespace {

const CColor kSelection = {49, 106, 197, 255};

} // namespace

PlatformTextEdit::PlatformTextEdit(CTextEdit& owner, const CRect& size, const std::string& text)
    : CView(size), owner_(&owner), text_(text), font_(owner.getFont()) {
    caret_ = anchor_ = static_cast<long>(text_.size());
}

void PlatformTextEdit::setText(const std::string& text) {
    text_ = text;
    caret_ = anchor_ = static_cast<long>(text_.size());
    setDirty();
}

void PlatformTextEdit::selectAll() {
    // The caret goes to the end and the anchor to the start, so a following Shift+Left shrinks the
    // selection from the right.
    anchor_ = 0;
    caret_ = static_cast<long>(text_.size());
    setDirty();
}

void PlatformTextEdit::replaceSelection(const std::string& with) {
    // Both ends are read before anything changes, since they are derived from caret_ and anchor_.
    // Replacing 1 to 3 of "abcd" with "X" gives "aXd" and the caret at 2.
    const long a = getSelectionStart(), b = getSelectionEnd();
    text_.replace(static_cast<size_t>(a), static_cast<size_t>(b - a), with);
    caret_ = anchor_ = a + static_cast<long>(with.size());
    setDirty();
}

void PlatformTextEdit::moveCaret(long to, bool extend) {
    // The clamp lets the arrow keys ask for one step beyond either end without a check of their
    // own.
    caret_ = std::clamp(to, 0L, static_cast<long>(text_.size()));
    if (!extend) anchor_ = caret_;
    setDirty();
}

long PlatformTextEdit::indexAt(CCoord x) const {
    // There is no drawing context during a click, so a tiny one serves for measuring.
    COffscreenContext scratch(nullptr, 1, 1);
    scratch.setFont(font_ ? font_ : kNormalFont);
    const CCoord start = size.left + kInset;
    for (size_t i = 0; i < text_.size(); ++i) {
        const CCoord left = scratch.getStringWidth(text_.substr(0, i).c_str());
        const CCoord right = scratch.getStringWidth(text_.substr(0, i + 1).c_str());
        // The middle of a character decides the side: one spanning 10 to 18 puts the caret before
        // it below 14 and after it from 14 on. A click left of the text gives 0, one beyond it the
        // text's length.
        if (x < start + (left + right) / 2) return static_cast<long>(i);
    }
    return static_cast<long>(text_.size());
}

void PlatformTextEdit::draw(CDrawContext* context) {
    context->setFillColor(kWhiteCColor);
    context->drawRect(size, kDrawFilled);
    context->setFrameColor(kBlackCColor);
    context->drawRect(size);
    context->setFont(font_ ? font_ : kNormalFont);
    const CCoord x0 = size.left + kInset;
    const CCoord selLeft =
        context->getStringWidth(text_.substr(0, static_cast<size_t>(getSelectionStart())).c_str());
    const CCoord selRight =
        context->getStringWidth(text_.substr(0, static_cast<size_t>(getSelectionEnd())).c_str());
    CRect inner(size);
    inner.inset(1, 1);
    if (selRight > selLeft) {
        context->setFillColor(kSelection);
        CRect sel(x0 + selLeft, inner.top, x0 + selRight, inner.bottom);
        // Text longer than the field would otherwise carry the selection colour over the border
        // and outside the view.
        sel.bound(inner);
        context->drawRect(sel, kDrawFilled);
    }
    context->setFontColor(kBlackCColor);
    CRect textRect(x0, size.top, size.right - kInset, size.bottom);
    context->drawString(text_.c_str(), textRect, kLeftText);
    // The caret is drawn only while nothing is selected.
    if (selRight <= selLeft) {
        const CCoord cx = x0 + context->getStringWidth(text_.substr(0, static_cast<size_t>(caret_)).c_str());
        context->setFrameColor(kBlackCColor);
        context->moveTo(CPoint(cx, inner.top + 1));
        context->lineTo(CPoint(cx, inner.bottom - 2));
    }
    setDirty(false);
}

CMouseEventResult PlatformTextEdit::onMouseDown(CPoint& where, const long& buttons) {
    if (!(buttons & kLButton)) return kMouseEventHandled;
    if (buttons & kDoubleClick)
        selectAll();
    else
        moveCaret(indexAt(where.x), (buttons & kShift) != 0);
    // Nothing here follows the mouse after the press, so a drag does not select.
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

long PlatformTextEdit::onKeyDown(VstKeyCode& key) {
    const bool shift = (key.modifier & MODIFIER_SHIFT) != 0;
    switch (key.virt) {
    // No virtual key: the character is dealt with below the switch.
    case 0:
        break;
    case VKEY_RETURN:
    case VKEY_ENTER:
        if (owner_) owner_->editorReturn();
        return kKeyHandled;
    case VKEY_ESCAPE:
        if (owner_) owner_->editorEscape();
        return kKeyHandled;
    case VKEY_BACK:
        // With nothing selected, the character before the caret is selected first, so one call
        // removes either case. At offset 0 the range stays empty and the text is unchanged.
        if (getSelectionStart() == getSelectionEnd() && caret_ > 0) anchor_ = caret_ - 1;
        replaceSelection("");
        return kKeyHandled;
    case VKEY_DELETE:
        if (getSelectionStart() == getSelectionEnd() && caret_ < static_cast<long>(text_.size()))
            anchor_ = caret_ + 1;
        replaceSelection("");
        return kKeyHandled;
    case VKEY_LEFT:
        // Without Shift an existing selection collapses to its edge instead of moving a step: with
        // 2 to 5 selected, Left goes to 2 and Right to 5.
        moveCaret(shift || getSelectionStart() == getSelectionEnd() ? caret_ - 1 : getSelectionStart(),
                  shift);
        return kKeyHandled;
    case VKEY_RIGHT:
        moveCaret(shift || getSelectionStart() == getSelectionEnd() ? caret_ + 1 : getSelectionEnd(), shift);
        return kKeyHandled;
    case VKEY_HOME:
        moveCaret(0, shift);
        return kKeyHandled;
    case VKEY_END:
        moveCaret(static_cast<long>(text_.size()), shift);
        return kKeyHandled;
    // Space has a virtual code, so it would end in the default branch and be refused without this
    // case.
    case VKEY_SPACE:
        replaceSelection(" ");
        return kKeyHandled;
    default:
        return kKeyNotHandled;
    }
    // Printable characters only; the rest (control codes, DEL) is not the editor's.
    if (key.character < 32 || key.character == 127 || key.character > 255) return kKeyNotHandled;
    // The check above limits the code to 255, so it fits the single byte stored.
    replaceSelection(std::string(1, static_cast<char>(key.character)));
    return kKeyHandled;
}

} // namespace VSTGUI
