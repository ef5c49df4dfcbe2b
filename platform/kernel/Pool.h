// Pool memory and physically contiguous memory. Every kernel allocation the stand-in makes for a
// driver (pool blocks, IRPs, MDLs, device and file objects, strings it hands out) is counted, so
// that a test can assert that nothing leaked.
#pragma once

#include "platform/kernel/NtTypes.h"

enum POOL_TYPE {
    NonPagedPool = 0,
    PagedPool = 1,
    NonPagedPoolMustSucceed = 2,
    NonPagedPoolCacheAligned = 4,
    PagedPoolCacheAligned = 5,
    NonPagedPoolNx = 512,
};

enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2, MmHardwareCoherentCached = 3 };

// Pool memory is not cleared: fresh blocks are filled with 0xA5 so that code relying on zeroed
// memory fails visibly. Paged pool at DISPATCH_LEVEL or above answers null.
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes);
// Freeing an address the pool did not hand out is reported in the trace and ignored.
void ExFreePoolWithTag(PVOID p, ULONG tag);
void ExFreePool(PVOID p);

// Physically contiguous memory: page-aligned memory with a made-up physical address below the
// highest acceptable one.
PVOID MmAllocateContiguousMemory(SIZE_T bytes, PHYSICAL_ADDRESS highestAcceptable);
PVOID MmAllocateContiguousMemorySpecifyCache(SIZE_T bytes, PHYSICAL_ADDRESS lowest, PHYSICAL_ADDRESS highest,
                                             PHYSICAL_ADDRESS boundary, MEMORY_CACHING_TYPE cacheType);
void MmFreeContiguousMemory(PVOID p);
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID p);

namespace platform::kernel {

// Blocks handed out and not yet freed (all kinds above).
long outstandingAllocations();
SIZE_T outstandingBytes();

// Internal allocation for the stand-in's own objects; counted like pool, zero-filled.
void* kernelAllocate(SIZE_T bytes);
void kernelFree(void* p);

} // namespace platform::kernel
