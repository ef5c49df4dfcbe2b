// The VST 2 editor adapter of the view layer: an AEffEditor whose window is a CFrame. It
// registers itself with the plug-in object (which then owns it and sets the has-editor flag),
// reports its rectangle, idles the frame, passes keys and the wheel to it, keeps the knob mode
// for every editor of the process and forwards edit gestures to the host. Opening, closing and
// building the frame are the derived editor's.
#pragma once

#include "platform/gui/CFrame.h"
#include "platform/vst/AEffEditor.h"

class AudioEffect;

class AEffGUIEditor : public AEffEditor, public VSTGUI::VSTGUIEditorInterface {
public:
    explicit AEffGUIEditor(AudioEffect* effect);
    ~AEffGUIEditor() override = default;

    virtual void setParameter(VstInt32 index, float value) {}
    // The editor's rectangle (top, left, bottom, right), valid as long as the editor.
    bool getRect(ERect** rect) override;
    bool open(void* ptr) override;
    // Lets the frame handle its window events and redraw what changed; nothing while the
    // editor is already inside that.
    void idle() override;
    // Redraws the part of the frame the host names (all of it for null).
    virtual void draw(ERect* rect);
    bool onKeyDown(VstKeyCode& keyCode) override;
    bool onKeyUp(VstKeyCode& keyCode) override;
    // A wheel turn at the mouse's last place in the frame.
    bool onWheel(float distance) override;
    bool setKnobMode(VstInt32 val) override;

    long getKnobMode() const override { return knobMode; }
    void beginEdit(long index) override;
    void endEdit(long index) override;
    // Called by the frame inside its idle; there is no host work to do here.
    void doIdleStuff() override;
    AudioEffect* getEffect() override { return effect; }
    bool isInIdle() const { return inIdleStuff; }

protected:
    ERect rect{};
    bool inIdleStuff = false;
    // One knob mode for every editor of the process, as hosts set it once.
    static VstInt32 knobMode;
};
