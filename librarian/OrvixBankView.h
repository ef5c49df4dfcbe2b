// The bank view through which a bank watch reads and writes one bank of the unit.
#pragma once

#include "librarian/RepositoryLocation.h"

class COrvixBank;

class COrvixBankView : public CRepositoryLocationViewBase {
public:
    static constexpr uint32_t kMaxStoredLength = 600;

    using CRepositoryLocationViewBase::CRepositoryLocationViewBase;

    // Keeps the node only when it is a device bank.
    void attach(CRepositoryNode* node) override;
    void detach() override { bank = nullptr; }
    int patchCount() const override;
    bool isWritable() const override;
    bool isPatchLoaded(int position) const override;
    int bankNumber() const override;
    void copyPatchToQueue(int position, int bankNo, int slot, CMidiQueue* queue) override;
    // Above 600 bytes, or without a bank, nothing; shorter than 256 bytes the bank ignores it.
    void storePatch(int position, const uint8_t* dump, uint32_t length) override;
    void enumerateNames(CRepositoryBankWatchClient* client) override;
    int viewKind() const override { return KindDevice; }
    CRepositoryNode* attachedNode() const override;

    COrvixBank* attached() const { return bank; }

private:
    COrvixBank* bank = nullptr;
};
