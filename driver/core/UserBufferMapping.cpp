#include "driver/core/UserBufferMapping.h"

#include "driver/core/KernelWait.h"

void UserBufferMapping::init() {
    mAddress.store(nullptr);
    mUseCount.store(0);
    mMdl = nullptr;
    mSystemMapping = nullptr;
    mbSystem = false;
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
    // A mapping made after an earlier unmap must wait for its own last use again.
    KeClearEvent(&mLastUseEnded);
    // The address first: a use can be taken as soon as the count is 1, and must then find it.
    mAddress.store(system);
    mUseCount.store(1);
    return system;
}

void* UserBufferMapping::mapSystem(void* systemAddress) {
    if (!systemAddress || mMdl || mbSystem) return nullptr;
    mbSystem = true;
    KeClearEvent(&mLastUseEnded);
    mAddress.store(systemAddress);
    mUseCount.store(1);
    return systemAddress;
}

// A use is only ever added to one still held. Once the count has reached 0 the last releaser is
// clearing the address and waking unmap; a count raised from 0 in that moment would hand out memory
// that unmap is about to free.
void* UserBufferMapping::acquire() {
    int32_t count = mUseCount.load();
    while (count >= 1) {
        if (mUseCount.compare_exchange_weak(count, count + 1)) return mAddress.load();
    }
    return nullptr;
}

void UserBufferMapping::release() {
    if (!mAddress.load()) return;
    if (mUseCount.fetch_sub(1) - 1 <= 0) {
        mAddress.store(nullptr);
        KeSetEvent(&mLastUseEnded, 0, FALSE);
    }
}

void UserBufferMapping::unmap() {
    if (!mMdl && !mbSystem) return;
    if (mAddress.load()) {
        release(); // the mapping's own use
        KeWaitForEvent(&mLastUseEnded, -1, 0);
    }
    mAddress.store(nullptr);
    if (mbSystem) {
        mbSystem = false;
        mUseCount.store(0);
        return;
    }
    if (mSystemMapping) MmUnmapLockedPages(mSystemMapping, mMdl);
    MmUnlockPages(mMdl);
    IoFreeMdl(mMdl);
    mMdl = nullptr;
    mSystemMapping = nullptr;
    mUseCount.store(0);
}
