// A base library for the VST 3 host tests: its entry builds the recording plug-in for the model
// asked (16 parts for index 0, 4 for index 1), with an editor of 907 by 513. Given an X11 window id
// as its parent while a display is set (DISPLAY), the editor shows a child window of its size in
// it, until it is closed; without a display it opens nothing.
#include "shell/tests/fake/RecordingPlugIn.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace {

class X11Editor : public RecordingEditor {
public:
    explicit X11Editor(AudioEffect* effect) : RecordingEditor(effect, nullptr, ERect{0, 0, 513, 907}) {}
    ~X11Editor() override { destroyWindow(); }

    bool open(void* parent) override {
        RecordingEditor::open(parent);
        destroyWindow();
        const char* display = std::getenv("DISPLAY");
        if (!parent || !display || !*display) return true;
        display_ = XOpenDisplay(display);
        if (!display_) return true;
        window_ = XCreateSimpleWindow(display_, static_cast<Window>(reinterpret_cast<uintptr_t>(parent)), 0, 0, 907,
                                      513, 0, 0, 0x5878a8);
        XMapWindow(display_, window_);
        XSync(display_, False);
        return true;
    }
    void close() override {
        destroyWindow();
        RecordingEditor::close();
    }

private:
    void destroyWindow() {
        if (!display_) return;
        if (window_) XDestroyWindow(display_, window_);
        XSync(display_, False);
        XCloseDisplay(display_);
        display_ = nullptr;
        window_ = 0;
    }

    Display* display_ = nullptr;
    Window window_ = 0;
};

} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMainGlimmer(audioMasterCallback host,
                                                                               VstInt32 modelIndex) {
    if (!host || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    if (modelIndex != 0 && modelIndex != 1) return nullptr;
    RecordingSettings settings;
    settings.parts = modelIndex == 1 ? 4 : 16;
    settings.makeEditor = [](RecordingPlugIn* p) -> AEffEditor* { return new X11Editor(p); };
    auto* plugIn = new RecordingPlugIn(host, modelIndex, settings, nullptr);
    return plugIn->getAeffect();
}
