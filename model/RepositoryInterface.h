// What the synth model asks of its patch librarian. The librarian sits above the model, so its
// creator hands it in and the model owns it from then on. The defaults are a librarian with no
// locations, no lists, no search and nothing to synchronise: a model without one still starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CHardwareInterface;
class CMidiQueue;
class CRemoteTemplateFile;
class CRepositoryListNotificationListener;
class CRepositoryNode;
class CTriggeredAction;

// A patch of one of the unit's banks, as the librarian holds it.
struct DevicePatch {
    std::vector<uint8_t> dump;
    bool loaded = false;       // the node holds data
    bool valid = false;        // the data passed its checks
    bool inDeviceBank = false; // the patch's parent is one of the unit's banks
    int32_t bankNumber = 0;    // as that bank reports it
    int32_t index = 0;         // position within the bank
};

class CRepositoryInterface {
public:
    // The lists the synth model listens to.
    static constexpr int32_t kEventList = 0;
    static constexpr int32_t kTemplateFileList = 6;
    static constexpr int32_t kTemplateTargetList = 7;
    // A unit's banks.
    static constexpr int kDeviceBanksKind = 3;

    virtual ~CRepositoryInterface() = default;

    // The factory banks, the default patch library and the library folders of a model.
    virtual void addDefaultLocations(int32_t modelId) {}
    // Appends the listener to the list (no duplicate check) and replays the list's current entries
    // to it as entryAdded.
    virtual void addListListener(int32_t list, CRepositoryListNotificationListener* listener) {}
    // "orvix://serial/ram/rom/letters[/sync]" or "file://folder"; false when nothing was added.
    virtual bool addLocation(const std::string& name, const std::string& url, int kind) { return false; }
    // Starts building the unit's location of an "orvix://" URL off the caller's thread; true once
    // addLocation of that name and URL no longer has to read the banks itself.
    virtual bool prepareLocation(const std::string& name, const std::string& url, int kind) { return true; }
    // An unknown name does nothing; true when a location was removed.
    virtual bool removeLocation(const std::string& name) { return false; }
    // Saves every modified location; true when anything was saved.
    virtual bool saveModified() { return false; }
    // Saves, closes and explores every file location again.
    virtual void rescanFileLocations() {}
    // The way to the attached device (null while none is attached) and the queue that carries what
    // the device sends; the librarian reads both when it synchronises.
    virtual void setHardwareInterface(CHardwareInterface* hardware) {}
    virtual void setMidiQueue(CMidiQueue* queue) {}

    // --- searching ---
    virtual void search(const std::string& text, int32_t category, const std::string& categoryName) {}
    // The path (location, "/", entry name) of the first entry the last search found; empty when
    // none.
    virtual std::string getFirstSearchHit() const { return {}; }
    // The patch at a position of one of the unit's banks (bank numbers from 1); false when there
    // is no patch node there.
    virtual bool getDevicePatch(int bank, int index, DevicePatch& patch) { return false; }

    // --- synchronising with the unit ---
    // One periodic step (received dumps, a synchronisation step when due, saving); false while
    // shutting down.
    virtual bool idle(CMidiQueue* toDevice) { return true; }
    // A message of the unit (dump or bank answer) for the next step.
    virtual bool receiveMidi(const uint8_t* data, uint32_t length, int time, int tag) { return false; }
    virtual void startFullSync() {}
    // 0..126 while patches are outstanding, 127 when nothing is.
    virtual int getSyncProgress() { return 127; }
    virtual int countBanksAwaitingSync() { return 0; }
    virtual bool isSyncRunning() const { return false; }
    virtual int32_t outstandingRequests() const { return 0; }

    // --- remote template files ---
    // The remote template file a list entry's node stands for; null for any other node.
    virtual CRemoteTemplateFile* getTemplateFile(CRepositoryNode* node) { return nullptr; }
    // The template folder whose save action the node is, as its triggered action (code 10 makes a
    // file from the queued template); null for any other node.
    virtual CTriggeredAction* getTemplateFolder(CRepositoryNode* node) { return nullptr; }
};
