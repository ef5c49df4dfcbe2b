/*
 * Gives a view its default behaviour: it paints a background bitmap in its rectangle and leaves
 * mouse and key events unhandled for a derived class to take. A redraw request is converted
 * through the chain of parents into frame coordinates and passed to the frame. attached() sets the
 * parent and frame pointers and removed() clears them, so a view outside a frame drops such
 * requests and refuses drags.
 */
#include "platform/gui/CView.h"

#include "platform/gui/CFrame.h"
#include "platform/gui/CViewContainer.h"

namespace VSTGUI {

CView::CView(const CRect& size) : size(size), mouseableArea(size) {}

CView::CView(const CView& other)
    : CBaseObject(other), size(other.size), mouseableArea(other.mouseableArea),
      mouseEnabled_(other.mouseEnabled_), transparent_(other.transparent_), visible_(other.visible_),
      wantsFocus_(other.wantsFocus_) {
    // The setter takes a reference of its own for the copy. Parent and frame are not copied, so
    // the copy starts detached.
    setBackground(other.background_);
}

CView::~CView() {
    if (background_) background_->forget();
}

void CView::draw(CDrawContext* context) {
    if (background_) background_->draw(context, size, CPoint(0, 0));
}

void CView::drawRect(CDrawContext* context, const CRect&) {
    draw(context);
}

void CView::invalid() {
    setDirty(false);
    invalidRect(size);
}

void CView::invalidRect(const CRect& rect) {
    if (!frame_) return;
    CPoint origin(rect.left, rect.top);
    localToFrame(origin);
    frame_->invalidate(CRect(origin, rect.getSize()));
}

CMouseEventResult CView::onMouseDown(CPoint&, const long&) {
    return kMouseEventNotImplemented;
}
CMouseEventResult CView::onMouseUp(CPoint&, const long&) {
    return kMouseEventNotImplemented;
}
CMouseEventResult CView::onMouseMoved(CPoint&, const long&) {
    return kMouseEventNotImplemented;
}
CMouseEventResult CView::onMouseEntered(CPoint&, const long&) {
    return kMouseEventNotImplemented;
}
CMouseEventResult CView::onMouseExited(CPoint&, const long&) {
    return kMouseEventNotImplemented;
}
bool CView::onWheel(const CPoint&, const float&, const long&) {
    return false;
}
bool CView::hitTest(const CPoint& where, const long) {
    return mouseableArea.pointInside(where);
}
long CView::onKeyDown(VstKeyCode&) {
    return kKeyNotHandled;
}
long CView::onKeyUp(VstKeyCode&) {
    return kKeyNotHandled;
}

DragResult CView::doDrag(CDropSource* source, const CPoint& offset, CBitmap* dragBitmap) {
    if (!frame_ || !source) return kDragError;
    return frame_->runDrag(this, source, offset, dragBitmap);
}

void CView::setViewSize(const CRect& rect, bool invalid) {
    if (rect == size) return;
    // A mouse area equal to the view follows its new size; one set apart is only moved. With the
    // view going from (10, 10) to (15, 10), an area starting at (12, 12) then starts at (17, 12).
    if (mouseableArea == size)
        mouseableArea = rect;
    else
        mouseableArea.offset(rect.left - size.left, rect.top - size.top);
    // The old area must be invalidated before the size changes; the dirty mark covers the new one.
    if (invalid) invalidRect(size);
    size = rect;
    if (invalid) setDirty();
    if (parent_) parent_->notify(this, kMsgViewSizeChanged);
}

void CView::setVisible(bool state) {
    if (state == visible_) return;
    visible_ = state;
    // The area shows what lies below the view now (or the view again).
    invalidRect(size);
    if (state) setDirty();
}

void CView::setBackground(CBitmap* background) {
    if (background == background_) return;
    if (background) background->remember();
    if (background_) background_->forget();
    background_ = background;
    setDirty();
}

void CView::attached(CView* parent) {
    parent_ = parent;
    frame_ = parent ? parent->frame_ : nullptr;
}

void CView::removed(CView* parent) {
    // The frame is told while the view still has its parent and frame.
    if (frame_) frame_->onViewRemoved(this);
    parent_ = nullptr;
    frame_ = nullptr;
}

CPoint& CView::localToFrame(CPoint& point) const {
    // Adds up the child origins of the ancestors: with origins (10, 20) and (100, 0), the point
    // (5, 5) becomes (115, 25).
    for (CView* p = parent_; p; p = p->parent_)
        if (auto* c = dynamic_cast<CViewContainer*>(p)) point.offset(c->childOrigin());
    return point;
}

CPoint& CView::frameToLocal(CPoint& point) const {
    for (CView* p = parent_; p; p = p->parent_)
        if (auto* c = dynamic_cast<CViewContainer*>(p))
            point.offset(-c->childOrigin().x, -c->childOrigin().y);
    return point;
}

CRect CView::getFrameRect() const {
    CPoint origin(size.left, size.top);
    localToFrame(origin);
    return CRect(origin, size.getSize());
}

} // namespace VSTGUI
