// The line editor a text field opens: a view the field adds to the frame at its own place, so it
// is drawn over everything else (white field, black text, the selection and the caret). It holds
// the text being typed, the caret and a selection; the field hands it the keys it receives.
// Characters replace the selection, Backspace and Delete remove, Left, Right, Home and End move
// the caret (with Shift they extend the selection); Return (and Enter) and Escape go to the field.
// A double click selects the whole text, a single click puts the caret at the click.
//
// The frame sends clicks inside an open editor to it directly, so that a click in the editor does
// not end the editing (as a native edit control keeps its own clicks).
#pragma once

#include "platform/gui/CView.h"

#include <string>

namespace VSTGUI {

class CTextEdit;

class PlatformTextEdit : public CView {
public:
    // `size` in frame coordinates.
    PlatformTextEdit(CTextEdit& owner, const CRect& size, const std::string& text);

    const std::string& getText() const { return text_; }
    void setText(const std::string& text);
    long getCaret() const { return caret_; }
    // The selection as [start, end); empty when start == end.
    long getSelectionStart() const { return std::min(anchor_, caret_); }
    long getSelectionEnd() const { return std::max(anchor_, caret_); }
    void selectAll();
    void setFont(CFontRef font) { font_ = font; }

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    long onKeyDown(VstKeyCode& keyCode) override;

    // The owner lets go of it.
    void detachOwner() { owner_ = nullptr; }

    CLASS_METHODS_NOCOPY(PlatformTextEdit, CView)

private:
    void replaceSelection(const std::string& with);
    void moveCaret(long to, bool extend);
    long indexAt(CCoord x) const;

    CTextEdit* owner_;
    std::string text_;
    long caret_ = 0;
    long anchor_ = 0;
    CFontRef font_ = nullptr;
    static constexpr CCoord kInset = 2;
};

} // namespace VSTGUI
