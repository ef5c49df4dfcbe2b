/*
 * Gives a bank watch access to the patches under one attached library node. attach sets the node
 * that the other methods work on, and without one they report an empty, unwritable bank and ignore
 * copies and stores. Dumps are readdressed in a private copy on their way out to a queue or in to
 * the library, so neither the library's patch nor the caller's buffer is altered.
 */
#include "librarian/FileBankView.h"

#include "librarian/RepositoryNode.h"
#include "librarian/SinglePatchNode.h"
#include "model/MidiQueue.h"
#include "model/SingleDump.h"

#include <cstring>
#include <vector>

namespace {
CSinglePatchNode* patchAt(CRepositoryNode* node, int position) {
    return node ? dynamic_cast<CSinglePatchNode*>(node->childAt(position)) : nullptr;
}
} // namespace

void CFileBankView::attach(CRepositoryNode* n) {
    node = dynamic_cast<CExplorableRepositoryNodeWithMidiQueue*>(n);
}

CRepositoryNode* CFileBankView::attachedNode() const {
    return node;
}

// Drops the client too, unlike attach(nullptr), which leaves it in place for a later attach.
void CFileBankView::detach() {
    node = nullptr;
    client = nullptr;
}

int CFileBankView::patchCount() const {
    return node ? int(node->slotCount) : 0;
}

bool CFileBankView::isWritable() const {
    return node && node->isWritableNode();
}

bool CFileBankView::isPatchLoaded(int position) const {
    CSinglePatchNode* patch = patchAt(node, position);
    return patch && patch->holdsDump();
}

void CFileBankView::copyPatchToQueue(int position, int bank, int slot, CMidiQueue* queue) {
    CSinglePatchNode* patch = patchAt(node, position);
    if (!queue || !patch || !patch->holdsDump()) return;
    std::vector<uint8_t> copy(patch->dumpData(), patch->dumpData() + patch->dumpLength());
    readdressDump(copy.data(), uint32_t(copy.size()), bank, slot);
    queue->push(copy.data(), uint32_t(copy.size()), -1, 2);
}

void CFileBankView::storePatch(int position, const uint8_t* dump, uint32_t length) {
    // The slot byte holds only the bank's positions: another would land in some other patch.
    if (length > kMaxStoredLength || !node || position < 0 || position >= patchCount()) return;
    if (dump && length > 0) {
        std::vector<uint8_t> copy(dump, dump + length);
        // push is given no position, so the dump itself must name its target, here bank 1 and the
        // slot, before it is handed over.
        readdressDump(copy.data(), length, 1, position);
        node->push(copy.data(), length, 0, 2);
    } else if (CSinglePatchNode* patch = patchAt(node, position)) {
        // No dump means no slot byte to go by, so the patch is looked up by position and cleared
        // directly.
        patch->push(nullptr, 0, 0, 2);
    }
}

void CFileBankView::enumerateNames(CRepositoryBankWatchClient* c) {
    if (!c || !node) return;
    for (auto& [key, child] : node->getChildren())
        c->patchChanged(child->index(), child->name().c_str());
}
