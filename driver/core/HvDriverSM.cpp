/*
 * Allocates the device's shared block, hands out its file slots, maps its client part into
 * processes and frees it. A block starts in create(); each file takes a slot with fileCreate(),
 * may map the block with mapToUser() and gives both back in fileClose(). When the device goes,
 * release() frees the block at once if no slot is used, or parks it in gOrphans. From there
 * closeOrphanFile() or releaseOrphans() takes it out under gOrphanLock and frees it after the lock
 * is dropped.
 */
#include "driver/core/HvDriverSM.h"

#include "driver/core/Trace.h"
#include "platform/kernel/Pool.h"

#include <cstring>

namespace {

// Blocks kept past their device for files still open; a handful at most (one per removed device).
constexpr uint32_t kMaxOrphans = 64;
// Guards the entries of gOrphans. term() runs outside it, because ending a registration can sleep
// and a spin lock holder must not.
KSPIN_LOCK gOrphanLock = 0;
HvDriverSM* gOrphans[kMaxOrphans] = {};

void freeBlock(HvDriverSM* block) {
    // The descriptor's address is stored inside the block, so it is read before the block is
    // unmapped.
    PMDL mdl = block->mpMdl;
    MmUnmapLockedPages(block, mdl);
    MmFreePagesFromMdl(mdl);
    // MmFreePagesFromMdl gives back the pages but not the descriptor itself.
    ExFreePool(mdl);
}

// Removes and answers the orphan holding `file` as a used slot, or null.
HvDriverSM* takeOrphanOf(const KeFile* file, bool lastOnly) {
    KIRQL old;
    KeAcquireSpinLock(&gOrphanLock, &old);
    HvDriverSM* found = nullptr;
    for (HvDriverSM*& block : gOrphans) {
        if (block && block->isUsedSlot(file)) {
            found = block;
            // With `lastOnly`, a block with three used slots stays in the table so that its other
            // files can still be found. With one used slot the entry is cleared, and the caller
            // becomes the one to free the block.
            if (!lastOnly || block->usedSlots() == 1) block = nullptr;
            break;
        }
    }
    KeReleaseSpinLock(&gOrphanLock, old);
    return found;
}

} // namespace

HvDriverSM* HvDriverSM::create() {
    PHYSICAL_ADDRESS low{}, high{}, skip{};
    // Keeps the pages below 4 GB of physical memory.
    high.QuadPart = 0xFFFFFFFF;
    skip.QuadPart = 4096;
    PMDL mdl = MmAllocatePagesForMdl(low, high, skip, kHvDriverSMSize);
    void* address = nullptr;
    // MmAllocatePagesForMdl may return fewer pages than asked for, so a descriptor alone does not
    // mean success.
    if (mdl && MmGetMdlByteCount(mdl) >= kHvDriverSMSize) {
        address =
            (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA)
                ? mdl->MappedSystemVa
                : MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, HighPagePriority);
    }
    // Reached with no descriptor, too few pages or a failed mapping; whatever was obtained is
    // given back.
    if (!address) {
        if (mdl) {
            MmFreePagesFromMdl(mdl);
            ExFreePool(mdl);
        }
        driverTrace("HvDriverSM::create allocation failed");
        return nullptr;
    }
    auto* block = static_cast<HvDriverSM*>(address);
    // Must come before any field is set, as it would wipe mpMdl, which freeBlock() needs.
    std::memset(block, 0, kHvDriverSMSize);
    block->mpMdl = mdl;
    for (KeFile& file : block->mFiles)
        file.init();
    block->mVersion = kInterfaceVersion;
    block->mInput.init(2, 44100);
    return block;
}

void HvDriverSM::term(HvDriverSM* block) {
    if (!block) {
        driverTrace("HvDriverSM::term() this is NULL");
        return;
    }
    // Slots hold references to client threads and events, which must be dropped before the memory
    // goes. This does not undo user mappings; fileClose() does, so used slots are closed before a
    // block gets here.
    for (KeFile& file : block->mFiles)
        file.term();
    freeBlock(block);
}

void HvDriverSM::release(HvDriverSM* block) {
    if (!block) return;
    if (block->usedSlots() == 0) {
        term(block);
        return;
    }
    KIRQL old;
    KeAcquireSpinLock(&gOrphanLock, &old);
    bool kept = false;
    for (HvDriverSM*& slot : gOrphans) {
        if (!slot) {
            slot = block;
            kept = true;
            break;
        }
    }
    KeReleaseSpinLock(&gOrphanLock, old);
    if (kept) {
        driverTrace("HvDriverSM::release - %u files still open, kept until they close\n", block->usedSlots());
        return;
    }
    // No room to keep it: leak rather than free pages a client may still use.
    driverTrace("ALERT HvDriverSM::release - block %p left allocated\n", static_cast<void*>(block));
}

bool HvDriverSM::closeOrphanFile(KeFile* file) {
    if (!file) return false;
    HvDriverSM* block = takeOrphanOf(file, true);
    if (!block) return false;
    // Read before fileClose() clears mInUse: for the last file the count is 1 here and 0
    // afterwards.
    const bool last = block->usedSlots() == 1;
    // fileClose() leaves the wakeup registrations alone, so they are ended first.
    file->term();
    block->fileClose(file);
    if (last) term(block);
    return true;
}

void HvDriverSM::releaseOrphans() {
    // Takes one orphan per pass, so the lock is free while that block is closed and freed, and
    // ends on the pass that finds none.
    for (;;) {
        HvDriverSM* block = nullptr;
        KIRQL old;
        KeAcquireSpinLock(&gOrphanLock, &old);
        for (HvDriverSM*& slot : gOrphans) {
            if (slot) {
                block = slot;
                slot = nullptr;
                break;
            }
        }
        KeReleaseSpinLock(&gOrphanLock, old);
        if (!block) return;
        for (KeFile& file : block->mFiles)
            if (file.mInUse) block->fileClose(&file);
        term(block);
    }
}

uint32_t HvDriverSM::orphanCount() {
    KIRQL old;
    KeAcquireSpinLock(&gOrphanLock, &old);
    uint32_t n = 0;
    for (HvDriverSM* block : gOrphans)
        n += block != nullptr;
    KeReleaseSpinLock(&gOrphanLock, old);
    return n;
}

// Takes no lock, so callers must not run two at once.
KeFile* HvDriverSM::fileCreate() {
    for (KeFile& file : mFiles) {
        if (file.mInUse) continue;
        // Forgets whatever the slot held without releasing it; the previous file's registrations
        // must already have been ended with KeFile::term().
        std::memset(&file, 0, sizeof file);
        file.mInUse = 1;
        driverTrace("HvDriverSM::fileCreate %p", static_cast<void*>(&file));
        return &file;
    }
    driverTrace("HvDriverSM::fileCreate -no free entries");
    return nullptr;
}

bool HvDriverSM::isUsedSlot(const KeFile* file) const {
    // The range is checked before the slot is read, so a foreign or null pointer is never
    // followed.
    if (file < &mFiles[0] || file >= &mFiles[kFileSlots]) return false;
    const auto offset = reinterpret_cast<const char*>(file) - reinterpret_cast<const char*>(&mFiles[0]);
    // A pointer into the middle of a slot is refused too: 8 bytes past a slot's start leaves a
    // remainder of 8.
    return offset % sizeof(KeFile) == 0 && file->mInUse;
}

uint32_t HvDriverSM::usedSlots() const {
    uint32_t n = 0;
    for (const KeFile& file : mFiles)
        n += file.mInUse != 0;
    return n;
}

void HvDriverSM::fileClose(KeFile* file) {
    if (!isUsedSlot(file)) {
        driverTrace("HvDriverSM::fileClose file not found");
        return;
    }
    driverTrace("HvDriverSM::fileClose found file");
    // The mapping is undone before its descriptor is freed, since the unmapping needs both.
    if (file->mpUserAddress) {
        driverTrace("..need to unmap memory");
        MmUnmapLockedPages(file->mpUserAddress, file->mpUserMdl);
    }
    if (file->mpUserMdl) IoFreeMdl(file->mpUserMdl);
    file->mpUserAddress = nullptr;
    file->mpUserMdl = nullptr;
    file->mInUse = 0;
}

void HvDriverSM::stcNotify(uint32_t bits, uint32_t value) {
    for (KeFile& file : mFiles)
        if (file.mInUse) file.stcNotify(bits, value);
}

NTSTATUS HvDriverSM::mapToUser(KeFile* file, HnIOCTL* request) {
    if (!isUsedSlot(file)) return STATUS_NO_SUCH_FILE;
    if (!request) return STATUS_INVALID_PARAMETER;
    // Cleared first, so each refusal below answers 0.
    request->mResult = 0;
    if (request->mParam1 != 1) {
        driverTrace("HvDriverSM::mapToUser - unknown memory type %d", static_cast<int>(request->mParam1));
        return STATUS_INVALID_PARAMETER;
    }
    // The client must ask for exactly the size the driver shares, so one that expects a different
    // layout is turned away.
    if (request->mParam2 != kHvDriverSMMappedSize) {
        driverTrace("HvDriverSM::mapToUser size mismatch pBuffer->mParam2:%d cSize:%d",
                    static_cast<int>(request->mParam2), static_cast<int>(kHvDriverSMMappedSize));
        return STATUS_INVALID_PARAMETER;
    }
    // The slot can remember one mapping only; a second would overwrite the pointers needed to undo
    // the first.
    if (file->mpUserAddress) {
        driverTrace("HvDriverSM::mapToUser - already mapped");
        request->mResult = reinterpret_cast<uintptr_t>(file->mpUserAddress);
        return STATUS_SUCCESS;
    }
    // The client reads the block; it never writes it, and the driver never reads it back from there.
    PMDL mdl = IoAllocateMdl(this, kHvDriverSMMappedSize, FALSE, TRUE, nullptr);
    if (!mdl) return STATUS_INSUFFICIENT_RESOURCES;
    // The block's pages are resident, so the descriptor is filled in without locking them, and
    // fileClose() frees it without an unlock.
    MmBuildMdlForNonPagedPool(mdl);
    void* user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE,
                                              HighPagePriority | MdlMappingNoWrite);
    if (!user) {
        driverTrace("HvDriverSM::mapToUser - MmMapLockedPagesSpecifyCache exception");
        IoFreeMdl(mdl);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Stored only once the mapping exists, so after a failure the slot is still unmapped and the
    // client may ask again.
    file->mpUserMdl = mdl;
    file->mpUserAddress = user;
    request->mResult = reinterpret_cast<uintptr_t>(user);
    driverTrace("HvDriverSM::mapToUser");
    return STATUS_SUCCESS;
}
