/*
 * Keeps an ordered list of child views, draws it from first to last and searches it in reverse, so
 * the last child lies on top and is asked first. A point or update area comes in the parent's
 * coordinates and is shifted by childOrigin() before it reaches a child; nested containers repeat
 * this. A child that handles a mouse down is remembered and gets the moves and the up. The child
 * under a drag is tracked in a similar way, but with a reference held. Removing a child clears
 * both.
 */
#include "platform/gui/CViewContainer.h"

#include "platform/gui/CControl.h"
#include "platform/gui/CFrame.h"

#include <algorithm>

namespace VSTGUI {

CViewContainer::CViewContainer(const CRect& size, CFrame*, CBitmap* background) : CView(size) {
    setBackground(background);
}

CViewContainer::CViewContainer(const CViewContainer& other)
    : CView(other), backgroundColor_(other.backgroundColor_) {
    // newCopy() gives a new view whose creation reference addView() takes over.
    for (CView* child : other.children_)
        if (CView* copy = child->newCopy()) addView(copy);
}

CViewContainer::~CViewContainer() {
    // Gives up the extra reference of the drag child before the children themselves are released.
    setDragView(nullptr);
    removeAll(true);
}

bool CViewContainer::insertAt(CView* view, size_t index) {
    // On refusal the caller keeps its reference. The parent check keeps a view from being in two
    // containers, which would both release it.
    if (!view || view == this || view->parent_) return false;
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(std::min(index, children_.size())),
                     view);
    view->attached(this);
    view->setDirty(true);
    return true;
}

bool CViewContainer::addView(CView* view) {
    return insertAt(view, children_.size());
}

bool CViewContainer::addView(CView* view, const CRect& mouseableArea, bool mouseEnabled) {
    if (!addView(view)) return false;
    view->setMouseableArea(mouseableArea);
    view->setMouseEnabled(mouseEnabled);
    return true;
}

bool CViewContainer::addView(CView* view, CView* before) {
    // A view not found yields the end of the list, so the index equals the count and the view is
    // appended.
    auto it = std::find(children_.begin(), children_.end(), before);
    return insertAt(view, static_cast<size_t>(it - children_.begin()));
}

bool CViewContainer::removeView(CView* view, bool withForget) {
    auto it = std::find(children_.begin(), children_.end(), view);
    if (it == children_.end()) return false;
    // Needs the parent chain and the frame to find its area, so it comes before removed().
    view->invalid();
    children_.erase(it);
    // Without these two resets later moves, ups and drag calls would still go to the removed view.
    if (mouseDownView_ == view) mouseDownView_ = nullptr;
    if (dragView_ == view) setDragView(nullptr);
    // Detached before the reference is given up, since forget() may delete the view.
    view->removed(this);
    if (withForget) view->forget();
    return true;
}

bool CViewContainer::removeAll(bool withForget) {
    while (!children_.empty())
        removeView(children_.back(), withForget);
    return true;
}

bool CViewContainer::isChild(CView* view, bool deep) const {
    for (CView* child : children_) {
        if (child == view) return true;
        if (deep)
            if (auto* c = dynamic_cast<CViewContainer*>(child); c && c->isChild(view, true)) return true;
    }
    return false;
}

CView* CViewContainer::getView(long index) const {
    if (index < 0 || index >= getNbViews()) return nullptr;
    return children_[static_cast<size_t>(index)];
}

CPoint& CViewContainer::toChildCoordinates(CPoint& p) const {
    CPoint o = childOrigin();
    return p.offset(-o.x, -o.y);
}

CView* CViewContainer::childAt(const CPoint& local, long buttons, bool forMouse) const {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        CView* v = *it;
        if (!v->isVisible()) continue;
        // For the mouse the child must be enabled and pass its own hitTest(); otherwise the plain
        // mouse area decides, so disabled views are found too.
        if (forMouse ? (v->getMouseEnabled() && v->hitTest(local, buttons))
                     : v->getMouseableArea().pointInside(local))
            return v;
    }
    return nullptr;
}

CView* CViewContainer::getViewAt(const CPoint& where, bool deep) const {
    CPoint local(where);
    toChildCoordinates(local);
    CView* v = childAt(local, -1, false);
    if (deep)
        if (auto* c = dynamic_cast<CViewContainer*>(v)) return c->getViewAt(local, true);
    return v;
}

CViewContainer* CViewContainer::getContainerAt(const CPoint& where, bool deep) const {
    CPoint local(where);
    toChildCoordinates(local);
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        auto* c = dynamic_cast<CViewContainer*>(*it);
        // Plain views are passed over, so a container counts even where one lies on top of it.
        if (!c || !c->isVisible() || !c->getMouseableArea().pointInside(local)) continue;
        return deep ? c->getContainerAt(local, true) : c;
    }
    return const_cast<CViewContainer*>(this);
}

void CViewContainer::setBackgroundColor(const CColor& color) {
    if (color == backgroundColor_) return;
    backgroundColor_ = color;
    setDirty();
}

void CViewContainer::draw(CDrawContext* context) {
    drawRect(context, size);
}

void CViewContainer::drawBackgroundRect(CDrawContext* context, const CRect& rect) {
    if (!getTransparency()) {
        context->setFillColor(backgroundColor_);
        context->drawRect(rect, kDrawFilled);
    }
    if (CBitmap* b = getBackground()) b->draw(context, size, CPoint(0, 0));
}

void CViewContainer::drawChildren(CDrawContext* context, const CRect& clip) {
    for (CView* child : children_) {
        if (!child->isVisible() || !child->checkUpdate(clip)) continue;
        CRect area(child->getViewSize());
        area.bound(clip);
        if (area.isEmpty()) continue;
        // Each child can paint only within its own part of the update area; drawRect() restores
        // the clip afterwards.
        context->setClipRect(area);
        child->drawRect(context, area);
        child->setDirty(false);
    }
}

void CViewContainer::drawRect(CDrawContext* context, const CRect& updateRect) {
    const CRect oldClip = context->getClipRect();
    // Only the overlap of size, update area and current clip is painted. For a container from (10,
    // 20) to (110, 120) and an update from (50, 50) to (200, 200) that is (50, 50) to (110, 120),
    // if the clip allows, and (40, 30) to (100, 100) in the children's coordinates.
    CRect area(size);
    area.bound(updateRect).bound(oldClip);
    if (!area.isEmpty()) {
        context->setClipRect(area);
        drawBackgroundRect(context, area);
        const CPoint oldOffset = context->getOffset();
        const CPoint o = childOrigin();
        // Added to the old offset, so that nested containers sum up.
        context->setOffset(oldOffset + o);
        area.offset(-o.x, -o.y);
        drawChildren(context, area);
        context->setOffset(oldOffset);
        context->setClipRect(oldClip);
    }
    // Clears the container's own mark only: children outside the update area were not drawn and
    // stay dirty.
    CView::setDirty(false);
}

bool CViewContainer::isDirty() const {
    if (CView::isDirty()) return true;
    // Hidden children are left out: drawChildren() skips them, so their mark would keep the
    // container dirty.
    return std::any_of(children_.begin(), children_.end(),
                       [](CView* v) { return v->isVisible() && v->isDirty(); });
}

namespace {

// The children as they were when an event arrived, each held, so that a handler may add or remove
// views while the event goes down the list.
class HeldViews {
public:
    explicit HeldViews(const std::vector<CView*>& views) : views_(views) {
        for (CView* v : views_)
            v->remember();
    }
    ~HeldViews() {
        for (CView* v : views_)
            v->forget();
    }
    HeldViews(const HeldViews&) = delete;
    HeldViews& operator=(const HeldViews&) = delete;
    const std::vector<CView*>& views() const { return views_; }

private:
    std::vector<CView*> views_;
};

} // namespace

CMouseEventResult CViewContainer::onMouseDown(CPoint& where, const long& buttons) {
    CPoint local(where);
    toChildCoordinates(local);
    HeldViews held(children_);
    for (auto it = held.views().rbegin(); it != held.views().rend(); ++it) {
        CView* v = *it;
        if (v->getParentView() != this) continue; // removed by an earlier handler
        if (!v->isVisible() || !v->getMouseEnabled() || !v->hitTest(local, buttons)) continue;
        auto* control = dynamic_cast<CControl*>(v);
        // With a modifier key held the control's listener is asked first; a nonzero answer uses up
        // the click.
        if (control && control->getListener() && (buttons & kModifierKeys) &&
            control->getListener()->controlModifierClicked(control, buttons) != 0)
            return kMouseEventHandled;
        if (v->wantsFocus() && getFrame()) getFrame()->setFocusView(v);
        // A fresh copy each time, since the handler could change the point and the next view needs
        // the original.
        CPoint p(local);
        CMouseEventResult result = v->onMouseDown(p, buttons);
        if (result != kMouseEventNotHandled && result != kMouseEventNotImplemented) {
            // Moves and the up go to it, unless it left the tree while handling the click.
            if (result == kMouseEventHandled && v->getParentView() == this) mouseDownView_ = v;
            return result;
        }
        // An opaque view that does not take the click still keeps it from the views below.
        if (!v->getTransparency()) return result;
    }
    return kMouseEventNotHandled;
}

CMouseEventResult CViewContainer::onMouseUp(CPoint& where, const long& buttons) {
    if (!mouseDownView_) return kMouseEventNotHandled;
    CView* v = mouseDownView_;
    // Cleared before the call, so that the handler already finds no child holding the mouse.
    mouseDownView_ = nullptr;
    // The guard keeps the view alive if the handler removes it.
    CBaseObjectGuard guard(v);
    CPoint local(where);
    toChildCoordinates(local);
    return v->onMouseUp(local, buttons);
}

CMouseEventResult CViewContainer::onMouseMoved(CPoint& where, const long& buttons) {
    CPoint local(where);
    toChildCoordinates(local);
    // After a mouse down the moves go to that child even when the pointer has left it.
    CView* v = mouseDownView_ ? mouseDownView_ : childAt(local, buttons, true);
    if (!v) return kMouseEventNotHandled;
    CBaseObjectGuard guard(v);
    return v->onMouseMoved(local, buttons);
}

bool CViewContainer::onWheel(const CPoint& where, const float& distance, const long& buttons) {
    CPoint local(where);
    toChildCoordinates(local);
    CView* v = childAt(local, buttons, true);
    if (!v) return false;
    CBaseObjectGuard guard(v);
    return v->onWheel(local, distance, buttons);
}

void CViewContainer::setDragView(CView* view) {
    // Taken before the old reference is released, so that passing the same view again cannot
    // delete it.
    if (view) view->remember();
    if (dragView_) dragView_->forget();
    dragView_ = view;
}

void CViewContainer::onDragEnter(CDragContainer* drag, const CPoint& where) {
    CPoint local(where);
    toChildCoordinates(local);
    setDragView(childAt(local, -1, true));
    if (CView* v = dragView_) {
        CBaseObjectGuard guard(v);
        v->onDragEnter(drag, local);
    }
}

void CViewContainer::onDragMove(CDragContainer* drag, const CPoint& where) {
    CPoint local(where);
    toChildCoordinates(local);
    CView* now = childAt(local, -1, true);
    if (now == dragView_) {
        if (now) {
            CBaseObjectGuard guard(now);
            now->onDragMove(drag, local);
        }
        return;
    }
    if (CView* old = dragView_) {
        // setDragView() gives up the hold, so the guard keeps the old child alive through its
        // onDragLeave().
        CBaseObjectGuard guard(old);
        setDragView(nullptr);
        old->onDragLeave(drag, local);
    }
    setDragView(now);
    if (now) {
        CBaseObjectGuard guard(now);
        now->onDragEnter(drag, local);
    }
}

void CViewContainer::onDragLeave(CDragContainer* drag, const CPoint& where) {
    CPoint local(where);
    toChildCoordinates(local);
    if (CView* old = dragView_) {
        CBaseObjectGuard guard(old);
        setDragView(nullptr);
        old->onDragLeave(drag, local);
    }
}

bool CViewContainer::onDrop(CDragContainer* drag, const CPoint& where) {
    CPoint local(where);
    toChildCoordinates(local);
    CView* target = childAt(local, -1, true);
    // The target itself gets onDrop() with no onDragLeave(); a different child that was last
    // entered gets its leave first.
    if (CView* old = dragView_; old && old != target) {
        CBaseObjectGuard guard(old);
        setDragView(nullptr);
        old->onDragLeave(drag, local);
    }
    setDragView(nullptr);
    if (!target) return false;
    CBaseObjectGuard guard(target);
    return target->onDrop(drag, local);
}

// The children stay attached to this container and follow it into (or out of) a frame.
void CViewContainer::attached(CView* parent) {
    CView::attached(parent);
    for (CView* child : children_)
        child->attached(this);
}

void CViewContainer::removed(CView* parent) {
    CView::removed(parent);
    // attached() and not removed(): the frame is null by now and this passes it down, while the
    // children keep their parent.
    for (CView* child : children_)
        child->attached(this);
}

CMessageResult CViewContainer::notify(CBaseObject* sender, const char* message) {
    if (isMessage(message, kMsgCheckIfViewContainer)) return kMessageNotified;
    return CView::notify(sender, message);
}

} // namespace VSTGUI
