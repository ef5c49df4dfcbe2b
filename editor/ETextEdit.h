// Text controls of the editor: display-like fields drawn with bitmap fonts (or the system font
// without one). ETextEdit opens its line editor on a double click only (a single click never
// does) and turns the committed text into its value through its text-to-value procedure.
// ETextSlider is a number field that a vertical drag changes (up raises, a quarter wheel step per
// pixel, finer by the fine factor with Shift); the arrow keys step it as a knob.
#pragma once

#include "editor/EControlEx.h"
#include "editor/EViewObject.h"
#include "platform/gui/CTextEdit.h"

class ETextEdit : public VSTGUI::CTextEdit, public EControlEx, public ETextSource {
public:
    ETextEdit(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag, const char* text,
              VSTGUI::CBitmap* background, long style);
    ETextEdit(const ETextEdit& other);

    const char* getClassName() const override { return "ETextEdit"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "ETextEdit") == 0 || CTextEdit::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new ETextEdit(*this); }

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const long& buttons) override;
    // Taking the focus opens nothing: only a double click opens the editor.
    void takeFocus() override {}
    // The text (or, without a bitmap font, the field as a text display does) in `rect`.
    virtual void drawTextInRect(VSTGUI::CDrawContext* context, const char* text, const VSTGUI::CRect& rect);

    std::string currentText() const override { return getText(); }
    using CTextEdit::setFont;
    using EControlEx::setFont;

protected:
    // Opens the line editor over the field (its bottom edge 2 pixels lower meanwhile).
    void openEditor();
};

class ETextSlider : public ETextEdit {
public:
    ETextSlider(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag, const char* text,
                VSTGUI::CBitmap* background, long style);
    ETextSlider(const ETextSlider& other) = default;

    const char* getClassName() const override { return "ETextSlider"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "ETextSlider") == 0 || ETextEdit::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new ETextSlider(*this); }

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const long& buttons) override;
    // After Return the typed text becomes the value through the text-to-value procedure.
    void looseFocus() override;
    long onKeyDown(VstKeyCode& keyCode) override;

    virtual void setFineFactor(float f) { fineFactor_ = f; }
    float getFineFactor() const { return fineFactor_; }
    // The text the field shows for its value (see draw).
    std::string shownText();

private:
    VSTGUI::CPoint press_, last_;
    float entryValue_ = 0.f;
    long buttons_ = 0;
    float fineFactor_ = 10.f;
    bool endingEdit_ = false;
    bool dragging_ = false;
};
