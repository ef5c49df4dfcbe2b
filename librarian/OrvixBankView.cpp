/*
 * Passes a bank watch's calls on to the attached bank and gives fixed answers when there is none.
 * Patches leave through copyPatchToQueue and enter through storePatch, each time as a copy, so
 * that the address can be rewritten without touching the source.
 */
#include "librarian/OrvixBankView.h"

#include "librarian/OrvixBank.h"
#include "librarian/SinglePatchNode.h"
#include "model/MidiQueue.h"
#include "model/SingleDump.h"

#include <vector>

void COrvixBankView::attach(CRepositoryNode* node) {
    // Null, or a node of another type, leaves the view without a bank.
    bank = dynamic_cast<COrvixBank*>(node);
}

CRepositoryNode* COrvixBankView::attachedNode() const {
    return bank;
}

int COrvixBankView::patchCount() const {
    return bank ? int(bank->slotCount) : 128;
}

bool COrvixBankView::isWritable() const {
    return bank && bank->isWritableNode();
}

bool COrvixBankView::isPatchLoaded(int position) const {
    CSinglePatchNode* patch = bank ? bank->patchAt(position) : nullptr;
    return patch && patch->holdsDump();
}

int COrvixBankView::bankNumber() const {
    return bank ? bank->bankNumber() : 1;
}

void COrvixBankView::copyPatchToQueue(int position, int bankNo, int slot, CMidiQueue* queue) {
    CSinglePatchNode* patch = bank ? bank->patchAt(position) : nullptr;
    if (!queue || !patch || !patch->holdsDump()) return;
    std::vector<uint8_t> copy(patch->dumpData(), patch->dumpData() + patch->dumpLength());
    // A negative slot keeps the address the dump already has.
    if (slot >= 0) readdressDump(copy.data(), uint32_t(copy.size()), bankNo, slot);
    queue->push(copy.data(), uint32_t(copy.size()), -1, 2);
}

void COrvixBankView::storePatch(int position, const uint8_t* dump, uint32_t length) {
    if (length > kMaxStoredLength || !bank || !dump || length == 0) return;
    if (position < 0 || position >= COrvixBank::kPatchCount) return;
    std::vector<uint8_t> copy(dump, dump + length);
    // The bank refuses dumps that carry another bank's number and places the rest by their slot
    // byte, so both must be set before the push.
    readdressDump(copy.data(), length, bank->bankNumber(), position);
    bank->push(copy.data(), length, 0, 2);
}

void COrvixBankView::enumerateNames(CRepositoryBankWatchClient* c) {
    if (!c || !bank) return;
    for (auto& [key, child] : bank->getChildren())
        c->patchChanged(child->index(), child->name().c_str());
}
