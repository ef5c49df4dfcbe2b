/*
 * Paints a control's value as text in layers: background, frame, optional shadow, then the text
 * itself. draw gets the string from valueToString and passes it on to drawText; drawBack and
 * drawText are separate so that subclasses can reuse them with other content. The display holds
 * one reference to its font.
 */
#include "platform/gui/CParamDisplay.h"

#include <cstdio>

namespace VSTGUI {

CParamDisplay::CParamDisplay(const CRect& size, CBitmap* background, long style)
    : CControl(size, nullptr, 0, background), style_(style) {
    setFont(kNormalFont);
}

CParamDisplay::CParamDisplay(const CParamDisplay& other)
    : CControl(other), fontColor_(other.fontColor_), backColor_(other.backColor_),
      frameColor_(other.frameColor_), shadowColor_(other.shadowColor_), horiAlign_(other.horiAlign_),
      style_(other.style_), textTransparent_(other.textTransparent_), valueToString_(other.valueToString_),
      valueToStringData_(other.valueToStringData_) {
    // The font is left out of the initializer list so that setFont takes a reference for the copy,
    // which the destructor gives back.
    setFont(other.font_);
}

CParamDisplay::~CParamDisplay() {
    if (font_) font_->forget();
}

void CParamDisplay::setFont(CFontRef font) {
    // Remembering first makes it harmless to set the font already in use.
    if (font) font->remember();
    if (font_) font_->forget();
    font_ = font;
    setDirty();
}

void CParamDisplay::setValueToStringProc(ValueToStringProc proc, void* userData) {
    valueToString_ = proc;
    valueToStringData_ = userData;
}

void CParamDisplay::valueToString(float value, char text[256]) const {
    text[0] = 0;
    if (valueToString_ && valueToString_(value, text, valueToStringData_)) {
        // Ends the string within the buffer even if the function filled all 256 characters.
        text[255] = 0;
        return;
    }
    // Used without a function or when it returns false; 0.5 becomes "0.50".
    std::snprintf(text, 256, "%2.2f", static_cast<double>(value));
}

void CParamDisplay::draw(CDrawContext* context) {
    if (!(style_ & kNoDrawStyle)) {
        drawBack(context);
        char text[256];
        valueToString(getValue(), text);
        drawText(context, (style_ & kNoTextStyle) ? nullptr : text);
    }
    setDirty(false);
}

void CParamDisplay::drawBack(CDrawContext* context, CBitmap* newBack) {
    CBitmap* b = newBack ? newBack : getBackground();
    if (b) {
        if (getTransparency())
            b->drawTransparent(context, size);
        else
            b->draw(context, size);
    } else if (!textTransparent_) {
        context->setFillColor(backColor_);
        context->drawRect(size, kDrawFilled);
    }
}

void CParamDisplay::drawText(CDrawContext* context, const char* text) {
    // Either 3D style suppresses the plain frame, just as kNoFrame does.
    if (!(style_ & (k3DIn | k3DOut | kNoFrame))) {
        context->setFrameColor(frameColor_);
        context->drawRect(size);
    }
    if (!text || !*text) return;
    context->setFont(font_);
    // The shadow, one unit right and down, goes first so that the text covers it.
    if (style_ & kShadowText) {
        CRect shadow(size);
        shadow.offset(1, 1);
        context->setFontColor(shadowColor_);
        context->drawString(text, shadow, horiAlign_);
    }
    context->setFontColor(fontColor_);
    context->drawString(text, size, horiAlign_);
}

} // namespace VSTGUI
