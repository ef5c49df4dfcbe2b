/*
 * Keeps a doubly linked list of file contexts, newest first, behind one spin lock that every
 * access to the list takes. Callers hold only the address of the embedded KeFile; a lookup
 * compares that address with the entries and never reads through it, so an unknown pointer is
 * simply not found. Entries are unlinked under the lock, while term and the freeing run after its
 * release.
 */
#include "driver/FileContexts.h"

#include "driver/core/Pool.h"
#include "platform/kernel/Ke.h"

namespace {

struct FileContext {
    FileContext* next;
    FileContext* previous;
    HVKernelDevice* owner; // null once its device ended
    KeFile file;
};

KSPIN_LOCK gLock = 0;
FileContext* gFirst = nullptr;

// Caller holds the lock.
FileContext* findLocked(const KeFile* file) {
    for (FileContext* c = gFirst; c; c = c->next)
        if (&c->file == file) return c;
    return nullptr;
}

// Caller holds the lock. An entry without a previous one is the head, so gFirst moves on instead.
void unlinkLocked(FileContext* c) {
    if (c->previous)
        c->previous->next = c->next;
    else
        gFirst = c->next;
    if (c->next) c->next->previous = c->previous;
}

} // namespace

KeFile* FileContexts::create(HVKernelDevice* owner) {
    auto* c = static_cast<FileContext*>(poolNew(sizeof(FileContext)));
    if (!c) return nullptr;
    c->owner = owner;
    c->file.init();
    KIRQL old;
    KeAcquireSpinLock(&gLock, &old);
    c->next = gFirst;
    if (gFirst) gFirst->previous = c;
    gFirst = c;
    KeReleaseSpinLock(&gLock, old);
    return &c->file;
}

bool FileContexts::destroy(KeFile* file) {
    if (!file) return false;
    KIRQL old;
    KeAcquireSpinLock(&gLock, &old);
    FileContext* c = findLocked(file);
    if (c) unlinkLocked(c);
    KeReleaseSpinLock(&gLock, old);
    // A second destroy of the same pointer normally ends here, as the first one unlinked the
    // entry.
    if (!c) return false;
    c->file.term();
    poolFree(c);
    return true;
}

void FileContexts::orphan(HVKernelDevice* owner) {
    KIRQL old;
    KeAcquireSpinLock(&gLock, &old);
    for (FileContext* c = gFirst; c; c = c->next)
        if (c->owner == owner) c->owner = nullptr;
    KeReleaseSpinLock(&gLock, old);
}

bool FileContexts::isOrphan(const KeFile* file) {
    KIRQL old;
    KeAcquireSpinLock(&gLock, &old);
    FileContext* c = findLocked(file);
    const bool orphan = c && !c->owner;
    KeReleaseSpinLock(&gLock, old);
    return orphan;
}

// Takes one entry per pass, so that the lock is not held during term.
void FileContexts::releaseAll() {
    for (;;) {
        KIRQL old;
        KeAcquireSpinLock(&gLock, &old);
        FileContext* c = gFirst;
        if (c) unlinkLocked(c);
        KeReleaseSpinLock(&gLock, old);
        if (!c) return;
        c->file.term();
        poolFree(c);
    }
}

uint32_t FileContexts::count() {
    KIRQL old;
    KeAcquireSpinLock(&gLock, &old);
    uint32_t n = 0;
    for (FileContext* c = gFirst; c; c = c->next)
        ++n;
    KeReleaseSpinLock(&gLock, old);
    return n;
}
