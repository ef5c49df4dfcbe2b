/*
 * Ties a parameter's value to a position in a librarian list. A choice goes from the instance's
 * setValue through the base class to the librarian's trigger. Changes of the list come back
 * through the listener callbacks: the instance renews its maximum, and the parameter shifts the
 * position held by instance 0. Until attach has run, setValue stores the value and triggers
 * nothing.
 */
#include "repository/RepositoryParameter.h"

#include "librarian/Repository.h"
#include "model/ValueList.h"
#include "repository/RepositoryLock.h"

#include <algorithm>

CRepositoryParameterInstance::~CRepositoryParameterInstance() {
    if (repository) repository->removeListListener(listId, this);
}

void CRepositoryParameterInstance::attach(CRepository* r, int32_t list) {
    // The removal needs the old listId, so it comes before both fields are overwritten.
    if (repository) repository->removeListListener(listId, this);
    repository = r;
    listId = list;
    if (repository) repository->addListListener(list, this);
}

int CRepositoryParameterInstance::getMax() const {
    // An empty value list gives -1.
    return valueList ? valueList->getCount() - 1 : max;
}

void CRepositoryParameterInstance::setValue(int v, bool send) {
    CParameterInstance::setValue(v, send);
    if (!repository) return;
    // One entry is enough to be chosen: a fresh template folder lists only its save entry.
    const int position = getValue();
    ListEntry entry;
    {
        // The lock covers the lookup and is released before trigger, so listeners do not run under
        // this hold.
        RepositoryLock hold(repository);
        repository->getListEntry(listId, 0, position, entry);
    }
    if (entry.node) repository->trigger(entry.value, listId, position, entry.node);
}

void CRepositoryParameterInstance::listChanged() {
    // The shift of 0 leaves moving the choice to the parameter's entryAdded and entryRemoved.
    setMax((valueList ? valueList->getCount() : 0) - 1, 0);
    if (owner) owner->castParameterContentChanged(owner, 0);
}

CRepositoryParameter::~CRepositoryParameter() {
    if (repository) repository->removeListListener(listId, this);
}

void CRepositoryParameter::attach(CRepository* r, int32_t list) {
    repository = r;
    listId = list;
    // Without perPart only the first instance is attached; the min yields 0 when there are no
    // instances.
    const size_t owned = perPart ? instances.size() : std::min<size_t>(instances.size(), 1);
    for (size_t i = 0; i < owned; ++i)
        if (auto* instance = dynamic_cast<CRepositoryParameterInstance*>(instances[i]))
            instance->attach(r, list);
}

void CRepositoryParameter::entryAdded(int32_t, CRepositoryNode*, int32_t index, int32_t) {
    CParameterInstance* instance = getInstance(0);
    if (!instance) return;
    ++max;
    // With value 5, an entry added at 2 passes a shift of 1, one added at 7 passes 0. The maximum
    // is raised first, so the shifted value fits the range.
    instance->setMax(max, index < instance->getValue() && max > 0 ? 1 : 0);
    cast([&](CNotificationListener* l) { l->parameterContentChanged(this, instance->getPart()); });
    cast([&](CNotificationListener* l) { l->instanceValueChanged(instance); });
    cast([&](CNotificationListener* l) { l->parameterValueChanged(this, 0); });
}

void CRepositoryParameter::entryChanged(int32_t, CRepositoryNode*, int32_t, int32_t) {
    if (CParameterInstance* instance = getInstance(0))
        cast([&](CNotificationListener* l) { l->parameterContentChanged(this, instance->getPart()); });
}

void CRepositoryParameter::entryRemoved(int32_t, CRepositoryNode*, int32_t index) {
    CParameterInstance* instance = getInstance(0);
    if (!instance) return;
    --max;
    // Removing the chosen entry moves the choice to the entry before it; at the first entry it
    // stays, with no entry before it to go to.
    const int value = instance->getValue();
    // With value 3, removing entry 3 or an earlier one passes -1, removing entry 4 passes 0.
    instance->setMax(max, index <= value && value > 0 ? -1 : 0);
    cast([&](CNotificationListener* l) { l->parameterContentChanged(this, instance->getPart()); });
}
