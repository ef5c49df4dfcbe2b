/*
 * Carries a VST 2 editor through the life of a VST 3 view: attaching opens it, input is passed to
 * it while it is open, and removal or destruction closes it. editor_ is the gate, since it is null
 * while no editor is open and the input methods test it first. While wrapper_ is set the
 * destructor calls back into it, so the wrapper has to call wrapperGone before it goes.
 */
#include "shell/VST3WrapperEditor.h"

#include "plugin/CVSTPlugInBase.h"
#include "shell/VST3Wrapper.h"

#include <cstring>

using namespace Steinberg;

VST3WrapperEditor::VST3WrapperEditor(VST3Wrapper* wrapper) : wrapper_(wrapper) {}

VST3WrapperEditor::~VST3WrapperEditor() {
    // Released while still attached: the editor's window would outlive its parent.
    closeEditor();
    if (wrapper_) wrapper_->viewDestroyed(this);
}

// Opening and closing go through the plug-in's dispatcher, as a VST 2 host's calls do, so that
// they take the plug-in's process lock against its own message thread.
void VST3WrapperEditor::closeEditor() {
    if (editor_ && plugIn_) plugIn_->dispatcher(effEditClose, 0, 0, nullptr, 0.f);
    // A second call finds null and does nothing, so removal followed by destruction closes the
    // editor once.
    editor_ = nullptr;
}

tresult PLUGIN_API VST3WrapperEditor::isPlatformTypeSupported(FIDString type) {
    if (type && (std::strcmp(type, kPlatformTypeHWND) == 0 || std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0))
        return kResultOk;
    return kNotImplemented;
}

tresult PLUGIN_API VST3WrapperEditor::attached(void* parent, FIDString type) {
    if (isPlatformTypeSupported(type) != kResultOk) return kResultFalse;
    return CPluginView::attached(parent, type);
}

void VST3WrapperEditor::attachedToParent() {
    // Has to come before plugIn_ is replaced: the old editor closes through the plug-in that
    // opened it.
    closeEditor();
    plugIn_ = wrapper_ ? wrapper_->getPlugIn() : nullptr;
    AEffEditor* editor = plugIn_ ? plugIn_->getEditor() : nullptr;
    if (!editor) return;
    editor_ = editor;
    ViewRect request{0, 0, 600, 600};
    plugIn_->dispatcher(effEditOpen, 0, 0, systemWindow, 0.f);
    ERect* editorRect = nullptr;
    if (plugIn_->dispatcher(effEditGetRect, 0, 0, &editorRect, 0.f) && editorRect) {
        // With the origin at 0, right and bottom serve as width and height: a rectangle ending at
        // 800, 500 asks for 800 by 500.
        request = ViewRect{0, 0, editorRect->right, editorRect->bottom};
        rect = request;
    }
    if (plugFrame) plugFrame->resizeView(this, &request);
}

void VST3WrapperEditor::removedFromParent() {
    closeEditor();
}

tresult PLUGIN_API VST3WrapperEditor::onWheel(float distance) {
    return editor_ && editor_->onWheel(distance) ? kResultOk : kResultFalse;
}

namespace {

VstKeyCode keyCodeOf(char16 key, int16 keyCode, int16 modifiers) {
    VstKeyCode code;
    code.character = static_cast<uint16_t>(key);
    // One byte goes on, so 0x0141 becomes 0x41.
    code.virt = static_cast<unsigned char>(keyCode & 0xFF);
    code.modifier = static_cast<unsigned char>(modifiers & 0xFF);
    return code;
}

} // namespace

tresult PLUGIN_API VST3WrapperEditor::onKeyDown(char16 key, int16 keyCode, int16 modifiers) {
    VstKeyCode code = keyCodeOf(key, keyCode, modifiers);
    return editor_ && editor_->onKeyDown(code) ? kResultOk : kResultFalse;
}

tresult PLUGIN_API VST3WrapperEditor::onKeyUp(char16 key, int16 keyCode, int16 modifiers) {
    VstKeyCode code = keyCodeOf(key, keyCode, modifiers);
    return editor_ && editor_->onKeyUp(code) ? kResultOk : kResultFalse;
}

tresult VST3WrapperEditor::setKnobMode(Vst::KnobMode mode) {
    if (editor_) editor_->setKnobMode(mode);
    return kResultOk;
}

void VST3WrapperEditor::wrapperGone() {
    if (editor_) editor_->close();
    editor_ = nullptr;
    plugIn_ = nullptr;
    // With this null the destructor skips viewDestroyed, and a later attach finds no plug-in and
    // opens nothing.
    wrapper_ = nullptr;
}
