// The one object per process that owns the patch-file locations: every repository (one per plug-in
// instance) that names a folder location shares it, and sees its list events.
#pragma once

#include "base/Lock.h"
#include "librarian/RepositorySearchInterface.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CFileLocation;
class CRepositoryLocationBase;

struct SharedLocationRecord {
    std::string name;
    CFileLocation* location = nullptr;
    std::atomic<int32_t> referenceCount{0};
};

class CSharedRepository : public CRepositorySearchInterface {
public:
    CSharedRepository() = default;
    // Locations still held are freed without being closed: their holders are gone too.
    ~CSharedRepository() override;
    CSharedRepository(const CSharedRepository&) = delete;
    CSharedRepository& operator=(const CSharedRepository&) = delete;

    static CSharedRepository& processWide();

    // `repository` is the holder's list sink. Null for a URL that is not "file://" or a location that
    // cannot be made.
    CRepositoryLocationBase* acquireFileLocation(CRepositorySearchInterface* repository,
                                                 const std::string& name, const std::string& url, int kind);
    bool releaseFileLocation(CRepositorySearchInterface* repository, CRepositoryLocationBase* location);
    bool isSharedLocation(const CRepositoryLocationBase* location);
    void announceListMembers(CFileLocation* location, CRepositorySearchInterface* repository);

    void wakeSync() override {}
    void entryAdded(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                    int value) override;
    void entryChanged(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                      int value) override;
    void entryRemoved(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset) override;
    void nodeChanged(CSinglePatchNode* patch) override;

    // 0 when no location has that name.
    int32_t referenceCount(const std::string& name);
    // Taken by every repository before its own lock (see CRepository).
    Ardent::Threading::Lock& sharedLock() { return lock; }

private:
    std::vector<CRepositorySearchInterface*> holdersOf(CRepositoryNode* reporter);
    SharedLocationRecord* recordOf(const CRepositoryLocationBase* location);

    std::multimap<CFileLocation*, CRepositorySearchInterface*> holders;
    std::vector<std::unique_ptr<SharedLocationRecord>> records;
    Ardent::Threading::Lock lock;
};
