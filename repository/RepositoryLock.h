// Holds a librarian's lock for a scope: its list entries, bank views and file locations are read
// and changed under it.
#pragma once

#include "librarian/Repository.h"

class RepositoryLock {
public:
    explicit RepositoryLock(CRepository* repository) : repository(repository) { repository->lock(); }
    ~RepositoryLock() { repository->unlock(); }
    RepositoryLock(const RepositoryLock&) = delete;
    RepositoryLock& operator=(const RepositoryLock&) = delete;

private:
    CRepository* repository;
};
