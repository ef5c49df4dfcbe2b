/*
 * Draws one text with either a bitmap font or a system font. The setters store their value and
 * mark the view dirty, and draw later reads the stored state. The object holds its own reference
 * to the system font, taken in setFont and given back there or in the destructor.
 */
#include "editor/EStaticText.h"

#include "editor/EBitmapFont.h"
#include "platform/gui/CDrawContext.h"

using namespace VSTGUI;

EStaticText::EStaticText(const CRect& size, const char* text) : CView(size), text_(text ? text : "") {
    setFont(kNormalFont, 0, -1);
    setMouseEnabled(false);
}

// font_ starts null here, and setFont takes a reference for the copy; copying the bare pointer
// would make two destructors release one reference.
EStaticText::EStaticText(const EStaticText& other)
    : CView(other), EControlEx(other), text_(other.text_), horizontal_(other.horizontal_),
      vertical_(other.vertical_), textColor_(other.textColor_), shadow_(other.shadow_),
      shadowColor_(other.shadowColor_) {
    setFont(other.font_, other.fontSize_, other.fontStyle_);
}

EStaticText::~EStaticText() {
    if (font_) font_->forget();
}

void EStaticText::setText(const char* text) {
    text_ = text ? text : "";
    setDirty();
}

void EStaticText::setFont(CFontRef font, CCoord size, long style) {
    // Remembering comes first so that setting the same font again cannot drop its last reference.
    if (font) font->remember();
    if (font_) font_->forget();
    font_ = font;
    fontSize_ = size;
    fontStyle_ = style;
    setDirty();
}

void EStaticText::setFontColor(const CColor& color) {
    textColor_ = color;
    setDirty();
}

void EStaticText::setShadowColor(const CColor& color) {
    shadowColor_ = color;
    setDirty();
}

void EStaticText::setShadow(bool on) {
    shadow_ = on;
    setDirty();
}

void EStaticText::setAlign(long bits) {
    // Left wins over right and top over bottom when both bits are set; 80 (16 + 64) gives right
    // and bottom.
    horizontal_ = (bits & 8) ? 0 : (bits & 16) ? 2 : 1;
    vertical_ = (bits & 32) ? 32 : (bits & 64) ? 64 : 0;
    setDirty();
}

void EStaticText::draw(CDrawContext* context) {
    // A hidden text returns before its dirty flag is cleared.
    if (!EControlEx::isVisible()) return;
    beginDraw(context);
    if (EBitmapFont* font = getFont(kRoleControlFont)) {
        font->drawString(context, size, text_.c_str(), horizontal_, vertical_, 1.f);
    } else {
        const CHoriTxtAlign align = horizontal_ == 0   ? kLeftText
                                    : horizontal_ == 2 ? kRightText
                                                       : kCenterText;
        context->setFont(font_, fontSize_, fontStyle_);
        if (shadow_) {
            // Drawn first, one pixel right and down, so the text covers it.
            CRect r(size);
            r.offset(1, 1);
            context->setFontColor(shadowColor_);
            context->drawString(text_.c_str(), r, align, true);
        }
        context->setFontColor(textColor_);
        context->drawString(text_.c_str(), size, align, true);
    }
    endDraw(context);
    setDirty(false);
}
