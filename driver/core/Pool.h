// Nonpaged pool memory of the driver. Driver objects are zero-filled at allocation.
#pragma once

#include <cstddef>
#include <new>

void* poolAllocate(size_t bytes);
void* poolNew(size_t bytes); // zero-filled; a size of 0 counts as 1
void poolFree(void* p);      // ignores null
void poolDelete(void* p);
void* poolAllocateBuffer(size_t bytes);
void poolFreeBuffer(void* p);
void* poolAllocatePaged(size_t bytes); // null at DISPATCH_LEVEL and above

// Base for driver objects: their memory comes from poolNew and goes back through poolDelete.
struct PoolObject {
    static void* operator new(size_t bytes) { return poolNew(bytes); }
    static void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return poolNew(bytes); }
    static void operator delete(void* p) { poolDelete(p); }
};
