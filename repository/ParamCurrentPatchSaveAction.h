// "Current Patch Save Action": per part, choosing a position of REPLIST_SINGLES_SAVE stores the
// part's current single dump there (retargeted to that bank and slot) and saves the librarian; the
// bank tables' undo snapshots are dropped. Choosing the same position again stores again. It also
// makes new, empty patch library files for the editor's library save menu.
#pragma once

#include "model/Parameter.h"
#include "model/RepositoryListNotificationListener.h"

#include <cstdint>
#include <string>

class CRemoteDevice;
class CRepository;

class CParamCurrentPatchSaveAction : public CParameter, public CRepositoryListNotificationListener {
public:
    // model and repository: may be null (nothing is stored or listened to then).
    CParamCurrentPatchSaveAction(CRemoteDevice* model, CRepository* repository);
    ~CParamCurrentPatchSaveAction() override;

    void instanceValueChanged(CParameterInstance* instance) override;

    // Writes the empty patch library (26 bytes: a format-0 Standard MIDI File with one empty track)
    // at `path`, which ends in ".mid" ("x.midi" becomes "x.mid", a path without ".mid" gets it). A
    // library node already listed for that file is dropped; when a folder location holds the
    // file's folder, the new library is listed there (REPLIST_LIBRARIES_AND_BANKS). False when the
    // file cannot be written, or when it was written into a listed folder but cannot be read back.
    bool createLibraryFile(const std::string& path);
    // The path createLibraryFile writes for a chosen path.
    static std::string libraryFilePath(std::string path);

    void entryAdded(int32_t list, CRepositoryNode* node, int32_t index, int32_t value) override;
    void entryChanged(int32_t list, CRepositoryNode* node, int32_t index, int32_t value) override;
    void entryRemoved(int32_t list, CRepositoryNode* node, int32_t index) override;
    void listChanged() override;

private:
    // Counts the list's entries; the parts hear of it at the list's change.
    void followList(int change);
    bool contentPending = false;

    CRemoteDevice* remoteDevice;
    CRepository* repository;
};
