// Bank watches: one bank of REPLIST_LIBRARIES_AND_BANKS shown through a bank view of its location,
// and the operations on the patches of that bank. A position that holds no patch makes every
// operation on it do nothing.
#include "librarian/Repository.h"

#include "base/Strings.h"
#include "librarian/OrvixBank.h"
#include "librarian/RepositoryLocation.h"
#include "librarian/SinglePatchNode.h"
#include "librarian/VirtualNodes.h"
#include "model/MidiCollector.h"
#include "model/SingleDump.h"

#include <map>
#include <vector>

namespace {

// Exclusive limit: a dump of 599 bytes is the longest storeDumpInWatchedBank takes.
constexpr uint32_t kMaxWatchedDump = 600;
constexpr int kWatchedPositions = 128;

// A copy of the patch's dump addressed to bank and slot; empty when it holds none.
std::vector<uint8_t> addressedCopy(const CSinglePatchNode* patch, int bank, int slot) {
    // A null patch is allowed. The empty result is how callers and writeOrEmpty recognise "no
    // dump". Only the copy is readdressed, so the source patch keeps its own address.
    if (!patch || !patch->holdsDump()) return {};
    std::vector<uint8_t> copy(patch->dumpData(), patch->dumpData() + patch->dumpLength());
    readdressDump(copy.data(), uint32_t(copy.size()), bank, slot);
    return copy;
}

// Writes the copy into the patch, or empties the patch when there is none.
void writeOrEmpty(CSinglePatchNode* patch, const std::vector<uint8_t>& copy) {
    if (!copy.empty()) {
        patch->push(copy.data(), uint32_t(copy.size()), -1, 2);
    } else {
        patch->writtenMark = true;
        patch->push(nullptr, 0, 0, 0);
    }
}

} // namespace

BankWatch* CRepository::watchAt(int slot) {
    // An entry without a client is free, so a removed watch is treated like a slot out of range.
    if (slot < 0 || size_t(slot) >= bankWatches.size() || !bankWatches[size_t(slot)].client) return nullptr;
    return &bankWatches[size_t(slot)];
}

CRepositoryNode* CRepository::watchedNode(int slot) {
    BankWatch* watch = watchAt(slot);
    // Null for a free slot as well as for a watch without a view. Callers can pass the result
    // straight to dynamic_cast, which turns null into null.
    return watch && watch->view ? watch->view->attachedNode() : nullptr;
}

CSinglePatchNode* CRepository::watchedPatch(int slot, int position) {
    CRepositoryNode* node = watchedNode(slot);
    // A child that isn't a single patch gives null too, which is what makes the operations below
    // skip it.
    return node ? dynamic_cast<CSinglePatchNode*>(node->childAt(position)) : nullptr;
}

int CRepository::addBankWatch(CRepositoryBankWatchClient* client) {
    Guard g(*this);
    size_t slot = 0;
    // Entries are never taken out of the list, so slot numbers held by other clients stay valid.
    // After slot 1 of 0, 1 and 2 is removed, the next watch gets slot 1.
    while (slot < bankWatches.size() && bankWatches[slot].client)
        ++slot;
    if (slot == bankWatches.size()) bankWatches.emplace_back();
    BankWatch& watch = bankWatches[slot];
    watch.listId = REPLIST_LIBRARIES_AND_BANKS;
    watch.index = 0;
    watch.client = client;
    watch.locationNode = nullptr;
    watch.location = nullptr;
    watch.view = nullptr;
    watch.queue = std::make_unique<CMidiMemoryQueue>();
    // The client must be set by now: selectWatchedBank ignores an entry without one. It also sends
    // the first bank's names to the client before the slot number is returned.
    selectWatchedBank(int(slot), 0);
    return int(slot);
}

int CRepository::addBankWatch(int list, int firstPosition, CRepositoryBankWatchClient* client) {
    Guard g(*this);
    const int slot = addBankWatch(client);
    if (BankWatch* watch = watchAt(slot)) {
        watch->listId = list;
        // The call above has already selected index 0, so only another position needs a second
        // selection.
        if (firstPosition != 0) selectWatchedBank(slot, firstPosition);
    }
    return slot;
}

void CRepository::selectWatchedBank(int slot, int index) {
    // The lock is recursive, so a search that holds it changes nothing here.
    Guard g(*this);
    BankWatch* watch = watchAt(slot);
    if (!watch) return;
    // Clears the queues of all watches, not just this one, so a snapshot taken before any bank
    // change is gone for every table.
    for (BankWatch& w : bankWatches)
        if (w.queue) w.queue->clear();
    watch->index = index;
    int within = 0;
    CRepositoryNode* node = locationAt(REPLIST_LIBRARIES_AND_BANKS, index, &within);
    Location* location = node ? findLocation(node) : nullptr;
    // With no location at the index, the earlier view stays attached and the client gets no names.
    if (!location) return;
    // Within the same location the view object is kept and only pointed at the other bank; a
    // different location needs a view of its own.
    if (node == watch->locationNode && watch->view) {
        location->base->reattachView(watch->view, REPLIST_LIBRARIES_AND_BANKS, within);
    } else {
        // The old view goes back to the location that made it, so this must happen before
        // watch->location is overwritten.
        if (watch->view && watch->location) watch->location->destroyView(watch->view);
        watch->locationNode = node;
        watch->location = location->base;
        watch->view = location->base->createView(REPLIST_LIBRARIES_AND_BANKS, within, watch->client);
    }
    if (watch->view) watch->view->enumerateNames(watch->client);
}

void CRepository::removeBankWatch(int slot) {
    Guard g(*this);
    // Tests only the range, not the client, so removing a watch twice is harmless: the second call
    // finds no view and no queue.
    if (slot < 0 || size_t(slot) >= bankWatches.size()) return;
    BankWatch& watch = bankWatches[size_t(slot)];
    watch.client = nullptr;
    watch.listId = 0;
    if (watch.queue) watch.queue->clear();
    // The view must be destroyed while watch.location still names its owner; the pointers are
    // cleared afterwards.
    if (watch.view && watch.location) watch.location->destroyView(watch.view);
    watch.location = nullptr;
    watch.locationNode = nullptr;
    watch.view = nullptr;
    watch.queue.reset();
}

int CRepository::getWatchedBankSize(int slot) {
    Guard g(*this);
    if (slot < 0 || size_t(slot) >= bankWatches.size()) return 0;
    const BankWatch& watch = bankWatches[size_t(slot)];
    return watch.view ? watch.view->patchCount() : 0;
}

void CRepository::loadWatchedPatch(int slot, int position, int part, CMidiQueue* queue,
                                   bool programChangeAllowed) {
    Guard g(*this);
    if (CSinglePatchNode* patch = watchedPatch(slot, position))
        patch->sendToPart(queue, 0, part, true, programChangeAllowed, build_ == Build::PlugIn);
}

bool CRepository::isWatchedPatchLoaded(int slot, int position) {
    // False for a missing patch as well as for one that holds no dump.
    Guard g(*this);
    CSinglePatchNode* patch = watchedPatch(slot, position);
    return patch && patch->holdsDump();
}

std::string CRepository::getWatchedPatchClusterPaths(int slot, int position) {
    Guard g(*this);
    auto* cluster = dynamic_cast<CRepositoryPatchCluster*>(watchedPatch(slot, position));
    return cluster ? cluster->memberPaths() : std::string();
}

void CRepository::swapWatchedPatches(int slot, int a, int b) {
    Guard g(*this);
    CSinglePatchNode* pa = watchedPatch(slot, a);
    CSinglePatchNode* pb = watchedPatch(slot, b);
    if (!pa || !pb || pa == pb) return;
    // Each dump is addressed to the bank that receives it; a cache drops dumps of another bank.
    const std::vector<uint8_t> toB = addressedCopy(pa, pb->bankNumber(), b);
    const std::vector<uint8_t> toA = addressedCopy(pb, pa->bankNumber(), a);
    if (toA.empty() && toB.empty()) return;
    writeOrEmpty(pa, toA);
    writeOrEmpty(pb, toB);
}

// Exchanges a watched patch with one anywhere in the tree. If the other node is read-only, its
// dump is copied here and the watched one is overwritten. If it is empty, the watched patch moves
// there when it can be written, and otherwise nothing changes.
void CRepository::swapWatchedPatchWithNode(int slot, int position, const std::string& path) {
    Guard g(*this);
    CSinglePatchNode* watched = watchedPatch(slot, position);
    auto* bank = dynamic_cast<CExplorableRepositoryNodeWithMidiQueue*>(watchedNode(slot));
    CSinglePatchNode* other = findPatchByPath(path);
    BankWatch* watch = watchAt(slot);
    if (!watched || !bank || !other || other == watched || !watch) return;
    const std::vector<uint8_t> toOther = addressedCopy(watched, other->bankNumber(), other->index());
    // The view is used without a check: a non-null bank came from watchedNode, which needs a view
    // to return one.
    const std::vector<uint8_t> toWatched = addressedCopy(other, watch->view->bankNumber(), position);
    // Only a writable bank or library takes the watched patch; a read-only one is only copied from.
    const bool otherWritable = other->getParent() && other->getParent()->isWritableNode();
    if (otherWritable) writeOrEmpty(other, toOther);
    // The dump goes in through the bank, not the patch, so it must already carry the watched bank
    // and position.
    if (!toWatched.empty())
        bank->push(toWatched.data(), uint32_t(toWatched.size()), 0, 2);
    else if (otherWritable && !toOther.empty())
        writeOrEmpty(watched, {});
}

void CRepository::copyNodeToWatchedBank(int slot, int position, const std::string& path) {
    Guard g(*this);
    auto* bank = dynamic_cast<CExplorableRepositoryNodeWithMidiQueue*>(watchedNode(slot));
    CSinglePatchNode* source = findPatchByPath(path);
    if (!bank || !source || !watchedPatch(slot, position)) return;
    const std::vector<uint8_t> copy = addressedCopy(source, watchAt(slot)->view->bankNumber(), position);
    // A source without a dump leaves the target as it is; unlike a swap, a copy never empties a
    // position.
    if (!copy.empty()) bank->push(copy.data(), uint32_t(copy.size()), 0, 2);
}

void CRepository::resyncWatchedPatch(int slot, int position) {
    Guard g(*this);
    if (CSinglePatchNode* patch = watchedPatch(slot, position)) patch->discard();
}

void CRepository::renameWatchedPatch(int slot, int position, const std::string& name) {
    Guard g(*this);
    if (CSinglePatchNode* patch = watchedPatch(slot, position)) patch->rename(name);
}

bool CRepository::isWatchedBankWritable(int slot) {
    Guard g(*this);
    CRepositoryNode* node = watchedNode(slot);
    return node && node->isWritableNode();
}

void CRepository::resyncWatchedBank(int slot) {
    Guard g(*this);
    // Only banks of this type are handled; for other nodes the cast gives null and not even the
    // sync is woken.
    auto* bank = dynamic_cast<COrvixBank*>(watchedNode(slot));
    if (!bank) return;
    // Emptying a patch re-keys it among its siblings: look again from the start each time.
    for (bool again = true; again;) {
        again = false;
        for (auto& [key, child] : bank->getChildren()) {
            auto* patch = child->isPatch() ? static_cast<CSinglePatchNode*>(child) : nullptr;
            if (patch && patch->holdsDump()) {
                patch->discard();
                again = true;
                // Leaves the loop before its iterator moves on, since discarding may have moved
                // the very map entry it stands on. Each pass empties one patch, and the pass that
                // finds none ends the search.
                break;
            }
        }
    }
    wakeSync();
}

void CRepository::sortWatchedBank(int slot) {
    Guard g(*this);
    auto* bank = dynamic_cast<CExplorableRepositoryNodeWithMidiQueue*>(watchedNode(slot));
    if (!bank || !bank->isWritableNode()) return;
    // Names are compared in lower case, and a multimap keeps equal keys in the order they were
    // added, so patches of the same name stay in their former order.
    std::multimap<std::string, CSinglePatchNode*> byName;
    for (int position = 0; position < kWatchedPositions; ++position) {
        auto* patch = dynamic_cast<CSinglePatchNode*>(bank->childAt(position));
        if (patch && patch->holdsDump()) byName.emplace(Ardent::toLowerAscii(patch->name()), patch);
    }
    // The sorted dumps are gathered here first. Written straight to the bank, they would overwrite
    // patches that are yet to be read.
    CMidiMemoryQueue sorted;
    int next = 0;
    for (auto& [key, patch] : byName) {
        // Positions are handed out without gaps: "Pad" at 0, "bass" at 5 and "Arp" at 9 end up as
        // Arp 0, bass 1 and Pad 2.
        const std::vector<uint8_t> copy = addressedCopy(patch, bank->bankNumber(), next++);
        sorted.push(copy.data(), uint32_t(copy.size()), -1, 2);
    }
    bank->beginRewrite();
    sorted.copyAllTo(bank, -1);
    bank->endRewrite();
    bank->markModified();
    saveModified();
    wakeSync();
}

void CRepository::storeDumpInWatchedBank(int slot, int position, const uint8_t* dump, uint32_t length) {
    if (!dump || length == 0 || length >= kMaxWatchedDump) return;
    Guard g(*this);
    auto* bank = dynamic_cast<CExplorableRepositoryNodeWithMidiQueue*>(watchedNode(slot));
    // The position must already have a patch node, even an empty one; otherwise the dump is
    // dropped.
    if (!bank || !watchedPatch(slot, position)) return;
    std::vector<uint8_t> copy(dump, dump + length);
    readdressDump(copy.data(), length, watchAt(slot)->view->bankNumber(), position);
    bank->push(copy.data(), length, 0, 2);
    bank->markModified();
    // Leaves the saving to the next idle call, whereas sorting a bank saves at once.
    savePending = true;
    wakeSync();
}

bool CRepository::hasQueuedWatchTransfers() {
    Guard g(*this);
    for (BankWatch& watch : bankWatches)
        if (watch.queue && watch.queue->count() > 0) return true;
    return false;
}

void CRepository::clearWatchQueues() {
    Guard g(*this);
    for (BankWatch& watch : bankWatches)
        if (watch.queue) watch.queue->clear();
}

void CRepository::snapshotWatchedBanks() {
    Guard g(*this);
    for (BankWatch& watch : bankWatches) {
        if (!watch.queue) continue;
        // Cleared before the test below, so a watch without a writable bank ends with an empty
        // queue and not an old snapshot.
        watch.queue->clear();
        if (!watch.view || !watch.view->isWritable()) continue;
        for (int i = 0; i < kWatchedPositions; ++i)
            watch.view->copyPatchToQueue(i, watch.view->bankNumber(), i, watch.queue.get());
    }
}

// Puts each snapshot back and keeps the replaced state in the same queue, so a second call undoes
// the first. An empty queue empties every position of a writable bank; hasQueuedWatchTransfers
// tells whether there is a dump to put back.
void CRepository::restoreWatchedBanks() {
    Guard g(*this);
    // Two tables may show one bank: it is written back once, and both keep what that replaced.
    std::map<CRepositoryNode*, CMidiMemoryQueue*> restored;
    for (BankWatch& watch : bankWatches) {
        if (!watch.queue || !watch.view || !watch.view->isWritable()) continue;
        CRepositoryNode* bank = watch.view->attachedNode();
        if (auto done = restored.find(bank); done != restored.end()) {
            watch.queue->clear();
            // The first watch's queue already holds the replaced state here. This watch takes a
            // copy of it and gives up its own snapshot, so a later restore gives the same result
            // from either table.
            done->second->copyAllTo(watch.queue.get(), -1);
            continue;
        }
        restored[bank] = watch.queue.get();
        CMidiCollector snapshot;
        // The snapshot is taken out before the queue is cleared and refilled with the bank's
        // current patches, which must be read before the writes below replace them.
        watch.queue->copyAllTo(&snapshot, 2);
        watch.queue->clear();
        for (int i = 0; i < kWatchedPositions; ++i)
            if (watch.view->isPatchLoaded(i))
                watch.view->copyPatchToQueue(i, watch.view->bankNumber(), i, watch.queue.get());
        size_t cursor = 0;
        for (int j = 0; j < kWatchedPositions; ++j) {
            const auto* next = cursor < snapshot.blocks.size() ? &snapshot.blocks[cursor] : nullptr;
            // Byte 8 holds the position, and the size test keeps the read within the block. The
            // blocks must come in rising order, since the cursor moves only on a match. With
            // blocks for 0 and 2, position 0 gets the first, 1 is emptied, 2 gets the second and
            // the rest are emptied.
            if (next && next->size() > 8 && (*next)[8] == j) {
                watch.view->storePatch(j, next->data(), uint32_t(next->size()));
                ++cursor;
            } else {
                watch.view->storePatch(j, nullptr, 0);
            }
        }
    }
    saveModified();
}
