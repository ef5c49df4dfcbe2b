// One patch: a copy of its single dump, the name taken from it, whether the unit still has to
// receive it, its list memberships and its search state.
#pragma once

#include "librarian/RepositoryNode.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CMidiQueue;

class CSinglePatchNode : public CExplorableRepositoryNodeWithMidiQueue {
public:
    static constexpr int32_t kOriginDevice = 20;
    static constexpr int32_t kOriginLibrary = 10;

    explicit CSinglePatchNode(const std::string& name = {}, int slot = -1);
    ~CSinglePatchNode() override;

    // Leaves every search's results first: a result must not show a dump that is about to go.
    void close() override;
    void markModified() override { modified = true; }
    std::string displayName() const override;
    int index() const override { return slot; }
    int bankNumber() const override { return parent ? parent->bankNumber() : 1; }
    void search(CRepositorySearchInterface* criteria) override;
    virtual void setName(const std::string& text) { name_ = text; }
    virtual void clearDump();

    // The node's MIDI input; an empty message empties the patch.
    bool push(const uint8_t* data, uint32_t length, int time, int tag) override {
        return receiveDump(data, length, time, tag);
    }
    bool receiveDump(const uint8_t* data, uint32_t length, int time, int tag);
    void setDump(const uint8_t* data, uint32_t length);
    void discard();
    bool checkHash(uint32_t hash);
    void markNotSynced();
    void sendToPart(CMidiQueue* queue, int bank, int partOrSlot, bool upgrade, bool programChangeAllowed,
                    bool markOrigin);
    void rename(const std::string& newName);
    void updateListMemberships();
    // Out of the results of every search that holds the patch; the searches are remembered, so the
    // next membership update tests the patch again.
    void leaveSearchResults();
    // Out of that search's results, and not tested by it again.
    void forgetSearch(CRepositorySearchInterface* criteria);

    void setSlot(int s) { slot = s; }
    const uint8_t* dumpData() const { return dump; }
    // Null for a proxy, which never changes the dump it shows.
    uint8_t* ownDump() { return ownsDump ? dump : nullptr; }
    uint32_t dumpLength() const { return length; }
    bool holdsDump() const { return dump && length > 0; }

    int32_t originCode = 0;
    bool hadData = false;
    bool hasData = false;
    bool pendingWrite = false;
    uint32_t contentSum = 0;

protected:
    void freeDump();
    static uint32_t sumContent(const uint8_t* d, uint32_t n);

    std::vector<std::pair<CRepositorySearchInterface*, bool>> searchRecords;
    int32_t slot;
    uint8_t* dump = nullptr;
    uint32_t length = 0;
    // Proxies show another patch's dump without owning it.
    bool ownsDump = true;
};
