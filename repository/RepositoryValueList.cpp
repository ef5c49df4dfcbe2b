/*
 * Presents one librarian list as a value list without storing its texts: a single shared instance
 * asks the librarian for each text, path lookup and count. Counting also notes the list's
 * revision, which later text and path lookups pass back to the librarian. News of added and
 * removed entries reaches the instance through the list that owns it. Without a librarian a
 * position reads as kNoEntry and no text is found.
 */
#include "repository/RepositoryValueList.h"

#include "librarian/Repository.h"
#include "repository/RepositoryLock.h"

void CRepositoryValueListInstance::setSource(CRepository* r, int32_t list) {
    repository = r;
    listId = list;
}

std::string CRepositoryValueListInstance::textAt(int position) const {
    if (!repository) return kNoEntry;
    ListEntry entry;
    {
        RepositoryLock hold(repository);
        repository->getListEntry(listId, revision, position, entry);
    }
    return entry.node ? std::string(entry.name) : std::string(kNoEntry);
}

bool CRepositoryValueListInstance::valueForText(const std::string& text, int& position) const {
    if (text.empty() || !repository) return false;
    RepositoryLock hold(repository);
    int index = -1;
    repository->findListEntryIndex(listId, revision, text, index);
    if (index < 0 || index >= repository->listCount(listId)) return false;
    // The lookup answers where such a path would stand; only the entry that has it is taken.
    ListEntry entry;
    repository->getListEntry(listId, revision, index, entry);
    // Only as many characters as an entry name can hold are compared, so a longer path still
    // matches an entry whose name fills that space with the same beginning.
    if (!entry.node || text.compare(0, sizeof entry.name - 1, entry.name) != 0) return false;
    position = index;
    return true;
}

int CRepositoryValueListInstance::getCount() const {
    if (!repository) return count;
    revision = repository->listRevision(listId);
    count = repository->listCount(listId);
    return count;
}

void CRepositoryValueListInstance::entryAdded(int32_t, CRepositoryNode*, int32_t, int32_t) {
    ++count;
}

void CRepositoryValueListInstance::entryRemoved(int32_t, CRepositoryNode*, int32_t) {
    --count;
}

CRepositoryValueList::CRepositoryValueList(std::string name)
    : CValueList(std::move(name)), shared(new CRepositoryValueListInstance()) {
    shareOneInstance(shared);
}

CRepositoryValueList::~CRepositoryValueList() {
    // Unregistering comes first, because the callbacks forward to the shared instance that is
    // deleted next.
    if (repository) repository->removeListListener(listId, this);
    delete shared;
}

void CRepositoryValueList::attach(CRepository* r, int32_t list) {
    listId = list;
    if (!repository && r) {
        // Set before registering: registering replays entries through the callbacks, and
        // listChanged hands this pointer on to the instance.
        repository = r;
        r->addListListener(list, this);
    }
    shared->setSource(r, list);
}

void CRepositoryValueList::listChanged() {
    shared->setSource(repository, listId);
}

void CRepositoryValueList::entryAdded(int32_t list, CRepositoryNode* node, int32_t index, int32_t value) {
    ++count;
    shared->entryAdded(list, node, index, value);
}

void CRepositoryValueList::entryChanged(int32_t list, CRepositoryNode* node, int32_t index, int32_t value) {
    shared->entryChanged(list, node, index, value);
}

void CRepositoryValueList::entryRemoved(int32_t list, CRepositoryNode* node, int32_t index) {
    shared->entryRemoved(list, node, index);
    --count;
}
