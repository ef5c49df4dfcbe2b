// A plug-in object for the editor window's tests: it owns the editor like the plug-in does, keeps
// the managers and a synth model, and records the edit gestures and warning boxes.
#pragma once

#include "editor/tests/EditorTestSupport.h"
#include "platform/vst/AudioEffectX.h"
#include "plugin/CVSTEditor.h"
#include "plugin/CVSTEditorOwner.h"

#include <memory>
#include <string>
#include <vector>

namespace plugtest {

class TestPlugIn : public AudioEffectX, public CVSTEditorOwner {
public:
    explicit TestPlugIn(std::string description, std::unique_ptr<CRemoteDevice> m = edtest::makeModel())
        : AudioEffectX(nullptr, 1, 0), model(std::move(m)), description(std::move(description)) {
        views.setModel(model.get());
        window = new CVSTEditor(this, this);
    }
    // The editor goes before the managers it uses.
    ~TestPlugIn() override {
        delete editor;
        editor = nullptr;
    }

    void processReplacing(float**, float**, VstInt32) override {}
    bool beginEdit(VstInt32 index) override {
        gestures.push_back("begin " + std::to_string(index));
        return true;
    }
    bool endEdit(VstInt32 index) override {
        gestures.push_back("end " + std::to_string(index));
        return true;
    }

    CRemoteDevice* getRemoteDevice() override { return borrowed ? borrowed : model.get(); }
    EBitmapManager* getBitmapManager() override { return &bitmaps; }
    EViewManager* getViewManager() override { return &views; }
    std::string getEditorDescriptionName() const override { return description; }
    bool showSetupDiagnostic(int kind) override {
        boxes.push_back("diagnostic " + std::to_string(kind));
        if (onBox) onBox();
        return showDiagnostics;
    }
    void showOutputMappingWarning(uint32_t mask, bool surround) override {
        boxes.push_back("mapping " + std::to_string(mask) + (surround ? " surround" : ""));
        if (onBox) onBox();
    }

    VstIntPtr call(VstInt32 opcode, void* ptr = nullptr, VstIntPtr value = 0) {
        return dispatcher(opcode, 0, value, ptr, 0.f);
    }

    std::unique_ptr<CRemoteDevice> model;
    CRemoteDevice* borrowed = nullptr; // a model held elsewhere, used instead of the own one
    std::string description;
    EBitmapManager bitmaps;
    EViewManager views;
    CVSTEditor* window = nullptr;
    std::vector<std::string> gestures;
    std::vector<std::string> boxes;
    bool showDiagnostics = true;
    std::function<void()> onBox;
};

} // namespace plugtest
