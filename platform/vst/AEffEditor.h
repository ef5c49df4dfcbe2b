// The editor of a VST 2 plug-in as the plug-in object holds it: the host opens it inside a parent
// window it owns, idles it, asks its size and passes keys, the mouse wheel and the knob mode. The
// dispatcher (AudioEffect.cpp) turns the editor opcodes into these calls; a view toolkit derives
// its adapter from this class. Nothing here draws.
#pragma once

#include "platform/vst/AEffectX.h"

class AudioEffect;

class AEffEditor {
public:
    explicit AEffEditor(AudioEffect* effect = nullptr) : effect(effect) {}
    virtual ~AEffEditor() = default;

    virtual AudioEffect* getEffect() { return effect; }
    // The editor's size; *rect stays valid until the next call. False (and null) when unknown.
    virtual bool getRect(ERect** rect) {
        if (rect) *rect = nullptr;
        return false;
    }
    // Opens inside the host's parent window (an X11 window id on Linux, an HWND on Windows).
    virtual bool open(void* ptr) {
        systemWindow = ptr;
        return false;
    }
    virtual void close() { systemWindow = nullptr; }
    virtual bool isOpen() { return systemWindow != nullptr; }
    virtual void idle() {}

    // True when the editor used the key or the wheel.
    virtual bool onKeyDown(VstKeyCode& keyCode) { return false; }
    virtual bool onKeyUp(VstKeyCode& keyCode) { return false; }
    virtual bool onWheel(float distance) { return false; }
    // 0 circular, 1 relative circular, 2 linear.
    virtual bool setKnobMode(VstInt32 val) { return false; }

protected:
    AudioEffect* effect = nullptr;
    void* systemWindow = nullptr;
};
