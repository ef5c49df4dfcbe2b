/*
 * Creates the unit's RAM and ROM banks as children and offers each incoming message to all of
 * them. Entry changes reported from below are applied to this node's own list, passed on, and then
 * shown in the views of the bank concerned. The views hold plain pointers to banks, which is why
 * close detaches them.
 */
#include "librarian/OrvixBanksLocation.h"

#include "device/OrvixFirmwarePack.h"
#include "librarian/OrvixBank.h"
#include "librarian/OrvixBankView.h"

#include <algorithm>

// For i = 1 layout 1 gives "RAM 3+4", any other layout "RAM B". The name also becomes the bank's
// cache file name, so changing it leaves existing caches unread.
std::string COrvixBanksLocation::bankName(bool ram, int i, int layout) {
    std::string name = ram ? "RAM " : "ROM ";
    if (layout == 1)
        name += std::to_string(2 * i + 1) + "+" + std::to_string(2 * i + 2);
    else
        name += char('A' + i);
    return name;
}

COrvixBanksLocation::COrvixBanksLocation(const std::string& name, CRepositorySearchInterface* sink,
                                         const std::string& modelLetters, int ramBanks, int romBanks,
                                         int layout, const OrvixFirmwarePack* firmware,
                                         const std::string& userFlashedLetters, bool sync, bool exploreNow)
    : CExplorableRepositoryNode(name), layout_(layout) {
    slotCount = 128;
    setListSink(sink);
    const int64_t slots = layout == 1 ? 64 : 128;
    // Bank letters run from A; bank numbers are 7 bits on the wire.
    ramBanks = std::max(0, std::min(ramBanks, 26));
    // Out of range counts are clamped: -1 gives no bank, 30 gives 26, the last being "Z".
    romBanks = std::max(0, std::min(romBanks, 26));
    for (int i = 0; i < ramBanks; ++i) {
        auto* bank = new COrvixBank(bankName(true, i, layout), modelLetters, i + 1, true, slots);
        if (!addChild(bank)) delete bank;
    }
    for (int d = 0; d < romBanks; ++d) {
        auto* bank =
            new COrvixBank(bankName(false, d, layout), modelLetters, d + kFirstRomBankNumber, false, slots);
        if (firmware) {
            // Two consecutive flash banks make up one ROM bank: d = 1 takes the blocks at offsets
            // 2 and 3 from the first. Without a firmware package both pointers stay null and the
            // factory data is not used.
            bank->romFirstHalf = firmware->findBlock(layout, kFirstRomFlashBank + 2 * d);
            bank->romSecondHalf = firmware->findBlock(layout, kFirstRomFlashBank + 2 * d + 1);
        }
        // The letter follows the bank's position, also in layout 1, where its name shows numbers
        // instead.
        bank->userFlashed = userFlashedLetters.find(char('A' + d)) != std::string::npos;
        bank->ignoreRomCache = sync;
        if (!addChild(bank)) delete bank;
    }
    // Runs last, because each bank chooses its data source by the fields set above.
    if (exploreNow) explore();
}

int COrvixBanksLocation::explore() {
    for (COrvixBank* bank : banks())
        bank->explore();
    return 1;
}

std::vector<COrvixBank*> COrvixBanksLocation::banks() const {
    std::vector<COrvixBank*> out;
    out.reserve(children.size());
    for (auto& [key, child] : children)
        if (auto* bank = dynamic_cast<COrvixBank*>(child)) out.push_back(bank);
    return out;
}

// No routing is needed here: a bank ignores messages that carry another bank's number.
void COrvixBanksLocation::receiveMidi(const uint8_t* data, uint32_t length, int time, int tag) {
    for (COrvixBank* bank : banks())
        bank->push(data, length, time, tag);
}

void COrvixBanksLocation::refreshViews(CRepositoryNode* entry) {
    if (!entry) return;
    for (auto& view : views) {
        auto* bankView = dynamic_cast<COrvixBankView*>(view.get());
        if (!bankView || !bankView->client || !bankView->attached()) continue;
        // Only this patch's name is new: the bank's other names are shown already, and a bank
        // read adds its patches one by one.
        if (static_cast<CRepositoryNode*>(bankView->attached()) == entry->getParent())
            bankView->client->patchChanged(entry->index(), entry->name().c_str());
    }
}

void COrvixBanksLocation::childEntryAdded(int list, CRepositoryNode* reporter, CRepositoryNode* entry,
                                          int offset, int value) {
    if (!validList(list)) return;
    // The reporter's offset is turned into one for this node's list first; the list and the nodes
    // told afterwards both need the new value.
    offset = entryOffset(list, reporter, entry, offset);
    insertEntry(list, entry, offset, value);
    propagateAdded(list, entry, offset, value);
    if (list == REPLIST_SINGLES_LOAD) refreshViews(entry);
}

void COrvixBanksLocation::childEntryChanged(int list, CRepositoryNode* reporter, CRepositoryNode* entry,
                                            int offset, int value) {
    if (!validList(list)) return;
    offset = entryOffset(list, reporter, entry, offset);
    updateEntry(list, entry, offset);
    propagateChanged(list, entry, offset, value);
    if (list == REPLIST_SINGLES_LOAD) refreshViews(entry);
}

void COrvixBanksLocation::childEntryRemoved(int list, CRepositoryNode* reporter, CRepositoryNode* entry,
                                            int offset) {
    if (!validList(list)) return;
    offset = entryOffset(list, reporter, entry, offset);
    removeEntry(list, offset);
    propagateRemoved(list, entry, offset);
    // The entry has left the list but its parent, index and name are still read here, so the
    // reporter must keep the node alive until this call returns.
    if (list == REPLIST_SINGLES_LOAD) refreshViews(entry);
}

CRepositoryLocationViewBase* COrvixBanksLocation::makeView(int list, int position,
                                                           CRepositoryBankWatchClient* client) {
    auto* view = new COrvixBankView(list, position, client);
    // The view is returned even when the entry is no device bank; it then has none attached.
    view->attach(getEntry(list, position).node);
    return view;
}

void COrvixBanksLocation::close() {
    CExplorableRepositoryNode::close();
    // Attaching null clears the bank pointer, so a view that outlives the banks does not reach a
    // closed one.
    for (auto& view : views)
        view->attach(nullptr);
}
