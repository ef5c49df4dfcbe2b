#include "driver/core/UserBufferMapping.h"

#include "driver/core/KernelWait.h"

void UserBufferMapping::init() {
    mAddress.store(nullptr);
    mUseCount.store(0);
    mMdl = nullptr;
    mSystemMapping = nullptr;
    mMappedAddress = nullptr;
    KeInitializeEvent(&mLastUseEnded, NotificationEvent, FALSE);
}

void* UserBufferMapping::map(void* userAddress, uint32_t length) {
    if (!userAddress || mMdl) return nullptr;
    PMDL mdl = IoAllocateMdl(userAddress, length, FALSE, FALSE, nullptr);
    if (!mdl) return nullptr;
    if (!NT_SUCCESS(platform::kernel::probeAndLockPages(mdl, UserMode, IoModifyAccess))) {
        IoFreeMdl(mdl);
        return nullptr;
    }
    void* system = nullptr;
    void* ownMapping = nullptr;
    if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) {
        system = mdl->MappedSystemVa;
    } else {
        system = ownMapping =
            MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, HighPagePriority);
    }
    if (!system) {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        return nullptr;
    }
    mMdl = mdl;
    mSystemMapping = ownMapping;
    mMappedAddress = system;
    // A mapping made after an earlier unmap must wait for its own last use again.
    KeClearEvent(&mLastUseEnded);
    mUseCount.store(1);
    mAddress.store(system);
    return system;
}

void* UserBufferMapping::acquire() {
    const int32_t before = mUseCount.fetch_add(1);
    void* address = mAddress.load();
    if (address && before >= 1) return address;
    release();
    return nullptr;
}

void UserBufferMapping::release() {
    if (!mAddress.load()) {
        // The mapping is going away; a use taken in the meantime is given back all the same.
        if (mUseCount.load() > 0) mUseCount.fetch_sub(1);
        return;
    }
    if (mUseCount.fetch_sub(1) - 1 <= 0) {
        mAddress.store(nullptr);
        KeSetEvent(&mLastUseEnded, 0, FALSE);
    }
}

void UserBufferMapping::unmap() {
    if (!mMdl) return;
    if (mAddress.load()) {
        release(); // the mapping's own use
        KeWaitForEvent(&mLastUseEnded, -1, 0);
    }
    mAddress.store(nullptr);
    if (mSystemMapping) MmUnmapLockedPages(mSystemMapping, mMdl);
    MmUnlockPages(mMdl);
    IoFreeMdl(mMdl);
    mMdl = nullptr;
    mSystemMapping = nullptr;
    mMappedAddress = nullptr;
    mUseCount.store(0);
}
