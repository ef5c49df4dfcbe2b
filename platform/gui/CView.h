// A view: a rectangle in its parent's coordinates that draws itself and takes mouse and key
// events. A view belongs to at most one container, which holds its creation reference.
#pragma once

#include "platform/gui/CBaseObject.h"
#include "platform/gui/CBitmap.h"
#include "platform/gui/CDrawContext.h"
#include "platform/gui/CRect.h"
#include "platform/gui/Events.h"

namespace VSTGUI {

class CFrame;
class CDragContainer;
class CDropSource;

// How a drag ended for its source.
enum DragResult { kDragRefused = 0, kDragMoved, kDragCopied, kDragError = -1 };

class CView : public CBaseObject {
public:
    explicit CView(const CRect& size);
    CView(const CView& other);
    ~CView() override;

    // Drawing. draw() paints the whole view; drawRect() may restrict itself to `updateRect`.
    virtual void draw(CDrawContext* context);
    virtual void drawRect(CDrawContext* context, const CRect& updateRect);
    virtual bool checkUpdate(const CRect& updateRect) const { return updateRect.rectOverlap(size); }
    // Dirty views are redrawn at the frame's next idle().
    virtual bool isDirty() const { return dirty_; }
    virtual void setDirty(bool value = true) { dirty_ = value; }
    // Redraw at the next idle() whatever the dirty state.
    virtual void invalid();
    virtual void invalidRect(const CRect& rect);

    // Mouse: `where` is in the parent's coordinates, like the view size.
    virtual CMouseEventResult onMouseDown(CPoint& where, const long& buttons);
    virtual CMouseEventResult onMouseUp(CPoint& where, const long& buttons);
    virtual CMouseEventResult onMouseMoved(CPoint& where, const long& buttons);
    virtual CMouseEventResult onMouseEntered(CPoint& where, const long& buttons);
    virtual CMouseEventResult onMouseExited(CPoint& where, const long& buttons);
    virtual bool onWheel(const CPoint& where, const float& distance, const long& buttons);
    virtual bool hitTest(const CPoint& where, const long buttons = -1);

    // Keys: answer kKeyHandled (1) or kKeyNotHandled (-1).
    virtual long onKeyDown(VstKeyCode& keyCode);
    virtual long onKeyUp(VstKeyCode& keyCode);

    // Drag and drop targets (see CDropSource.h). `where` is in the parent's coordinates.
    virtual bool onDrop(CDragContainer* drag, const CPoint& where) { return false; }
    virtual void onDragEnter(CDragContainer* drag, const CPoint& where) {}
    virtual void onDragLeave(CDragContainer* drag, const CPoint& where) {}
    virtual void onDragMove(CDragContainer* drag, const CPoint& where) {}
    // Starts a drag of the source's items that runs until the pointer is released (or the drag is
    // cancelled); `dragBitmap` follows the pointer at `offset` from it. kDragCopied when a target
    // took the drop, kDragRefused when none did, kDragError outside a frame or inside another drag.
    virtual DragResult doDrag(CDropSource* source, const CPoint& offset = CPoint(0, 0),
                              CBitmap* dragBitmap = nullptr);

    // Focus
    virtual void takeFocus() {}
    virtual void looseFocus() {}
    virtual bool wantsFocus() const { return wantsFocus_; }
    virtual void setWantsFocus(bool state) { wantsFocus_ = state; }

    // Size and mouse area. Moving the view moves its mouse area with it.
    virtual void setViewSize(const CRect& rect, bool invalid = true);
    const CRect& getViewSize() const { return size; }
    CRect& getViewSize(CRect& rect) const { return rect = size; }
    virtual void setMouseableArea(const CRect& rect) { mouseableArea = rect; }
    const CRect& getMouseableArea() const { return mouseableArea; }
    CRect& getMouseableArea(CRect& rect) const { return rect = mouseableArea; }
    CCoord getWidth() const { return size.width(); }
    CCoord getHeight() const { return size.height(); }

    // State
    virtual void setMouseEnabled(bool enable = true) { mouseEnabled_ = enable; }
    bool getMouseEnabled() const { return mouseEnabled_; }
    virtual void setTransparency(bool val) { transparent_ = val; }
    bool getTransparency() const { return transparent_; }
    // A hidden view neither draws nor takes events.
    virtual void setVisible(bool state);
    bool isVisible() const { return visible_; }
    // Retains the bitmap; marks the view dirty when it changes.
    virtual void setBackground(CBitmap* background);
    CBitmap* getBackground() const { return background_; }

    // Tree
    CView* getParentView() const { return parent_; }
    CFrame* getFrame() const { return frame_; }
    bool isAttached() const { return parent_ != nullptr; }
    virtual void attached(CView* parent);
    virtual void removed(CView* parent);
    // Between this view's coordinates (its parent's) and the frame's.
    CPoint& localToFrame(CPoint& point) const;
    CPoint& frameToLocal(CPoint& point) const;
    // The view size in frame coordinates.
    CRect getFrameRect() const;

    const char* getClassName() const override { return "CView"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "CView") == 0 || CBaseObject::isTypeOf(s);
    }
    CView* newCopy() const override { return new CView(*this); }

protected:
    CRect size;
    CRect mouseableArea;

private:
    friend class CViewContainer;
    friend class CFrame;

    CView* parent_ = nullptr;
    CFrame* frame_ = nullptr;
    CBitmap* background_ = nullptr;
    bool dirty_ = false;
    bool mouseEnabled_ = true;
    bool transparent_ = false;
    bool visible_ = true;
    bool wantsFocus_ = false;
};

} // namespace VSTGUI
