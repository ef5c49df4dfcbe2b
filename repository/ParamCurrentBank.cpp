/*
 * Keeps a global selection in step with a repository list whose entries come and go. The entry
 * callbacks count max up and down and tell instance 0 how far its position has to shift, while
 * listChanged sets the maximum from the list's own count. A change of the selection is remembered
 * and passed on to the listeners.
 */
#include "repository/ParamCurrentBank.h"

#include "librarian/Repository.h"
#include "model/ParameterInstance.h"

CParamCurrentBank::CParamCurrentBank(CRepository* r) : repository(r) {
    init("Selected Bank", 0, 1, 0, false, -1);
    // Counted up by the replay of the list's entries.
    max = -1;
    // Must follow max = -1: the replay arrives through entryAdded, so three entries end with max
    // 2.
    if (repository) repository->addListListener(REPLIST_LIBRARIES_AND_BANKS, this);
}

CParamCurrentBank::~CParamCurrentBank() {
    if (repository) repository->removeListListener(REPLIST_LIBRARIES_AND_BANKS, this);
}

void CParamCurrentBank::instanceValueChanged(CParameterInstance* instance) {
    if (!instance || instance->getPart() > 0) return;
    sendFlag = instance->getLastSend();
    selectedPosition = instance->getValue();
    CParameterInstance* first = getInstance(0);
    cast([&](CNotificationListener* l) { l->instanceValueChanged(first); });
    cast([&](CNotificationListener* l) { l->parameterValueChanged(this, 0); });
}

void CParamCurrentBank::castContentChanged() {
    CParameterInstance* instance = getInstance(0);
    const int part = instance ? instance->getPart() : -1;
    cast([&](CNotificationListener* l) { l->parameterContentChanged(this, part); });
}

void CParamCurrentBank::listChanged() {
    if (!repository) return;
    const int32_t revision = repository->listRevision(REPLIST_LIBRARIES_AND_BANKS);
    // A revision already handled is dropped, so repeated notices of one change reach the listeners
    // once.
    if (revision == lastRevision) return;
    lastRevision = revision;
    if (CParameterInstance* instance = getInstance(0))
        instance->setMax(repository->listCount(REPLIST_LIBRARIES_AND_BANKS) - 1, 0);
    cast([&](CNotificationListener* l) { l->parameterContentChanged(this, 0); });
}

void CParamCurrentBank::entryAdded(int32_t, CRepositoryNode*, int32_t index, int32_t) {
    ++max;
    range = float(max - min);
    // With position 3, an entry added at 1 shifts it by 1 and one added at 3 by 0. The max > 0
    // test leaves the position alone for the first entry of an empty list.
    if (CParameterInstance* instance = getInstance(0))
        instance->setMax(max, index < instance->getValue() && max > 0 ? 1 : 0);
    castContentChanged();
}

void CParamCurrentBank::entryChanged(int32_t, CRepositoryNode*, int32_t, int32_t) {
    castContentChanged();
}

void CParamCurrentBank::entryRemoved(int32_t, CRepositoryNode*, int32_t index) {
    --max;
    range = float(max - min);
    // With position 3, removing entry 1 shifts it by -1; removing entry 3 itself shifts nothing.
    if (CParameterInstance* instance = getInstance(0))
        instance->setMax(max, index < instance->getValue() ? -1 : 0);
    castContentChanged();
}
