// The root view of the editor window. Besides being the frame it shows the name and value of the
// parameter under the mouse in four display parameters of the model ("OrvixControl/Display
// Parameter", "... Value", "... Original Value", "... Part"), which text fields of the description
// show; it opens the context menu of the parameter under the mouse on a right click; and it finds
// views by point.
#pragma once

#include "platform/gui/CControl.h"
#include "platform/gui/CFrame.h"

#include <functional>

class CParameter;
class EControlEx;
class EEditorInterface;

class EFrame : public VSTGUI::CFrame {
public:
    // Shows the context menu of `target` for `part` at `where` (frame coordinates) through the
    // context menu parameter; answers whether a menu was shown. Without one installed, the
    // hierarchical pop-up of presentContextMenu shows it.
    using ContextMenuPresenter = std::function<bool(EFrame& frame, const VSTGUI::CPoint& where,
                                                    CParameter* contextMenu, CParameter* target, int part)>;
    static void setContextMenuPresenter(ContextMenuPresenter presenter);

    // The display parameters are looked up in the editor's model (none without an editor).
    EFrame(const VSTGUI::CRect& size, void* parentWindow, VSTGUI::VSTGUIEditorInterface* editor);
    ~EFrame() override;

    // Shows the control's parameter, or clears the displays once when there is nothing to show.
    virtual void updateParameterDisplay(VSTGUI::CControl* control);
    // The view's rectangle in frame coordinates; empty for null.
    virtual VSTGUI::CRect getAbsoluteViewRect(VSTGUI::CView* view) const;
    // The two look-ups below are the frame's own slots and hide the container's two-argument ones on
    // purpose: the frame's mouse handling keeps calling those through the container.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
    // The deepest view at the point that is not a container; the innermost container when that
    // container has no child there; null when no child of the frame is hit.
    virtual VSTGUI::CView* getViewAt(const VSTGUI::CPoint& where) const;
    virtual VSTGUI::CView* getViewUnderMouse() const;
    // The innermost container at the point (the frame itself outside every container); the point
    // is turned into that container's coordinates.
    virtual VSTGUI::CViewContainer* getContainerAt(VSTGUI::CPoint& where) const;
#pragma GCC diagnostic pop
    virtual bool showContextMenu(const VSTGUI::CPoint& where);
    // Retained until replaced or the frame goes.
    virtual void setBackgroundOffscreen(VSTGUI::COffscreenContext* offscreen);
    virtual VSTGUI::COffscreenContext* getBackgroundOffscreen() const { return backgroundOffscreen_; }
    virtual int getFrameOffset() const { return frameOffset_; }
    virtual void setFrameOffset(int offset);
    virtual void frameHook() {}

    const char* getClassName() const override { return "EFrame"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EFrame") == 0 || CFrame::isTypeOf(s);
    }

    void drawRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const long& buttons) override;

    EEditorInterface* getEditorInterface() const;
    CParameter* getContextMenuParameter() const { return contextMenu_; }

private:
    enum { kDisplayParameter, kDisplayValue, kDisplayOriginal, kDisplayPart, kDisplayCount };
    void showText(int display, const std::string& text);
    int currentPart() const;

    int frameOffset_ = 0;
    CParameter* displays_[kDisplayCount] = {};
    bool displayActive_ = true;
    CParameter* contextMenu_ = nullptr;
    VSTGUI::COffscreenContext* backgroundOffscreen_ = nullptr;
    VSTGUI::CView* hovered_ = nullptr;
    bool firstDrawPending_ = true;
};
