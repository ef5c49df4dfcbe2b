/*
 * Passes a host's idle, paint and key calls on to the frame, and does nothing, or reports a key as
 * not handled, while there is no frame. Opening only keeps the window handle, because the frame is
 * made by the derived editor. openFrameInWindow picks between X11 and headless for it.
 */
#include "platform/gui/PluginGUIEditor.h"

#include "platform/clock/Clock.h"
#include "platform/win32/WindowSystem.h"

namespace VSTGUI {

long PluginGUIEditor::knobMode = kCircularMode;

long PluginGUIEditor::setKnobMode(int mode) {
    knobMode = mode;
    return 1;
}

PluginGUIEditor::PluginGUIEditor(void* effect) : effect_(effect) {}

PluginGUIEditor::~PluginGUIEditor() = default;

long PluginGUIEditor::getRect(ERect** out) {
    if (!out) return 0;
    *out = &rect;
    return 1;
}

long PluginGUIEditor::open(void* systemWindow) {
    systemWindow_ = systemWindow;
    return 1;
}

void PluginGUIEditor::idle() {
    if (frame) frame->idle();
}

void PluginGUIEditor::draw(ERect* area) {
    if (!frame) return;
    // ERect starts with top but CRect with left, so the edges change places here. A null area
    // means the whole frame.
    CRect r = area ? CRect(area->left, area->top, area->right, area->bottom)
                   : CRect(0, 0, frame->getWidth(), frame->getHeight());
    frame->invalidate(r);
    frame->platformOnExpose(r);
}

long PluginGUIEditor::onKeyDown(VstKeyCode& keyCode) {
    return frame ? frame->onKeyDown(keyCode) : kKeyNotHandled;
}

long PluginGUIEditor::onKeyUp(VstKeyCode& keyCode) {
    return frame ? frame->onKeyUp(keyCode) : kKeyNotHandled;
}

void PluginGUIEditor::update() {
    if (frame) frame->invalid();
}

unsigned long PluginGUIEditor::getTicks() const {
    return static_cast<unsigned long>(platform::Clock::get().nowMs());
}

void PluginGUIEditor::wait(unsigned long ms) {
    platform::Clock::get().sleepFor(std::chrono::milliseconds(ms));
}

bool openFrameInWindow(CFrame& frame, void* hwnd) {
    // A null handle and a window without a native counterpart both lead to the headless frame.
    void* native = hwnd ? win32::windowSystem().nativeWindow(static_cast<HWND>(hwnd)) : nullptr;
    if (!native) return frame.open(nullptr, PlatformType::kHeadless);
    X11FrameConfig config;
    // A native window is only meaningful on the display it was created on, so the frame must
    // connect to that same one.
    config.display = win32::windowSystem().displayName();
    return frame.open(native, PlatformType::kX11, &config);
}

} // namespace VSTGUI
