/*
 * Shares one file location per name among several repositories and passes its list events on to
 * them. Each acquisition adds one pair to holders and one to the record's count, and each
 * successful release takes one from both, so the two agree. The location has this object as its
 * list sink, and an event goes to the holders of the location that reports it. The lock covers
 * both containers and stays held during calls to the repositories; methods take it again while
 * holding it, so it must be recursive.
 */
#include "librarian/SharedRepository.h"

#include "librarian/FileLocation.h"
#include "librarian/SinglePatchNode.h"

#include <functional>
#include <mutex>

CSharedRepository& CSharedRepository::processWide() {
    static CSharedRepository shared;
    return shared;
}

CSharedRepository::~CSharedRepository() {
    for (auto& record : records)
        delete record->location;
}

// The caller holds the lock. A null location finds no record.
SharedLocationRecord* CSharedRepository::recordOf(const CRepositoryLocationBase* location) {
    for (auto& record : records)
        if (location && static_cast<const CRepositoryLocationBase*>(record->location) == location)
            return record.get();
    return nullptr;
}

// Locations are matched by name alone: for a known name, `kind` and the rest of the URL have no
// effect.
CRepositoryLocationBase* CSharedRepository::acquireFileLocation(CRepositorySearchInterface* repository,
                                                                const std::string& name,
                                                                const std::string& url, int kind) {
    std::lock_guard<Ardent::Threading::Lock> hold(lock);
    if (url.compare(0, 7, "file://") != 0 || !repository) return nullptr;
    SharedLocationRecord* found = nullptr;
    for (auto& record : records)
        if (record->name == name) found = record.get();
    if (found) {
        // This location was explored for an earlier holder, so its present entries are replayed;
        // the newcomer would otherwise hear of later changes only.
        found->referenceCount.fetch_add(1);
        holders.emplace(found->location, repository);
        announceListMembers(found->location, repository);
        return found->location;
    }
    std::unique_ptr<CFileLocation> location = CFileLocation::create(name, url, kind);
    if (!location) return nullptr;
    // Sink and holder must both be in place before explore(), so that what it reports reaches the
    // first repository.
    location->setListSink(this);
    auto record = std::make_unique<SharedLocationRecord>();
    record->name = name;
    // From here the record has a plain pointer, which releaseFileLocation() or the destructor
    // deletes.
    record->location = location.release();
    record->referenceCount = 1;
    CFileLocation* created = record->location;
    records.push_back(std::move(record));
    holders.emplace(created, repository);
    created->explore();
    return created;
}

bool CSharedRepository::releaseFileLocation(CRepositorySearchInterface* repository,
                                            CRepositoryLocationBase* base) {
    std::lock_guard<Ardent::Threading::Lock> hold(lock);
    SharedLocationRecord* record = recordOf(base);
    if (!record) return false;
    // Kept apart from the record, which is destroyed before the location is deleted.
    CFileLocation* location = record->location;
    auto range = holders.equal_range(location);
    auto pair = range.first;
    while (pair != range.second && pair->second != repository)
        ++pair;
    // A repository that holds nothing here cannot take another holder's count away.
    if (pair == range.second) return false;
    // One pair per call: a repository that acquired a location twice must release it twice.
    holders.erase(pair);
    // fetch_sub() returns the old count: 2 - 1 = 1 keeps the location, 1 - 1 = 0 goes on to close
    // it. The last pair is gone by then, so events raised by close() find no holder.
    if (record->referenceCount.fetch_sub(1) - 1 > 0) return true;
    location->close();
    for (auto it = records.begin(); it != records.end(); ++it)
        if (it->get() == record) {
            records.erase(it);
            break;
        }
    holders.erase(location);
    delete location;
    return true;
}

bool CSharedRepository::isSharedLocation(const CRepositoryLocationBase* location) {
    std::lock_guard<Ardent::Threading::Lock> hold(lock);
    return recordOf(location) != nullptr;
}

// Reports the location's current list members to one repository as if just added. Each list has
// its own counter, which runs in walk order with parents before children, so the third member of a
// list gets offset 2. The location itself is not announced.
void CSharedRepository::announceListMembers(CFileLocation* location, CRepositorySearchInterface* repository) {
    if (!location || !repository) return;
    std::lock_guard<Ardent::Threading::Lock> hold(lock);
    int counters[kRepositoryListCount] = {};
    std::function<void(CRepositoryNode*)> walk = [&](CRepositoryNode* node) {
        for (int list = 0; list < kRepositoryListCount; ++list)
            if (node->isMember(list))
                repository->entryAdded(list, node->getParent(), node, counters[list]++,
                                       node->entryValue(list));
        for (auto& [key, child] : node->getChildren())
            walk(child);
    };
    for (auto& [key, child] : location->getChildren())
        walk(child);
}

// The caller holds the lock. The result is a copy, so a repository may acquire or release while it
// is being told without upsetting the loop. A reporter that is not a file location has no holders,
// and its event goes nowhere.
std::vector<CRepositorySearchInterface*> CSharedRepository::holdersOf(CRepositoryNode* reporter) {
    std::vector<CRepositorySearchInterface*> out;
    auto* location = dynamic_cast<CFileLocation*>(reporter);
    if (!location) return out;
    auto range = holders.equal_range(location);
    for (auto it = range.first; it != range.second; ++it)
        out.push_back(it->second);
    return out;
}

void CSharedRepository::entryAdded(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                                   int value) {
    std::lock_guard<Ardent::Threading::Lock> hold(lock);
    for (auto* repository : holdersOf(reporter))
        repository->entryAdded(list, reporter, entry, offset, value);
}

void CSharedRepository::entryChanged(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                                     int value) {
    std::lock_guard<Ardent::Threading::Lock> hold(lock);
    for (auto* repository : holdersOf(reporter))
        repository->entryChanged(list, reporter, entry, offset, value);
}

void CSharedRepository::entryRemoved(int list, CRepositoryNode* reporter, CRepositoryNode* entry,
                                     int offset) {
    std::lock_guard<Ardent::Threading::Lock> hold(lock);
    for (auto* repository : holdersOf(reporter))
        repository->entryRemoved(list, reporter, entry, offset);
}

void CSharedRepository::nodeChanged(CSinglePatchNode* patch) {
    if (!patch) return;
    std::lock_guard<Ardent::Threading::Lock> hold(lock);
    CRepositoryNode* top = patch;
    // Holders are kept for the location at the top of the tree, so the patch is traced up to it. A
    // patch outside such a tree is searched for nobody.
    while (top->getParent())
        top = top->getParent();
    for (auto* repository : holdersOf(top))
        patch->search(repository);
}

int32_t CSharedRepository::referenceCount(const std::string& name) {
    std::lock_guard<Ardent::Threading::Lock> hold(lock);
    for (auto& record : records)
        if (record->name == name) return record->referenceCount.load();
    return 0;
}
