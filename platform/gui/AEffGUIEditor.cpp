/*
 * Carries host editor calls to the frame and edit gestures the other way, to the plug-in object.
 * Drawing, keys, the wheel and idle all test for a frame first, since nothing here creates one;
 * without it keys and the wheel return false and the rest is skipped.
 */
#include "platform/gui/AEffGUIEditor.h"

#include "platform/vst/AudioEffectX.h"

using namespace VSTGUI;

VstInt32 AEffGUIEditor::knobMode = kCircularMode;

AEffGUIEditor::AEffGUIEditor(AudioEffect* effect) : AEffEditor(effect) {
    if (effect) effect->setEditor(this);
}

bool AEffGUIEditor::getRect(ERect** r) {
    if (!r) return false;
    *r = &rect;
    return true;
}

bool AEffGUIEditor::open(void* ptr) {
    AEffEditor::open(ptr);
    return true;
}

void AEffGUIEditor::idle() {
    if (inIdleStuff) return;
    AEffEditor::idle();
    // A modal loop run from inside the frame's idle (a menu, a message box) may idle again.
    inIdleStuff = true;
    if (frame) frame->idle();
    inIdleStuff = false;
}

void AEffGUIEditor::draw(ERect* r) {
    if (!frame) return;
    // ERect is laid out top, left, bottom, right while CRect takes left first, so the fields are
    // passed by name.
    if (r)
        frame->invalidate(CRect(r->left, r->top, r->right, r->bottom));
    else
        frame->invalid();
}

bool AEffGUIEditor::onKeyDown(VstKeyCode& keyCode) {
    return frame && frame->onKeyDown(keyCode) == kKeyHandled;
}

bool AEffGUIEditor::onKeyUp(VstKeyCode& keyCode) {
    return frame && frame->onKeyUp(keyCode) == kKeyHandled;
}

bool AEffGUIEditor::onWheel(float distance) {
    if (!frame) return false;
    CPoint where;
    frame->getCurrentMouseLocation(where);
    return frame->onWheel(where, distance, frame->getCurrentMouseButtons());
}

bool AEffGUIEditor::setKnobMode(VstInt32 val) {
    knobMode = val;
    return true;
}

void AEffGUIEditor::beginEdit(long index) {
    // The cast gives null for a null effect or one that is not an AudioEffectX; the gesture is
    // then dropped.
    if (auto* x = dynamic_cast<AudioEffectX*>(effect)) x->beginEdit(static_cast<VstInt32>(index));
}

void AEffGUIEditor::endEdit(long index) {
    if (auto* x = dynamic_cast<AudioEffectX*>(effect)) x->endEdit(static_cast<VstInt32>(index));
}

void AEffGUIEditor::doIdleStuff() {}
