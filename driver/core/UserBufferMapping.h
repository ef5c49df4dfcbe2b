// A user buffer locked and mapped into system space, with a use count so that the real-time path
// can touch it without a lock: acquire and release bracket every use (any IRQL up to DISPATCH_LEVEL);
// map and unmap run at PASSIVE_LEVEL, and unmap waits for the last use to end.
#pragma once

#include "platform/kernel/Ke.h"
#include "platform/kernel/Mm.h"

#include <atomic>
#include <cstdint>

class UserBufferMapping {
public:
    void init();
    void* map(void* userAddress, uint32_t length);
    // Uses of memory that is already the driver's own (no locking or mapping of its pages).
    void* mapSystem(void* systemAddress);
    void* acquire();
    void release();
    void unmap();

    bool isMapped() const { return mAddress.load() != nullptr; }
    int32_t useCount() const { return mUseCount.load(); }

private:
    std::atomic<void*> mAddress{nullptr};
    std::atomic<int32_t> mUseCount{0};
    PMDL mMdl = nullptr;
    void* mSystemMapping = nullptr; // set when map made a mapping of its own
    bool mbSystem = false;          // mapSystem: nothing to unlock
    KEVENT mLastUseEnded;
};
