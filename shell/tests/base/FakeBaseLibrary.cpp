// A stand-in for the plug-in base library in the shell's tests: it exports the entry the shell
// binds and answers, per model index, what a host reads of the real library's plug-in (name,
// unique id, parameter, pin and MIDI channel counts, category). Unlike the real library it builds a
// plug-in for any model index ("model <n>"), so that a shell passing an index it must not shows.
// Built once with the entry and once exporting it under another name (FAKE_BASE_ENTRY), as a base
// library without the entry. It keeps clear of what would make it impossible to unload (unique
// symbols of the standard library), so a test sees the shell let go of it.
#include "platform/vst/AEffectX.h"

#include <cstdio>
#include <cstring>

namespace {

struct FakePlugIn {
    AEffect effect{};
    char name[kVstMaxEffectNameLen] = {};
    VstInt32 parts = 16;
};

FakePlugIn* plugInOf(AEffect* e) {
    return static_cast<FakePlugIn*>(e->object);
}

void copyText(void* ptr, const char* text, size_t size) {
    if (!ptr) return;
    std::strncpy(static_cast<char*>(ptr), text, size - 1);
    static_cast<char*>(ptr)[size - 1] = '\0';
}

VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    const FakePlugIn& model = *plugInOf(e);
    switch (opcode) {
    case effClose:
        delete plugInOf(e);
        return 1;
    case effGetEffectName:
        copyText(ptr, model.name, kVstMaxEffectNameLen);
        return 1;
    case effGetProductString:
        copyText(ptr, model.name, kVstMaxProductStrLen);
        return 1;
    case effGetVendorString:
        copyText(ptr, "Ardent Derad Electronics GmbH", kVstMaxVendorStrLen);
        return 1;
    case effGetVendorVersion:
        return 0x05010700;
    case effGetPlugCategory:
        return kPlugCategSynth;
    case effGetVstVersion:
        return kVstVersion;
    case effGetNumMidiInputChannels:
    case effGetNumMidiOutputChannels:
        return model.parts;
    case effCanDo:
        return ptr && (std::strcmp(static_cast<char*>(ptr), "receiveVstEvents") == 0 ||
                       std::strcmp(static_cast<char*>(ptr), "receiveVstMidiEvent") == 0)
                   ? 1
                   : 0;
    default:
        return 0;
    }
}

void processReplacing(AEffect* e, float**, float** outputs, VstInt32 frames) {
    for (VstInt32 c = 0; c < e->numOutputs; ++c)
        std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));
}

void setParameter(AEffect*, VstInt32, float) {}

float getParameter(AEffect*, VstInt32) {
    return 0.0f;
}

} // namespace

#ifndef FAKE_BASE_ENTRY
#define FAKE_BASE_ENTRY VSTPluginMainGlimmer
#endif

extern "C" __attribute__((visibility("default"))) AEffect* FAKE_BASE_ENTRY(audioMasterCallback host,
                                                                           VstInt32 modelIndex) {
    if (!host || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    auto* p = new FakePlugIn;
    if (modelIndex == 0 || modelIndex == 1)
        std::snprintf(p->name, sizeof p->name, "%s", modelIndex == 0 ? "Orvix NX" : "Orvix NX Brio");
    else
        std::snprintf(p->name, sizeof p->name, "model %d", static_cast<int>(modelIndex));
    p->parts = modelIndex == 1 ? 4 : 16;
    AEffect& e = p->effect;
    e.magic = kEffectMagic;
    e.dispatcher = dispatch;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
    e.numPrograms = 1;
    e.numParams = 125;
    e.numInputs = 2;
    e.numOutputs = 6;
    e.flags = effFlagsIsSynth | effFlagsCanReplacing | effFlagsProgramChunks;
    e.object = p;
    e.uniqueID = CCONST('O', 'C', 'P', ' ');
    e.version = 0x05010700;
    e.processReplacing = processReplacing;
    return &e;
}
