// A view holding other views. Children's sizes are in the container's own coordinates, whose
// origin is the container's top-left corner. The container holds one reference of each child.
#pragma once

#include "platform/gui/CView.h"

#include <vector>

namespace VSTGUI {

class CViewContainer : public CView {
public:
    CViewContainer(const CRect& size, CFrame* frame = nullptr, CBitmap* background = nullptr);
    // Copies every child too.
    CViewContainer(const CViewContainer& other);
    ~CViewContainer() override;

    // Takes over the caller's reference. A view that already has a parent is refused.
    virtual bool addView(CView* view);
    virtual bool addView(CView* view, const CRect& mouseableArea, bool mouseEnabled = true);
    // Inserts before `before` (at the end when it is no child).
    virtual bool addView(CView* view, CView* before);
    // Detaches the view and, with `withForget`, gives up the container's reference.
    virtual bool removeView(CView* view, bool withForget = true);
    virtual bool removeAll(bool withForget = true);
    bool isChild(CView* view, bool deep = false) const;
    long getNbViews() const { return static_cast<long>(children_.size()); }
    CView* getView(long index) const;

    // The topmost visible child whose mouse area holds `where` (given in this container's parent
    // coordinates). Deep: descends into child containers and answers null when the innermost
    // container has no child there.
    virtual CView* getViewAt(const CPoint& where, bool deep = false) const;
    // The innermost container at `where`, this one when no child container holds it.
    virtual CViewContainer* getContainerAt(const CPoint& where, bool deep = true) const;
    // Converts a point from this container's parent coordinates into its own.
    CPoint& toChildCoordinates(CPoint& p) const;

    virtual void setBackgroundColor(const CColor& color);
    const CColor& getBackgroundColor() const { return backgroundColor_; }

    // The child that took the last mouse down and gets the moves and the up.
    void setMouseDownView(CView* view) { mouseDownView_ = view; }
    CView* getMouseDownView() const { return mouseDownView_; }

    void draw(CDrawContext* context) override;
    void drawRect(CDrawContext* context, const CRect& updateRect) override;
    // Draws the background (colour, then bitmap) over `rect` (in the parent's coordinates).
    virtual void drawBackgroundRect(CDrawContext* context, const CRect& rect);
    bool isDirty() const override;

    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;
    bool onWheel(const CPoint& where, const float& distance, const long& buttons) override;

    // A drag goes to the visible child under the pointer; a child the pointer leaves gets
    // onDragLeave and the one it reaches onDragEnter.
    bool onDrop(CDragContainer* drag, const CPoint& where) override;
    void onDragEnter(CDragContainer* drag, const CPoint& where) override;
    void onDragLeave(CDragContainer* drag, const CPoint& where) override;
    void onDragMove(CDragContainer* drag, const CPoint& where) override;

    void attached(CView* parent) override;
    void removed(CView* parent) override;
    CMessageResult notify(CBaseObject* sender, const char* message) override;

    CLASS_METHODS(CViewContainer, CView)

protected:
    // Origin of the children's coordinates, in the parent's coordinates.
    virtual CPoint childOrigin() const { return size.getTopLeft(); }
    const std::vector<CView*>& children() const { return children_; }

    // Draws the visible children that meet `clip` (in this container's own coordinates); the
    // context's offset is already that of the children.
    void drawChildren(CDrawContext* context, const CRect& clip);

private:
    friend class CFrame;
    friend class CView;
    bool insertAt(CView* view, size_t index);
    CView* childAt(const CPoint& local, long buttons, bool forMouse) const;
    void setDragView(CView* view);

    std::vector<CView*> children_;
    CView* mouseDownView_ = nullptr;
    CView* dragView_ = nullptr; // the child the drag is over (held)
    CColor backgroundColor_ = kBlackCColor;
};

} // namespace VSTGUI
