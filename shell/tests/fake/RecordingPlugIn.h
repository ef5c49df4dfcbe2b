// A plug-in that answers the VST 3 wrapper as the base library's plug-in does, in every way the
// wrapper uses it, and records what the wrapper does to it.
//
// - Construction asks the host for 'ardn'/'VST3': an answer of 1 gives the full parameter list,
//   else the mapped one (10,372 and 125 by default), as the real plug-in does. It also reads the
//   host's vendor and product strings and time information and keeps the answers.
// - Parameters: the first parts x kNamedParameters indexes are per-part parameters named
//   "Part %02d/<section>/<name>" (category part + 1), the rest globals "Global/Parameter %d"
//   (category 0). 'ardn'/'gpfs' finds a per-part parameter's instance by its full name and the
//   part in the option's integer part; its automation index is its host index, or -1 when that is
//   beyond the parameter count (and always for "Internal MIDI Standard Parameters/01 Modulation
//   Wheel", which hosts cannot automate).
// - The state chunk is a text of the parameter values set and the MIDI received; setChunk parses
//   it back (a text it cannot parse changes nothing).
// - setPanelPart reports a change with 'ardn'/'NtPC', as the real plug-in does.
// - The editor records open, close, keys, wheel and knob mode; its rectangle is the settings'.
#pragma once

#include "plugin/CVSTPlugInBase.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class FakeParameterInstance;
class RecordingPlugIn;

struct RecordingSettings {
    VstInt32 fullParameters = 10372;
    VstInt32 mappedParameters = 125;
    VstInt32 inputs = 2;
    VstInt32 outputs = 6;
    bool chunks = true;
    VstInt32 parts = 16;
    // Editor: none when makeEditor is null.
    std::function<AEffEditor*(RecordingPlugIn*)> makeEditor;
    // Names and categories replacing the generated ones, by index.
    std::map<VstInt32, std::pair<std::string, VstInt16>> names;
    // Runs inside processReplacing (time queries and the like).
    std::function<void(RecordingPlugIn&)> onProcess;
    // Runs at the end of a setChunk that took its state (the real plug-in asks for a display update).
    std::function<void(RecordingPlugIn&)> onSetChunk;
    // Runs at the end of setParameter (the real plug-in reports a linked parameter from inside it).
    std::function<void(RecordingPlugIn&, VstInt32 index, float value)> onSetParameter;
};

struct ReceivedMidi {
    VstInt32 deltaFrames;
    VstInt32 type; // kVstMidiType or kVstSysExType
    std::vector<uint8_t> bytes;
    VstInt32 flags;
    VstInt32 detune;
    VstInt32 noteLength;
};

class RecordingPlugIn : public CVSTPlugInBase {
public:
    struct Section {
        const char* path;
        bool isSwitch;
    };
    // The per-part parameters the fake has.
    static const Section kNamedParameters[];
    static const VstInt32 kNamedParameterCount;

    // log, when given, receives one line per call of the wrapper (and "destroy").
    RecordingPlugIn(audioMasterCallback host, VstInt32 modelVariant, RecordingSettings settings,
                    std::vector<std::string>* log);
    ~RecordingPlugIn() override;

    // ---- AudioEffect / AudioEffectX ----
    void open() override;
    void close() override;
    void suspend() override;
    void resume() override;
    void setSampleRate(float rate) override;
    void setBlockSize(VstInt32 frames) override;
    bool setProcessPrecision(VstInt32 precision) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;
    VstInt32 processEvents(VstEvents* events) override;
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterName(VstInt32 index, char* text) override;
    bool getParameterProperties(VstInt32 index, VstParameterProperties* p) override;
    bool canParameterBeAutomated(VstInt32 index) override;
    bool string2parameter(VstInt32 index, char* text) override;
    VstInt32 getChunk(void** data, bool isPreset) override;
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset) override;
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    // ---- the plug-in object's own ----
    void applyHostProfile(const char* hostVendor, const char* hostProduct, VstInt32 hostVersion) override;
    bool getInputPinProperties(VstInt32 index, VstPinProperties* properties) override;
    void poll() override;
    void getParameterTextForValue(VstInt32 index, float value, char* text) override;
    void findModuleFolder() override;
    CRemoteDevice* getRemoteDevice() override;
    EViewManager* getViewManager() override;
    EBitmapManager* getBitmapManager() override;
    void setPanelPart(int part) override;
    int getPanelPart() override;
    void setLatencyCompensation(VstInt32 samples) override;
    void render(float** inputs, float** outputs, VstInt32 frames, bool replacing) override;

    // ---- what the tests read ----
    VstInt32 modelVariant() const { return variant_; }
    // The full name ("Part 03/Filter 1/Cutoff") the plug-in gives index.
    std::string nameOf(VstInt32 index) const;
    // The host index of a per-part parameter, -1 when it has none.
    VstInt32 indexOf(VstInt32 section, VstInt32 part) const;
    const std::vector<ReceivedMidi>& midi() const { return midi_; }
    void clearMidi() { midi_.clear(); }
    int notesReceived() const { return notes_; }
    int sysExReceived() const { return sysEx_; }
    const std::map<VstInt32, float>& parametersSet() const { return values_; }
    // The value a per-part parameter's instance holds (as the unit's controller map sets it).
    void setInstanceValue(VstInt32 section, VstInt32 part, int value);
    // Input and output channel pointers of the last processReplacing.
    const std::vector<float*>& lastInputs() const { return lastInputs_; }
    const std::vector<float*>& lastOutputs() const { return lastOutputs_; }
    VstInt32 lastFrames() const { return lastFrames_; }
    // Answers the host gave during construction.
    std::string hostVendorAtConstruction;
    std::string hostProductAtConstruction;
    VstTimeInfo* timeAtConstruction = nullptr;
    // What string2parameter answers (the real plug-in: false).
    bool acceptsText = false;

private:
    void record(const std::string& line);
    std::string state() const;

    const VstInt32 variant_;
    RecordingSettings settings_;
    std::vector<std::string>* log_;
    std::vector<std::unique_ptr<FakeParameterInstance>> instances_;
    std::map<VstInt32, float> values_;
    std::vector<ReceivedMidi> midi_;
    int notes_ = 0;
    int sysEx_ = 0;
    int panelPart_ = 0;
    std::vector<float*> lastInputs_;
    std::vector<float*> lastOutputs_;
    VstInt32 lastFrames_ = -1;
    std::string chunk_;
};

// The fake's editor: records its calls into the plug-in's log.
class RecordingEditor : public AEffEditor {
public:
    RecordingEditor(AudioEffect* effect, std::vector<std::string>* log, ERect rect, bool hasRect = true)
        : AEffEditor(effect), log_(log), rect_(rect), hasRect_(hasRect) {}

    bool getRect(ERect** rect) override;
    bool open(void* parent) override;
    void close() override;
    bool onKeyDown(VstKeyCode& keyCode) override;
    bool onKeyUp(VstKeyCode& keyCode) override;
    bool onWheel(float distance) override;
    bool setKnobMode(VstInt32 mode) override;

    // What key and wheel calls answer.
    bool usesInput = true;
    VstKeyCode lastKey{};

protected:
    void record(const std::string& line);

private:
    std::vector<std::string>* log_;
    ERect rect_;
    bool hasRect_;
};
