// The synth model: one per plug-in instance. It holds every parameter, parameter set, condition,
// value list and MIDI message template of the synthesizer in tables by name, the host automation
// map, the patch librarian, the softknobs and the connection to the device object.
//
// Life: constructed empty (tables empty, no device object); initialize() runs the one-time
// start-up (descriptions, internal banks, the first hardware start, the initial state queue);
// connectHardware()/disconnectHardware() attach and detach a device object; the destructor detaches
// the hardware before deleting the parameters it refers to.
//
// What sits above the model is handed in by its creator: the librarian (owned), the device-object
// factory, the process-wide device manager, the preference store and its per-unit keys, the issue
// recorder and the factory of the internal banks' librarian objects (not owned). Each has a
// do-nothing default.
//
// Threads: the host's processing thread routes host MIDI and defers parameter messages; the device
// object's receive path routes what the unit sends; everything else runs on the user-interface
// thread (editor, timer). Deferral, cancellation and collection of pending parameter messages share
// one lock; writers of the incoming ring take another, its one reader none.
#pragma once

#include "base/Lock.h"
#include "model/DeviceListEntry.h"
#include "model/DeviceObjectInterface.h"
#include "model/HardwareInterface.h"
#include "model/IntermediateMIDIQueue.h"
#include "model/MidiMemoryQueue.h"
#include "model/MidiQueue.h"
#include "model/NotificationCaster.h"
#include "model/PendingParameterEntry.h"
#include "model/PreferenceStore.h"
#include "model/RepositoryInterface.h"
#include "model/RepositoryListNotificationListener.h"
#include "model/TriggeredAction.h"
#include "model/VSTAutomation.h"
#include "model/ZeroedPages.h"
#include "platform/clock/RealtimeMutex.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace Ardent {
class MsgBox;
}
class CCondition;
class CDeviceManagerInterface;
class CInternalParameterFactory;
class CIssueRecorder;
class CMidiMessage;
class CParameter;
class CParameterBank;
class CParameterInstance;
class CPreferenceKeyFactory;
class CRemoteDevice;
class CRemoteTemplateStore;
class CSoftknobManager;
class CValueList;
struct ModelDescriptor;

// A value the device gets for one parameter when it connects.
struct InitRecord {
    std::string name;                // full parameter name as described
    CParameter* parameter = nullptr; // null when the name is unknown
    int part = 0;                    // 0 for global entries, 0-based for per-part entries
    std::string value;               // value text
};

// Host MIDI into the model's routing: towards the device, port 2. A null model takes nothing.
// Without `intoParameters` the parameters show the messages already: applied again, dumps not recounted.
class CRemoteDeviceFromHostQueue : public CMidiQueue {
public:
    explicit CRemoteDeviceFromHostQueue(CRemoteDevice* model, bool intoParameters = true)
        : model(model), intoParameters(intoParameters) {}
    bool push(const uint8_t* data, uint32_t length, int time, int tag) override;

private:
    CRemoteDevice* model;
    bool intoParameters;
};

// The device's MIDI into the model's routing: not towards the device, port 0; `intoParameters`
// as above.
class CRemoteDeviceFromDeviceQueue : public CMidiQueue {
public:
    explicit CRemoteDeviceFromDeviceQueue(CRemoteDevice* model, bool intoParameters = true)
        : model(model), intoParameters(intoParameters) {}
    bool push(const uint8_t* data, uint32_t length, int time, int tag) override;

private:
    CRemoteDevice* model;
    bool intoParameters;
};

class CRemoteDevice : public CHardwareInterfaceListener,
                      public CMidiQueue,
                      public CNotificationListener,
                      public CRepositoryListNotificationListener,
                      public CTriggeredAction {
public:
    static constexpr int kParts = 16;
    static constexpr int kDumpBytes = 524;
    static constexpr int kRecentPatches = 10;
    static constexpr int32_t kIncomingRingEntries = 25000;
    // The host's messages that change parameters, drained by the 20 ms timer: twice what a VST 3
    // block brings (1,023 events at most) and two seconds of a MIDI cable at full speed should the
    // timer stall, and a stage for their system-exclusive messages (31 single dumps). Every instance
    // keeps it in memory from the start (64 KB), so it is no larger than that.
    static constexpr int32_t kHostIncomingRingEntries = 2048;
    static constexpr uint32_t kHostIncomingStageBytes = 16384;
    static constexpr int kStateQueueTag = 2;
    // How long the device keeps its master mode reset before it is sent again on release.
    static constexpr int kReleaseDelayMs = 350;
    // Versions the model requires of what it talks to, shown once a device object was created.
    static constexpr const char* kRequiredAudioDriver = "2.9.66.0";
    static constexpr const char* kRequiredMidiDriver = "1.0.64.0";
    static constexpr const char* kRequiredOs = "5.1.7.00";
    // The plug-in's own version.
    static constexpr const char* kControlVersion = "5.1.7.00";
    // The per-device registry key, followed by the unit's serial.
    static constexpr const char* kDeviceKeyPrefix = "SOFTWARE\\Ardent Derad\\Orvix NX\\Orvix Control\\";
    // Routing and collection of pending parameter messages.
    static constexpr int kCollectBudget = 824;
    static constexpr uint32_t kResendIntervalMs = 20;
    // Connection polling.
    static constexpr uint32_t kPatchRequestDelayMs = 150;
    static constexpr int kStateBytesPerTick = 524;
    // The model's timer.
    static constexpr double kTickMs = 20.0;
    static constexpr int kIdleFillLimit = 544;
    static constexpr int kRiseFillLimit = 50;

    // Pointers to the internal parameters that the model's handlers use; filled by the internal
    // banks at start-up (null where a name is missing).
    struct InternalParameters {
        CParameter* currentPatch = nullptr;
        std::array<CParameter*, 2> selectedBanks{}; // "Browser 0/Selected Bank", "Browser 1/Selected Bank"
        std::array<CParameter*, 2> bankTables{};
        CParameter* panelPart = nullptr;
        std::array<CParameter*, 3> softknobValues{};
        CRemoteTemplateStore* remoteTemplates = nullptr;
        CParameter* search = nullptr;
        CParameter* categoryFilter = nullptr;
        CParameter* activity = nullptr; // "OrvixControl/MIDI Indicator"
        CParameter* directMonitoring = nullptr;
        CParameter* helpMenu = nullptr;
    };

    // librarian: owned from now on; null gives one that does nothing.
    explicit CRemoteDevice(std::unique_ptr<CRepositoryInterface> librarian = nullptr);
    ~CRemoteDevice() override;
    CRemoteDevice(const CRemoteDevice&) = delete;
    CRemoteDevice& operator=(const CRemoteDevice&) = delete;

    // --- operations of the primary interface, after the hardware listener's ---
    // The "Rezovizava" preference: kept, and passed to the attached device as its hub report flag.
    virtual void setHardwareFlag(bool flag);
    virtual bool getHardwareFlag() const { return rezovizava; }
    virtual void setTransportRunning(bool running);
    // The attached device's USB block size; 0 without one.
    virtual int getUSBBlockSize();
    // The plug-in state chunk (a MidiBlob: the host automation block, the multi dump, one single
    // dump per part, the performance controls). The model owns the buffer until the next save.
    // 0 and no buffer before initialize().
    virtual uint32_t saveState(uint8_t** buffer);
    // Makes a chunk the pending state (nothing is sent here); returns the length it was given.
    virtual uint32_t loadState(const uint8_t* data, uint32_t length);

    // --- the model's own MIDI queue: what parameter instances send ---
    // To the attached device; nothing without one.
    bool push(const uint8_t* data, uint32_t length, int time, int port) override;

    // --- listener interfaces ---
    // The model's reactions to the parameters it listens to (help, search, program changes, patch
    // requests, I/O configuration, direct monitoring, version check, sync events, pattern actions).
    void parameterValueChanged(CNotificationCaster* parameter, int part) override;
    // Librarian events: template files loaded and saved (13, 14, 15), revert (20), the bank sync
    // giving up (33) or stalling (34); others do nothing.
    void repositoryEvent(int32_t kind, int32_t list, int32_t index, CRepositoryNode* node) override;
    // Numbered actions: 19 reload the files, 20 revert, 21 recent patch, 22 select, 23 to 31 section
    // locks and presets, 37 to 44 pattern edits; others do nothing. A part outside 0..15 does
    // nothing. flag is not used.
    void trigger(int code, int flag, int argument, void* object) override;

    // --- set-up by the creator, before initialize() ---
    void setModelDescriptor(const ModelDescriptor* row);
    const ModelDescriptor* getModelDescriptor() const { return modelDescriptor; }
    int getPartCount() const;
    int getModelId() const;
    void setModulePath(const std::string& path) { modulePath = path; }
    const std::string& getModulePath() const { return modulePath; }
    // Not owned; null restores the default.
    void setPreferences(CPreferenceStore* store);
    CPreferenceStore* getPreferences() const { return preferences; }
    void setDeviceObjectFactory(CDeviceObjectFactory* factory);
    // Not owned; null restores the default (no units).
    void setDeviceManager(CDeviceManagerInterface* manager);
    CDeviceManagerInterface* getDeviceManager() const { return deviceManager; }
    // Opens the per-unit preference key; null restores the default (keeps nothing).
    void setPreferenceKeyFactory(CPreferenceKeyFactory* factory);
    // Makes the internal banks' librarian objects; null restores the plain default.
    void setInternalParameterFactory(CInternalParameterFactory* factory);
    CInternalParameterFactory* getInternalParameterFactory() const { return internalFactory; }
    // The pattern randomizers' source: integers 0..32767, the same sequence for the same seed.
    void setRandomSeed(uint32_t seed) { randomState = seed; }
    // The issue recorder must outlive the model: the destructor removes the model's block from it.
    void setIssueRecorder(CIssueRecorder* recorder);
    CIssueRecorder* getIssueRecorder() const { return issueRecorder; }
    // Whether this instance registered the sequencer information of the issue report.
    void setOwnsSequencerInfo(bool owns) { ownsSequencerInfo = owns; }
    bool getOwnsSequencerInfo() const { return ownsSequencerInfo; }
    // Parameter mapping on: the host sees six parameters per part; also the automation map's state
    // flag. The RTAS wrapper numbers host parameters in list order; some hosts force mapping off.
    void setUseParameterMapping(bool use);
    bool getUseParameterMapping() const { return useParameterMapping; }
    void setRtasHost(bool rtas) { rtasHost = rtas; }
    bool isRtasHost() const { return rtasHost; }
    void setMappingOffHost(bool off) { mappingOffHost = off; }
    bool isMappingOffHost() const { return mappingOffHost; }
    // The plug-in's audio bus sizes, also passed to the attached device.
    void setNumInputs(unsigned count);
    void setNumOutputs(unsigned count);
    unsigned getNumInputs() const { return numInputs; }
    unsigned getNumOutputs() const { return numOutputs; }
    // Host audio settings.
    void setBlockSize(int frames) { blockSize = frames; }
    void setSampleRate(float hz) { sampleRate = hz; }
    void setIOBlockSize(int frames) { ioBlockSize = frames; }
    void setSuspended(bool flag) { suspended = flag; }
    bool isSuspended() const { return suspended; }
    void setCheckComponentIntegrity(bool check) { checkComponentIntegrity = check; }

    // --- start-up and the hardware ---
    // The one-time start-up; a second call does nothing.
    void initialize();
    bool isInitialised() const { return initialised; }
    bool isAlive() const { return alive.load(); }
    // Creates and starts a device object when none is attached; true when one is attached after.
    bool connectHardware();
    // Set, a unit is claimed and connected by the timer's polls only, never by initialize() or
    // connectHardware(), and only once its banks are built off the poll's thread: the thread that
    // opens the model (a host's) does not wait for the unit, nor the poll's lock for its banks.
    void setConnectsOnPoll(bool on) { connectsOnPoll = on; }
    // Stops, detaches and deletes the device object; nothing without one.
    void disconnectHardware();
    // Resets the device's MIDI output; while the host drove the device, gives the device its
    // stand-alone cable numbers and master mode back. The mode goes again 350 ms later: when the
    // hardware is disconnected, from the retirement thread (the messages are kept for it);
    // otherwise here, after waiting.
    void releaseDeviceMidi();
    // Brings a device that started to answer into the model's state. Needs a device object.
    void pushStateToDevice();
    // Marks "Actions/Rise Message" for resending and sets it to 7 for part 0, sending.
    void triggerRiseMessage();
    CDeviceObjectInterface* getDeviceObject() const { return deviceObject.get(); }
    bool isCommunicating() const { return communicating.load(); }
    void setCommunicating(bool flag) { communicating = flag; }
    bool isDrivenByHost() const { return drivenByHost.load(); }
    void setDrivenByHost(bool flag) { drivenByHost = flag; }
    const std::string& getDeviceLocation() const { return deviceLocation; }
    void setDeviceLocation(const std::string& location) { deviceLocation = location; }
    // The per-device preference key of the connected unit, owned (null while none is connected).
    void setDevicePreferences(std::unique_ptr<CPreferenceStore> store);
    CPreferenceStore* getDevicePreferences() const { return devicePreferences.get(); }
    // The two librarian browser positions, saved as "Path0" and "Path1".
    void setBrowserParameters(CParameter* first, CParameter* second);
    InternalParameters& getInternalParameters() { return internal; }
    // The per-part output selection pair chosen by the I/O configuration.
    void setOutputSelectParameters(CParameter* first, CParameter* second);
    const std::string& getRequiredAudioDriverVersion() const { return requiredAudioDriverVersion; }
    const std::string& getRequiredMidiDriverVersion() const { return requiredMidiDriverVersion; }
    const std::string& getRequiredOsVersion() const { return requiredOsVersion; }
    bool getCheckComponentIntegrity() const { return checkComponentIntegrity; }

    // --- the issue report's "USB Tree Info" block ---
    static constexpr const char* kUsbTreeBlockName = "USB Tree Info";
    static const int32_t kUsbTreeBlockId; // 'Unfo'
    void setUsbTreeLines(std::vector<std::string> lines) { usbTreeLines = std::move(lines); }
    // The lines joined, each followed by CR LF, and a zero byte; the model owns the buffer until
    // the next call. Length counts the zero byte.
    bool getUsbTreeText(const uint8_t** data, uint32_t* length);
    // The block handler to register; user is the model.
    static bool usbTreeBlockHandler(int32_t id, const char* name, void* user, const uint8_t** data,
                                    uint32_t* length);

    // --- tables by name ---
    // Registering a name again replaces the table entry. The model owns every object it was ever
    // given, replaced ones included (they may still be members of a set or listeners elsewhere).
    void registerParameterBank(CParameterBank* bank);
    void registerParameter(const std::string& setName, CParameter* parameter);
    void registerCondition(CCondition* condition);
    void registerValueList(CValueList* list);
    void registerMidiMessage(CMidiMessage* message);
    // Every condition the model owns (replaced ones too) settles each part's instance once, without
    // sending: until then the parameters a condition controls would all stay enabled, and a dump
    // would carry on a shared byte whichever alternative its template writes last. Run once the
    // device descriptions are loaded and again after the internal banks.
    void settleConditions();

    // Null when the name is not in the table.
    CParameter* findParameter(const std::string& fullName) const;
    CParameterInstance* findParameterInstance(const std::string& fullName, int part) const;
    CParameterBank* findParameterBank(const std::string& name) const;
    // Null also for an empty name.
    CCondition* findCondition(const std::string& name) const;
    CValueList* findValueList(const std::string& name) const;
    CMidiMessage* findMidiMessage(const std::string& name) const;

    const std::map<std::string, CParameterBank*>& getBanks() const { return banks.table; }
    const std::map<std::string, CParameter*>& getParameters() const { return parameters.table; }
    const std::map<std::string, CCondition*>& getConditions() const { return conditions.table; }
    const std::map<std::string, CValueList*>& getValueLists() const { return valueLists.table; }
    const std::map<std::string, CMidiMessage*>& getMidiMessages() const { return messages.table; }

    std::vector<CParameter*>& getSectionParameters() { return sectionParameters; }
    std::vector<CParameterInstance*>& getPerformanceControls() { return performanceControls; }
    std::vector<InitRecord>& getGlobalInitialisations() { return globalInitialisations; }
    std::vector<InitRecord>& getPartInitialisations() { return partInitialisations; }
    CSoftknobManager* getSoftknobManager() const { return softknobManager.get(); }
    CRepositoryInterface* getLibrarian() const { return librarian.get(); }
    CVSTAutomation& getAutomation() { return automation; }

    // --- setting by name; an unknown name does nothing ---
    // Force: every instance is marked for resending and the position is set, sending. Otherwise
    // only a position that differs from the part's is set.
    void setParameterValue(const std::string& fullName, int part, int position, bool force);
    // Every instance marked for resending, then the value set from the text, sending.
    void setParameterText(const std::string& fullName, int part, const std::string& text);
    void markAllParametersForResend();

    // --- the state that describes the current sound ---
    // The dumps and controller values waiting for the device: filled by initialize() and
    // loadState(), sent by the connection poller or routed by the next save. A loaded state is in
    // the parameters as soon as loadState() returns; on their way to the device its blocks are
    // applied again (so that nothing in between outlasts them), their dumps not counted again.
    CMidiMemoryQueue& getStateQueue() { return stateQueue; }
    CMidiMemoryQueue& getSecondQueue() { return secondQueue; }
    uint32_t getStateQueueSize() const { return stateQueueSize; }
    void setStateQueueSize(uint32_t size) { stateQueueSize = size; }
    Ardent::Threading::Lock& getStateLock() { return stateLock; }
    CMidiQueue* getFromHostQueue() const { return fromHostQueue.get(); }
    CMidiQueue* getFromDeviceQueue() const { return fromDeviceQueue.get(); }

    // --- host automation ---
    // Binds the host automation list's entries (only read when parameter mapping is off).
    void readAutomationList();
    int getAutomationCount() const { return automationCount; }
    // A value from the host: counts one echo back and applies the value once no earlier report is
    // still on its way; the echoes still outstanding. An index outside the map does nothing.
    int setAutomatedParameter(int hostIndex, float value);
    // Texts for the host, written into its buffer of `size` bytes and always terminated there.
    // "(unmapped)" and empty texts for an index without an instance or outside the map.
    void getHostParameterName(int hostIndex, char* text, size_t size);
    void getHostParameterDisplay(int hostIndex, char* text, size_t size);
    void getHostParameterTextForValue(int hostIndex, float value, char* text, size_t size);

    // --- system status ---
    // The "SystemStatus" and "Hardware" sets with their parameters and conditions.
    void createStatusBanks();
    // Chooses the status code 0..9 and shows it in "SystemStatus/Error" when it changed.
    void getSystemStatus();
    // The audio, MIDI and USB states of a streaming device object into their parameters.
    void updateCommunicationStatus();
    void setControlVersionParameters();
    // The driver chain's version texts and the mismatch displays.
    void checkDriverVersions();

    // --- the 20 ms timer ---
    // Claims, asks about, connects and disconnects units; paces a pending state to the device;
    // drives the progress displays. Nothing while the model is not alive. Without `mayConnect` no
    // unit is claimed or connected (a poll made on the host's thread).
    void pollConnection(bool mayConnect = true);
    // Lost transfers, sync events, activity meters, the offline and communication warnings, the
    // incoming MIDI and the host automation changes.
    void showPendingWarnings();
    bool isConnected() const { return connected; }
    bool isDeviceAccepted() const { return deviceAccepted; }
    int32_t getRememberedDeviceId() const { return rememberedDeviceId; }
    // The claimed unit; null while none is claimed.
    const DeviceListEntry* getDeviceRecord() const { return deviceRecord.get(); }

    // --- MIDI routing ---
    // One message through the model: the part filter, section locks, the device, the librarian,
    // the version reply, the remote templates, the pending table and the incoming ring (without
    // `intoParameters`, marked as a shown state's: applied again, its dump not counted again).
    void routeMidi(const uint8_t* data, int length, bool toDevice, int time, int port,
                   bool intoParameters = true);
    // True: send now. False: kept in the pending table for the device object's MIDI fill.
    bool deferParameterMessage(const uint8_t* data, int length, int port);
    // The device object's MIDI fill: pending parameter messages as USB-MIDI packets on cable 2,
    // at most min(budget, 824) bytes and one send per address per 20 ms; bytes the driver refused
    // are offered again first. The bytes handed to the driver.
    int collectMidiForDevice(int budget);
    // The host's audio block: through a streaming device object, else silence when replacing.
    void processAudio(const float* const* inputs, float** outputs, int frames, bool replacing, bool offline);
    // Any thread, lock-free: whether the host renders offline, known before each block and its
    // events. Going offline mutes the notes at once and lets the run's first note show the
    // warning; back in real time the next poll gives the notes back.
    void setOfflineRendering(bool offline);
    // A host note-on sent past the routing (the plug-in's direct send): seen for the offline
    // warning as a routed one is.
    void seeHostNote();
    void sendAllSoundOff(int time);
    // Muting sends All Notes Off on every channel once; unmuting sends nothing.
    void setNotesMuted(bool on);
    // True while notes cannot reach a unit that plays them (none connected, or its sound still on
    // the way): the keys held meanwhile are sent once it plays.
    bool isHoldingNotesBack() const { return !unitPlays.load(); }
    // On the host's audio thread before each block, ahead of what the host sends next, so a
    // release never overtakes its note: the kept keys once the unit plays; dropped when offline.
    void sendHeldNotes(bool offline);
    // The template's dump for the part into the target; false for an unknown name.
    bool sendMidiMessage(const std::string& name, int part, CMidiQueue* target);
    bool sendSingleDump(CMidiQueue* target, int part);
    // Applies the MIDI received so far to the parameters; single dumps move the part's dump state.
    void applyIncomingMidi();
    // One message into the parameters as applyIncomingMidi() applies each.
    void applyMessage(const uint8_t* data, int length);

    // --- patches ---
    // The patch chosen by the part's bank and patch parameters, or an edit-buffer request. For a
    // choice a host's program change made (`fromProgramChange`) the unit already heard the change:
    // when it loaded that very patch only its edit buffer is asked for, else the patch goes and the
    // controllers the host sent since the change follow it; they are not reset either way.
    void loadSelectedPatch(int part, bool fromProgramChange = false);
    // Keeps the ten most recently loaded dumps of a part; more than 524 bytes are refused.
    void addRecentPatch(int part, const uint8_t* data, int length);
    int getRecentPatchCount(int part) const;
    // Null for a part or entry that does not exist.
    const uint8_t* getRecentPatch(int part, int index, int* length);
    // The locked sections of a single dump for the part, rewritten with the part's values.
    void applySectionLocks(int part, uint8_t* data, int length);
    bool anySectionLocked() const;
    // Which parts' analog outputs the device object delays, and by how much (ms).
    void setLatencyCompensation(int milliseconds, int unused);
    // The unit's 75-byte operating-system version reply, in two blocks.
    void receiveVersionReply(const uint8_t* data, int length);

    // --- state other handlers of the model share ---
    CIntermediateMIDIQueue& getIncomingRing() { return incomingRing; }
    // Leaves a message that may change a parameter for the timer: the host's call thread through its
    // own ring (no lock, no heap), any other thread among the unit's writers.
    void queueIncoming(const uint8_t* data, int length, int port);
    PendingParameterEntry* getPendingTable() { return pendingTable.get(); }
    uint8_t* getLastSingleDump(int part);
    uint8_t* getPreviousSingleDump(int part);
    int32_t getDumpState(int part) const;
    bool getSendImmediately() const { return sendImmediately; }
    bool getNotesMuted() const { return notesMuted; }
    bool getTransportRunning() const { return transportRunning; }
    bool isOfflineRendering() const { return offlineRendering; }
    void setActivityMetersShown(bool shown) { activityMetersShown = shown; }
    bool getActivityMetersShown() const { return activityMetersShown; }
    int32_t getDirectMonitoredPart() const { return directMonitoredPart; }
    // The help menu's list, held for the help menu parameter.
    void setHelpMenuList(std::unique_ptr<CValueList> list);

private:
    template <class T> struct Table {
        std::map<std::string, T*> table;
        std::vector<std::unique_ptr<T>> owned;
        std::unordered_set<T*> ownedSet;

        void put(const std::string& key, T* object) {
            if (!object) return;
            if (ownedSet.insert(object).second) owned.emplace_back(object);
            table[key] = object;
        }
        T* find(const std::string& key) const {
            auto it = table.find(key);
            return it == table.end() ? nullptr : it->second;
        }
        void clear() {
            table.clear();
            ownedSet.clear();
            owned.clear();
        }
    };

    // Sets a parameter's position for a part, sending; nothing when the name is unknown.
    void setPositionSending(const std::string& fullName, int part, int position);
    void listenTo(CParameter* parameter);
    void readHardwarePreferences();
    // The copy of the built-in single dump that start-up queues for every part.
    std::vector<uint8_t> defaultSingleDump() const;
    // The performance controls' messages and the dumps of the current state into a queue.
    void collectState(CMidiMemoryQueue& queue);

    // Routing.
    void cancelPendingOfPart(int part);
    bool writePending(PendingParameterEntry* entry, int budget, int& written, uint32_t now);
    void unlinkPending(PendingParameterEntry* entry);
    // Polling.
    void claimUnit();
    bool askAboutUnit(const DeviceListEntry& entry);
    void acceptUnit();
    void connectUnit();
    // The unit's banks location ("orvix://...", "/sync" when its flash changed since last seen).
    std::string unitBanksAddress();
    // True when the accepted unit may be connected now: at once unless connecting on the poll,
    // else once the librarian built its banks location.
    bool unitBanksReady();
    // The sound the parameters hold, as the chunk carries it after its automation block: the multi
    // dump, one single dump per part, the performance controls.
    void renderSound(CMidiQueue* target);
    void disconnectUnit();
    void releaseRecord();
    void showProgress();
    void runDuePatchRequest();
    // Warnings.
    void showSyncEvents();
    void showActivity();
    // Notifications.
    void openHelpTarget(int action);
    void writeSystemProfile();
    void searchPatches();
    void requestPatchLoad(int part);
    // The host's controllers since the part's program change, as control changes, into `target`
    // (null: into the parameters).
    void replayHostControllers(int part, CMidiQueue* target);
    void noteMidiToUnit(const uint8_t* data, int length);
    void configureIo(int configuration);
    void directMonitoringChanged(CParameter* parameter, int part);
    void compareOsVersion();
    // Triggered actions.
    void revertPart(int part);
    void setSections(int part, int position);
    void lockPreset(int code, int part);
    int patternLength(int part) const;
    int nextRandom();
    void randomizePattern(int code, int part);
    void rotatePattern(int part, bool right);
    void resetPattern(int part, int steps);
    void fillUpPattern(int part);

    Table<CParameterBank> banks;
    Table<CParameter> parameters;
    Table<CCondition> conditions;
    Table<CValueList> valueLists;
    Table<CMidiMessage> messages;
    ZeroedPages<uint8_t> lastSingleDumps{size_t(kParts) * kDumpBytes};
    CVSTAutomation automation{this};
    std::string modulePath;
    std::unique_ptr<CRemoteDeviceFromHostQueue> fromHostQueue;
    std::unique_ptr<CRemoteDeviceFromDeviceQueue> fromDeviceQueue;
    // The queued state's way out when the parameters show it already (stateShown).
    std::unique_ptr<CRemoteDeviceFromHostQueue> shownStateToDevice;
    std::unique_ptr<CRemoteDeviceFromDeviceQueue> shownStateToParameters;
    std::atomic<bool> stateShown{false};
    CMidiQueue* stateToDevice() const;
    CMidiQueue* stateToParameters() const;
    bool initialised = false;
    std::atomic<bool> drivenByHost{false};
    CPreferenceStore* preferences;
    std::atomic<bool> notesMuted{false};
    std::atomic<bool> sendImmediately{true}; // the initial synchronisation is running
    // Every key the host holds, per channel (its velocity, 0 when up), whether the unit heard it
    // or not: a note-off or the channel's all notes off / all sound off lets it go. While the unit
    // cannot play (none connected, its sound on the way, our own all notes off sent) the keys wait;
    // once it plays, those still held are struck once, so a key held across the connect or a state
    // load sounds again and notes already released are not fired in a burst. Fixed size; written
    // on the host's thread without a lock, struck again under heldLock. The host's thread never
    // waits for heldLock: when another thread holds it, the note waits in the host thread's own
    // backlog and goes through under the lock at that thread's next note or block, in order.
    std::atomic<bool> unitPlays{false};
    // Held keys the unit does not sound now: they go out once it plays.
    std::atomic<bool> notesHeldBack{false};
    // The all notes off of a mute for a sound on its way: it goes right before the held keys are
    // struck again, so the keys sound on through the sound's transfer instead of falling silent
    // for it (and a host handing back the state it just took leaves its chord alone).
    std::atomic<bool> allNotesOffPending{false};
    void pushAllNotesOff(int time);
    platform::RealtimeMutex heldLock;
    std::array<std::array<std::atomic<uint8_t>, 128>, 16> heldNotes{};
    // True when the message is a note kept back instead of sent (or backlogged, to be sent later).
    bool holdBackNote(const uint8_t* data, int length, int time, int port);
    // With heldLock held.
    bool holdBackNoteLocked(const uint8_t* data, int length, int time);
    // A message on its way to the unit, past the held notes: muted notes stay, parameters may wait.
    void sendToDevice(const uint8_t* data, int length, int time, int port);
    struct BackloggedNote {
        uint8_t bytes[3];
        int time;
        int port;
    };
    static constexpr int kNoteBacklog = 64;
    // The host thread's own; with heldLock held it goes through in order.
    std::array<BackloggedNote, kNoteBacklog> noteBacklog{};
    int noteBacklogCount = 0;
    void replayNoteBacklogLocked();
    void trackHeldNote(const uint8_t* data, bool channelOff);
    void forgetHeldNotes();
    // With heldLock held: the held keys to the unit as note-ons (dropped when offline).
    void sendHeldNotesLocked(int time);
    bool suspended = true;
    std::atomic<bool> transportRunning{false};
    std::atomic<bool> offlineRendering{false};
    std::atomic<bool> noteSeenOffline{false};
    // Set on going offline: the first note of the run shows the warning, later ones nothing.
    std::atomic<bool> offlineWarningDue{false};
    Ardent::Threading::Lock programChangeLock;
    std::unique_ptr<CRepositoryInterface> librarian;
    std::array<CParameter*, 2> hardwareParameters{}; // "Hardware/Connected", "Hardware/BIOS enabled"
    CParameter* osVersionParameter = nullptr;
    std::string requiredAudioDriverVersion;
    std::string requiredMidiDriverVersion;
    std::string requiredOsVersion;
    std::array<int32_t, kParts> pendingBank;
    std::array<CParameter*, 5> programChangeParameters{};
    // The parameter each control change moves in the unit (its controller map), or null.
    std::array<CParameter*, 128> controllerParameters{};
    CIntermediateMIDIQueue incomingRing{kIncomingRingEntries};
    // What the host's audio thread routes there: its one writer needs no lock.
    CIntermediateMIDIQueue hostIncomingRing{kHostIncomingRingEntries, kHostIncomingStageBytes,
                                            Residency::FromTheStart};
    // The calling thread is the one the device object takes the host's blocks on.
    bool isHostCallThread();
    std::array<std::atomic<int32_t>, kParts> activityPeaks{};
    bool activityMetersShown = true;
    std::array<CParameter*, 2> outputSelectParameters{};
    std::vector<CParameter*> sectionParameters;
    std::unique_ptr<CSoftknobManager> softknobManager;
    CParameter* syncProgressParameter = nullptr;
    CParameter* initialSyncProgressParameter = nullptr;
    CParameter* recallProgressParameter = nullptr;
    InternalParameters internal;
    std::unique_ptr<CValueList> helpMenuList;
    CParameter* lostTransfersParameter = nullptr;
    uint32_t stateQueueSize = 0;
    CParameter* riseMessageParameter = nullptr;
    std::vector<CParameterInstance*> performanceControls;
    std::vector<InitRecord> globalInitialisations;
    std::vector<InitRecord> partInitialisations;
    const ModelDescriptor* modelDescriptor;
    std::string deviceLocation;
    std::unique_ptr<CDeviceObjectInterface> deviceObject;
    // The master mode's messages as released, sent again once the unit settled.
    struct SentMessage {
        std::vector<uint8_t> bytes;
        int time;
        int port;
    };
    std::vector<SentMessage> releasedMode;
    bool keepingReleasedMode = false;
    bool retiringDevice = false; // disconnecting: the second mode goes with the device's retirement
    std::atomic<bool> communicating{false};
    unsigned numInputs = 0;
    unsigned numOutputs = 0;
    bool useTimeStamps = true;
    bool useSampleRateConverter = true;
    bool rezovizava = true;
    bool useLuxuryLatency = true;
    int luxuryLatencyOffset = 0;
    bool checkComponentIntegrity = true;
    std::unique_ptr<uint8_t[]> stateChunk;
    CMidiMemoryQueue stateQueue;
    // A loaded state reached the parameters with no unit to take it: the unit that connects next
    // gets the whole sound, not only the parts' dumps.
    bool stateLandedWithoutUnit = false;
    bool connectsOnPoll = false;
    // That state waits among the unit's messages, not yet in the parameters.
    bool stateLandingUndecoded = false;
    CMidiMemoryQueue secondQueue;
    ZeroedPages<PendingParameterEntry> pendingTable{kPendingEntries};
    // The channels with an entry ever deferred: the table's pages of the others are never read,
    // so a dump of every part at connect faults none of them in.
    std::array<bool, kPendingChannels> pendingChannelUsed{};
    PendingParameterEntry* pendingHead = nullptr;
    PendingParameterEntry* pendingTail = nullptr;
    ZeroedPages<uint8_t> pendingOutput{kPendingOutputBytes};
    uint64_t unsentBytes = 0;
    platform::RealtimeMutex pendingLock;  // deferral, cancellation and collection
    std::mutex incomingWriteLock;         // the incoming ring's writers
    std::vector<uint8_t> incomingMessage; // the reader's buffer
    std::vector<std::string> usbTreeLines;
    std::unique_ptr<uint8_t[]> usbTreeText;
    CParameter* statusParameter = nullptr;
    std::array<int32_t, 3> communicationStates;
    int32_t deviceListRevision = 0;
    CParameter* ioConfigurationParameter = nullptr;
    CParameter* syncInformationEventParameter = nullptr;
    std::array<CParameter*, 3> syncDebugParameters{};
    CParameter* infoPanelPageParameter = nullptr;
    std::array<std::array<CParameter*, 3>, 32> arpeggiatorStepParameters{}; // bitfield, length, velocity
    CParameter* arpeggiatorPatternLengthParameter = nullptr;
    std::array<CParameter*, 5> arpeggiatorActionParameters{};
    CParameter* liveModeParameter = nullptr;
    bool useParameterMapping = false;
    bool rtasHost = false;
    bool mappingOffHost = false;
    int32_t automationCount = 0;
    Ardent::Threading::Lock stateLock;
    std::atomic<bool> alive{false};
    int blockSize = 0;
    float sampleRate = 44100.0f;
    int ioBlockSize = 0;
    std::unique_ptr<CPreferenceStore> devicePreferences;
    std::array<int32_t, kParts> dumpStates{};
    ZeroedPages<uint8_t> previousSingleDumps{size_t(kParts) * kDumpBytes};
    std::array<int32_t, kParts> previousDumpLengths{};
    ZeroedPages<uint8_t> recentPatches{size_t(kParts) * kRecentPatches * kDumpBytes};
    std::array<std::array<int32_t, kRecentPatches>, kParts> recentPatchLengths{};
    std::array<int32_t, kParts> recentPatchCounts{};
    // Sync-event monitor of the timer handlers.
    int64_t syncEventValue = 0;
    int32_t syncEventCount = 0;
    bool syncEventFlag = false;
    // The two "received" flags of the 75-byte version reply.
    bool firstVersionBlockReceived = false;
    bool secondVersionBlockReceived = false;
    bool ownsSequencerInfo = false;
    CDeviceObjectFactory* deviceObjectFactory;
    CIssueRecorder* issueRecorder;
    CDeviceManagerInterface* deviceManager;
    CPreferenceKeyFactory* preferenceKeyFactory;
    CInternalParameterFactory* internalFactory;

    // Connection polling.
    std::unique_ptr<DeviceListEntry> deviceRecord; // the claimed unit
    int32_t rememberedDeviceId = 0;
    bool deviceAccepted = true; // the user did not decline the unit
    bool unitAccepted = false;  // the claimed unit may be used
    bool questionOpen = false;
    bool connected = false;
    std::unique_ptr<Ardent::MsgBox> pendingMessageBox;
    bool communicationError = false;
    bool communicationWarningShowing = false;
    // The patch request, guarded by the program-change lock.
    bool patchRequestPending = false;
    int patchRequestPart = 0;
    uint32_t patchRequestTime = 0;
    bool patchRequestFromProgramChange = false;
    // What the unit did with the MIDI sent to it, per channel: its bank select, the patch the
    // latest program change loaded there ((bank << 8) | slot, -1 none), and each controller the
    // host sent on the channel since that change (-1 none). Written where the MIDI leaves, the
    // host's audio thread among others.
    std::array<std::atomic<uint8_t>, kParts> unitBankHigh{};
    std::array<std::atomic<uint8_t>, kParts> unitBankLow{};
    std::array<std::atomic<int32_t>, kParts> unitProgram;
    std::array<std::array<std::atomic<int8_t>, 128>, kParts> hostControllers;
    // Since when a part's edit buffer is awaited after a program change the unit loaded itself
    // (tick ms, 0 none).
    std::array<std::atomic<uint32_t>, kParts> awaitedEditBuffer{};
    // Notifications.
    int32_t rememberedBrowserPosition = 0;
    int32_t directMonitoredPart = -1;
    std::array<int32_t, 2> savedOutputs{};
    // Sync-event display: raised by notifications and the transport, shown by the timer.
    std::atomic<int32_t> syncEventsReceived{0};
    std::atomic<int32_t> syncEventsSincePlay{0};
    std::atomic<int32_t> syncTriggerLevel{0};
    std::atomic<bool> syncEventsChanged{false};
    std::atomic<bool> infoPageReset{false};
    // Version reply: two decoded 32-byte blocks.
    std::array<uint8_t, 64> versionArea{};
    // Latency: the model's copy of which parts play through analog outputs.
    std::array<bool, kParts> latencyEnabled{};
    uint32_t randomState = 1;
};

// The model's internal parameter sets, built once during start-up after the descriptions: the
// librarian value lists, the patch and bank browsers, the softknobs and their conditions, the
// context menu, the remote templates and their file parameters, the link reset, the host
// automation binding (six parameters per part with parameter mapping, else the automation list),
// the search, the activity meter, direct monitoring, the output selection pair, the section lock
// indicator and the help menu. A required name that is missing skips its step.
void CreateInternalBanks(CRemoteDevice* model);
