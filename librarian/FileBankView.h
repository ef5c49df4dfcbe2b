// The bank view through which a bank watch reads and writes one library's patches.
#pragma once

#include "librarian/RepositoryLocation.h"

class CExplorableRepositoryNodeWithMidiQueue;

class CFileBankView : public CRepositoryLocationViewBase {
public:
    using CRepositoryLocationViewBase::CRepositoryLocationViewBase;
    // Longest dump in bytes that storePatch takes; a longer one is dropped without a message.
    static constexpr uint32_t kMaxStoredLength = 600;

    void attach(CRepositoryNode* node) override;
    void detach() override;
    int patchCount() const override;
    bool isWritable() const override;
    bool isPatchLoaded(int position) const override;
    bool acceptsWrites() const override { return isWritable(); }
    // The same bank number that storePatch writes into the dumps it stores.
    int bankNumber() const override { return 1; }
    void copyPatchToQueue(int position, int bank, int slot, CMidiQueue* queue) override;
    void storePatch(int position, const uint8_t* dump, uint32_t length) override;
    void enumerateNames(CRepositoryBankWatchClient* client) override;
    int viewKind() const override { return KindFile; }
    CRepositoryNode* attachedNode() const override;

    // The node under its own type, which CFileLocation compares with an entry's parent to find the
    // views to tell.
    CExplorableRepositoryNodeWithMidiQueue* attached() const { return node; }

private:
    // Not owned: the view never deletes it, so it must be detached or attached to null before the
    // node goes.
    CExplorableRepositoryNodeWithMidiQueue* node = nullptr;
};
