// Recording stand-ins for what the synth model calls above itself: the librarian, the device
// object and its factory, the process-wide device manager, the preference store and its per-unit
// keys, and the issue recorder. Each records the calls it gets into a log that the test owns, so
// that it can be read after the model is gone.
#pragma once

#include "model/DeviceManagerInterface.h"
#include "model/DeviceObjectInterface.h"
#include "model/IssueRecorder.h"
#include "model/ModelDescriptor.h"
#include "model/Parameter.h"
#include "model/PreferenceStore.h"
#include "model/RemoteDevice.h"
#include "model/RemoteTemplateFile.h"
#include "model/RepositoryInterface.h"
#include "model/TriggeredAction.h"
#include "platform/clock/Clock.h"
#include "platform/win32/Thread.h"

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Entries are plain text, the call's name followed by its arguments, in the order the calls
// arrive. Tests compare whole strings, so changing the wording of an entry breaks them. The fakes
// hold the log by reference and write to it even from their destructors, so it must be destroyed
// after them.
struct CallLog {
    std::vector<std::string> calls;
    std::vector<std::vector<uint8_t>> sentByDeleted; // what the last deleted device object was sent
    // Compares the complete entry, arguments included: \"search pad\" does not find \"search pad
    // 0\".
    bool has(const std::string& call) const {
        for (const std::string& c : calls)
            if (c == call) return true;
        return false;
    }
    // Each comparison adds 1 or 0, so the result tells a call made twice from one made once, which
    // has cannot do.
    size_t count(const std::string& call) const {
        size_t n = 0;
        for (const std::string& c : calls)
            n += c == call;
        return n;
    }
};

// Answers from public fields that a test sets beforehand, and keeps what it is given in the log or
// in its own lists. The pointers in its maps and in listeners are borrowed; nothing here deletes
// them.
class RecordingLibrarian : public CRepositoryInterface {
public:
    explicit RecordingLibrarian(CallLog& log) : log(log) {}
    // Marks the moment of release in the log. The device fake writes the same word, so the two
    // need separate logs to be told apart.
    ~RecordingLibrarian() override { log.calls.push_back("deleted"); }
    void addDefaultLocations(int32_t modelId) override {
        log.calls.push_back("addDefaultLocations " + std::to_string(modelId));
    }
    // Keeps the listener so that a test can call it as a real list change would; a listener
    // registered twice is in the list twice.
    void addListListener(int32_t list, CRepositoryListNotificationListener* listener) override {
        log.calls.push_back("addListListener " + std::to_string(list));
        listeners.push_back(listener);
    }
    bool removeLocation(const std::string& name) override {
        log.calls.push_back("removeLocation " + name);
        return true;
    }
    bool addLocation(const std::string& name, const std::string& url, int kind) override {
        log.calls.push_back("addLocation " + name + " " + url + " " + std::to_string(kind));
        return true;
    }
    // The call is logged whether or not banksReady lets it succeed, so a test can see attempts
    // that were turned down.
    bool prepareLocation(const std::string& name, const std::string& url, int kind) override {
        log.calls.push_back("prepareLocation " + name + " " + url + " " + std::to_string(kind));
        return banksReady;
    }
    void rescanFileLocations() override { log.calls.push_back("rescanFileLocations"); }
    // The category's name is left out of the entry; only the text and the number can be checked,
    // as in \"search bass 3\".
    void search(const std::string& text, int32_t category, const std::string& categoryName) override {
        log.calls.push_back("search " + text + " " + std::to_string(category));
    }
    // Looks up the exact pair of bank and slot. On a miss patch stays as the caller left it. A hit
    // returns true even if the stored patch holds no dump, so an empty slot and an unknown one are
    // different answers.
    bool getDevicePatch(int bank, int index, DevicePatch& patch) override {
        auto it = devicePatches.find({bank, index});
        if (it == devicePatches.end()) return false;
        patch = it->second;
        return true;
    }
    // Counted instead of logged, so repeated idle calls do not crowd the entries a test compares.
    bool idle(CMidiQueue*) override {
        ++idles;
        return true;
    }
    // Copies the bytes, so they can be read after the caller's buffer is gone. Channel and port
    // arguments are dropped.
    bool receiveMidi(const uint8_t* data, uint32_t length, int, int) override {
        received.emplace_back(data, data + length);
        return true;
    }
    void startFullSync() override { log.calls.push_back("startFullSync"); }
    int getSyncProgress() override { return syncProgress; }
    int countBanksAwaitingSync() override { return banksAwaitingSync; }
    bool isSyncRunning() const override { return syncRunning; }
    int32_t outstandingRequests() const override { return outstanding; }
    // Uses find and not the index operator, so that asking for an unknown node returns null
    // without adding an empty entry to the map.
    CRemoteTemplateFile* getTemplateFile(CRepositoryNode* node) override {
        auto it = templateFiles.find(node);
        return it == templateFiles.end() ? nullptr : it->second;
    }
    CTriggeredAction* getTemplateFolder(CRepositoryNode* node) override {
        auto it = templateFolders.find(node);
        return it == templateFolders.end() ? nullptr : it->second;
    }
    bool saveModified() override {
        log.calls.push_back("saveModified");
        return false;
    }
    // Logs only whether there is an interface, because an address would differ from run to run.
    void setHardwareInterface(CHardwareInterface* h) override {
        log.calls.push_back(h ? "setHardwareInterface device" : "setHardwareInterface none");
    }
    void setMidiQueue(CMidiQueue* q) override {
        midiQueue = q;
        log.calls.push_back("setMidiQueue");
    }
    std::string getFirstSearchHit() const override { return searchHit; }

    CallLog& log;
    std::vector<CRepositoryListNotificationListener*> listeners;
    CMidiQueue* midiQueue = nullptr;
    std::string searchHit;
    std::map<std::pair<int, int>, DevicePatch> devicePatches;
    std::vector<std::vector<uint8_t>> received;
    int idles = 0;
    int syncProgress = 127;
    int banksAwaitingSync = 0;
    bool syncRunning = false;
    bool banksReady = true;
    int32_t outstanding = 0;
    std::map<CRepositoryNode*, CRemoteTemplateFile*> templateFiles;
    std::map<CRepositoryNode*, CTriggeredAction*> templateFolders;
};

// A device object that records what the model sets and sends; its start succeeds or fails as told.
class RecordingDeviceObject : public CDeviceObjectInterface {
public:
    RecordingDeviceObject(CallLog& log, bool starts) : log(log), starts(starts) {}
    // Runs while the inherited listener list still exists. The sent messages are copied into the
    // log before this object's own vector goes away, replacing those of a device deleted earlier.
    // The listener count shows whether the model detached its listeners before the delete.
    ~RecordingDeviceObject() override {
        log.sentByDeleted = sent;
        log.calls.push_back("listeners " + std::to_string(listeners.size()));
        log.calls.push_back("deleted");
    }

    // Logged before the answer, so a start that fails is in the log too.
    bool initialize() override {
        log.calls.push_back("initialize");
        return starts;
    }
    void terminate() override { log.calls.push_back("terminate"); }
    void closeDevice() override { log.calls.push_back("closeDevice"); }
    // Also calls the base class, so that the size is still in effect there; setBlockSize below is
    // only logged.
    void setIOBlockSize(int frames) override {
        log.calls.push_back("setIOBlockSize " + std::to_string(frames));
        CDeviceObjectInterface::setIOBlockSize(frames);
    }
    void setBlockSize(int frames) override { log.calls.push_back("setBlockSize " + std::to_string(frames)); }
    // The rate is cut to a whole number to keep the entry short and exact: 44100.0f is logged as
    // \"setSampleRate 44100\".
    void setSampleRate(float hz) override { log.calls.push_back("setSampleRate " + std::to_string(int(hz))); }
    void setUseTimeStamps(bool v) override {
        // The std::string is needed because two character pointers cannot be added. The entry
        // leaves out the \"set\" of the method's name.
        log.calls.push_back(std::string("UseTimeStamps ") + (v ? "1" : "0"));
    }
    void setUseLuxuryLatency(bool v) override {
        log.calls.push_back(std::string("UseLuxuryLatency ") + (v ? "1" : "0"));
    }
    void setLuxuryLatencyOffset(int v) override {
        log.calls.push_back("LuxuryLatencyOffset " + std::to_string(v));
    }
    void setUseSampleRateConverter(bool v) override {
        log.calls.push_back(std::string("UseSampleRateConverter ") + (v ? "1" : "0"));
    }
    void setReportHub(bool v) override { log.calls.push_back(std::string("ReportHub ") + (v ? "1" : "0")); }
    void suspend() override { log.calls.push_back("suspend"); }
    void resume() override { log.calls.push_back("resume"); }
    // Passed on to the base class like the I/O block size, so the inherited channel count follows
    // what the model asked for.
    void setNumInputs(int n) override {
        log.calls.push_back("setNumInputs " + std::to_string(n));
        CDeviceObjectInterface::setNumInputs(n);
    }
    void setNumOutputs(int n) override {
        log.calls.push_back("setNumOutputs " + std::to_string(n));
        CDeviceObjectInterface::setNumOutputs(n);
    }
    void resetMidiOutput() override { log.calls.push_back("resetMidiOutput"); }
    // The entry carries the clock's time, so a test can check when the flush happened as well as
    // that it did.
    void flushMidiQueue() override {
        log.calls.push_back("flushMidiQueue at " + std::to_string(platform::Clock::get().nowMs()));
    }
    void markMidiOutput() override { log.calls.push_back("markMidiOutput"); }
    // Writes a single 1.0 as the first sample of the first channel, enough to show that the output
    // reached the device. Null outputs, a null first channel or zero frames leave the buffers
    // alone, yet the call still counts.
    void process(const float* const*, float** outputs, int frames, bool, bool) override {
        ++processed;
        if (outputs && outputs[0] && frames > 0) outputs[0][0] = 1.0f;
    }
    // sent and ports grow together, so equal indexes belong to the same message. The hook runs
    // before either changes: while a test holds a thread there, the message is not yet visible.
    bool push(const uint8_t* data, uint32_t length, int, int port) override {
        if (onPush) onPush();
        sent.emplace_back(data, data + length);
        ports.push_back(port);
        return true;
    }
    // Asking also sets the state that isOpen reports. A null entry closes the device; with
    // reachableId 7, an entry with device id 3 gives false and leaves it closed, while any
    // negative reachableId accepts every entry.
    bool isConnected(const DeviceListEntry* wanted) override {
        open = wanted && reachable && (reachableId < 0 || wanted->deviceId == reachableId);
        return open;
    }
    bool isOpen() override { return open; }
    bool isSuspended() override { return suspendedNow; }
    DriverVersionTexts getVersionStrings() override { return versions; }
    uint32_t getHostCallThread() override { return hostThread; }
    // Gives entries such as \"property 2 1\", the property's number first and then its value.
    bool setDeviceProperty(int property, int value) override {
        log.calls.push_back("property " + std::to_string(property) + " " + std::to_string(value));
        return true;
    }
    uint32_t getLostTransfers() override { return lostTransfers; }
    // The packets are recorded even when acceptsPackets makes the send fail, and apart from sent,
    // so refused attempts can be counted.
    bool midiSend(const uint8_t* packets, int length) override {
        packetSends.emplace_back(packets, packets + length);
        return acceptsPackets;
    }
    // The mask keeps the index within the four flags; a kind of 5 reads flag 1.
    bool getConnectionState(int kind) override { return failing[size_t(kind & 3)]; }
    int getBufferFill() override { return bufferFill; }
    int getSlowQueueFill() override { return slowQueueFill; }
    bool isMidiBacklogPending() override { return backlog; }
    // The thread that calls this is inside the host's processing call from now on.
    void enterHostCall() { hostThread = GetCurrentThreadId(); }
    // Runs at every push before it is recorded: a test holds a pushing thread there.
    std::function<void()> onPush;

    CallLog& log;
    bool starts;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<int> ports;
    bool reachable = true;
    int32_t reachableId = -1; // any unit
    bool open = false;
    bool suspendedNow = false;
    DriverVersionTexts versions{"2.9.66.0", "2.9.66.0", "n/a", "1.0.64.0"};
    // Stays 0 until enterHostCall stores the calling thread's id; nothing here sets it back.
    uint32_t hostThread = 0;
    uint32_t lostTransfers = 0;
    bool acceptsPackets = true;
    std::vector<std::vector<uint8_t>> packetSends;
    bool failing[4] = {};
    int bufferFill = 0;
    int slowQueueFill = 0;
    bool backlog = false;
    int processed = 0;
};

// Makes devices that all share one log. The value of starts is copied into each device as it is
// made, so changing it affects only later ones.
class RecordingDeviceFactory : public CDeviceObjectFactory {
public:
    explicit RecordingDeviceFactory(CallLog& log) : log(log) {}
    CDeviceObjectInterface* createDeviceObject() override {
        log.calls.push_back("created");
        // The caller gets a raw pointer and has to delete it. last points at the same object, so
        // it dangles once the model has deleted the device and must not be read until another is
        // made.
        last = new RecordingDeviceObject(log, starts);
        ++made;
        return last;
    }
    CallLog& log;
    bool starts = true;
    bool retiresOffThread() const override { return offThread; }
    bool offThread = false; // the devices it makes refer to the test's log: finished in place
    int made = 0;
    RecordingDeviceObject* last = nullptr; // owned by the model
};

// Typed values by name; a name never set gives the caller's fallback.
class MapPreferences : public CPreferenceStore {
public:
    // The name is recorded even when the fallback is used, so a test can check which settings were
    // asked for. Every stored text except \"0\" counts as true, so a 2 stored by setInt reads as
    // true.
    bool getBool(const std::string& name, bool fallback) const override {
        reads.push_back(name);
        auto it = values.find(name);
        return it == values.end() ? fallback : it->second != "0";
    }
    // std::stoi throws when the stored text does not begin with a number, so a test that fills
    // values by hand must give numeric text for integer settings.
    int getInt(const std::string& name, int fallback) const override {
        reads.push_back(name);
        auto it = values.find(name);
        return it == values.end() ? fallback : std::stoi(it->second);
    }
    std::string getString(const std::string& name, const std::string& fallback) const override {
        reads.push_back(name);
        auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
    // All three setters write text into the same map: a flag set here can be read by getInt as 1
    // or 0.
    void setBool(const std::string& name, bool v) override { values[name] = v ? "1" : "0"; }
    void setInt(const std::string& name, int v) override { values[name] = std::to_string(v); }
    void setString(const std::string& name, const std::string& v) override { values[name] = v; }

    std::map<std::string, std::string> values;
    // Mutable because the const getters add to it.
    mutable std::vector<std::string> reads;
};

// Writes what it holds into a shared map when released, as a registry-backed store does.
class ReleasedPreferences : public MapPreferences {
public:
    // Keeps a reference to the target map, which therefore has to outlive the store.
    explicit ReleasedPreferences(std::map<std::string, std::string>& written) : written(written) {}
    // Replaces the whole target and does not merge. If two stores of one key are open together,
    // the one released last decides what remains.
    ~ReleasedPreferences() override { written = values; }
    std::map<std::string, std::string>& written;
};

// Keys kept in memory: a store opened again finds what the last one under its key wrote.
class KeyedPreferences : public CPreferenceKeyFactory {
public:
    // The index operator creates an empty map the first time a key is opened. References into a
    // std::map stay valid as other keys are added, so the store can hold one until its release.
    // The current content is copied in at once; what the store changes appears in keys only after
    // it is destroyed.
    std::unique_ptr<CPreferenceStore> openKey(const std::string& keyPath) override {
        opened.push_back(keyPath);
        auto store = std::make_unique<ReleasedPreferences>(keys[keyPath]);
        store->values = keys[keyPath];
        return store;
    }
    std::map<std::string, std::map<std::string, std::string>> keys;
    std::vector<std::string> opened;
};

// A device list the test fills: claims take the first free, ready entry of the model.
class FakeDeviceManager : public CDeviceManagerInterface {
public:
    // Returns a reference that stays valid while further units are added, because each entry is
    // allocated on its own; removeUnit ends it.
    DeviceListEntry& addUnit(int32_t deviceId, int modelId, const char* serial, const char* name) {
        auto entry = std::make_unique<DeviceListEntry>();
        // Zeroing leaves owner null, so the unit starts out free, and puts zeros behind the names,
        // whose copies stop one byte short of the field.
        std::memset(entry.get(), 0, sizeof(DeviceListEntry));
        // Only the low byte of the device id enters the key, so ids that differ by 256, such as 1
        // and 257, would share one.
        entry->key[0] = static_cast<uint8_t>(deviceId);
        entry->key[1] = 0x5A;
        entry->deviceId = deviceId;
        // The descriptor may be null for an unknown model number. Such a unit is listed as
        // \"Unknown\" with default bank counts, and claimDevice passes it over because it needs a
        // model.
        entry->model = findModelDescriptor(modelId);
        std::strncpy(entry->modelName, entry->model ? entry->model->name : "Unknown",
                     sizeof entry->modelName - 1);
        std::strncpy(entry->displayName, name, sizeof entry->displayName - 1);
        std::strncpy(entry->serialNumber, serial, sizeof entry->serialNumber);
        std::strncpy(entry->osVersionText, "5.1.7.00", sizeof entry->osVersionText - 1);
        std::memcpy(entry->flashSignature, "FLSH-0001-ABCDEFGH", 18);
        entry->ramBankCount = entry->model ? entry->model->ramBankCount : 4;
        entry->romBankCount = entry->model ? entry->model->romBankCount : 26;
        entry->status = DeviceListEntry::kReady;
        units.push_back(std::move(entry));
        ++revision;
        return *units.back();
    }
    void removeUnit(int32_t deviceId) {
        // Removes the first unit with this id and returns at once, since erase has made the
        // iterator invalid. An unknown id leaves the revision as it is.
        for (auto it = units.begin(); it != units.end(); ++it)
            if ((*it)->deviceId == deviceId) {
                units.erase(it);
                ++revision;
                return;
            }
    }
    bool refresh() override {
        ++refreshes;
        return configurationFailure;
    }
    // The request is recorded before the search, so failed claims count as well. A claim does not
    // change the list revision.
    bool claimDevice(void* owner, int32_t modelId, DeviceListEntry* out) override {
        claims.push_back(modelId);
        for (auto& u : units)
            if (!u->owner && u->status == DeviceListEntry::kReady && u->model &&
                u->model->modelId == modelId) {
                // Set before the copy so that the caller's entry already names its owner.
                u->owner = owner;
                *out = *u;
                return true;
            }
        return false;
    }
    // Takes the unit by id regardless of its status, and replaces an owner it may already have.
    // Logged as a negative number to keep it apart from model claims: device id 7 gives -107.
    bool claimDeviceByKey(void* owner, int32_t deviceId, DeviceListEntry* out) override {
        claims.push_back(-100 - deviceId);
        for (auto& u : units)
            if (u->deviceId == deviceId) {
                u->owner = owner;
                *out = *u;
                return true;
            }
        return false;
    }
    // Owner and key must both agree, so a release by someone who does not hold the unit changes
    // nothing and is not counted in releases.
    void releaseDevice(void* owner, const uint8_t* key) override {
        for (auto& u : units)
            if (u->owner == owner && std::memcmp(u->key, key, DeviceListEntry::kKeyBytes) == 0) {
                u->owner = nullptr;
                ++releases;
            }
    }
    int32_t getListRevision() const override { return revision; }
    int getEntryCount() const override { return static_cast<int>(units.size()); }
    // An index outside the list gives null, so a caller that walks on after a unit was removed
    // gets no stray entry.
    const DeviceListEntry* getEntry(int index) const override {
        return index >= 0 && index < getEntryCount() ? units[size_t(index)].get() : nullptr;
    }
    bool isConfigurationFailure() const override { return configurationFailure; }
    bool isAnotherProgramMaster() const override { return anotherMaster; }
    bool driverVersionsMatch() const override { return versionsMatch; }
    // Gives the stored entry itself and not a copy, so a test can change its status or owner in
    // place; null for an unknown id.
    DeviceListEntry* unit(int32_t deviceId) {
        for (auto& u : units)
            if (u->deviceId == deviceId) return u.get();
        return nullptr;
    }

    std::vector<std::unique_ptr<DeviceListEntry>> units;
    int32_t revision = 1;
    std::vector<int32_t> claims; // model ids; -100 - id for a claim by device id
    int refreshes = 0;
    int releases = 0;
    bool configurationFailure = false;
    bool anotherMaster = false;
    bool versionsMatch = true;
};

// Keeps registrations, logged events and issue file requests in memory. No file is written; the
// path it reports is a fixed text.
class RecordingIssueRecorder : public CIssueRecorder {
public:
    struct Event {
        uint32_t id;
        int32_t intValue;
        float floatValue;
    };
    // A second registration under the same id replaces the first. The handler is kept with its
    // user pointer so that a test can call it later.
    void registerHandlerBlock(int32_t id, const char*, BlockHandler handler, void* user) override {
        blocks[id] = {handler, user};
    }
    // Only noted: the entry in blocks stays, so both the registration and its removal can be
    // checked afterwards.
    void unregisterIssueBlock(int32_t id) override { unregistered.push_back(id); }
    void unregisterHandlerBlock(int32_t id, void* user) override { unregisteredOwn.emplace_back(id, user); }
    void flightRecorderLog(uint32_t id, int32_t i, float f, const void*, uint32_t) override {
        events.push_back({id, i, f});
    }
    // Path and reason are filled in on failure as well, so the caller can name the file that was
    // not written. An empty failure text means success.
    bool writeIssueFile(std::string* path, std::string* reason) override {
        ++issueFiles;
        *path = "/desktop/profile.issue";
        *reason = failure;
        return failure.empty();
    }
    std::string failure; // what a write meets: empty for none
    int issueFiles = 0;
    std::map<int32_t, std::pair<BlockHandler, void*>> blocks;
    std::vector<int32_t> unregistered;
    std::vector<std::pair<int32_t, void*>> unregisteredOwn;
    std::vector<Event> events;
};

// The status parameters that the status banks provide; the editor's conditions test them.
inline void addStatusParameters(CRemoteDevice& model) {
    // Error runs from 0 to 9 and Connected from 0 to 1; both belong to the whole unit and not to a
    // part.
    auto* error = new CParameter();
    error->init("Error", 0, 9, 0, false, -1);
    model.registerParameter("SystemStatus", error);
    auto* connected = new CParameter();
    connected->init("Connected", 0, 1, 0, false, -1);
    model.registerParameter("Hardware", connected);
}
