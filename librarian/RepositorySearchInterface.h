// The sink of a node tree's list events, and the search criteria its patches test themselves with.
#pragma once

#include <cstdint>
#include <string>

class CRepositoryNode;
class CSinglePatchNode;

class CRepositorySearchInterface {
public:
    virtual ~CRepositorySearchInterface() = default;
    virtual void wakeSync() {}
    // offset: the entry's flat offset within the reporting location.
    virtual void entryAdded(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                            int value) {}
    virtual void entryChanged(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                              int value) {}
    virtual void entryRemoved(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset) {}
    virtual void nodeChanged(CSinglePatchNode* patch) {}

    std::string searchText;
    int32_t searchCategory = 0;
    std::string searchCategoryName;
    bool searchPending = false;
};
