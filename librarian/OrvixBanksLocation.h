// The unit's banks as one location: its RAM banks (writable, kept equal to the unit by the
// synchronisation) and its ROM banks (read-only, from the firmware package while the unit's ROM
// still holds the factory sounds). Banks are keyed by name, so the RAM banks come first.
#pragma once

#include "librarian/RepositoryLocation.h"
#include "librarian/RepositoryNode.h"

#include <string>
#include <vector>

class COrvixBank;
class OrvixFirmwarePack;

class COrvixBanksLocation : public CExplorableRepositoryNode, public CRepositoryLocationBase {
public:
    static constexpr int kLocationKind = 3;
    static constexpr int kFirstRomBankNumber = 5;
    static constexpr int kFirstRomFlashBank = 192;

    // layout 1: banks named "RAM 1+2", "ROM 3+4" ... of 64 slots; 0 and 2: "RAM A", "ROM B" ... of
    // 128. A ROM bank whose letter is among `userFlashedLetters` no longer holds the factory sounds;
    // with `sync`, the caches of those banks are not read either. The banks are explored at once
    // unless `exploreNow` is false (the owner then explores once it can place the location's entries).
    COrvixBanksLocation(const std::string& name, CRepositorySearchInterface* sink,
                        const std::string& modelLetters, int ramBanks, int romBanks, int layout,
                        const OrvixFirmwarePack* firmware, const std::string& userFlashedLetters, bool sync,
                        bool exploreNow = true);
    ~COrvixBanksLocation() override = default;

    int explore() override;
    void childEntryAdded(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                         int value) override;
    void childEntryChanged(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                           int value) override;
    void childEntryRemoved(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset) override;
    CRepositoryLocationViewBase* makeView(int list, int position,
                                          CRepositoryBankWatchClient* client) override;
    // Open views keep their client and let go of the closed banks.
    void close() override;

    // Into every bank, in bank order; each takes what is addressed to it.
    void receiveMidi(const uint8_t* data, uint32_t length, int time, int tag);

    // The banks in bank order (RAM first).
    std::vector<COrvixBank*> banks() const;
    int layout() const { return layout_; }

    // Bank names of a layout: "RAM ~" / "RAM ~+~" with the letter or the digits of bank i.
    static std::string bankName(bool ram, int i, int layout);

private:
    void refreshViews(CRepositoryNode* entry);

    int layout_;
};
