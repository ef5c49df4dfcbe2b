/*
 * Owns one block of physically contiguous memory and replaces it when a larger one is requested.
 */
#include "driver/core/ContiguousBuffer.h"

#include "driver/core/Trace.h"
#include "platform/kernel/Pool.h"

#include <cstring>

void* ContiguousBuffer::allocate(uint64_t highestAddress, uint64_t size) {
    // A block that is large enough is handed out again with its contents; a new one is zeroed.
    if (mData && mSize >= size) return mData;
    // The old block goes first, so pointers to it become invalid here, and after a failed
    // allocation the object is empty.
    free();
    PHYSICAL_ADDRESS lowest{}, highest{}, boundary{};
    highest.QuadPart = static_cast<LONGLONG>(highestAddress);
    void* memory =
        MmAllocateContiguousMemorySpecifyCache(size, lowest, highest, boundary, MmHardwareCoherentCached);
    if (!memory) {
        driverTrace("ALERT MmAllocateContiguousMemory failed\n");
        return nullptr;
    }
    const PHYSICAL_ADDRESS physical = MmGetPhysicalAddress(memory);
    if (static_cast<uint64_t>(physical.QuadPart) > highestAddress) {
        driverTrace("ALERT PHYSICAL_ADDRESS :%p sys:%p\n", reinterpret_cast<void*>(physical.QuadPart),
                    memory);
    }
    mSize = size;
    mData = memory;
    std::memset(memory, 0, size);
    return memory;
}

void ContiguousBuffer::free() {
    if (mData) MmFreeContiguousMemory(mData);
    // Cleared so that a second call frees nothing.
    mData = nullptr;
    mSize = 0;
}
