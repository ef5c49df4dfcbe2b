/*
 * Links the editor's frame to the model's parameters. As the mouse moves, the frame finds the
 * deepest view under it and writes that control's parameter name, value and part into display
 * parameters looked up in the model at construction, so whatever shows those parameters follows
 * the hover. A right click or Control-click takes the same view lookup to a parameter and opens a
 * context menu for it. Both paths fall back on the editor's current part when a control names none
 * of its own.
 */
#include "editor/EFrame.h"

#include "editor/EContextMenu.h"
#include "editor/EControlEx.h"
#include "editor/EEditorInterface.h"
#include "editor/ETable.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"
#include "model/ValueList.h"
#include "platform/gui/CControl.h"

#include <utility>

using namespace VSTGUI;

namespace {

// One presenter shared by all frames; being a function-local static, it is constructed on first
// use, whatever the order of static initialization. While it is empty, showContextMenu uses
// presentContextMenu.
EFrame::ContextMenuPresenter& presenter() {
    static EFrame::ContextMenuPresenter p;
    return p;
}

// The order must match the kDisplay indices, because the constructor stores the parameter for
// entry i in displays_[i].
const char* const kDisplayNames[] = {"OrvixControl/Display Parameter", "OrvixControl/Display Value",
                                     "OrvixControl/Display Original Value", "OrvixControl/Display Part"};

// A string shorter than the prefix compares unequal, so "Int" does not start with "Internal".
bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

EEditorInterface* editorOf(const CView* view) {
    CFrame* frame = view ? view->getFrame() : nullptr;
    return frame ? dynamic_cast<EEditorInterface*>(frame->getEditor()) : nullptr;
}

void EFrame::setContextMenuPresenter(ContextMenuPresenter p) {
    presenter() = std::move(p);
}

EFrame::EFrame(const CRect& size, void* parentWindow, VSTGUIEditorInterface* editor)
    : CFrame(size, parentWindow, editor) {
    EEditorInterface* e = getEditorInterface();
    CRemoteDevice* model = e ? e->getModel() : nullptr;
    // Without an editor interface or a model no parameter is looked up; later code therefore tests
    // each pointer before using it.
    if (!model) return;
    for (int i = 0; i < kDisplayCount; ++i)
        displays_[i] = model->findParameter(kDisplayNames[i]);
    contextMenu_ = model->findParameter("OrvixControl/Context Menu");
}

EFrame::~EFrame() {
    if (backgroundOffscreen_) backgroundOffscreen_->forget();
}

EEditorInterface* EFrame::getEditorInterface() const {
    return dynamic_cast<EEditorInterface*>(getEditor());
}

int EFrame::currentPart() const {
    EEditorInterface* e = getEditorInterface();
    return e ? e->getCurrentPart() : 0;
}

void EFrame::showText(int display, const std::string& text) {
    CParameter* p = displays_[display];
    // Unchanged text stops here, so moving between controls with equal values sends no needless
    // change notification.
    if (!p || p->getValueText(0) == text) return;
    if (CValueListInstance* list = p->getValueList(0)) list->setEntry(0, text, 0);
    p->castParameterContentChanged(p, 0);
}

void EFrame::updateParameterDisplay(CControl* control) {
    auto* ex = dynamic_cast<EControlEx*>(control);
    auto* parameter = ex ? dynamic_cast<CParameter*>(ex->getParameter()) : nullptr;
    if (parameter) {
        int part = ex->getPart();
        // -1 means the control follows the editor's current part.
        if (part == -1) part = currentPart();
        std::string name = parameter->getAltPathName();
        // Only the first slash is replaced: "A/B/C" becomes "A B/C". The prefix tests below see
        // the name after this change.
        if (size_t slash = name.find('/'); slash != std::string::npos) name[slash] = ' ';
        // Hides the display parameters themselves, names starting with "*", and internal ones
        // other than the MIDI standard parameters.
        const bool shown =
            !startsWith(name, "OrvixControl") && !startsWith(name, "*") &&
            !(startsWith(name, "Internal") && !startsWith(name, "Internal MIDI Standard Parameters"));
        if (shown) {
            displayActive_ = true;
            showText(kDisplayParameter, name);
            showText(kDisplayValue, parameter->getValueText(part));
            // The model keeps no value apart from the current one, so that is the original.
            showText(kDisplayOriginal, "[" + parameter->getValueText(part) + "]");
            // Parts count from 0 but are shown from 1, so part 0 reads "Part 1". Widening before
            // the addition keeps the largest int from overflowing.
            showText(kDisplayPart, "Part " + std::to_string(int64_t{part} + 1));
            return;
        }
    }
    // The displays are cleared once, on the first move to something without a shown parameter;
    // further such moves stop here.
    if (!displayActive_) return;
    displayActive_ = false;
    for (CParameter* p : displays_) {
        if (!p) continue;
        if (CValueListInstance* list = p->getValueList(0)) list->setEntry(0, "", 0);
        p->castParameterContentChanged(p, 0);
    }
}

CRect EFrame::getAbsoluteViewRect(CView* view) const {
    if (!view) return CRect(0, 0, 0, 0);
    return view->getFrameRect();
}

// Descends one container level per pass, converting the point into the current container's child
// coordinates before asking the next one. If a container has no child at the point, the container
// itself is the result; null means that nothing in the frame was hit.
CView* EFrame::getViewAt(const CPoint& where) const {
    CPoint p(where);
    const CViewContainer* container = this;
    CView* found = CViewContainer::getViewAt(p, false);
    while (auto* c = dynamic_cast<CViewContainer*>(found)) {
        container->toChildCoordinates(p);
        container = c;
        CView* inner = c->getViewAt(p, false);
        if (!inner) return c;
        found = inner;
    }
    return found;
}

CView* EFrame::getViewUnderMouse() const {
    CPoint where;
    getCurrentMouseLocation(where);
    return getViewAt(where);
}

// Returns the innermost visible container under the point, or the frame itself, and rewrites where
// into that container's child coordinates. Children are tried from the last index down, so the
// later one wins where two overlap.
CViewContainer* EFrame::getContainerAt(CPoint& where) const {
    const CViewContainer* container = this;
    CPoint p(where);
    for (;;) {
        CPoint local(p);
        container->toChildCoordinates(local);
        CViewContainer* inner = nullptr;
        for (long i = container->getNbViews() - 1; i >= 0 && !inner; --i) {
            auto* c = dynamic_cast<CViewContainer*>(container->getView(i));
            if (c && c->isVisible() && c->getMouseableArea().pointInside(local)) inner = c;
        }
        if (!inner) {
            where = local;
            return const_cast<CViewContainer*>(container);
        }
        p = local;
        container = inner;
    }
}

void EFrame::setBackgroundOffscreen(COffscreenContext* offscreen) {
    // Taking the new reference before dropping the old one keeps the object alive when the same
    // offscreen is set again.
    if (offscreen) offscreen->remember();
    if (backgroundOffscreen_) backgroundOffscreen_->forget();
    backgroundOffscreen_ = offscreen;
}

void EFrame::setFrameOffset(int offset) {
    frameOffset_ = offset;
    invalid();
}

void EFrame::drawRect(CDrawContext* context, const CRect& updateRect) {
    CFrame::drawRect(context, updateRect);
    if (firstDrawPending_) {
        // Cleared before invalidating, so the first draw requests exactly one extra full redraw
        // rather than one after every draw.
        firstDrawPending_ = false;
        invalid();
    }
}

CMouseEventResult EFrame::onMouseMoved(CPoint& where, const long& buttons) {
    CMouseEventResult result = CFrame::onMouseMoved(where, buttons);
    // While a button is held the focus view counts as hovered, so a drag that leaves its control
    // keeps showing that control's parameter.
    CView* view = (buttons & (kLButton | kRButton)) ? getFocusView() : getViewAt(where);
    if (view == hovered_) return result;
    hovered_ = view;
    auto* control = dynamic_cast<CControl*>(view);
    // An option menu or text edit that holds the focus is treated as no control, which clears the
    // displays.
    if (control && control == getFocusView() &&
        (control->isTypeOf("COptionMenu") || control->isTypeOf("CTextEdit")))
        control = nullptr;
    updateParameterDisplay(control);
    return result;
}

CMouseEventResult EFrame::onMouseDown(CPoint& where, const long& buttons) {
    setMouseDownView(nullptr);
    if (getFocusView()) setFocusView(nullptr);
    // Masking the double-click flag lets the second press of a quick right click open the menu
    // too.
    const long pressed = buttons & ~kDoubleClick;
    // showContextMenu comes last because it opens the menu as a side effect; when it returns false
    // the press goes on to normal handling.
    if (!getModalView() && (pressed == kRButton || (buttons & kApple)) && showContextMenu(where))
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    return CFrame::onMouseDown(where, buttons);
}

bool EFrame::showContextMenu(const CPoint& where) {
    if (!contextMenu_) return false;
    CView* view = getViewAt(where);
    auto* ex = dynamic_cast<EControlEx*>(view);
    if (!ex) return false;
    // A table offers the menu of what it shows (a patch browser's bank).
    auto* table = dynamic_cast<ETable*>(view);
    // For a table the content parameter takes precedence and the selection parameter is the
    // fallback; other controls offer their own parameter.
    auto* target =
        table ? (table->getContentParameter() ? table->getContentParameter() : table->getSelectionParameter())
              : dynamic_cast<CParameter*>(ex->getParameter());
    if (!target) return false;
    int part = ex->getPart();
    if (part < 0) part = currentPart();
    if (presenter()) return presenter()(*this, where, contextMenu_, target, part);
    return presentContextMenu(*this, where, contextMenu_, target, part);
}
