// Buttons: a two-image film strip (off above on) or, without a bitmap, a framed rectangle filled
// white or with the on colour, and a label in a bitmap font or a system font. Style bits: 4 text
// shadow, 8 left, 16 right, 32 top, 64 bottom, 2048 no text, 4096 draw nothing (clicks still count).
//
// EButton toggles while the pointer stays inside; EKickButton is momentary (a click released
// inside sends 1 then 0, released outside only 0); EDblClkButton reacts to double clicks only;
// EURLButton opens its target (a web page or document) through the shell when released inside.
#pragma once

#include "editor/EControlEx.h"
#include "platform/gui/CFontDesc.h"
#include "platform/gui/CMovieButton.h"

#include <string>

class EButton : public VSTGUI::CMovieButton, public EControlEx {
public:
    enum StyleBits {
        kShadow = 4,
        kLeft = 8,
        kRight = 16,
        kTop = 32,
        kBottom = 64,
        kNoText = 2048,
        kDrawNothing = 4096
    };

    EButton(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag,
            VSTGUI::CBitmap* background);
    EButton(const EButton& other);
    ~EButton() override;

    const char* getClassName() const override { return "EButton"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EButton") == 0 || CMovieButton::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new EButton(*this); }

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const long& buttons) override;
    // The image height follows the view height; the mouse area stays where it is.
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;

    // Size 0 and style -1 take the font's own.
    virtual void setFont(VSTGUI::CFontRef font, VSTGUI::CCoord size, long style);
    using EControlEx::setFont;
    virtual void setTextColor(const VSTGUI::CColor& color);
    virtual void setShadowColor(const VSTGUI::CColor& color);
    virtual void setFrameColor(const VSTGUI::CColor& color);
    virtual void setOnColor(const VSTGUI::CColor& color);
    virtual long getStyle() const { return style_; }
    virtual void setStyle(long style);
    virtual void setOffText(const std::string& text);
    virtual void setOnText(const std::string& text);

    const std::string& getOffText() const { return offText_; }
    const std::string& getOnText() const { return onText_; }
    const VSTGUI::CColor& getFrameColor() const { return frameColor_; }
    const VSTGUI::CColor& getOnColor() const { return onColor_; }
    const VSTGUI::CColor& getTextColor() const { return textColor_; }
    VSTGUI::CFontRef getFont() const { return font_; }
    using EControlEx::getFont;

protected:
    // The mouse down up to the Control-click: true when the click ends there (`result` is set).
    bool beginPress(const long& buttons, VSTGUI::CMouseEventResult& result);
    void drawButton(VSTGUI::CDrawContext* context, VSTGUI::CCoord onImageOffset);

private:
    VSTGUI::CColor frameColor_ = {255, 255, 255, 255};
    VSTGUI::CColor onColor_ = {255, 255, 255, 255};
    std::string offText_;
    std::string onText_;
    long style_ = 0;
    VSTGUI::CFontRef font_ = nullptr;
    VSTGUI::CCoord fontSize_ = 0;
    long fontStyle_ = -1;
    VSTGUI::CColor textColor_ = {0, 0, 0, 255};
    VSTGUI::CColor shadowColor_ = {0, 255, 0, 255};
};

class EKickButton : public EButton {
public:
    using EButton::EButton;
    const char* getClassName() const override { return "EKickButton"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EKickButton") == 0 || EButton::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new EKickButton(*this); }
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const long& buttons) override;
};

class EDblClkButton : public EButton {
public:
    using EButton::EButton;
    const char* getClassName() const override { return "EDblClkButton"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EDblClkButton") == 0 || EButton::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new EDblClkButton(*this); }
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const long& buttons) override;
};

class EURLButton : public EButton {
public:
    using EButton::EButton;
    const char* getClassName() const override { return "EURLButton"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EURLButton") == 0 || EButton::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new EURLButton(*this); }
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const long& buttons) override;
    // The parameter's text of the value int(maximum) for part 0, else the on (or off) text.
    virtual std::string target() const;
    // Opens a non-empty target with the shell.
    virtual void openTarget();
};
