// The VST 2 plug-in object's base, in the shape of the SDK class of the same name. It owns the
// AEffect the host sees (cEffect, whose `object` points back here) and turns the host's calls
// into virtual calls: the dispatcher maps each opcode to its operation, and the process and
// parameter entries of the AEffect land on processReplacing, setParameter and getParameter.
//
// The host's input is checked before it reaches a virtual: a null pointer or an out-of-range
// parameter index answers 0 without a call, and texts go through a local buffer and are cut to
// the size the host's buffer has by the ABI (program name 24, effect name 32, vendor and product
// 64; parameter texts 64, what hosts give beyond the ABI's 8). effClose calls close() and then
// deletes the object; the destructor deletes the editor still held.
//
// The host calls of the 1.0 interface are here (getMasterVersion, setParameterAutomated); the
// 2.x ones, the 2.x opcodes and their virtuals are in AudioEffectX.
#pragma once

#include "platform/vst/AEffEditor.h"
#include "platform/vst/AEffectX.h"

#include <atomic>

class AudioEffect {
public:
    AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    virtual ~AudioEffect();
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // Host to plug-in: one opcode. Unknown opcodes answer 0.
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    // ---- state transitions ----
    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}

    // ---- processing ----
    virtual void setSampleRate(float rate) { sampleRate = rate; }
    virtual void setBlockSize(VstInt32 frames) { blockSize = frames; }
    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) = 0;
    virtual void processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames) {}

    // ---- parameters ----
    virtual void setParameter(VstInt32 index, float value) {}
    virtual float getParameter(VstInt32 index) { return 0.0f; }
    // setParameter, then tells the host (audioMasterAutomate) so it can record the change.
    virtual void setParameterAutomated(VstInt32 index, float value);

    // ---- programs and persistence ----
    virtual VstInt32 getProgram() { return curProgram; }
    virtual void setProgram(VstInt32 program) { curProgram = program; }
    virtual void setProgramName(char* name) {}
    virtual void getProgramName(char* name) { *name = 0; }
    virtual void getParameterLabel(VstInt32 index, char* label) { *label = 0; }
    virtual void getParameterDisplay(VstInt32 index, char* text) { *text = 0; }
    virtual void getParameterName(VstInt32 index, char* text) { *text = 0; }
    // The state as one block owned by the plug-in, valid until the next call; its size.
    virtual VstInt32 getChunk(void** data, bool isPreset = false) { return 0; }
    virtual VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset = false) { return 0; }

    // ---- set-up of the AEffect ----
    virtual void setUniqueID(VstInt32 id) { cEffect.uniqueID = id; }
    virtual void setNumInputs(VstInt32 inputs) { cEffect.numInputs = inputs; }
    virtual void setNumOutputs(VstInt32 outputs) { cEffect.numOutputs = outputs; }
    virtual void canProcessReplacing(bool state = true);
    virtual void canDoubleReplacing(bool state = true);
    virtual void programsAreChunks(bool state = true);
    // A host reads the field on its own threads whenever it likes, while a plug-in may change it
    // from a thread of its own.
    virtual void setInitialDelay(VstInt32 delay) {
        std::atomic_ref<VstInt32>(cEffect.initialDelay).store(delay, std::memory_order_relaxed);
    }

    // ---- editor ----
    // Keeps the editor (owned from then on) and sets or clears effFlagsHasEditor.
    void setEditor(AEffEditor* newEditor);
    virtual AEffEditor* getEditor() { return editor; }

    // ---- inquiry ----
    virtual AEffect* getAeffect() { return &cEffect; }
    virtual float getSampleRate() { return sampleRate; }
    virtual VstInt32 getBlockSize() { return blockSize; }

    // ---- host calls of the 1.0 interface ----
    // The host's VST version (audioMasterVersion); 1 without a host callback.
    virtual VstInt32 getMasterVersion();
    virtual VstInt32 getCurrentUniqueId();
    virtual void masterIdle();

    // ---- deprecated in 2.4, kept for hosts that still call them ----
    virtual void process(float** inputs, float** outputs, VstInt32 sampleFrames) {}
    virtual void setRealtimeQualities(VstInt32 qualities) { cEffect.realQualities = qualities; }
    virtual void setOfflineQualities(VstInt32 qualities) { cEffect.offQualities = qualities; }

    audioMasterCallback getAudioMaster() const { return audioMaster; }

protected:
    // Calls the host with this effect; 0 without a host callback.
    VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);
    void setFlag(VstInt32 flag, bool state);
    bool validParameterIndex(VstInt32 index) const { return index >= 0 && index < cEffect.numParams; }

    float sampleRate = 44100.0f;
    AEffEditor* editor = nullptr;
    audioMasterCallback audioMaster = nullptr;
    VstInt32 numPrograms = 0;
    VstInt32 numParams = 0;
    VstInt32 curProgram = 0;
    VstInt32 blockSize = 1024;
    AEffect cEffect{};
};

// Copies text into a host buffer of `size` bytes: at most size - 1 characters and a terminator.
// Nothing happens for a null buffer or a size below 1.
void vst_strncpy(char* dst, const char* src, size_t size);
