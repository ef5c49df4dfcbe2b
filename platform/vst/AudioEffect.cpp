/*
 * Connects a C-style effect record to a C++ object. The constructor fills cEffect with plain
 * functions and stores its own address in `object`; each function recovers the object from there
 * and makes a virtual call, so subclasses change behaviour by overriding and leave the function
 * pointers alone. Opcodes take the same path into one switch. In the other direction, requests to
 * the host pass through callHost, which hands over the same cEffect.
 */
#include "platform/vst/AudioEffect.h"

#include "platform/vst/HostText.h"

#include <cstring>
#include <limits>

namespace {

// A null record and a null `object` both come back as null, so callers need a single test.
AudioEffect* effectOf(AEffect* e) {
    return e ? static_cast<AudioEffect*>(e->object) : nullptr;
}

VstIntPtr dispatchEffectClass(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                              float opt) {
    AudioEffect* ae = effectOf(e);
    if (!ae) return 0;
    // Closing runs through the virtual dispatcher while the object is still whole, so a subclass's
    // close() is reached; from the base destructor it would not be. cEffect is a member, so `e`
    // dangles after the delete and must not be read.
    if (opcode == effClose) {
        ae->dispatcher(opcode, index, value, ptr, opt);
        delete ae; // the host forgets the AEffect with it
        return 1;
    }
    return ae->dispatcher(opcode, index, value, ptr, opt);
}

// Lands on process, whose base version is empty: a subclass overriding only processReplacing
// produces nothing through this entry.
void processClass(AEffect* e, float** inputs, float** outputs, VstInt32 frames) {
    if (AudioEffect* ae = effectOf(e)) ae->process(inputs, outputs, frames);
}

void processClassReplacing(AEffect* e, float** inputs, float** outputs, VstInt32 frames) {
    if (AudioEffect* ae = effectOf(e)) ae->processReplacing(inputs, outputs, frames);
}

void processClassDoubleReplacing(AEffect* e, double** inputs, double** outputs, VstInt32 frames) {
    if (AudioEffect* ae = effectOf(e)) ae->processDoubleReplacing(inputs, outputs, frames);
}

// The limit is the count in the record, as in validParameterIndex, not the numParams member. With
// a count of 4, indices 0 to 3 pass.
void setParameterClass(AEffect* e, VstInt32 index, float value) {
    AudioEffect* ae = effectOf(e);
    if (ae && index >= 0 && index < e->numParams) ae->setParameter(index, value);
}

float getParameterClass(AEffect* e, VstInt32 index) {
    AudioEffect* ae = effectOf(e);
    if (ae && index >= 0 && index < e->numParams) return ae->getParameter(index);
    return 0.0f;
}

} // namespace

// One byte is always kept for the terminator: with size 8, "Frequency" is stored as "Frequen" plus
// 0. A null source gives an empty string, and bytes after the terminator stay untouched.
void vst_strncpy(char* dst, const char* src, size_t size) {
    if (!dst || size == 0) return;
    size_t n = 0;
    if (src) {
        while (n + 1 < size && src[n]) {
            dst[n] = src[n];
            ++n;
        }
    }
    dst[n] = 0;
}

AudioEffect::AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : audioMaster(audioMaster), numPrograms(numPrograms), numParams(numParams) {
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEffectClass;
    cEffect.process = processClass;
    cEffect.setParameter = setParameterClass;
    cEffect.getParameter = getParameterClass;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.0f;
    // Stored as AudioEffect*, the exact type effectOf casts back to, so the round trip through
    // `object` holds for any subclass layout.
    cEffect.object = this;
    cEffect.uniqueID = CCONST('N', 'o', 'E', 'f');
    cEffect.version = 1;
    // Both entries are filled in whatever the subclass supports; the flags set by
    // canProcessReplacing and canDoubleReplacing announce it.
    cEffect.processReplacing = processClassReplacing;
    cEffect.processDoubleReplacing = processClassDoubleReplacing;
}

AudioEffect::~AudioEffect() {
    // The subclass's destructor has already finished here, so an editor's destructor must not use
    // subclass members.
    delete editor;
}

void AudioEffect::setEditor(AEffEditor* newEditor) {
    editor = newEditor;
    setFlag(effFlagsHasEditor, editor != nullptr);
}

void AudioEffect::setFlag(VstInt32 flag, bool state) {
    if (state)
        cEffect.flags |= flag;
    else
        cEffect.flags &= ~flag;
}

void AudioEffect::canProcessReplacing(bool state) {
    setFlag(effFlagsCanReplacing, state);
}

void AudioEffect::canDoubleReplacing(bool state) {
    setFlag(effFlagsCanDoubleReplacing, state);
}

void AudioEffect::programsAreChunks(bool state) {
    setFlag(effFlagsProgramChunks, state);
}

VstIntPtr AudioEffect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return audioMaster ? audioMaster(&cEffect, opcode, index, value, ptr, opt) : 0;
}

// The new value is stored before the host is told, so a host that reads the parameter back during
// the callback gets it.
void AudioEffect::setParameterAutomated(VstInt32 index, float value) {
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

VstInt32 AudioEffect::getMasterVersion() {
    VstInt32 version = static_cast<VstInt32>(callHost(audioMasterVersion));
    // A host that answers 0 is treated like an absent callback and counts as version 1.
    return version ? version : 1;
}

VstInt32 AudioEffect::getCurrentUniqueId() {
    return static_cast<VstInt32>(callHost(audioMasterCurrentId));
}

void AudioEffect::masterIdle() {
    callHost(audioMasterIdle);
}

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    using vsthost::intoHostText;
    using vsthost::kParamTextSize;
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    case effClose:
        close();
        return 0;
    case effSetProgram:
        // Compared at full width before narrowing; a value of 4294967296 would otherwise turn into
        // program 0.
        if (value >= 0 && value < numPrograms) setProgram(static_cast<VstInt32>(value));
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName: {
        vsthost::InputText name(ptr);
        if (name) setProgramName(name.get());
        return 0;
    }
    case effGetProgramName:
        return intoHostText(ptr, kVstMaxProgNameLen, [&](char* t) {
            getProgramName(t);
            return 0;
        });
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName:
        return intoHostText(ptr, kParamTextSize, [&](char* t) {
            if (!validParameterIndex(index)) return 0;
            if (opcode == effGetParamLabel)
                getParameterLabel(index, t);
            else if (opcode == effGetParamDisplay)
                getParameterDisplay(index, t);
            else
                getParameterName(index, t);
            return 0;
        });
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(static_cast<VstInt32>(value));
        return 0;
    case effMainsChanged:
        if (value)
            resume();
        else
            suspend();
        return 0;
    case effEditGetRect:
        return editor && ptr && editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
        return editor && editor->open(ptr) ? 1 : 0;
    case effEditClose:
        if (editor) editor->close();
        return 0;
    case effEditIdle:
        if (editor) editor->idle();
        return 0;
    case effIdentify:
        return CCONST('N', 'v', 'E', 'f');
    case effGetChunk:
        return ptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
        // The size arrives pointer-wide but setChunk takes 32 bits: unchecked, 4294967300 would
        // shrink to 4. A null block is let through only with size 0.
        if (value < 0 || value > std::numeric_limits<VstInt32>::max() || (!ptr && value > 0)) return 0;
        return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
    default:
        return 0;
    }
}
