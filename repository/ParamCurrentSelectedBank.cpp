/*
 * Shows the patch names of one watched bank as a table of slots and carries out the edits made on
 * it. The repository reports names through patchChanged, which fills the value list; choosing a
 * slot loads its patch into the panel's part. The watch is known by watchSlot, and watchedIndex
 * holds the bank's list position, which the entry callbacks move as the list changes. Edits run
 * between beginOperation and endOperation, which may nest: the outermost pair takes the undo
 * snapshot and saves.
 */
#include "repository/ParamCurrentSelectedBank.h"

#include "librarian/Repository.h"
#include "librarian/SearchResult.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"
#include "model/ValueList.h"
#include "repository/FirstBlock.h"
#include "repository/ParamCurrentBank.h"
#include "repository/PartPatches.h"
#include "repository/RepositoryLock.h"

#include <algorithm>

namespace {

// Case-insensitive ASCII order.
int compareNames(const std::string& a, const std::string& b) {
    // Where one name begins with the whole of the other, the shorter comes first: "pad" sorts
    // before "Pad 2".
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        // Going through unsigned char puts bytes above 0x7F after ASCII whether or not char is
        // signed on the platform.
        const unsigned char x = static_cast<unsigned char>(lower(a[i]));
        const unsigned char y = static_cast<unsigned char>(lower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string withoutLineFeeds(std::string path) {
    path.erase(std::remove(path.begin(), path.end(), '\n'), path.end());
    return path;
}

} // namespace

CParamCurrentSelectedBank::CParamCurrentSelectedBank(CRepository* r, CParameter* currentPatch,
                                                     CParameter* panelPart)
    : repository(r), names(std::make_unique<CValueList>("Current Bank Table")), currentPatch(currentPatch),
      panelPart(panelPart) {
    init("Current Bank Table", 0, kSlots - 1, 0, false, -1);
    setValueList(names.get());
    // Filled before the watch is added, because patchChanged writes to these same entries.
    for (int slot = 0; slot < kSlots; ++slot)
        names->getInstance(0)->setEntry(slot, " ", -1);
    if (repository) {
        repository->addListListener(REPLIST_LIBRARIES_AND_BANKS, this);
        // A negative watchSlot means there is no watch; the methods that use it test for that
        // first.
        watchSlot = repository->addBankWatch(this);
    }
}

CParamCurrentSelectedBank::~CParamCurrentSelectedBank() {
    if (repository) {
        repository->removeListListener(REPLIST_LIBRARIES_AND_BANKS, this);
        if (watchSlot >= 0) repository->removeBankWatch(watchSlot);
    }
}

void CParamCurrentSelectedBank::setUndoParameter(CParameter* undo) {
    // The old instance is let go first, so that one undo instance at most is listened to; a null
    // parameter just disconnects.
    if (undoInstance) undoInstance->removeListener(this);
    undoInstance = undo ? undo->getInstance(0) : nullptr;
    if (undoInstance) undoInstance->addListener(this);
}

// Three sources arrive here: the undo instance, told by its address, this table's own instance,
// and an instance of the bank selector, told by its parameter's class. Others are ignored.
void CParamCurrentSelectedBank::instanceValueChanged(CParameterInstance* instance) {
    if (!instance) return;
    if (instance == undoInstance) {
        if (instance->getPosition() == 1) {
            // Set back to 0 before the restore, so the next press is a change again. Should this
            // call come back here, it finds position 0 and does nothing.
            instance->setPosition(0, true);
            if (repository) repository->restoreWatchedBanks();
        }
        return;
    }
    if (instance->getParameter() == this) {
        loadSlot(instance->getPosition());
        CParameter::instanceValueChanged(instance);
        return;
    }
    if (dynamic_cast<CParamCurrentBank*>(instance->getParameter())) {
        selectBank(instance->getPosition());
        castParameterContentChanged(this, 0);
    }
}

void CParamCurrentSelectedBank::selectBank(int index) {
    // Kept here as well as in the repository, because entryAdded and entryRemoved compare their
    // index with it.
    watchedIndex = index;
    if (repository && watchSlot >= 0) repository->selectWatchedBank(watchSlot, index);
}

void CParamCurrentSelectedBank::loadSlot(int slot) {
    if (!repository || watchSlot < 0 || !remoteDevice) return;
    // Without a panel part the patch goes to part 0; a part outside the model's range loads
    // nothing.
    const int part = panelPart ? panelPart->getPosition(0) : 0;
    if (part < 0 || part >= CRemoteDevice::kParts) return;
    PartPatches::resetLinks(*remoteDevice, part);
    // The patch enters the model as host MIDI does; nothing is sent for an empty slot.
    repository->loadWatchedPatch(watchSlot, slot, part, remoteDevice->getFromHostQueue(), true);
    FirstBlock copy;
    // Loaded once more into a local block to get the bytes for the recent list, as the first load
    // went into the model's queue.
    repository->loadWatchedPatch(watchSlot, slot, part, &copy, false);
    if (copy.held()) remoteDevice->addRecentPatch(part, copy.data(), copy.length());
}

void CParamCurrentSelectedBank::beginOperation() {
    // Snapshot at the outermost level only; one taken at an inner level would hold a half-finished
    // edit, and undo would return to that.
    if (operationDepth == 0 && repository) repository->snapshotWatchedBanks();
    ++operationDepth;
}

void CParamCurrentSelectedBank::endOperation() {
    // An end without a begin is ignored, so the depth cannot fall below 0.
    if (operationDepth == 0) return;
    if (--operationDepth > 0 || !repository) return;
    repository->saveModified();
    RepositoryLock hold(repository);
    // Runs after the save and under the lock, and only when a search result exists.
    if (CRepositorySearchResult* results = repository->getSearchResult()) results->renumber();
}

void CParamCurrentSelectedBank::copyPatchToSlot(int slot, const std::string& path) {
    beginOperation();
    if (repository && watchSlot >= 0)
        repository->copyNodeToWatchedBank(watchSlot, slot, withoutLineFeeds(path));
    endOperation();
}

void CParamCurrentSelectedBank::exchangePatchWithSlot(int slot, const std::string& path) {
    beginOperation();
    if (repository && watchSlot >= 0)
        repository->swapWatchedPatchWithNode(watchSlot, slot, withoutLineFeeds(path));
    endOperation();
}

std::string CParamCurrentSelectedBank::getPatchClusterPaths(int slot) {
    return repository && watchSlot >= 0 ? repository->getWatchedPatchClusterPaths(watchSlot, slot)
                                        : std::string();
}

void CParamCurrentSelectedBank::setSelected(int slot, bool on) {
    // Slots outside the table are ignored, which keeps the array index in range.
    if (slot >= 0 && slot < kSlots) selected[size_t(slot)] = on;
}

int CParamCurrentSelectedBank::countSelected() const {
    return int(std::count(selected.begin(), selected.end(), true));
}

int CParamCurrentSelectedBank::firstSelectedSlot() const {
    for (int slot = 0; slot < kSlots; ++slot)
        if (selected[size_t(slot)]) return slot;
    return -1;
}

void CParamCurrentSelectedBank::clearSelectedPatches() {
    // The outer pair makes one operation of the whole selection: for two slots the depth runs 1,
    // 2, 1, 2, 1, 0, with one snapshot and one save.
    beginOperation();
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!selected[size_t(slot)]) continue;
        beginOperation();
        if (repository && watchSlot >= 0) repository->resyncWatchedPatch(watchSlot, slot);
        endOperation();
        // The mark is dropped even when there is no watch to work on.
        selected[size_t(slot)] = false;
    }
    endOperation();
}

// A bubble sort over the selected slots that hold a loaded patch; the others are skipped and keep
// their place. Slots 2, 5 and 9 holding C, A, B become A, C, B after the first pass and A, B, C
// after the second. One pass for each slot from the first selected one upwards is enough, as there
// cannot be more selected slots than that.
void CParamCurrentSelectedBank::sortSelectedPatches() {
    const int first = firstSelectedSlot();
    if (first < 0 || !repository || watchSlot < 0) return;
    beginOperation();
    // Each pass carries the greater name of a pair upwards past the smaller ones below it.
    for (int pass = first; pass < kSlots; ++pass) {
        int anchor = -1;
        std::string anchorName;
        for (int slot = kSlots - 1; slot >= first; --slot) {
            if (!selected[size_t(slot)] || !repository->isWatchedPatchLoaded(watchSlot, slot)) continue;
            const std::string name = textForValue(0, slot);
            // Names in order, or equal, need no swap: the lower slot becomes the anchor for the
            // slots below it. Equal names are thus not exchanged again and again.
            if (anchor < 0 || compareNames(name, anchorName) <= 0) {
                anchor = slot;
                anchorName = name;
                continue;
            }
            repository->swapWatchedPatches(watchSlot, anchor, slot);
            // The greater name now sits in the anchor slot, so the anchor stays and only its name
            // changes.
            anchorName = name;
        }
    }
    endOperation();
}

int CParamCurrentSelectedBank::getBankKind() {
    if (!repository || watchSlot < 0) return kKindNone;
    // The lock covers both the look at the watch list and the call on the view, which may be null
    // while no bank is attached.
    RepositoryLock hold(repository);
    const auto& watches = repository->watches();
    if (size_t(watchSlot) >= watches.size() || !watches[size_t(watchSlot)].view) return kKindNone;
    return watches[size_t(watchSlot)].view->viewKind();
}

void CParamCurrentSelectedBank::trigger(int code, int, int, void*) {
    if (!repository || watchSlot < 0) return;
    switch (code) {
    case kActionUndo:
        // Undo restores the watched banks as a group, while the other actions work on this table's
        // own watch.
        repository->restoreWatchedBanks();
        break;
    case kActionDownloadBank:
        repository->resyncWatchedBank(watchSlot);
        break;
    case kActionSortBank:
        repository->sortWatchedBank(watchSlot);
        break;
    case kActionClearSelection:
        clearSelectedPatches();
        break;
    case kActionSortSelection:
        sortSelectedPatches();
        break;
    default:
        break;
    }
}

void CParamCurrentSelectedBank::listChanged() {
    if (!repository) return;
    const int32_t revision = repository->listRevision(REPLIST_LIBRARIES_AND_BANKS);
    // The same revision reported again is not news and ends here.
    if (revision == lastRevision) return;
    lastRevision = revision;
    // Inside a nested operation the outermost end tells the editor once.
    if (operationDepth <= 1) castParameterContentChanged(this, 0);
}

void CParamCurrentSelectedBank::entryAdded(int32_t, CRepositoryNode*, int32_t index, int32_t) {
    // As "Selected Bank" moves: past an entry inserted before the bank, onto one inserted at it.
    if (index < watchedIndex)
        selectBank(watchedIndex + 1);
    else if (index == watchedIndex)
        selectBank(watchedIndex);
}

void CParamCurrentSelectedBank::entryRemoved(int32_t, CRepositoryNode*, int32_t index) {
    // An entry removed after the watched one does not move it.
    if (index > watchedIndex || !repository) return;
    // Watching 4, the removal of entry 2 gives 3. The removal of entry 4 itself keeps 4, where the
    // following entry now stands.
    int next = index < watchedIndex ? watchedIndex - 1 : watchedIndex;
    // The last entry gone: the one before it, so that the watch never shows an entry that is gone.
    const int count = repository->listCount(REPLIST_LIBRARIES_AND_BANKS);
    // If entry 4 was the last of five, the count is now 4 and the watch goes to 3. For an empty
    // list the position is passed on as it is.
    if (count > 0 && next >= count) next = count - 1;
    selectBank(next);
}

void CParamCurrentSelectedBank::patchChanged(int position, const char* name) {
    if (position < 0 || position >= kSlots) return;
    CValueListInstance* shown = names->getInstance(0);
    // A null name is shown as empty text.
    const std::string text = name ? name : "";
    // A bank's names are reported again whenever its view is attached: only a new name is news.
    if (shown->textAt(position) == text) return;
    shown->setEntry(position, text, -1);
    castParameterContentChanged(this, 0);
}
