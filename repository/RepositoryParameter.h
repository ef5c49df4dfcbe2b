// A parameter whose positions are the entries of one librarian list (its value list is a
// CRepositoryValueList of the same list). Choosing a position hands the chosen entry to the
// librarian, which passes it as a repository event (the entry's kind, the list, the position and
// the entry's node) to every listener of the list: the synth model loads or saves a remote template
// on the events of the template lists. The chosen position follows its entry when entries are added
// or removed before it. Parameter and instances unregister from the librarian when they go; the
// librarian must outlive them.
#pragma once

#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/RepositoryListNotificationListener.h"

#include <cstdint>

class CRepository;

class CRepositoryParameterInstance : public CParameterInstance, public CRepositoryListNotificationListener {
public:
    CRepositoryParameterInstance() = default;
    ~CRepositoryParameterInstance() override;

    // Stores the value and notifies; then, when the chosen entry exists, the librarian sends its
    // event.
    void setValue(int value, bool send) override;
    // The list's entry count - 1.
    int getMax() const override;
    // Listens to the librarian's list instead of the one it listened to.
    void attach(CRepository* repository, int32_t list);

    void listChanged() override;

private:
    CRepository* repository = nullptr;
    int32_t listId = 0;
};

class CRepositoryParameter : public CParameter, public CRepositoryListNotificationListener {
public:
    CRepositoryParameter() = default;
    ~CRepositoryParameter() override;

    InstanceBlock createInstances(size_t count) override {
        return InstanceBlock::make<CRepositoryParameterInstance>(count);
    }
    // Attaches every instance to the list. The parameter's own listener is registered by whoever
    // made it (CRepository::addListListener with the same list), and removed by the destructor.
    void attach(CRepository* repository, int32_t list);

    void entryAdded(int32_t list, CRepositoryNode* node, int32_t index, int32_t value) override;
    void entryChanged(int32_t list, CRepositoryNode* node, int32_t index, int32_t value) override;
    void entryRemoved(int32_t list, CRepositoryNode* node, int32_t index) override;

private:
    CRepository* repository = nullptr;
    int32_t listId = 0;
};
