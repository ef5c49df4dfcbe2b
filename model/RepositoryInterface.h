// What the synth model asks of its patch librarian. The librarian sits above the model, so its
// creator hands it in and the model owns it from then on. The defaults are a librarian with no
// locations, no lists and no search: a model without one still starts.
#pragma once

#include <cstdint>
#include <string>

class CHardwareInterface;
class CMidiQueue;
class CRepositoryListNotificationListener;

class CRepositoryInterface {
public:
    // The lists the synth model listens to.
    static constexpr int32_t kEventList = 0;
    static constexpr int32_t kTemplateFileList = 6;
    static constexpr int32_t kTemplateTargetList = 7;

    virtual ~CRepositoryInterface() = default;

    // The factory banks, the default patch library and the library folders of a model.
    virtual void addDefaultLocations(int32_t modelId) {}
    // Appends the listener to the list (no duplicate check) and replays the list's current entries
    // to it as entryAdded.
    virtual void addListListener(int32_t list, CRepositoryListNotificationListener* listener) {}
    // An unknown name does nothing; true when a location was removed.
    virtual bool removeLocation(const std::string& name) { return false; }
    // Saves every modified location; true when anything was saved.
    virtual bool saveModified() { return false; }
    // The way to the attached device (null while none is attached) and the queue that carries what
    // the device sends; the librarian reads both when it synchronises.
    virtual void setHardwareInterface(CHardwareInterface* hardware) {}
    virtual void setMidiQueue(CMidiQueue* queue) {}
    // The path (location, "/", entry name) of the first entry the last search found; empty when
    // none.
    virtual std::string getFirstSearchHit() const { return {}; }
};
