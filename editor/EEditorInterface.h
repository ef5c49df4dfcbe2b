// What the toolkit's controls and frame ask of the editor window that shows them. A control
// reaches it through its frame's editor.
#pragma once

class CParameterInstance;
class CRemoteDevice;
class EBitmapManager;
class EViewManager;

namespace VSTGUI {
class CControl;
class CControlListener;
class CView;
} // namespace VSTGUI

class EEditorInterface {
public:
    virtual ~EEditorInterface() = default;
    // The part the window shows (0-based); controls with part -1 follow it.
    virtual int getCurrentPart() const = 0;
    // The instance of the control's parameter for its part; null for a control that is not the
    // toolkit's or has no parameter.
    virtual CParameterInstance* getInstanceForControl(VSTGUI::CControl* control) = 0;
    virtual EBitmapManager* getBitmapManager() = 0;
    virtual EViewManager* getViewManager() = 0;
    virtual CRemoteDevice* getModel() = 0;
    virtual VSTGUI::CControlListener* getControlListener() = 0;
};

// The editor window of the view's frame; null for a view outside an editor's frame.
EEditorInterface* editorOf(const VSTGUI::CView* view);
