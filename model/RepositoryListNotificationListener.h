// The listener of one librarian list. The librarian calls listChanged once per change of the list:
// after a single entry event, or after all the entry events of a location added or removed, and
// when a list is re-reported; flat indexes count over all locations of the list in location order.
// Every operation does nothing unless a listener overrides it.
#pragma once

#include <cstdint>

class CRepositoryNode;

class CRepositoryListNotificationListener {
public:
    virtual ~CRepositoryListNotificationListener() = default;
    virtual void listChanged() {}
    // An entry of the list was chosen (kind: the entry's kind) or the librarian reports an event.
    virtual void repositoryEvent(int32_t kind, int32_t list, int32_t index, CRepositoryNode* node) {}
    virtual void entryAdded(int32_t list, CRepositoryNode* node, int32_t index, int32_t value) {}
    virtual void entryChanged(int32_t list, CRepositoryNode* node, int32_t index, int32_t value) {}
    virtual void entryRemoved(int32_t list, CRepositoryNode* node, int32_t index) {}
};
