/*
 * Drives a view tree from window events and draws it through a back buffer. Mouse and key events
 * enter through the platformOn methods, which keep the frame alive meanwhile and pass on to the on
 * handlers; those choose between the pressed or focused view, the modal view and the tree. Drawing
 * is deferred: idle() runs events, editor work and callbacks first, then render() gathers the
 * dirty areas into invalid_, draws them and presents them. Since a handler may take views out of
 * the tree, onViewRemoved clears the pointers the frame holds to them.
 */
#include "platform/gui/CFrame.h"

#include "platform/gui/X11Frame.h"

namespace VSTGUI {
namespace {

// Climbs the parent links from candidate. A null candidate gives false, so callers can pass frame
// pointers that are not set.
bool isSelfOrInside(CView* candidate, CView* view) {
    for (CView* v = candidate; v; v = v->getParentView())
        if (v == view) return true;
    return false;
}

} // namespace

CFrame::CFrame(const CRect& size, void* systemWindow, VSTGUIEditorInterface* editor)
    : CViewContainer(size), editor_(editor) {
    frame_ = this;
    // Left transparent: the whole frame is invalid, so every pixel is drawn before it is shown.
    backBuffer_ = new COffscreenContext(this, static_cast<long>(size.width()),
                                        static_cast<long>(size.height()), kTransparentCColor);
    invalid();
    if (systemWindow) open(systemWindow, PlatformType::kX11);
}

CFrame::~CFrame() {
    idleCallbacks_.clear();
    modalView_ = nullptr;
    // The views go while the window and the back buffer still exist, so a call back into the frame
    // during their removal finds both.
    removeAll(true);
    close();
    backBuffer_->forget();
}

bool CFrame::open(void* systemWindow, PlatformType type, IPlatformFrameConfig* config) {
    close();
    if (type != PlatformType::kHeadless) {
        auto* x11config = dynamic_cast<X11FrameConfig*>(config);
        platform_ = X11Frame::create(*this, static_cast<long>(size.width()), static_cast<long>(size.height()),
                                     systemWindow, x11config);
        // A failed window is an error only when X11 or a parent window was asked for. With the
        // default type and no parent the frame carries on without a platform window, as if
        // headless.
        if (!platform_ && (type == PlatformType::kX11 || systemWindow)) return false;
    }
    open_ = true;
    invalid();
    return true;
}

void CFrame::close() {
    if (platform_) {
        platform_->detach();
        if (handlingEvents_)
            retired_.push_back(std::move(platform_));
        else
            platform_.reset();
    }
    open_ = false;
}

PlatformType CFrame::getPlatformType() const {
    return platform_ ? platform_->getType() : PlatformType::kHeadless;
}

void CFrame::idle() {
    CBaseObjectGuard guard(this);
    // The flag keeps an idle() called from inside an event from entering processEvents again; such
    // a nested call still runs the callbacks and draws. It also tells close() to set the window
    // aside in retired_, which is emptied only after processEvents has returned.
    if (platform_ && !handlingEvents_) {
        handlingEvents_ = true;
        platform_->processEvents();
        handlingEvents_ = false;
        retired_.clear();
    }
    if (editor_) editor_->doIdleStuff();
    // Callbacks may add callbacks; those wait for the next idle.
    std::vector<std::function<bool()>> callbacks;
    // The loop runs over a local list, so a callback that adds another cannot disturb the
    // iteration. If A and B run, A adds C and both answer true, the next idle runs C, A, B.
    callbacks.swap(idleCallbacks_);
    for (auto& callback : callbacks)
        if (callback()) idleCallbacks_.push_back(std::move(callback));
    render();
}

void CFrame::addIdleCallback(std::function<bool()> callback) {
    if (callback) idleCallbacks_.push_back(std::move(callback));
}

void CFrame::render() {
    collectDirty(this);
    CRect r(invalid_);
    // Emptied before drawing, so an area invalidated from within a view's draw waits for the next
    // render instead of being wiped afterwards.
    invalid_ = CRect();
    r.bound(bounds());
    if (r.isEmpty()) return;
    backBuffer_->setOffset(CPoint(0, 0));
    backBuffer_->resetClipRect();
    drawRect(backBuffer_, r);
    if (dragging_ && dragImage_) {
        // drawRect has put the old clip back, so it is narrowed again here. Outside r the buffer
        // still holds the drag image from an earlier render, and blending it there a second time
        // would make it denser.
        backBuffer_->setClipRect(r);
        dragImage_->draw(backBuffer_, dragImageRect_, CPoint(0, 0), 0.6f);
        backBuffer_->resetClipRect();
    }
    if (platform_) platform_->present(*backBuffer_, r);
}

void CFrame::collectDirty(CView* view) {
    // A hidden view keeps its dirty flag, so the change is picked up once it is visible again.
    if (!view->isVisible()) return;
    if (auto* c = dynamic_cast<CViewContainer*>(view)) {
        if (!c->isDirty()) return;
        // The qualified CView calls bypass container overrides: they read and clear the flag of
        // the container itself, while the loop below handles the children one by one.
        if (c->CView::isDirty()) {
            invalidate(c == this ? bounds() : c->getFrameRect());
            c->CView::setDirty(false);
        }
        for (CView* child : c->children())
            collectDirty(child);
        return;
    }
    if (view->isDirty()) {
        invalidate(view->getFrameRect());
        view->setDirty(false);
    }
}

void CFrame::invalidate(const CRect& rect) {
    CRect r(rect);
    // Clipping keeps invalid_ inside the frame. It is one bounding rectangle: 0,0,10,10 and
    // 90,90,100,100 together redraw 0,0,100,100.
    r.normalize().bound(bounds());
    invalid_.unite(r);
}

void CFrame::invalid() {
    CView::setDirty(false);
    invalidate(bounds());
}

bool CFrame::setSize(CCoord width, CCoord height) {
    CRect r(size);
    r.setWidth(width).setHeight(height);
    setViewSize(r);
    return true;
}

bool CFrame::getSize(CRect& rect) const {
    rect = size;
    return true;
}

void CFrame::setViewSize(const CRect& rect, bool invalidate) {
    CViewContainer::setViewSize(rect, invalidate);
    long w = static_cast<long>(size.width()), h = static_cast<long>(size.height());
    // Compared in whole pixels, so moving the frame or changing it by a fraction that truncates
    // away keeps the buffer. A new buffer starts transparent and needs the full redraw requested
    // below.
    if (w != static_cast<long>(backBuffer_->getWidth()) || h != static_cast<long>(backBuffer_->getHeight())) {
        backBuffer_->forget();
        backBuffer_ = new COffscreenContext(this, w, h, kTransparentCColor);
        if (platform_) platform_->setSize(w, h);
    }
    invalid();
}

void CFrame::setFocusView(CView* view) {
    if (view == focusView_) return;
    CView* old = focusView_;
    // Changed before the callbacks: if the old view leaves the tree from looseFocus, onViewRemoved
    // no longer finds it as the focus view and does not call looseFocus on it again.
    focusView_ = view;
    // Either view may take itself out of the tree from looseFocus or takeFocus.
    CBaseObjectGuard oldGuard(old), newGuard(view);
    if (old) {
        old->looseFocus();
        old->notify(this, kMsgOldFocusView);
        old->setDirty();
    }
    // looseFocus may have moved the focus on already.
    if (focusView_ == view && view) {
        view->takeFocus();
        view->notify(this, kMsgNewFocusView);
        view->setDirty();
    }
}

bool CFrame::setModalView(CView* view) {
    // Null always ends the modal state, whichever view holds it, and setting the current modal
    // view again succeeds.
    if (view && modalView_ && view != modalView_) return false;
    modalView_ = view;
    return true;
}

bool CFrame::getCurrentMouseLocation(CPoint& where) const {
    where = mouseLocation_;
    return true;
}

long CFrame::getKnobMode() const {
    if (editor_) {
        long m = editor_->getKnobMode();
        if (m >= 0) return m;
    }
    return knobMode_;
}

void CFrame::beginEdit(long index) {
    if (editor_) editor_->beginEdit(index);
}

void CFrame::endEdit(long index) {
    if (editor_) editor_->endEdit(index);
}

void CFrame::onViewRemoved(CView* view) {
    // The view may be a container, so a pointer to anything beneath it is dropped too. This relies
    // on the parent links below the view still being intact when the call is made.
    if (isSelfOrInside(focusView_, view)) {
        CView* f = focusView_;
        // Cleared before looseFocus, so a focus change made from that callback is not overwritten.
        focusView_ = nullptr;
        f->looseFocus();
    }
    if (isSelfOrInside(modalView_, view)) modalView_ = nullptr;
    if (isSelfOrInside(mouseOverView_, view)) mouseOverView_ = nullptr;
    if (isSelfOrInside(activeTextEditor_, view)) activeTextEditor_ = nullptr;
    // A pressed modal view is held here although it may sit deep in the tree, where no
    // container's removeView would drop it.
    if (isSelfOrInside(getMouseDownView(), view)) setMouseDownView(nullptr);
}

void CFrame::drawRect(CDrawContext* context, const CRect& updateRect) {
    const CRect oldClip = context->getClipRect();
    CRect area(bounds());
    // Only the part common to all three is drawn: a frame 200 wide, an update from 150 to 250 and
    // a clip ending at 180 leave 150 to 180.
    area.bound(updateRect).bound(oldClip);
    if (!area.isEmpty()) {
        context->setClipRect(area);
        drawBackgroundRect(context, area);
        drawChildren(context, area);
        context->setClipRect(oldClip);
    }
    CView::setDirty(false);
}

CMouseEventResult CFrame::onMouseDown(CPoint& where, const long& buttons) {
    if (modalView_) {
        CView* m = modalView_;
        CPoint local(where);
        m->frameToLocal(local);
        // A click that misses the modal view stops here and does not fall through to the views
        // behind it.
        if (!m->isVisible() || !m->getMouseEnabled() || !m->hitTest(local, buttons))
            return kMouseEventNotHandled;
        CBaseObjectGuard guard(m);
        CMouseEventResult r = m->onMouseDown(local, buttons);
        // It gets the moves and the release even when the click ended its modal state, unless
        // the click took it out of the tree.
        if (r == kMouseEventHandled && m->getFrame() == this) setMouseDownView(m);
        return r;
    }
    return CViewContainer::onMouseDown(where, buttons);
}

// The pressed view may be a modal view deep in the tree, so its coordinates come from the frame's
// rather than from this container's.
CMouseEventResult CFrame::onMouseUp(CPoint& where, const long& buttons) {
    CView* v = getMouseDownView();
    if (!v) return kMouseEventNotHandled;
    // Cleared before the call, so a release arriving from inside the handler finds no pressed view
    // and is not delivered twice.
    setMouseDownView(nullptr);
    CBaseObjectGuard guard(v);
    CPoint local(where);
    v->frameToLocal(local);
    return v->onMouseUp(local, buttons);
}

CMouseEventResult CFrame::onMouseMoved(CPoint& where, const long& buttons) {
    updateMouseOver(where, buttons);
    // Looked up after updateMouseOver, whose enter and exit handlers may have removed the pressed
    // view. That view gets the moves even when the pointer is outside it, ahead of the modal view.
    if (CView* v = getMouseDownView()) {
        CBaseObjectGuard guard(v);
        CPoint local(where);
        v->frameToLocal(local);
        return v->onMouseMoved(local, buttons);
    }
    if (CView* m = modalView_) {
        CBaseObjectGuard guard(m);
        CPoint local(where);
        m->frameToLocal(local);
        return m->hitTest(local, buttons) ? m->onMouseMoved(local, buttons) : kMouseEventNotHandled;
    }
    return CViewContainer::onMouseMoved(where, buttons);
}

CMouseEventResult CFrame::onMouseExited(CPoint& where, const long& buttons) {
    if (CView* old = mouseOverView_) {
        mouseOverView_ = nullptr;
        CBaseObjectGuard guard(old);
        CPoint local(where);
        old->frameToLocal(local);
        old->onMouseExited(local, buttons);
    }
    return kMouseEventHandled;
}

void CFrame::updateMouseOver(const CPoint& where, long buttons) {
    CView* now = getViewAt(where, true);
    if (!now) {
        CViewContainer* c = getContainerAt(where, true);
        // The frame itself does not count as a view under the mouse, so over its bare background
        // the result is null.
        now = c == this ? nullptr : c;
    }
    if (now == mouseOverView_) return;
    CView* old = mouseOverView_;
    mouseOverView_ = now;
    if (old) {
        CBaseObjectGuard guard(old);
        CPoint local(where);
        old->frameToLocal(local);
        old->onMouseExited(local, buttons);
    }
    // The exit handler may have removed the new view, in which case onViewRemoved has reset
    // mouseOverView_. The local pointer is therefore only compared until this check has passed.
    if (now && mouseOverView_ == now) {
        CBaseObjectGuard guard(now);
        CPoint local(where);
        now->frameToLocal(local);
        now->onMouseEntered(local, buttons);
    }
}

bool CFrame::onWheel(const CPoint& where, const float& distance, const long& buttons) {
    if (modalView_) {
        CPoint local(where);
        modalView_->frameToLocal(local);
        return modalView_->hitTest(local, buttons) && modalView_->onWheel(local, distance, buttons);
    }
    return CViewContainer::onWheel(where, distance, buttons);
}

long CFrame::onKeyDown(VstKeyCode& keyCode) {
    long result = kKeyNotHandled;
    if (focusView_) {
        CBaseObjectGuard guard(focusView_);
        result = focusView_->onKeyDown(keyCode);
    }
    // The modal view is read after the focus view's handler, which may have ended the modal state.
    // When both are the same view it is not asked twice.
    if (result == kKeyNotHandled && modalView_ && modalView_ != focusView_)
        result = modalView_->onKeyDown(keyCode);
    return result;
}

long CFrame::onKeyUp(VstKeyCode& keyCode) {
    long result = kKeyNotHandled;
    if (focusView_) {
        CBaseObjectGuard guard(focusView_);
        result = focusView_->onKeyUp(keyCode);
    }
    if (result == kKeyNotHandled && modalView_ && modalView_ != focusView_)
        result = modalView_->onKeyUp(keyCode);
    return result;
}

CMouseEventResult CFrame::platformOnMouseDown(CPoint& where, long buttons) {
    CBaseObjectGuard guard(this);
    mouseLocation_ = where;
    mouseButtons_ = buttons;
    if (CView* editor = activeTextEditor_) {
        if (editor->getViewSize().pointInside(where)) {
            CBaseObjectGuard editorGuard(editor);
            CPoint local(where);
            editor->frameToLocal(local);
            return editor->onMouseDown(local, buttons);
        }
        // A click elsewhere takes the keyboard from the editor, which ends the editing.
        setFocusView(nullptr);
    }
    CMouseEventResult result = onMouseDown(where, buttons);
    // A drag runs inside the mouse handler, but onMouseDown records a pressed modal view only
    // after that handler returns. A release sent earlier would find nobody to receive it.
    finishDragClick();
    return result;
}

CMouseEventResult CFrame::platformOnMouseMoved(CPoint& where, long buttons) {
    CBaseObjectGuard guard(this);
    mouseLocation_ = where;
    mouseButtons_ = buttons;
    CMouseEventResult result = onMouseMoved(where, buttons);
    finishDragClick();
    return result;
}

void CFrame::finishDragClick() {
    if (!dragClickEnded_) return;
    // Reset first, so an event handled from within the release does not send it again.
    dragClickEnded_ = false;
    CPoint at(dragReleasedAt_);
    // Only the modifier keys are passed on, because the buttons are already up when the drag has
    // ended.
    const long buttons = mouseButtons_ & kModifierKeys;
    mouseButtons_ = 0;
    mouseLocation_ = at;
    onMouseUp(at, buttons);
}

CMouseEventResult CFrame::platformOnMouseUp(CPoint& where, long buttons) {
    CBaseObjectGuard guard(this);
    mouseLocation_ = where;
    mouseButtons_ = 0;
    return onMouseUp(where, buttons);
}

CMouseEventResult CFrame::platformOnMouseExited(CPoint& where, long buttons) {
    CBaseObjectGuard guard(this);
    mouseLocation_ = where;
    return onMouseExited(where, buttons);
}

bool CFrame::platformOnMouseWheel(const CPoint& where, float distance, long buttons) {
    CBaseObjectGuard guard(this);
    mouseLocation_ = where;
    return onWheel(where, distance, buttons);
}

long CFrame::platformOnKeyDown(VstKeyCode& key) {
    CBaseObjectGuard guard(this);
    return onKeyDown(key);
}

long CFrame::platformOnKeyUp(VstKeyCode& key) {
    CBaseObjectGuard guard(this);
    return onKeyUp(key);
}

void CFrame::platformOnExpose(const CRect& rect) {
    // Pending changes are drawn first; the exposed area is then shown even if nothing in it was
    // dirty, since the window has lost its pixels there.
    render();
    if (platform_) platform_->present(*backBuffer_, rect);
}

} // namespace VSTGUI
