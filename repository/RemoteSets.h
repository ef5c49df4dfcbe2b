// The remote templates: 32 templates of 32 knobs each (a name, a behaviour and a MIDI string with a
// placeholder for the knob's value), kept as the synthesizer's records (RemoteTemplateRecords.h).
// The store is the parameter "Remote Templates/Selected Template" and the intake of template
// records; its companion parameters in the same set show and edit the selected template and knob:
//   "Template Name", "MIDI Channel Behaviour"   the selected template
//   "Selected Knob", "Knob Name", "Knob Behaviour", "MIDI String", "MIDI String Info"   the knob
//   "Knob Template"                             writes a prepared MIDI string into the knob
// Every edit goes to the synthesizer as the changed record (the model's own MIDI queue, port 2);
// selecting a template sends all 33 of its records and sets "Global Patch Select/Remote Patch".
// Records from the unit, the host and template files replace the store's (the intake); the
// parameters follow without sending. All templates are cached in one file between runs.
//
// The intake may run on the device's receive thread while the editor edits on its own: the store
// keeps its records and its busy state under one lock.
#pragma once

#include "model/MidiQueue.h"
#include "model/RemoteTemplateStore.h"
#include "repository/RemoteTemplateRecords.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CMIDIStringParameter;
class CRemoteDevice;
class CStringParameter;
class CValueList;

class CRemoteSets : public CRemoteTemplateStore, public CMidiQueue {
public:
    static constexpr int kKnobTemplates = 35;
    static constexpr const char* kCachePath = "{common_appdata}/Ardent Derad/Orvix NX/Cache/RemoteSets";
    // 32 x (template record, 32 knob records) as one MidiBlob.
    static constexpr size_t kCacheSize =
        8 + kTemplates * (RemoteTemplateRecords::kTemplateLength + 4 +
                          RemoteTemplateRecords::kKnobs * (RemoteTemplateRecords::kKnobLength + 4));
    static_assert(kCacheSize == 71688);

    struct KnobTemplate {
        const char* text;
        const char* midiString;
    };
    // "Knob Template List": the prepared MIDI strings, by position.
    static const KnobTemplate kKnobTemplateList[kKnobTemplates];

    // model: its parameter map and value-list map take the companion parameters, its MIDI queue the
    // edits; may be set later, before buildParameters.
    explicit CRemoteSets(CRemoteDevice* model = nullptr);
    ~CRemoteSets() override;

    void setRemoteDevice(CRemoteDevice* model) { remoteDevice = model; }

    // The intake: a template record (28 bytes, or 27) or knob record (65 bytes) with the remote
    // template header replaces the store's; anything else is ignored. True when taken.
    bool push(const uint8_t* data, uint32_t length, int time, int port) override;
    // Makes the companion parameters (in the store's set, registered with the model) and selects
    // template 0, sending it.
    void buildParameters() override;
    // Template t's record, then its 32 knob records, each with time 0 and port 2.
    void writeTemplate(CMidiQueue* queue, int t) override;
    // The cache file into the intake; a missing or damaged file leaves the store as it is.
    void readCache() override;
    // Writes the cache file (atomically), off the closing thread where the process says so
    // (librarian/CacheWriter.h).
    void writeCache() override;
    // False when the cache file could not be written; the old file then stays.
    bool saveCache();
    // The records of a cache image into the intake; false (and nothing taken) for an image that is
    // not a MidiBlob.
    bool takeCacheImage(const uint8_t* image, size_t size);
    // All templates as a cache image.
    std::vector<uint8_t> cacheImage();

    // The template's name bytes become the text, blank-padded and cut to 16; sent to the unit.
    void renameTemplate(int t, const std::string& text);

    void parameterValueChanged(CNotificationCaster* parameter, int part) override;
    void parameterValueListChanged(CNotificationCaster* parameter, int part, int entry) override;

    // The stored records (t and n in 0..31).
    RemoteTemplateRecords::TemplateRecord templateRecord(int t);
    RemoteTemplateRecords::KnobRecord knobRecord(int t, int n);
    int selectedTemplate() const;
    int selectedKnob() const;

private:
    void refreshTemplateParameters();
    void refreshKnobParameters();
    void refreshMidiStringInfo();
    void takeTemplateRecord(const uint8_t* record);
    void sendRecord(const uint8_t* data, size_t length);
    void sendTemplateRecord(int t);
    void sendKnobRecord(int t, int n);
    void selectTemplate(int t);
    CParameter* makeCompanion(CParameter* parameter);

    std::recursive_mutex lock;
    bool busy = false;
    std::array<RemoteTemplateRecords::TemplateRecord, kTemplates> templates;
    std::array<std::array<RemoteTemplateRecords::KnobRecord, RemoteTemplateRecords::kKnobs>, kTemplates>
        knobs;
    CRemoteDevice* remoteDevice;
    CStringParameter* templateName = nullptr;
    CParameter* knobSelector = nullptr;
    CStringParameter* knobName = nullptr;
    CParameter* knobBehaviour = nullptr;
    CMIDIStringParameter* midiString = nullptr;
    CParameter* channelBehaviour = nullptr;
    CStringParameter* midiStringInfo = nullptr;
    CParameter* knobTemplate = nullptr;
    std::unique_ptr<CValueList> knobTemplateList;
    std::unique_ptr<CValueList> templateNames;
};
