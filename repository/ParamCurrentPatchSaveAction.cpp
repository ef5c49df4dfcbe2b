/*
 * Stores a part's current patch at a chosen list position, and creates new library files on disk.
 * A save asks the model for a single dump, catches it in a local block, hands it to the repository
 * and then saves what was modified. createLibraryFile writes the file first and then, under the
 * repository lock, replaces any node that stood for the same path. The entry callbacks count the
 * list's length into max, and listChanged tells the parts.
 */
#include "repository/ParamCurrentPatchSaveAction.h"

#include "librarian/FileFolderNode.h"
#include "librarian/FileNode.h"
#include "librarian/PatchLibraryDecoder.h"
#include "librarian/Repository.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"
#include "repository/FirstBlock.h"
#include "repository/RepositoryLock.h"

namespace {

bool endsWith(const std::string& text, const char* tail) {
    const std::string end(tail);
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

CParamCurrentPatchSaveAction::CParamCurrentPatchSaveAction(CRemoteDevice* model, CRepository* r)
    : remoteDevice(model), repository(r) {
    // The maximum of -1 stands for an empty list; the entry callbacks count up from it.
    init("Current Patch Save Action", 0, -1, 0, true, -1);
    if (repository) repository->addListListener(REPLIST_SINGLES_SAVE, this);
}

CParamCurrentPatchSaveAction::~CParamCurrentPatchSaveAction() {
    if (repository) repository->removeListListener(REPLIST_SINGLES_SAVE, this);
}

void CParamCurrentPatchSaveAction::instanceValueChanged(CParameterInstance* instance) {
    if (!instance) return;
    sendFlag = instance->getLastSend();
    const int part = instance->getPart();
    if (repository && remoteDevice) {
        FirstBlock dump;
        remoteDevice->sendMidiMessage("OrvixNX_Singledump", part, &dump);
        // An undo would take the stored patch away again.
        repository->clearWatchQueues();
        // Without a dump nothing is stored at the position, but saveModified still runs and the
        // listeners are still told.
        if (dump.held())
            repository->storeListSingle(instance->getValue(), dump.data(), uint32_t(dump.length()));
        repository->saveModified();
    }
    cast([&](CNotificationListener* l) { l->parameterContentChanged(this, part); });
    cast([&](CNotificationListener* l) { l->parameterValueChanged(this, part); });
    // Lets the same position be chosen again for another save.
    markForResend();
}

std::string CParamCurrentPatchSaveAction::libraryFilePath(std::string path) {
    // "song.midi" loses its last letter and already ends in ".mid"; "song" gets the ending below.
    // The length test leaves a bare ".midi" whole, which then becomes ".midi.mid".
    if (path.size() > 5 && endsWith(path, ".midi")) path.pop_back();
    if (!endsWith(path, ".mid")) path += ".mid";
    return path;
}

bool CParamCurrentPatchSaveAction::createLibraryFile(const std::string& chosen) {
    const std::string path = libraryFilePath(chosen);
    if (!writeFileAtomically(path, kEmptyPatchLibrary, sizeof kEmptyPatchLibrary)) return false;
    if (!repository) return false;
    // Held until the method returns, so the node tree stays locked from the search for the old
    // node to the listing of the new one.
    RepositoryLock hold(repository);
    const std::vector<CRepositoryNode*> locations = repository->locationNodes();
    bool result = false;
    // The library that was listed for this file is gone with its content.
    for (CRepositoryNode* location : locations) {
        auto* folder = dynamic_cast<CFileFolderNode*>(location);
        CFileNode* old = folder ? folder->findFileNode(path) : nullptr;
        if (!old) continue;
        auto* parent = dynamic_cast<CExplorableRepositoryNode*>(old->getParent());
        // The node is closed and taken out of its parent before the delete, or the parent would
        // keep a pointer to freed memory.
        old->close();
        if (parent) parent->removeChild(old);
        delete old;
        result = true;
        break;
    }
    const size_t slash = path.find_last_of('/');
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash);
    for (CRepositoryNode* location : locations) {
        auto* top = dynamic_cast<CFileFolderNode*>(location);
        CFileFolderNode* folder = top ? top->findFolder(directory) : nullptr;
        if (!folder) continue;
        // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
        auto* file = new CFileNode(path.substr(slash + 1), path);
        // A node the folder refuses still belongs to this method and is deleted here.
        result = folder->addChild(file);
        if (!result) {
            delete file;
        } else if (file->explore() == 0) {
            // An explore result of 0 counts as unreadable. The folder already holds the node by
            // now, so it has to be removed there before it is deleted.
            file->close();
            folder->removeChild(file);
            delete file;
            result = false;
        }
        // Sent whether or not the new node stayed, because the old one may have been removed
        // above.
        repository->notifyListChanged(REPLIST_LIBRARIES_AND_BANKS);
        break;
    }
    return result;
}

void CParamCurrentPatchSaveAction::followList(int change) {
    // Only the maximum follows the list; the shift of 0 passed to setMax asks for no move of the
    // position.
    max += change;
    contentPending = true;
    for (int part = 0; part < kParts; ++part)
        if (CParameterInstance* instance = getInstance(part)) {
            instance->setMax(max, 0);
        }
}

// However many entries one change of the list moved, each part hears of it once.
void CParamCurrentPatchSaveAction::listChanged() {
    if (!contentPending) return;
    contentPending = false;
    for (int part = 0; part < kParts; ++part)
        if (CParameterInstance* instance = getInstance(part))
            cast([&](CNotificationListener* l) { l->parameterContentChanged(this, instance->getPart()); });
}

void CParamCurrentPatchSaveAction::entryAdded(int32_t, CRepositoryNode*, int32_t, int32_t) {
    followList(+1);
}

void CParamCurrentPatchSaveAction::entryChanged(int32_t, CRepositoryNode*, int32_t, int32_t) {
    followList(0);
}

void CParamCurrentPatchSaveAction::entryRemoved(int32_t, CRepositoryNode*, int32_t) {
    followList(-1);
}
