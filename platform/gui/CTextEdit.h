// A text field. Closed, it shows its text (or, with a value-to-string function, the text of its
// value) like a text display. When it takes the focus it opens a line editor over itself (a view
// of the layer on top of the frame, see PlatformTextEdit) that takes the keys the frame hands to
// the field: Return commits and is remembered (wasReturnPressed), Escape restores the text and
// closes, and losing the focus closes and commits. A commit sets the text (and, with a
// string-to-value function, the value it reads) and tells the listener between begin and end edit.
//
// A left click opens the editor; with kDoubleClickStyle only a double click does.
#pragma once

#include "platform/gui/CParamDisplay.h"

#include <string>

namespace VSTGUI {

class PlatformTextEdit;

class CTextEdit : public CParamDisplay {
public:
    // Reads `text` into `value`; false leaves the value as it was.
    using StringToValueProc = bool (*)(const char* text, float& value, void* userData);

    CTextEdit(const CRect& size, CControlListener* listener, long tag, const char* text = nullptr,
              CBitmap* background = nullptr, long style = 0);
    // The copy starts closed.
    CTextEdit(const CTextEdit& other);
    ~CTextEdit() override;

    virtual void setText(const char* text);
    virtual const char* getText() const { return text_.c_str(); }
    // What the closed field shows: the value's text with a value-to-string function, else its text.
    virtual std::string getDisplayText() const;
    virtual void setStringToValueProc(StringToValueProc proc, void* userData = nullptr);
    bool hasStringToValueProc() const { return stringToValue_ != nullptr; }
    // The procedure's value for `text`; false (value untouched) without one or when it refuses.
    bool stringToValue(const char* text, float& value) const;

    // Opens the editor over the field (nothing when it is open or the field is in no frame).
    void takeFocus() override;
    // Closes the editor and commits its text (unless Escape restored it).
    void looseFocus() override;
    bool isEditing() const { return platformControl != nullptr; }
    PlatformTextEdit* getPlatformControl() const { return platformControl; }
    // Whether the last editing ended with Return.
    bool wasReturnPressed() const { return bWasReturnPressed; }

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    long onKeyDown(VstKeyCode& keyCode) override;
    void removed(CView* parent) override;

    // From the editor: Return or Escape ends the editing.
    virtual void editorReturn();
    virtual void editorEscape();

    CLASS_METHODS(CTextEdit, CParamDisplay)

protected:
    // Closes the editor; commit: take its text and tell the listener.
    void closeEditor(bool commit);

    PlatformTextEdit* platformControl = nullptr;
    bool bWasReturnPressed = false;

private:
    std::string text_;
    StringToValueProc stringToValue_ = nullptr;
    void* stringToValueData_ = nullptr;
    bool escaped_ = false;
};

} // namespace VSTGUI
