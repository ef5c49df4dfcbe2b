/*
 * Wraps the kernel pool calls so that a request for 0 bytes still yields a block of 1 byte.
 * Allocations can return null, which callers must check.
 */
#include "driver/core/Pool.h"

#include "driver/core/Irql.h"
#include "platform/kernel/Ke.h"
#include "platform/kernel/Pool.h"

#include <cstring>

// Nonpaged pool without a tag, freed with tag 0.
void* poolAllocate(size_t bytes) {
    return ExAllocatePool(NonPagedPool, bytes ? bytes : 1);
}

void* poolNew(size_t bytes) {
    if (bytes == 0) bytes = 1;
    void* p = ExAllocatePool(NonPagedPool, bytes);
    if (p) std::memset(p, 0, bytes);
    return p;
}

void poolFree(void* p) {
    if (p) ExFreePoolWithTag(p, 0);
}

void poolDelete(void* p) {
    if (p) ExFreePoolWithTag(p, 0);
}

void* poolAllocateBuffer(size_t bytes) {
    return poolAllocate(bytes);
}

void poolFreeBuffer(void* p) {
    ExFreePoolWithTag(p, 0);
}

void* poolAllocatePaged(size_t bytes) {
    // Paged memory may fault when touched, and page faults cannot be served at DISPATCH_LEVEL or
    // above.
    if (getCurrentIrql() >= kDispatchLevel) return nullptr;
    return ExAllocatePool(PagedPool, bytes ? bytes : 1);
}

uint8_t getCurrentIrql() {
    return KeGetCurrentIrql();
}
