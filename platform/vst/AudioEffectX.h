// The 2.x plug-in object's base, in the shape of the SDK class of the same name: the opcodes VST 2
// added (events, automation inquiry, pins, names, vendor calls, can-do, parameter properties,
// editor keys and knob mode, MIDI channel counts, process precision) mapped to their virtuals,
// and the host calls of 2.x (time information, can-do, host strings, vendor calls, I/O changes,
// display updates, edit gestures). Defaults answer "cannot" (0 or false).
#pragma once

#include "platform/vst/AudioEffect.h"

class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    // ---- events and time ----
    // The block and its events are valid only during the call.
    virtual VstInt32 processEvents(VstEvents* events) { return 0; }
    // The host's time information for the flags asked (VstTimeInfoFlags), or null.
    virtual VstTimeInfo* getTimeInfo(VstInt32 filter);
    virtual bool sendVstEventsToHost(VstEvents* events);
    virtual void wantEvents(VstInt32 filter = 1); // deprecated in 2.4; hosts still read it

    // ---- parameters and programs ----
    virtual bool canParameterBeAutomated(VstInt32 index) { return true; }
    virtual bool string2parameter(VstInt32 index, char* text) { return false; }
    virtual bool getParameterProperties(VstInt32 index, VstParameterProperties* p) { return false; }
    virtual bool beginEdit(VstInt32 index);
    virtual bool endEdit(VstInt32 index);
    virtual VstInt32 getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) { return 0; }
    virtual bool beginSetProgram() { return false; }
    virtual bool endSetProgram() { return false; }
    virtual VstInt32 beginLoadBank(VstPatchChunkInfo* ptr) { return 0; }
    virtual VstInt32 beginLoadProgram(VstPatchChunkInfo* ptr) { return 0; }

    // ---- connections and configuration ----
    // Tells the host that numInputs, numOutputs or initialDelay changed.
    virtual bool ioChanged();
    virtual bool sizeWindow(VstInt32 width, VstInt32 height);
    virtual double updateSampleRate();
    virtual VstInt32 updateBlockSize();
    virtual VstInt32 getInputLatency();
    virtual VstInt32 getOutputLatency();
    virtual bool getInputProperties(VstInt32 index, VstPinProperties* properties) { return false; }
    virtual bool getOutputProperties(VstInt32 index, VstPinProperties* properties) { return false; }
    virtual bool setSpeakerArrangement(VstSpeakerArrangement* pluginInput,
                                       VstSpeakerArrangement* pluginOutput) {
        return false;
    }
    virtual bool getSpeakerArrangement(VstSpeakerArrangement** pluginInput,
                                       VstSpeakerArrangement** pluginOutput);
    virtual bool setBypass(bool onOff) { return false; }
    virtual bool setPanLaw(VstInt32 type, float val) { return false; }
    virtual bool setProcessPrecision(VstInt32 precision) { return false; }
    virtual VstInt32 getNumMidiInputChannels() { return 0; }
    virtual VstInt32 getNumMidiOutputChannels() { return 0; }
    virtual bool processVariableIo(VstVariableIo* varIo) { return false; }

    // ---- real time ----
    // VstProcessLevels: 4 while the host renders offline.
    virtual VstInt32 getCurrentProcessLevel();
    virtual VstInt32 getAutomationState();

    // ---- offline ----
    virtual bool offlineNotify(VstAudioFile* ptr, VstInt32 numAudioFiles, bool start) { return false; }
    virtual bool offlinePrepare(VstOfflineTask* offline, VstInt32 count) { return false; }
    virtual bool offlineRun(VstOfflineTask* offline, VstInt32 count) { return false; }

    // ---- the plug-in's own identity ----
    virtual bool getEffectName(char* name) { return false; }
    virtual bool getVendorString(char* text) { return false; }
    virtual bool getProductString(char* text) { return false; }
    virtual VstInt32 getVendorVersion() { return 0; }
    virtual VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) { return 0; }
    // 1 can do, -1 cannot, 0 do not know.
    virtual VstInt32 canDo(char* text) { return 0; }
    virtual VstInt32 getVstVersion() { return kVstVersion; }
    virtual VstPlugCategory getPlugCategory();
    virtual VstInt32 getGetTailSize() { return 0; }

    // ---- MIDI programs ----
    virtual VstInt32 getMidiProgramName(VstInt32 channel, MidiProgramName* name) { return 0; }
    virtual VstInt32 getCurrentMidiProgram(VstInt32 channel, MidiProgramName* current) { return -1; }
    virtual VstInt32 getMidiProgramCategory(VstInt32 channel, MidiProgramCategory* category) { return 0; }
    virtual bool hasMidiProgramsChanged(VstInt32 channel) { return false; }
    virtual bool getMidiKeyName(VstInt32 channel, MidiKeyName* keyName) { return false; }

    // ---- host properties ----
    // Each string call clears text first; true when the host answered.
    virtual bool getHostVendorString(char* text);
    virtual bool getHostProductString(char* text);
    virtual VstInt32 getHostVendorVersion();
    virtual VstIntPtr hostVendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt);
    virtual VstInt32 canHostDo(char* text);
    virtual VstInt32 getHostLanguage();
    virtual void* getDirectory();
    virtual bool updateDisplay();

    // ---- flags ----
    virtual void isSynth(bool state = true);
    virtual void noTail(bool state = true);

    // ---- shell plug-ins and processing brackets ----
    virtual VstInt32 getNextShellPlugin(char* name) { return 0; }
    virtual VstInt32 startProcess() { return 0; }
    virtual VstInt32 stopProcess() { return 0; }
    virtual VstInt32 setTotalSampleToProcess(VstInt32 value) { return value; }

    // ---- deprecated in 2.4, kept for hosts that still send them ----
    virtual void setBlockSizeAndSampleRate(VstInt32 frames, float rate) {
        blockSize = frames;
        sampleRate = rate;
    }
    virtual VstInt32 fxIdle() { return 0; }
    virtual bool needIdle();
};
