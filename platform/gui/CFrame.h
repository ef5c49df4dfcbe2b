// The root of a view tree, bound to a window (or to none: headless). It draws the tree into a
// back buffer and shows the changed parts at idle(); it routes the window's mouse and key events
// to the views and keeps the focus view, the modal view, the view under the mouse and the
// current mouse position.
#pragma once

#include "platform/gui/COffscreenContext.h"
#include "platform/gui/CViewContainer.h"
#include "platform/gui/IPlatformFrame.h"

#include <functional>
#include <memory>
#include <vector>

namespace VSTGUI {

class CFrame;

// What the frame asks of the editor that owns it.
class VSTGUIEditorInterface {
public:
    virtual ~VSTGUIEditorInterface() = default;
    virtual void doIdleStuff() {}
    // -1: the frame's own knob mode.
    virtual long getKnobMode() const { return -1; }
    virtual void beginEdit(long index) {}
    virtual void endEdit(long index) {}
    virtual CFrame* getFrame() const { return frame; }

protected:
    CFrame* frame = nullptr;
};

class CFrame : public CViewContainer, public IPlatformFrameCallback {
public:
    // A frame of size.width() x size.height() pixels. With a system window it opens at once as an
    // X11 child of that window.
    CFrame(const CRect& size, void* systemWindow = nullptr, VSTGUIEditorInterface* editor = nullptr);
    ~CFrame() override;

    // Puts the frame into a window (again): an editor that is opened a second time re-parents
    // the same view tree into the new parent window. False when the window cannot be made
    // (the frame then stays closed).
    bool open(void* systemWindow, PlatformType type = PlatformType::kDefault,
              IPlatformFrameConfig* config = nullptr);
    // Closes the window; the views stay.
    void close();
    bool isOpen() const { return open_; }
    PlatformType getPlatformType() const;
    IPlatformFrame* getPlatformFrame() const { return platform_.get(); }
    void* getSystemWindow() const { return platform_ ? platform_->getSystemWindow() : nullptr; }
    VSTGUIEditorInterface* getEditor() const { return editor_; }

    // Handles pending window events, then draws every dirty or invalid area into the back buffer
    // and shows it.
    void idle();
    // Marks an area (frame coordinates) for redrawing at the next idle().
    void invalidate(const CRect& rect);
    void invalid() override;
    void invalidRect(const CRect& rect) override { invalidate(rect); }
    // The image the frame draws into.
    COffscreenContext* getBackBuffer() const { return backBuffer_; }

    bool setSize(CCoord width, CCoord height);
    bool getSize(CRect& rect) const;
    void setViewSize(const CRect& rect, bool invalid = true) override;

    void setFocusView(CView* view);
    CView* getFocusView() const { return focusView_; }
    // Only one modal view at a time: false while another is set. While set, only it gets the
    // mouse and, after the focus view, the keys.
    bool setModalView(CView* view);
    CView* getModalView() const { return modalView_; }
    // The innermost view under the mouse (entered/exited are sent as it changes).
    CView* getMouseOverView() const { return mouseOverView_; }
    // Where the mouse was at its last event, in frame coordinates.
    bool getCurrentMouseLocation(CPoint& where) const;
    long getCurrentMouseButtons() const { return mouseButtons_; }

    long getKnobMode() const;
    void setKnobMode(long mode) { knobMode_ = mode; }
    void beginEdit(long index);
    void endEdit(long index);

    // The line editor of the text field being edited: clicks inside it go to it directly instead
    // of through the tree; a click elsewhere takes the focus away, which ends the editing. Null
    // when none is open.
    void setActiveTextEditor(CView* editor) { activeTextEditor_ = editor; }
    CView* getActiveTextEditor() const { return activeTextEditor_; }

    // Runs a drag for `sourceView` (see CView::doDrag): headless along the next scripted drag
    // (ScriptedDrags), on X11 under a pointer grab. The release ends the source's click: the
    // pressed view gets its mouse up when the event that started the drag returns.
    DragResult runDrag(CView* sourceView, CDropSource* source, const CPoint& offset, CBitmap* image);
    bool isDragging() const { return dragging_; }

    // Work for the next idle() calls: the function runs at every idle until it answers false.
    void addIdleCallback(std::function<bool()> callback);

    // Called by a view that leaves the tree, so that the frame forgets it.
    void onViewRemoved(CView* view);

    void drawRect(CDrawContext* context, const CRect& updateRect) override;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseExited(CPoint& where, const long& buttons) override;
    bool onWheel(const CPoint& where, const float& distance, const long& buttons) override;
    long onKeyDown(VstKeyCode& keyCode) override;
    long onKeyUp(VstKeyCode& keyCode) override;

    CMouseEventResult platformOnMouseDown(CPoint& where, long buttons) override;
    CMouseEventResult platformOnMouseMoved(CPoint& where, long buttons) override;
    CMouseEventResult platformOnMouseUp(CPoint& where, long buttons) override;
    CMouseEventResult platformOnMouseExited(CPoint& where, long buttons) override;
    bool platformOnMouseWheel(const CPoint& where, float distance, long buttons) override;
    long platformOnKeyDown(VstKeyCode& key) override;
    long platformOnKeyUp(VstKeyCode& key) override;
    void platformOnExpose(const CRect& rect) override;

    CLASS_METHODS_NOCOPY(CFrame, CViewContainer)

protected:
    CPoint childOrigin() const override { return CPoint(0, 0); }

private:
    CRect bounds() const { return CRect(0, 0, size.width(), size.height()); }
    void collectDirty(CView* view);
    void updateMouseOver(const CPoint& where, long buttons);
    void render();
    void moveDragImage(const CPoint& where);
    // A drag ended inside the event being handled: the pressed view gets the release now.
    void finishDragClick();

    VSTGUIEditorInterface* editor_;
    std::unique_ptr<IPlatformFrame> platform_;
    // A window closed by a view while its events were being handled lives until they return.
    std::vector<std::unique_ptr<IPlatformFrame>> retired_;
    bool handlingEvents_ = false;
    bool open_ = false;
    COffscreenContext* backBuffer_ = nullptr;
    CRect invalid_;
    CView* focusView_ = nullptr;
    CView* modalView_ = nullptr;
    CView* mouseOverView_ = nullptr;
    CView* activeTextEditor_ = nullptr;
    CPoint mouseLocation_{-1, -1};
    long mouseButtons_ = 0;
    long knobMode_ = kCircularMode;
    // The drag running, its image and where the image stands (frame coordinates).
    bool dragging_ = false;
    CBitmap* dragImage_ = nullptr;
    CPoint dragOffset_;
    CRect dragImageRect_;
    bool dragClickEnded_ = false;
    CPoint dragReleasedAt_;
    std::vector<std::function<bool()>> idleCallbacks_;
};

// Scripted drags for headless frames: installs itself for its lifetime; each drag takes the next
// step: the pointer moves through the points (frame coordinates) and is released at the last one,
// or the drag is cancelled there. A drag with no step left is cancelled at once. What each drag
// carried is kept.
class ScriptedDrags {
public:
    ScriptedDrags();
    ~ScriptedDrags();
    ScriptedDrags(const ScriptedDrags&) = delete;
    ScriptedDrags& operator=(const ScriptedDrags&) = delete;

    // `whileDragging` runs after the last move, before the release (a test looks at the frame).
    void drag(std::vector<CPoint> moves, bool release = true, std::function<void()> whileDragging = nullptr);

    struct Shown {
        std::vector<std::vector<unsigned char>> items;
        std::vector<long> types;
        CPoint offset;
        CCoord imageWidth = 0, imageHeight = 0;
        DragResult result = kDragRefused;
    };
    const std::vector<Shown>& shown() const { return shown_; }

    static ScriptedDrags* current();

private:
    friend class CFrame;
    struct Step {
        std::vector<CPoint> moves;
        bool release = true;
        std::function<void()> whileDragging;
    };
    std::vector<Step> steps_;
    size_t next_ = 0;
    std::vector<Shown> shown_;
    ScriptedDrags* previous_;
};

} // namespace VSTGUI
