// The view a VST 3 host gets from the wrapper's createView("editor"). It draws nothing itself: it
// opens the VST 2 plug-in's own editor inside the host's parent window (a Windows window handle,
// "HWND", or on Linux an X11 window id, "X11EmbedWindowID", which goes to the editor's open as it
// is), asks the host's frame to size the window to the editor, and passes keys, the wheel and the
// knob mode on. The base library idles its editor itself; the host's run loop is not used.
//
// The view holds no reference on its wrapper. When the wrapper terminates or goes, it closes the
// view's editor first and the view does nothing from then on.
#pragma once

#include "platform/vst/CPluginView.h"
#include "platform/vst/VstTypes.h"

class AEffEditor;
class CVSTPlugInBase;
class VST3Wrapper;

class VST3WrapperEditor : public Steinberg::CPluginView {
public:
    explicit VST3WrapperEditor(VST3Wrapper* wrapper);
    ~VST3WrapperEditor() override;

    // "HWND" and "X11EmbedWindowID"; kNotImplemented for any other type.
    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    // kResultFalse for a type that is not supported; else the parent is kept and the editor opens.
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    // Closes an editor opened before, opens the plug-in's editor in the parent window and asks the
    // frame for the editor's size (600 by 600 when the editor gives none).
    void attachedToParent() override;
    void removedFromParent() override;

    // kResultOk when the open editor used the input, else kResultFalse.
    Steinberg::tresult PLUGIN_API onWheel(float distance) override;
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode,
                                            Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode,
                                          Steinberg::int16 modifiers) override;

    virtual Steinberg::tresult setKnobMode(Steinberg::Vst::KnobMode mode);

    // The wrapper is terminating or going: the editor closes and the view forgets it.
    void wrapperGone();

private:
    void closeEditor();

    VST3Wrapper* wrapper_;
    AEffEditor* editor_ = nullptr;
    CVSTPlugInBase* plugIn_ = nullptr;
};
