// "Current Bank Table" of a patch browser: the 128 patch slots of the bank its "Selected Bank"
// partner names, seen through a librarian bank watch that this table owns. Its value is the slot the
// user picked, its value texts are the slots' patch names. Choosing a slot loads that patch into the
// part the editor panel shows and adds it to the part's recently used patches.
//
// The table also carries the bank operations of the editor's patch table and the context menu:
// drops, exchange, delete and sort of the selected slots, bank download, whole-bank sort and undo.
// Every operation that changes bank contents runs between beginOperation and endOperation, which
// nest: the outermost begin takes the undo snapshot of every writable watched bank, the outermost
// end saves and lets the search results report their entries again. "Undo" (instance 0 of the
// parameter given to setUndoParameter) set to 1 writes the snapshot back and keeps what it replaced,
// so a second undo returns.
//
// Triggered actions (only the code is used): 7 undo, 8 bank download, 9 sort the bank,
// 11 clear the selected slots, 12 sort the selected slots.
//
// The watch keeps the flat index of its bank: when entries of REPLIST_LIBRARIES_AND_BANKS are
// inserted or removed before it, the table selects the shifted index again, following "Selected
// Bank".
#pragma once

#include "model/NotificationCaster.h"
#include "model/Parameter.h"
#include "model/RepositoryListNotificationListener.h"
#include "model/TriggeredAction.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class CParamCurrentBank;
class CRemoteDevice;
class CRepository;
class CValueList;

class CParamCurrentSelectedBank : public CParameter,
                                  public CRepositoryListNotificationListener,
                                  public CRepositoryBankWatchClient,
                                  public CTriggeredAction {
public:
    static constexpr int kSlots = 128;
    enum Action {
        kActionUndo = 7,
        kActionDownloadBank = 8,
        kActionSortBank = 9,
        kActionClearSelection = 11,
        kActionSortSelection = 12,
    };
    // Bank kinds of the watched bank's view.
    enum BankKind { kKindNone = 0, kKindFile = 1, kKindDevice = 2, kKindSearch = 4 };

    // repository: may be null (no watch then); currentPatch and panelPart: not owned, may be null
    // (a slot then loads into part 0).
    CParamCurrentSelectedBank(CRepository* repository, CParameter* currentPatch, CParameter* panelPart);
    ~CParamCurrentSelectedBank() override;

    // Undo, a picked slot, or a new selection of the partner "Selected Bank".
    void instanceValueChanged(CParameterInstance* instance) override;

    void beginOperation();
    void endOperation();
    int32_t getOperationDepth() const { return operationDepth; }

    // Drops of one librarian path (line feeds in it are ignored), each one operation.
    void copyPatchToSlot(int slot, const std::string& path);
    void exchangePatchWithSlot(int slot, const std::string& path);
    // For a cluster of the search results: the librarian paths of its member patches, separated by
    // CR; empty otherwise.
    std::string getPatchClusterPaths(int slot);
    // Empties every selected slot, lowest first, and clears its selection.
    void clearSelectedPatches();
    // Orders the selected slots that hold a patch by name (case-insensitive, ascending; equal names
    // keep their order) among themselves; other slots do not move.
    void sortSelectedPatches();

    // The user's selection in the table (the editor's patch table writes it).
    bool isSelected(int slot) const { return slot >= 0 && slot < kSlots && selected[size_t(slot)]; }
    // A slot outside 0..127 does nothing.
    void setSelected(int slot, bool on);
    void clearSelection() { selected.fill(false); }
    int countSelected() const;
    // Lowest selected slot, -1 when none.
    int firstSelectedSlot() const;

    // Kind of the watched bank's view; kKindNone before a bank is shown.
    int getBankKind();
    bool isFileBank() { return getBankKind() == kKindFile; }
    bool isDeviceBank() { return getBankKind() == kKindDevice; }

    // Set by the patch table before a drop of librarian paths: exchange instead of copy.
    void setExchangeOnDrop(bool exchange) { exchangeOnDrop = exchange; }
    bool getExchangeOnDrop() const { return exchangeOnDrop; }

    // Stops listening to the previous undo parameter and listens to instance 0 of this one.
    void setUndoParameter(CParameter* undo);
    void setRemoteDevice(CRemoteDevice* model) { remoteDevice = model; }
    void setPartner(CParamCurrentBank* bank) { partner = bank; }
    CParamCurrentBank* getPartner() const { return partner; }
    CRepository* getRepository() const { return repository; }
    // The table's bank watch in the librarian; -1 without a librarian.
    int getWatchSlot() const { return watchSlot; }
    // The index of REPLIST_LIBRARIES_AND_BANKS the watch shows.
    int getWatchedIndex() const { return watchedIndex; }

    void trigger(int code, int flag, int argument, void* object) override;

    // The librarian's list and bank watch.
    void listChanged() override;
    void entryAdded(int32_t list, CRepositoryNode* node, int32_t index, int32_t value) override;
    void entryRemoved(int32_t list, CRepositoryNode* node, int32_t index) override;
    void patchChanged(int position, const char* name) override;

private:
    void selectBank(int index);
    void loadSlot(int slot);

    bool exchangeOnDrop = false;
    int32_t lastRevision = 0;
    int32_t operationDepth = 0;
    CRemoteDevice* remoteDevice = nullptr;
    CRepository* repository;
    std::unique_ptr<CValueList> names;
    CParamCurrentBank* partner = nullptr;
    CParameter* currentPatch;
    CParameter* panelPart;
    CParameterInstance* undoInstance = nullptr;
    std::array<bool, kSlots> selected{};
    int watchSlot = -1;
    int watchedIndex = 0;
};
