// The second interface of every location: per-list tables of the entries in its subtree, and the
// bank views through which bank watches read and write one of its banks.
#pragma once

#include "librarian/RepositoryLists.h"
#include "model/NotificationCaster.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class CMidiQueue;
class CRepositoryNode;

class CRepositoryLocationViewBase {
public:
    enum Kind { KindNone = 0, KindFile = 1, KindDevice = 2, KindSearch = 4 };

    CRepositoryLocationViewBase(int list, int position, CRepositoryBankWatchClient* client)
        : listId(list), flatIndex(position), client(client) {}
    virtual ~CRepositoryLocationViewBase() = default;
    virtual void attach(CRepositoryNode* node) = 0;
    virtual void detach() = 0;
    virtual int patchCount() const = 0;
    virtual bool isWritable() const { return false; }
    virtual bool isPatchLoaded(int position) const { return false; }
    virtual bool acceptsWrites() const { return false; }
    virtual int bankNumber() const { return 1; }
    virtual void copyPatchToQueue(int position, int bank, int slot, CMidiQueue* queue) = 0;
    virtual void storePatch(int position, const uint8_t* dump, uint32_t length) = 0;
    virtual void enumerateNames(CRepositoryBankWatchClient* client) = 0;
    virtual int viewKind() const { return KindNone; }
    // The bank, library or page the view shows; none while detached.
    virtual CRepositoryNode* attachedNode() const { return nullptr; }

    int listId;
    int flatIndex;
    CRepositoryBankWatchClient* client;
};

// Builds a ListEntry for `node` with the given value (the name cut to fit).
ListEntry makeListEntry(CRepositoryNode* node, int32_t value);

class CRepositoryLocationBase {
public:
    virtual CRepositoryLocationViewBase* makeView(int list, int position,
                                                  CRepositoryBankWatchClient* client) = 0;
    virtual ~CRepositoryLocationBase() = default;
    // Empty entry for a position outside the table.
    ListEntry getEntry(int list, int position) const;
    CRepositoryLocationViewBase* createView(int list, int position, CRepositoryBankWatchClient* client);
    void reattachView(CRepositoryLocationViewBase* view, int list, int position);
    void destroyView(CRepositoryLocationViewBase* view);

    void insertEntry(int list, CRepositoryNode* node, int position, int32_t value);
    void updateEntry(int list, CRepositoryNode* node, int position);
    void removeEntry(int list, int position);

    size_t entryCount(int list) const;
    const std::vector<std::unique_ptr<CRepositoryLocationViewBase>>& openViews() const { return views; }

protected:
    std::deque<ListEntry> tables[kRepositoryListCount];
    std::vector<std::unique_ptr<CRepositoryLocationViewBase>> views;
};
