// A control that shows its value as text: a background (bitmap or colour), an optional frame and
// the text of the value (a conversion function may make it). It takes no input of its own.
#pragma once

#include "platform/gui/CControl.h"
#include "platform/gui/CFontDesc.h"

namespace VSTGUI {

// Style bits of text displays and option menus.
enum {
    kMultipleCheckStyle = 0x0001, // menu entries show their own check marks
    kShadowText = 0x0004,
    k3DIn = 0x0080,
    k3DOut = 0x0100,
    kPopupStyle = 0x0200, // a menu pops up over the control instead of below it
    kCheckStyle = 0x0400, // the current menu entry is checked
    kNoTextStyle = 0x0800,
    kNoDrawStyle = 0x1000,
    kDoubleClickStyle = 0x2000,
    kNoFrame = 0x4000,
};

class CParamDisplay : public CControl {
public:
    // Writes the text of `value` into `text` (255 characters at most); false leaves the default.
    using ValueToStringProc = bool (*)(float value, char text[256], void* userData);

    CParamDisplay(const CRect& size, CBitmap* background = nullptr, long style = 0);
    CParamDisplay(const CParamDisplay& other);
    ~CParamDisplay() override;

    void draw(CDrawContext* context) override;
    // The background bitmap (or `newBack` in its place), else the background colour.
    virtual void drawBack(CDrawContext* context, CBitmap* newBack = nullptr);
    // Frame and text in the view rectangle.
    virtual void drawText(CDrawContext* context, const char* text);

    virtual void setFont(CFontRef font);
    CFontRef getFont() const { return font_; }
    virtual void setFontColor(const CColor& c) {
        fontColor_ = c;
        setDirty();
    }
    const CColor& getFontColor() const { return fontColor_; }
    virtual void setBackColor(const CColor& c) {
        backColor_ = c;
        setDirty();
    }
    const CColor& getBackColor() const { return backColor_; }
    virtual void setFrameColor(const CColor& c) {
        frameColor_ = c;
        setDirty();
    }
    const CColor& getFrameColor() const { return frameColor_; }
    virtual void setShadowColor(const CColor& c) {
        shadowColor_ = c;
        setDirty();
    }
    const CColor& getShadowColor() const { return shadowColor_; }
    virtual void setHoriAlign(CHoriTxtAlign align) {
        horiAlign_ = align;
        setDirty();
    }
    CHoriTxtAlign getHoriAlign() const { return horiAlign_; }
    virtual void setStyle(long style) {
        style_ = style;
        setDirty();
    }
    long getStyle() const { return style_; }
    // With it the background colour is not painted (the bitmap still is).
    virtual void setTextTransparency(bool on) {
        textTransparent_ = on;
        setDirty();
    }
    bool getTextTransparency() const { return textTransparent_; }
    virtual void setValueToStringProc(ValueToStringProc proc, void* userData = nullptr);
    bool hasValueToStringProc() const { return valueToString_ != nullptr; }
    // The text of a value: the conversion function's, else "%2.2f".
    void valueToString(float value, char text[256]) const;

    CLASS_METHODS(CParamDisplay, CControl)

private:
    CFontRef font_ = nullptr;
    CColor fontColor_ = kWhiteCColor;
    CColor backColor_ = kBlackCColor;
    CColor frameColor_ = kBlackCColor;
    CColor shadowColor_ = kRedCColor;
    CHoriTxtAlign horiAlign_ = kCenterText;
    long style_;
    bool textTransparent_ = false;
    ValueToStringProc valueToString_ = nullptr;
    void* valueToStringData_ = nullptr;
};

} // namespace VSTGUI
