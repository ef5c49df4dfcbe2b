// A fixed text of the editor description: drawn with the bitmap font of its "ControlFont" slot
// when it has one, else with a system font (an optional one-pixel shadow first). Alignment bits of
// the "Label Pos Table": 8 left, 16 right (else centred), 32 top, 64 bottom (else middle; the
// system font is always centred vertically). It takes no clicks.
#pragma once

#include "editor/EControlEx.h"
#include "platform/gui/CFontDesc.h"
#include "platform/gui/CView.h"

#include <string>

class EStaticText : public VSTGUI::CView, public EControlEx {
public:
    EStaticText(const VSTGUI::CRect& size, const char* text);
    EStaticText(const EStaticText& other);
    ~EStaticText() override;

    const char* getClassName() const override { return "EStaticText"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EStaticText") == 0 || CView::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new EStaticText(*this); }
    void draw(VSTGUI::CDrawContext* context) override;

    virtual void setText(const char* text);
    virtual const char* getText() const { return text_.c_str(); }
    virtual void setFont(VSTGUI::CFontRef font, VSTGUI::CCoord size, long style);
    using EControlEx::setFont;
    virtual void setFontColor(const VSTGUI::CColor& color);
    virtual void setShadowColor(const VSTGUI::CColor& color);
    virtual void setShadow(bool on);
    virtual void setAlign(long bits);

    int getHorizontalAlign() const { return horizontal_; }
    int getVerticalAlign() const { return vertical_; }
    bool getShadow() const { return shadow_; }

private:
    std::string text_;
    int horizontal_ = 1; // 0 left, 1 centre, 2 right
    int vertical_ = 0;   // 0 middle, 32 top, 64 bottom
    VSTGUI::CFontRef font_ = nullptr;
    VSTGUI::CCoord fontSize_ = 0;
    long fontStyle_ = -1;
    VSTGUI::CColor textColor_ = {255, 255, 255, 255};
    bool shadow_ = false;
    VSTGUI::CColor shadowColor_ = {0, 0, 0, 255};
};
