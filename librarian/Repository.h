// The librarian of one synth model: its locations (the unit's banks from an "orvix://" URL, the
// patch-file folders shared with the other instances of the process, the search results), the
// eight flat lists over them with revisions and listeners, bank watches, loading and storing
// patches by list position, searches, saving, and the synchronisation with the unit, one step per
// `idle` call.
//
// Threads: everything runs on the thread that owns the repository, except queueFromDevice, which
// any thread may call and which only fills the locked incoming queue that `idle` drains. The
// repository lock is recursive. File locations are shared with the other repositories of the
// process, whose threads change them under the shared repository's lock: every operation here takes
// that lock before its own, so the shared nodes and their tables are never read while another
// instance changes them, and the two locks are always taken in the same order. List events a
// shared location raises on another instance's thread reach this repository's listeners on that
// thread, under this repository's lock.
#pragma once

#include "base/Lock.h"
#include "librarian/RepositoryLists.h"
#include "librarian/RepositorySearchInterface.h"
#include "model/MidiMemoryQueue.h"
#include "model/MidiQueue.h"
#include "model/RepositoryInterface.h"
#include "model/TriggeredAction.h"

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CHardwareInterface;
class COrvixBank;
class COrvixBanksLocation;
class CRepositoryBankWatchClient;
class CRepositoryListNotificationListener;
class CRepositoryLocationBase;
class CRepositoryLocationViewBase;
class CRepositoryNode;
class CRepositorySearchResult;
class CSharedRepository;
class CSinglePatchNode;
class OrvixFirmwarePack;

// One bank shown by an editor table or the device manager's ROM page, followed by its flat index
// in REPLIST_LIBRARIES_AND_BANKS. A record without client is free.
struct BankWatch {
    int32_t listId = 0;
    int32_t index = 0;
    CRepositoryBankWatchClient* client = nullptr;
    CRepositoryNode* locationNode = nullptr;
    CRepositoryLocationBase* location = nullptr;
    CRepositoryLocationViewBase* view = nullptr;
    std::unique_ptr<CMidiMemoryQueue> queue;
};

class CRepository : public CMidiQueue,
                    public CRepositorySearchInterface,
                    public CTriggeredAction,
                    public CRepositoryInterface {
public:
    // Repository events, sent to the listeners of list 0 (the device manager program's build sends
    // the second pair).
    static constexpr int kEventSyncGaveUp = 33;
    static constexpr int kEventBankHashUnanswered = 34;
    static constexpr int kEventSyncGaveUpDeviceManager = 20;
    static constexpr int kEventBankHashUnansweredDeviceManager = 21;
    // Patches asked for ahead while the unit answers: half a bank; more reads no faster, the
    // requests' output pacing being the limit then.
    static constexpr int32_t kRequestWindow = 64;

    // The plug-in's build, or the device manager program's: five lists (no search results, no remote
    // templates), its own event codes, and patches sent without marking their origin.
    enum class Build { PlugIn, DeviceManager };
    static constexpr const char* kSearchResultsName = "Search Results";

    // `shared`: the shared repository of the file locations; null for the process-wide one.
    explicit CRepository(CSharedRepository* shared = nullptr);
    CRepository(CSharedRepository* shared, Build build);
    ~CRepository() override;
    CRepository(const CRepository&) = delete;
    CRepository& operator=(const CRepository&) = delete;

    // The repository lock (the shared repository's first). Callers of getListEntry hold it.
    void lock();
    void unlock();

    // ---- Locations ----
    // Nothing for a negative mode. Starts reading the firmware package, makes sure "My Patches.mid" exists
    // and adds the three library folders; modes 0 and 2 also the personal remote templates.
    void addDefaultLocations(int32_t mode) override;
    // "orvix://serial/ram/rom[/letters[/sync]]" or "file://folder"; false when nothing was added.
    bool addLocation(const std::string& name, const std::string& url, int kind) override;
    // Builds the unit's location of an "orvix://" URL (its banks, their caches, the factory sounds)
    // on a thread of its own, holding no lock; true once the one for this name and URL is built:
    // addLocation then only places it. Another name or URL drops the one built before; false for
    // any other URL and while shutting down.
    bool prepareLocation(const std::string& name, const std::string& url, int kind) override;
    // False when no location has that name. A device location writes its bank caches.
    // Adding or removing a location is one change of each list it touches: the listeners hear every
    // entry event, then listChanged once per list.
    bool removeLocation(const std::string& name) override;
    // The patch named by a librarian path; none when a component is missing or names no patch.
    CSinglePatchNode* findPatchByPath(const std::string& path);
    CSinglePatchNode* findDevicePatch(int bank, int slot);
    // The same patch as the synth model reads it: a copy of its dump, whether it is trusted, its bank
    // and slot; false when the unit's banks have no patch there.
    bool getDevicePatch(int bank, int slot, DevicePatch& patch) override;
    COrvixBanksLocation* getDeviceLocation() const { return deviceLocation; }
    CRepositorySearchResult* getSearchResult() const { return searchResult; }
    // The location in whose range the flat index lies (and the index within it); none beyond the end.
    CRepositoryNode* locationAt(int list, int index, int* within = nullptr);
    // The top-level nodes of the locations, in order.
    std::vector<CRepositoryNode*> locationNodes();

    Build build() const { return build_; }
    int eventSyncGaveUp() const;
    int eventBankHashUnanswered() const;
    // Lists 0..listsServed()-1 exist in this build; a listener of another list is never called.
    int listsServed() const;

    // ---- Lists ----
    void addListListener(int32_t list, CRepositoryListNotificationListener* listener) override;
    void removeListListener(int32_t list, CRepositoryListNotificationListener* listener);
    void notifyListChanged(int list);
    // Fills the entry at the flat index (empty beyond the list); true when `revision` is not the
    // list's. The caller holds the lock.
    bool getListEntry(int list, int32_t revision, int index, ListEntry& entry);
    // index: -1 for a path of fewer than two components or an unknown location.
    bool findListEntryIndex(int list, int32_t revision, const std::string& path, int& index);
    int32_t listRevision(int list) const;
    int32_t listCount(int list) const;

    // List sink of the locations.
    void wakeSync() override;
    void entryAdded(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                    int value) override;
    void entryChanged(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                      int value) override;
    void entryRemoved(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset) override;

    // ---- Single patches by list position ----
    // Nothing for an index without a patch.
    void loadListSingle(int index, int part, CMidiQueue* queue, bool programChangeAllowed);
    void storeListSingle(int index, const uint8_t* dump, uint32_t length);

    // ---- Bank watches ----
    int addBankWatch(CRepositoryBankWatchClient* client);
    // The device manager's form: the list and the first bank position come with the call.
    int addBankWatch(int list, int firstPosition, CRepositoryBankWatchClient* client);
    void selectWatchedBank(int slot, int index);
    void removeBankWatch(int slot);
    // 0 for a slot beyond the watches and for a watch without a view.
    int getWatchedBankSize(int slot);
    void loadWatchedPatch(int slot, int position, int part, CMidiQueue* queue, bool programChangeAllowed);
    bool isWatchedPatchLoaded(int slot, int position);
    std::string getWatchedPatchClusterPaths(int slot, int position);
    // A swap with one empty side moves the other patch.
    void swapWatchedPatches(int slot, int a, int b);
    void swapWatchedPatchWithNode(int slot, int position, const std::string& path);
    void copyNodeToWatchedBank(int slot, int position, const std::string& path);
    void resyncWatchedPatch(int slot, int position);
    void renameWatchedPatch(int slot, int position, const std::string& name);
    bool isWatchedBankWritable(int slot);
    void resyncWatchedBank(int slot);
    void sortWatchedBank(int slot);
    // Dumps of 600 bytes or more are ignored.
    void storeDumpInWatchedBank(int slot, int position, const uint8_t* dump, uint32_t length);
    bool hasQueuedWatchTransfers();
    void clearWatchQueues();
    void snapshotWatchedBanks();
    void restoreWatchedBanks();
    const std::vector<BankWatch>& watches() const { return bankWatches; }

    // ---- Search, saving, rescanning ----
    void search(const std::string& text, int32_t category, const std::string& categoryName) override;
    // The path of the first page of the last search; empty without one.
    std::string getFirstSearchHit() const override;
    bool saveModified() override;
    void rescanFileLocations() override;

    // ---- Synchronisation with the unit ----
    // False while shutting down.
    bool idle(CMidiQueue* toDevice) override;
    // Any thread: a copy goes into the incoming queue that `idle` drains.
    void queueFromDevice(const uint8_t* data, uint32_t length, int time, int tag);
    // The locked handler of what the unit sent (bank hash replies and single dumps).
    bool push(const uint8_t* data, uint32_t length, int time, int tag) override {
        return receiveMidi(data, length, time, tag);
    }
    bool receiveMidi(const uint8_t* data, uint32_t length, int time, int tag) override;
    int countBanksAwaitingSync() override;
    void startFullSync() override;
    // 0..126 while patches are outstanding, 127 when nothing is.
    int getSyncProgress() override;
    void abortSync();
    void requestBankHashes(CMidiQueue* queue, int bank);
    void requestSinglePatch(CMidiQueue* queue, int bank, int slot);
    // The bank hash phase is running.
    bool isSyncRunning() const override { return bankHashPhase; }
    // Pending writes and missing patches of the last step.
    int32_t outstandingRequests() const override { return pendingWrites + missingPatches; }

    // Every listener of the list gets repositoryEvent (code, list, value, node); a save follows.
    void trigger(int code, int list, int value, void* node) override;

    // ---- Remote templates ----
    // The template file a list entry's node is; null for any other node.
    CRemoteTemplateFile* getTemplateFile(CRepositoryNode* node) override;
    // For a folder's " Save as new Template.." entry: the folder, whose triggered action makes a new
    // template file; null for any other node.
    CTriggeredAction* getTemplateFolder(CRepositoryNode* node) override;

    // The synth model's hardware interface (null while none is attached) and its from-device queue.
    void setHardwareInterface(CHardwareInterface* hardware) override { hardwareInterface = hardware; }
    void setMidiQueue(CMidiQueue* queue) override { midiQueue = queue; }
    CHardwareInterface* getHardwareInterface() const { return hardwareInterface; }
    CMidiQueue* getMidiQueue() const { return midiQueue; }

    // Waits for the package addDefaultLocations started reading.
    OrvixFirmwarePack& firmwarePackage();
    // Ends the repository: listeners dropped, every location removed. The destructor calls it.
    void shutdown();

private:
    Build build_ = Build::PlugIn;
    struct Location {
        CRepositoryNode* node;
        CRepositoryLocationBase* base;
        bool shared;
    };
    class Guard {
    public:
        explicit Guard(CRepository& r) : r(r) { r.lock(); }
        ~Guard() { r.unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        CRepository& r;
    };

    Location* findLocation(const std::string& name);
    Location* findLocation(const CRepositoryNode* node);
    int locationOffset(int list, const CRepositoryNode* location);
    void dropWatchesOn(const CRepositoryNode* location);
    void releaseSharedLocation(Location location);
    void removeSearchResult();
    static void forgetSearchIn(CRepositoryNode* node, CRepositorySearchInterface* criteria);
    void listEvent(int list);

    // Sync.
    void syncStep(CMidiQueue* queue);
    void countOutstanding(int32_t& writes, int32_t& missing);
    void forgetRequests();
    // Asks for one patch and awaits its answer.
    void ask(CMidiQueue* queue, int bank, int slot);
    // Asks again for a patch asked before (nothing when it was answered meanwhile), after a time-out
    // or after its answer was overtaken; a patch given up gets the placeholder, and the third given
    // up in a pass ends the pass: false then.
    bool askAgain(CMidiQueue* queue, int32_t at, bool afterTimeOut);
    // A patch's answer arrived: those asked before it and still awaited were lost on the way.
    void noteAnswered(int32_t at);
    static int64_t nowSeconds();

    // Watches.
    BankWatch* watchAt(int slot);
    CRepositoryNode* watchedNode(int slot);
    CSinglePatchNode* watchedPatch(int slot, int position);

    CSharedRepository* shared;
    Ardent::Threading::Lock lock_;
    std::shared_ptr<OrvixFirmwarePack> firmware;
    // The shared package while it is being read; taken into `firmware` when first needed.
    std::shared_future<std::shared_ptr<OrvixFirmwarePack>> firmwareReading;

    std::vector<Location> locations;
    std::map<std::string, Location> locationMap;
    int32_t revisions[kRepositoryListCount];
    int32_t memberCounts[kRepositoryListCount] = {};
    std::vector<CRepositoryListNotificationListener*> listeners[kRepositoryListCount];
    COrvixBanksLocation* deviceLocation = nullptr;
    CRepositorySearchResult* searchResult = nullptr;
    std::string lastSearchText;
    int32_t lastSearchCategory = 0;
    std::string firstSearchHit;
    std::vector<BankWatch> bankWatches;

    // Synchronisation state.
    int32_t lastBankRequested = -1;
    int64_t nextStepTime = 0;
    bool bankHashPhase = true;
    bool savePending = false;
    CMidiMemoryQueue incoming;
    int32_t pendingWrites = 0;
    int32_t missingPatches = 0;
    int32_t progressTotal = 0;
    int32_t lastSingleRequested[2] = {-2, -2};
    int32_t singleRetryCount = 0;
    // Patches asked for ahead of the first missing one, as bank * 128 + slot: the start of the bank
    // the window began in (-1: none), and the one after the last asked. It runs on into the next
    // bank, so that the unit has the next bank's requests before it answered the last of this one.
    // A step a reply woke tops the window up; one a time-out woke asks for the first alone.
    int32_t windowBegin = -1;
    int32_t windowEnd = 0;
    bool replySinceStep = true;
    // Patch requests awaiting their answer (bank * 128 + slot, with the order they were asked in).
    // The unit answers in order, so an answer overtaking an earlier request means that request's
    // answer was lost on the way: it is asked again at the next step, not after the time-out.
    std::map<int32_t, uint32_t> awaited;
    uint32_t askOrder = 0;
    std::vector<int32_t> overtaken;
    // How often each unanswered patch was asked again: after a time-out (the third such repeat
    // gives it up), and after a later answer overtook it (the unit answers, the line loses some:
    // given up only after kLostAnswers of its answers in a row were lost).
    struct Repeats {
        int32_t afterTimeOut = 0;
        int32_t overtaken = 0;
    };
    static constexpr int32_t kLostAnswers = 8;
    std::map<int32_t, Repeats> repeats;
    int32_t bankRetryCount = 0;

    bool shuttingDown = false;
    bool shutDown = false;
    bool searchBusy = false;
    bool notificationsSuspended = false;

    // Runs `body` with listChanged held back, then tells each list's listeners once when its
    // revision moved; nested calls leave that to the outermost.
    template <class F> auto asOneListChange(F body);
    // A unit's location built without a list sink, and the package its ROM banks point into.
    struct BuiltLocation {
        std::unique_ptr<COrvixBanksLocation> location;
        std::shared_ptr<OrvixFirmwarePack> firmware;
    };
    static BuiltLocation buildDeviceLocation(const std::string& name, const std::string& url,
                                             std::shared_ptr<OrvixFirmwarePack> firmware);
    // Puts a built location in front and reports its entries, as one step under the lock.
    void placeDeviceLocation(const std::string& name, BuiltLocation built);
    // The location prepareLocation is building or built.
    struct PreparedLocation {
        std::string name;
        std::string url;
        std::future<BuiltLocation> building;
    };
    PreparedLocation prepared;
    bool addLocationEntries(const std::string& name, const std::string& url, int kind);
    bool removeLocationEntries(const std::string& name);

    CHardwareInterface* hardwareInterface = nullptr;
    CMidiQueue* midiQueue = nullptr;
};
