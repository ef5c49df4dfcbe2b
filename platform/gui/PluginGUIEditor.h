// The editor adapter of a program or plug-in that hosts a view frame in a window of its own: it
// keeps the system window it was opened on, the editor rectangle, and passes idle calls, paint
// requests and keys on to the frame that the derived editor creates in `frame`.
#pragma once

#include "platform/gui/CFrame.h"

namespace VSTGUI {

// An editor rectangle as the window side gives it: edges in the order top, left, bottom, right.
struct ERect {
    short top;
    short left;
    short bottom;
    short right;
};

class PluginGUIEditor : public VSTGUIEditorInterface {
public:
    explicit PluginGUIEditor(void* effect);
    ~PluginGUIEditor() override;
    PluginGUIEditor(const PluginGUIEditor&) = delete;
    PluginGUIEditor& operator=(const PluginGUIEditor&) = delete;

    virtual void setParameter(long index, float value) {}
    // The editor rectangle; answers 1 when there is one.
    virtual long getRect(ERect** rect);
    // Keeps the system window; the derived editor makes its frame in it.
    virtual long open(void* systemWindow);
    // Forgets the system window (the frame is the derived editor's to delete).
    virtual void close() { systemWindow_ = nullptr; }
    // Handles the frame's window events and redraws its dirty views.
    virtual void idle();
    // Redraws the area of the frame and shows it.
    virtual void draw(ERect* rect);
    virtual long onKeyDown(VstKeyCode& keyCode);
    virtual long onKeyUp(VstKeyCode& keyCode);
    // Marks the whole frame for redrawing.
    virtual void update();
    virtual bool onWheel(float distance) { return false; }

    void doIdleStuff() override {}
    long getKnobMode() const override { return knobMode; }

    void* getEffect() const { return effect_; }
    void* getSystemWindow() const { return systemWindow_; }
    // Milliseconds on the process clock.
    unsigned long getTicks() const;
    void wait(unsigned long ms);

    // The knob mode of every editor of this kind (kCircularMode unless set).
    static long knobMode;
    static long setKnobMode(int mode);

protected:
    ERect rect{};

private:
    void* effect_;
    void* systemWindow_ = nullptr;
};

// Opens `frame` inside a Win32-shaped window: in the native window the window system gives it, or
// headless when there is none. False when a native window exists but the frame cannot open in it.
bool openFrameInWindow(CFrame& frame, void* hwnd);

} // namespace VSTGUI
