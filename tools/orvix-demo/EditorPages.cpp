#include "tools/orvix-demo/EditorPages.h"

#include "editor/EBitmapManager.h"
#include "editor/EFrame.h"
#include "editor/EViewManager.h"
#include "model/ParameterInstance.h"
#include "model/ValueList.h"
#include "platform/gui/COffscreenContext.h"
#include "platform/gui/CVSTGUITimer.h"
#include "platform/vst/AEffectX.h"
#include "platform/vst/AudioEffectX.h"
#include "plugin/CVSTEditor.h"
#include "plugin/CVSTEditorOwner.h"
#include "tools/descriptions/tests/Descriptions.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace {

VstInt32 fourChars(const char* c) {
    return VstInt32(uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
                    uint32_t(uint8_t(c[2])) << 8 | uint32_t(uint8_t(c[3])));
}

// Holds the editor the way the plug-in object does, without a host.
class PageRenderer : public AudioEffectX, public CVSTEditorOwner {
public:
    PageRenderer(const ModelFiles& files, std::string description)
        : AudioEffectX(nullptr, 1, 0), model(loadModel(files)), description(std::move(description)) {
        views.setModel(model.get());
        window = new CVSTEditor(this, this);
    }
    ~PageRenderer() override {
        delete editor;
        editor = nullptr;
    }
    void processReplacing(float**, float**, VstInt32) override {}
    CRemoteDevice* getRemoteDevice() override { return model.get(); }
    EBitmapManager* getBitmapManager() override { return &bitmaps; }
    EViewManager* getViewManager() override { return &views; }
    std::string getEditorDescriptionName() const override { return description; }
    bool showSetupDiagnostic(int) override { return true; }
    void showOutputMappingWarning(uint32_t, bool) override {}

    std::unique_ptr<CRemoteDevice> model;
    std::string description;
    EBitmapManager bitmaps;
    EViewManager views;
    CVSTEditor* window = nullptr;
};

void renderPages(const ModelFiles& files, const char* description, const char* prefix,
                 const std::string& outDir) {
    // This program ticks the editor by hand below; without a plug-in's message thread to dispatch
    // them, the timer's own ticks would draw the same frame on the clock's thread at the same time.
    struct TicksByHand {
        TicksByHand() {
            VSTGUI::CVSTGUITimer::setDispatcher([](std::function<void()>) {});
        }
        ~TicksByHand() { VSTGUI::CVSTGUITimer::setDispatcher(nullptr); }
    } byHand;
    PageRenderer r(files, description);
    r.dispatcher(effEditOpen, 0, 0, nullptr, 0.f);
    EFrame* frame = r.window->getEditorFrame();
    CParameter* selected = r.model->findParameter("OrvixControl/SelectedPage");
    CValueList* pages = r.model->findValueList("Val Editor Page");
    if (!frame || !selected || !pages) {
        std::printf("  %s: no editor to draw\n", description);
        return;
    }
    int written = 0;
    for (int i = 0; i < pages->getCount(); ++i) {
        selected->setValue(0, i, true);
        r.window->onTimer(); // one tick of the editor's timer draws what changed
        std::string name = pages->getInstance(0)->textAt(i);
        for (char& c : name)
            if (c == ' ' || c == '/') c = '-';
        const std::string path = outDir + "/" + prefix + "-" + std::to_string(i) + "-" + name + ".png";
        written += frame->getBackBuffer()->writePNG(path);
    }
    std::printf("  %s: %zu views, %d x %d, %d page(s) written as %s/%s-*.png\n", description,
                r.views.allViews().size(), static_cast<int>(frame->getWidth()),
                static_cast<int>(frame->getHeight()), written, outDir.c_str(), prefix);
    r.dispatcher(effEditClose, 0, 0, nullptr, 0.f);
}

} // namespace

void reportEditorPages(const std::string& outDir) {
    std::printf("\nEditor windows (headless; controls not yet drawn are left out)\n");
    std::printf("  editor.xml: drawn by the plug-in connected to its unit (below)\n");
    renderPages(kCompactModel, "editorGL.xml", "editorGL", outDir);
}

void reportConnectedEditorPages(AEffect* e, const std::string& outDir) {
    // Only the calls a host makes: the dispatcher opens, idles and closes the editor (each under the
    // plug-in's own lock), the plug-in's timer on its message thread draws it, and the page is the
    // plug-in's parameter, found through its vendor call as the maker's shell finds it.
    auto call = [e](VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr) {
        return e->dispatcher(e, opcode, index, value, ptr, 0.f);
    };
    auto instance = [&](const char* path) {
        return reinterpret_cast<CParameterInstance*>(
            call(effVendorSpecific, fourChars("ardn"), fourChars("gpfs"), const_cast<char*>(path)));
    };
    CParameterInstance* selected = instance("OrvixControl/SelectedPage");
    const CParameterInstance* link = instance("Hardware/Connected");
    const bool connected = link && link->getValue() == 1;
    // The library's own editor, laid out as this program's copy of the same classes; its picture is
    // read only while the editor is closed, when nothing of the plug-in draws it.
    auto* effect = static_cast<AudioEffect*>(e->object);
    auto* window = effect ? static_cast<CVSTEditor*>(effect->getEditor()) : nullptr;
    if (!window || !selected || !selected->getParameter()) {
        std::printf("  the plug-in's editor: nothing to draw\n");
        return;
    }
    int written = 0;
    std::string before; // the picture of the page before, as written
    const int pages = selected->getMax() - selected->getMin() + 1;
    for (int i = 0; i < pages; ++i) {
        // Chosen while the editor is closed: its views hear nothing then, and opening it shows the
        // model as it is.
        selected->getParameter()->setValue(0, selected->getMin() + i, true);
        std::string name = selected->getValueText();
        for (char& c : name)
            if (c == ' ' || c == '/') c = '-';
        const std::string path = outDir + "/editor-" + std::to_string(i) + "-" + name + ".png";
        // A busy machine delays the plug-in's timer: a picture still the page before's is looked at
        // again after more of it.
        std::string picture;
        for (int round = 0; round < 25 && (picture.empty() || picture == before); ++round) {
            if (call(effEditOpen, 0, 0, nullptr) == 0)
                break; // no parent: the frame draws into its image only
            // As a host idles an open editor window; the plug-in's 20 ms timer draws what changed.
            for (int tick = 0; tick < 8; ++tick) {
                call(effEditIdle, 0, 0, nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // Closing stops the timer under the plug-in's lock: the picture stays as drawn last.
            call(effEditClose, 0, 0, nullptr);
            EFrame* frame = window->getEditorFrame();
            if (!frame || !frame->getBackBuffer()->writePNG(path)) break;
            std::ifstream in(path, std::ios::binary);
            picture.assign(std::istreambuf_iterator<char>(in), {});
        }
        written += !picture.empty();
        before = picture;
    }
    // The patch part 1 plays, by the name its dump holds (what the unit got and the state saves).
    const CParameterInstance* patch = instance("Single Patch Name/Name");
    std::printf("  the plug-in's editor%s: part 1 plays \"%s\", %d page(s) written as %s/editor-*.png\n",
                connected ? ", connected" : "", patch ? patch->getValueText().c_str() : "-", written,
                outDir.c_str());
}
