#include "tools/orvix-demo/EditorPages.h"

#include "editor/EBitmapManager.h"
#include "editor/EFrame.h"
#include "editor/EViewManager.h"
#include "model/ValueList.h"
#include "platform/gui/COffscreenContext.h"
#include "platform/vst/AudioEffectX.h"
#include "plugin/CVSTEditor.h"
#include "plugin/CVSTEditorOwner.h"
#include "tools/descriptions/tests/Descriptions.h"

#include <cstdio>

namespace {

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
    renderPages(kFullModel, "editor.xml", "editor", outDir);
    renderPages(kCompactModel, "editorGL.xml", "editorGL", outDir);
}
