// The VST 2 plug-in object: one per plug-in instance in a host. It identifies the host, adapts to
// known hosts, keeps the plug-in's preferences, owns the synth model, the editor window and its
// managers, and answers every host operation: open and close, suspend and resume, processing,
// parameters, the state chunk, MIDI events, pins, vendor calls. Once per audio block it turns the
// host's time information into tempo, transport, song position and MIDI clock for the unit.
//
// Life: constructed closed and suspended; open loads the synth model and connects the hardware;
// resume/suspend any number of times (a resume that arrives before open has finished is replayed
// at its end); close; the host's effClose destroys it.
//
// Threads: open, close, chunks, the editor and the poll run on user-interface threads under the
// process lock (the dispatcher takes it for the host's calls, the message thread for its own; the
// open, chunk, suspend/resume, panel-part and value-text operations also take it themselves, because
// the plug-in shell calls them directly);
// process, processReplacing, processEvents, setParameter and getParameter run on the host's audio
// thread and never wait for it. A process call on the thread that made the object is an offline
// render. A parameter value the host sets while another thread holds the process lock waits in
// the host values until a holder of the lock applies it (the message thread's next poll at the
// latest); what getParameter answers meanwhile comes from there too.
#pragma once

#include "base/Lock.h"
#include "base/MsgBox.h"
#include "model/NotificationCaster.h"
#include "plugin/CVSTEditorOwner.h"
#include "plugin/CVSTPlugInBase.h"
#include "plugin/HostCopy.h"
#include "plugin/HostParameterValues.h"
#include "plugin/SynthModelLink.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class CInternalParameterFactory;
class CParameter;
class CPreferenceStoreOnObject;
class CRemoteDevice;
class CVSTEditor;
class EBitmapManager;
class EPreferenceObject;
class EViewManager;
struct ModelDescriptor;

class CVSTPlugIn : public CVSTPlugInBase,
                   public CNotificationListener,
                   public CVSTEditorOwner,
                   public Ardent::HelpCallback {
public:
    static constexpr const char* kVersion = "5.1.7.00";
    static constexpr VstInt32 kVendorVersion = 0x05010700;
    static constexpr const char* kVendor = "Ardent Derad Electronics GmbH";
    static constexpr const char* kProgramName = "Orvix|NX Settings";
    static constexpr VstInt32 kMappedParameters = 125;
    static constexpr VstInt32 kAllParameters = 10372;
    static constexpr int kRegistrationNameMax = 127;
    static constexpr size_t kHostTextSize = 256;
    static constexpr uint32_t kTimeInfoMask = 0x9e0f;
    static constexpr int kLuxuryLatencyOffset = 3072;

    // Must be given a host callback; with none only the members are set up.
    CVSTPlugIn(audioMasterCallback audioMaster, const ModelDescriptor* model);
    ~CVSTPlugIn() override;

    // The host's calls of the user-interface kind hold the process lock.
    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    // ---- the plug-in's own operations, in their fixed order ----
    void applyHostProfile(const char* hostVendor, const char* hostProduct, VstInt32 hostVersion) override;
    bool getInputPinProperties(VstInt32 index, VstPinProperties* properties) override;
    void poll() override;
    // Also kept for the audio thread's time arithmetic, which must not read what the poll writes.
    void setInitialDelay(VstInt32 delay) override;
    void getParameterTextForValue(VstInt32 index, float value, char* text) override;
    void findModuleFolder() override;
    CRemoteDevice* getRemoteDevice() override { return model_.get(); }
    EViewManager* getViewManager() override { return viewManager_.get(); }
    EBitmapManager* getBitmapManager() override { return bitmapManager_.get(); }
    void setPanelPart(int part) override;
    int getPanelPart() override;
    void setLatencyCompensation(VstInt32 samples) override;
    void render(float** inputs, float** outputs, VstInt32 frames, bool replacing) override;

    // ---- SDK operations ----
    void open() override;
    void close() override;
    void suspend() override;
    void resume() override;
    void setSampleRate(float rate) override;
    void setBlockSize(VstInt32 frames) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;
    void process(float** inputs, float** outputs, VstInt32 frames) override;
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    VstInt32 getProgram() override { return 0; }
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    VstInt32 getChunk(void** data, bool isPreset) override;
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset) override;
    bool canParameterBeAutomated(VstInt32 index) override;
    bool getParameterProperties(VstInt32 index, VstParameterProperties* properties) override;
    bool getInputProperties(VstInt32 index, VstPinProperties* properties) override { return false; }
    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;
    VstInt32 getNumMidiInputChannels() override;
    VstInt32 getNumMidiOutputChannels() override;
    VstInt32 processEvents(VstEvents* events) override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 getVendorVersion() override { return kVendorVersion; }
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    VstInt32 canDo(char* text) override;
    VstPlugCategory getPlugCategory() override { return kPlugCategSynth; }
    void setBlockSizeAndSampleRate(VstInt32 frames, float rate) override;
    VstInt32 fxIdle() override { return 0; }

    // ---- non-virtual operations ----
    void setIOBlockSize(int size);
    void fixOutputRouting(int part);
    // Opens the host's tutorial or the setup guide (also a box's "Help" button).
    void openHelp() override;
    // The help document of a host product, unexpanded.
    static const char* helpDocumentFor(const char* hostProduct);

    // ---- notifications ----
    void automationValueChanged(CNotificationCaster* slot, int hostIndex, float value) override;
    void automationBeginEdit(CNotificationCaster* slot, int hostIndex) override;
    void automationEndEdit(CNotificationCaster* slot, int hostIndex) override;
    void displayChanged() override;
    void parameterValueChanged(CNotificationCaster* caster, int part) override;
    void notificationReceived(CNotificationCaster* caster, int part);

    // ---- host synchronisation ----
    void syncToHost();
    void generateMidiClock(int limit);
    void setTempo(double bpm);
    void updateLatencyCompensation();
    // Straight to the device object (message m of length n at time t), skipping channels the model
    // has no part for; also into the model's incoming ring from 0xA0 on.
    void directDeviceSend(const uint8_t* message, int length, int time);

    // ---- setup diagnostics ----
    void checkBufferSize(int frames);
    bool showSetupDiagnostic(int kind) override;
    void showOutputMappingWarning(uint32_t partMask, bool surround) override;
    // The IO configuration switched to `position` (part 0).
    void ioConfigurationChanged(int position);

    // ---- editor owner ----
    std::string getEditorDescriptionName() const override;

    // ---- the issue report's sequencer information ----
    static bool sequencerInfoHandler(int32_t id, const char* name, void* user, const uint8_t** data,
                                     uint32_t* length);

    // ---- inquiry ----
    const ModelDescriptor* getModel() const { return modelRow_; }
    CVSTEditor* getEditorWindow() const;
    EPreferenceObject* getPreferences() const { return preferences_.get(); }
    CSynthModelLink& getModelLink() { return link_; }
    const std::vector<std::string>& getLogLines() const { return logLines_; }
    const char* getHostVendor() const { return hostVendor_; }
    const char* getHostProduct() const { return hostProduct_; }
    int getIOMode() const { return ioMode_; }
    int getBlockFactor() const { return blockFactor_; }
    bool getTimeInfoCompensation() const { return timeInfoCompensation_; }
    bool getEventCompensation() const { return eventCompensation_; }
    bool getRealtimeEvents() const { return realtimeEvents_; }
    bool getCheckDevicePeriod() const { return checkDevicePeriod_; }
    bool getUseParameterMapping() const { return useParameterMapping_; }
    bool isOpened() const { return opened_; }
    bool isSuspended() const { return suspended_.load(); }
    int getInstanceNumber() const { return instanceNumber_; }
    double getTempo() const { return tempo_; }
    float getSamplesPerClock() const { return samplesPerClock_; }
    float getNextClockPosition() const { return nextClockPosition_; }
    bool isTransportRunning() const { return transportRunning_; }
    int getEventOffsetSamples() const { return eventOffsetSamples_; }
    bool isBufferCheckArmed() const { return checkBufferSize_; }
    int getIOBlockSize() const { return ioBlockSize_; }
    VstInt32 getInitialDelay() const { return cEffect.initialDelay; }

private:
    void log(const std::string& line);
    void askFlStudioStereo();
    void bindParameters();
    void showWelcomePages();
    // Shows the wanted pages that are in place; one the package read still under way may unpack is
    // looked for again by the poll once the read is done.
    void lookForWelcomePages();
    void setPositionSent(CParameter* parameter, int position);
    void resetOutput(const char* third, const char* second, int part, int limit, bool above);
    // The device object's latency; 0 without one.
    int deviceLatency();
    void followDeviceLatency();
    void sendAbletonLatency(int latency);
    void sendSongPosition();
    void sendClockPhase();
    void updateTempoParameter();
    // Under the process lock: the tempo the audio thread left for it, if any.
    void showPendingTempo();
    // Under the process lock: the host's waiting parameter values into the model.
    void applyHostValues();
    // Under the process lock: the normalised value of the instance bound to the host index; 0.5
    // when none is.
    float boundValue(int index);
    // Under the process lock (the poll): tells the host of every bound value that differs from its
    // copy. A few go as edits with their gestures; more at once (a program change, a bank of
    // controllers, a sound from the unit) go as values and one display update, after which the
    // host re-reads them all.
    void reportOwnChanges();

    const ModelDescriptor* modelRow_;
    int instanceNumber_ = 0;
    DWORD creatingThread_ = 0;
    std::unique_ptr<uint8_t[]> sequencerInfo_;
    std::vector<std::string> logLines_;
    bool checkBufferSize_ = false;
    CParameter* ioConfigurationParameter_ = nullptr;
    CParameter* welcomeDisplayParameter_ = nullptr;
    CParameter* welcomeTypeParameter_ = nullptr;
    CParameter* welcomeDontShowParameter_ = nullptr;
    // Decided at open; cleared once the page is shown.
    bool welcomeWanted_ = false;
    bool changesWanted_ = false;
    bool showWelcomeAtOpen_ = false;
    std::atomic<bool> pagesAwaited_{false};
    CParameter* panelPartParameter_ = nullptr;
    char hostVendor_[kHostTextSize] = {};
    char hostProduct_[kHostTextSize] = {};
    VstInt32 hostVendorVersion_ = 0;
    int ioMode_ = 0;
    Ardent::Threading::Lock objectLock_;
    bool opened_ = false;
    std::atomic<bool> suspended_{true};
    bool ownsSequencerInfo_ = false;
    bool readyForResume_ = false;
    bool resumePending_ = false;
    int latency_ = 0;
    std::atomic<int> reportedDelay_{0};
    // A tempo position the audio thread found the process lock busy for; -1 for none.
    std::atomic<int> tempoPending_{-1};
    // A delay set while suspended that the host has not been told of yet.
    bool latencyUntold_ = false;
    CParameter* clockTempoParameter_ = nullptr;
    CParameter* pluginLatencyParameter_ = nullptr;
    CParameter* liveModeParameter_ = nullptr;
    CParameter* playingParameter_ = nullptr;
    bool liveMode_ = false;
    bool lastPlayingSent_ = false;
    std::atomic<bool> playing_{false};
    // A loaded state's display update, for the next poll: nothing reaches the host inside its own
    // setChunk (a host may write back what it is told over the state it is loading).
    std::atomic<bool> stateDisplayWaiting_{false};
    std::atomic<bool> allSoundOffPending_{false};
    bool hostSendsTimeInfo_ = false;
    bool checkDevicePeriod_ = false;
    bool syncToHost_ = true;

    // Clock state of the host synchronisation (audio thread).
    double tempo_ = 120.0;
    float clocksPerSecond_ = 48.0f;
    float samplesPerClock_ = 918.75f;
    float nextClockPosition_ = 0.0f;
    double expectedQuarter_ = 0.0;
    double previousExpectedQuarter_ = 0.0;
    bool newBlock_ = true;
    double expectedSample_ = 0.0;
    double previousExpectedSample_ = 0.0;
    uint32_t lastRenderTick_ = 0;
    bool renderTickValid_ = false; // no block rendered yet, or the last render was offline
    int previousBlockFrames_ = 0;
    bool transportRunning_ = false;
    bool offline_ = false;
    bool clockGuard_ = false;
    uint32_t lastSensingTick_ = 0;

    bool timeInfoCompensation_ = true;
    bool eventCompensation_ = true;
    double eventOffsetQuarters_ = 0.0;
    int eventOffsetSamples_ = 0;
    int blockFactor_ = 1;
    int latestEventTime_ = 0;
    bool tempoChanged_ = false;
    bool realtimeEvents_ = false;
    std::array<uint8_t, 16> channelPressure_{};
    std::array<bool, 16> pressurePending_{};
    int ioBlockSize_ = 0;
    bool useParameterMapping_ = true;
    bool rtasHost_ = false;
    bool mappingOffHost_ = false;

    std::unique_ptr<EPreferenceObject> preferences_;
    std::unique_ptr<CPreferenceStoreOnObject> preferenceStore_;
    std::unique_ptr<EViewManager> viewManager_;
    std::unique_ptr<EBitmapManager> bitmapManager_;
    std::string moduleFolder_;
    std::unique_ptr<CInternalParameterFactory> parameterFactory_; // outlives the model that uses it
    std::unique_ptr<CRemoteDevice> model_;
    CSynthModelLink link_;
    std::string programName_;
    HostParameterValues hostValues_{kAllParameters, 0.5f};
    HostCopy hostCopy_{kAllParameters};
    // The copy is taken from the parameters at the first poll: the host reads them after open.
    bool hostCopyTaken_ = false;
    std::vector<std::pair<int, float>> ownChanges_;
};
