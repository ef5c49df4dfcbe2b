/*
 * Runs a text field that edits through a temporary line editor placed over it. takeFocus creates
 * the editor, and while platformControl is set, clicks and keys go to it and the field draws no
 * text of its own. Return, Escape and loss of focus all lead through looseFocus to closeEditor,
 * which commits unless escaped_ is set. Leaving the parent view closes the editor without a
 * commit.
 */
#include "platform/gui/CTextEdit.h"

#include "platform/gui/CFrame.h"
#include "platform/gui/PlatformTextEdit.h"

namespace VSTGUI {

CTextEdit::CTextEdit(const CRect& size, CControlListener* listener, long tag, const char* text,
                     CBitmap* background, long style)
    : CParamDisplay(size, background, style), text_(text ? text : "") {
    setListener(listener);
    setTag(tag);
}

CTextEdit::CTextEdit(const CTextEdit& other)
    : CParamDisplay(other), text_(other.text_), stringToValue_(other.stringToValue_),
      stringToValueData_(other.stringToValueData_) {}

CTextEdit::~CTextEdit() {
    // A field going away while it edits: its editor goes with it, nothing is committed.
    if (platformControl) {
        // The editor is cut off from the field first, as its removal comes while the field is
        // being destroyed.
        platformControl->detachOwner();
        if (auto* parent = dynamic_cast<CViewContainer*>(platformControl->getParentView()))
            parent->removeView(platformControl, true);
        platformControl->forget();
        platformControl = nullptr;
    }
}

void CTextEdit::setText(const char* text) {
    const std::string t = text ? text : "";
    // Unchanged text causes no redraw.
    if (t == text_) return;
    text_ = t;
    setDirty();
}

std::string CTextEdit::getDisplayText() const {
    if (!hasValueToStringProc()) return text_;
    char text[256];
    valueToString(getValue(), text);
    return text;
}

void CTextEdit::setStringToValueProc(StringToValueProc proc, void* userData) {
    stringToValue_ = proc;
    stringToValueData_ = userData;
}

bool CTextEdit::stringToValue(const char* text, float& value) const {
    // An absent text reaches the procedure as an empty string, never as null.
    return stringToValue_ && stringToValue_(text ? text : "", value, stringToValueData_);
}

void CTextEdit::takeFocus() {
    CFrame* frame = getFrame();
    if (platformControl || !frame) return;
    // Both flags describe one editing session, so each opening resets them.
    bWasReturnPressed = false;
    escaped_ = false;
    platformControl = new PlatformTextEdit(*this, getFrameRect(), getDisplayText());
    platformControl->remember(); // ours, besides the frame's
    frame->addView(platformControl);
    frame->setActiveTextEditor(platformControl);
    setDirty();
}

void CTextEdit::looseFocus() {
    closeEditor(!escaped_);
    escaped_ = false;
}

void CTextEdit::closeEditor(bool commit) {
    if (!platformControl) return;
    PlatformTextEdit* editor = platformControl;
    // Cleared before the editor is taken down, so a nested call during the removal returns at the
    // check above and cannot close it twice.
    platformControl = nullptr;
    // The text must be read before the editor is removed and released.
    const std::string typed = editor->getText();
    editor->detachOwner();
    if (CFrame* frame = getFrame(); frame && frame->getActiveTextEditor() == editor)
        frame->setActiveTextEditor(nullptr);
    if (auto* parent = dynamic_cast<CViewContainer*>(editor->getParentView()))
        parent->removeView(editor, true);
    editor->forget();
    setDirty();
    if (!commit) return;
    // The listener may drop the field during the notification; the guard holds it until endEdit is
    // done.
    CBaseObjectGuard guard(this);
    beginEdit();
    setText(typed.c_str());
    // The value changes only if the procedure accepts the text; the text is stored and the
    // listener told in either case.
    float v = getValue();
    if (stringToValue(typed.c_str(), v)) setValue(v);
    valueChanged();
    endEdit();
}

void CTextEdit::editorReturn() {
    bWasReturnPressed = true;
    CFrame* frame = getFrame();
    // Giving up the focus brings the frame to call looseFocus; a field without the focus has to
    // call it itself.
    if (frame && frame->getFocusView() == this)
        frame->setFocusView(nullptr);
    else
        looseFocus();
}

void CTextEdit::editorEscape() {
    // Must be set before the focus goes, because looseFocus reads it to decide against a commit.
    escaped_ = true;
    CFrame* frame = getFrame();
    if (frame && frame->getFocusView() == this)
        frame->setFocusView(nullptr);
    else
        looseFocus();
    escaped_ = false;
}

void CTextEdit::draw(CDrawContext* context) {
    if (!(getStyle() & kNoDrawStyle)) {
        drawBack(context);
        if (!platformControl) {
            const std::string text = getDisplayText();
            drawText(context, (getStyle() & kNoTextStyle) ? nullptr : text.c_str());
        }
    }
    setDirty(false);
}

CMouseEventResult CTextEdit::onMouseDown(CPoint& where, const long& buttons) {
    if (!(buttons & kLButton)) return kMouseEventNotHandled;
    if (platformControl) {
        // A click on the open field is the editor's (a double click selects the whole text).
        CPoint p(where);
        // The point goes from the field's coordinates to the frame's and from there to the
        // editor's.
        localToFrame(p);
        platformControl->frameToLocal(p);
        CBaseObjectGuard guard(platformControl);
        platformControl->onMouseDown(p, buttons);
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    // The press is reported as not handled, so a single click does not open a double-click field.
    if ((getStyle() & kDoubleClickStyle) && !(buttons & kDoubleClick)) return kMouseEventNotHandled;
    CFrame* frame = getFrame();
    if (frame && frame->getFocusView() != this)
        frame->setFocusView(this); // taking the focus opens the editor
    else
        takeFocus();
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

long CTextEdit::onKeyDown(VstKeyCode& keyCode) {
    if (!platformControl) return kKeyNotHandled;
    // Return and Escape close the editor from inside its own key handling.
    CBaseObjectGuard guard(this), editorGuard(platformControl);
    return platformControl->onKeyDown(keyCode);
}

void CTextEdit::removed(CView* parent) {
    // Comes before the base class call, since closeEditor still asks for the frame to clear its
    // active editor.
    closeEditor(false);
    CParamDisplay::removed(parent);
}

} // namespace VSTGUI
