// One bank of the connected unit: 128 patch slots (also in the 64-slot layout), filled from the
// factory data of the firmware package (ROM banks that still hold the factory sounds), from the
// bank's cache file, or from the unit by the synchronisation. The cache is written back when the
// bank closes, but only after the unit answered a bank hash request for it (or for a ROM bank), so
// that a bank never compared with the unit keeps its old cache.
#pragma once

#include "librarian/RepositoryNode.h"

#include <cstdint>
#include <string>
#include <vector>

class CSinglePatchNode;

class COrvixBank : public CExplorableRepositoryNodeWithMidiQueue {
public:
    static constexpr int32_t kBankHashReply = 0x14;
    static constexpr uint32_t kBankHashReplyLength = 267;
    static constexpr int kPatchCount = 128;
    static constexpr int kRomRecordSize = 512;

    // `modelLetters` names the unit (its serial text) and with it the cache folder.
    COrvixBank(const std::string& name, const std::string& modelLetters, int number, bool writable,
               int64_t slotsShown);

    void close() override;
    // The patch of the slot, without a walk of the children.
    CRepositoryNode* childAt(int slot) override;
    void markModified() override { modified = true; }
    bool save() override;
    int bankNumber() const override { return number; }
    int explore() override;

    bool push(const uint8_t* data, uint32_t length, int time, int tag) override {
        return receiveMidi(data, length, time, tag);
    }
    // Messages of 255 bytes or less are ignored; a bank hash reply or a single dump addressed to
    // this bank is taken, anything else is not.
    bool receiveMidi(const uint8_t* data, uint32_t length, int time, int tag);

    // The next step of the synchronisation in this bank: a patch to transmit, or else the slot to
    // request. False when the bank has nothing to do.
    bool findNextSyncStep(int& bank, int& slot, CSinglePatchNode*& transmit, CSinglePatchNode*& request);

    CSinglePatchNode* patchAt(int slot);
    const std::string& cachePath() const { return cachePath_; }

    bool hashCheckPending;
    const uint8_t* romFirstHalf = nullptr;
    const uint8_t* romSecondHalf = nullptr;
    bool userFlashed = false;
    bool ignoreRomCache = false;

private:
    void takeFactoryData();
    void readCache();
    void writeCache();

    int number;
    std::string cachePath_;
    // The patches by slot, from explore until close.
    std::vector<CSinglePatchNode*> slots;
};

// Letters, digits, "-" and "_" of a unit's serial text; anything else becomes "_", so that the text
// cannot name another folder.
std::string cacheFolderName(const std::string& modelLetters);
