/*
 * Keeps a text of its own, with null stored as empty; a changed text marks the label dirty, and
 * draw() paints it over the background and clears the mark.
 */
#include "platform/gui/CTextLabel.h"

namespace VSTGUI {

CTextLabel::CTextLabel(const CRect& size, const char* text, CBitmap* background, long style)
    : CParamDisplay(size, background, style), text_(text ? text : "") {}

void CTextLabel::setText(const char* text) {
    const std::string t = text ? text : "";
    if (t == text_) return;
    text_ = t;
    setDirty();
}

void CTextLabel::draw(CDrawContext* context) {
    if (!(getStyle() & kNoDrawStyle)) {
        drawBack(context);
        drawText(context, (getStyle() & kNoTextStyle) ? nullptr : text_.c_str());
    }
    setDirty(false);
}

} // namespace VSTGUI
