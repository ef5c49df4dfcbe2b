// The kernel stand-in's bounded caches filled before a target's first input: the pool keeps up to
// 64 freed blocks of each small size for reuse and the debug output its latest lines. Filling
// during the inputs, each leaves more allocations than frees behind an input, and libFuzzer runs
// every such input again with a leak check of the whole heap (for the targets that run the whole
// machine, most of their time).
#pragma once

#include "platform/kernel/DebugLog.h"
#include "platform/kernel/Pool.h"

#include <cstddef>

namespace fuzzing {

inline void fillBoundedCaches(const char* target) {
    constexpr size_t kLookasideDepth = 64;
    for (SIZE_T size = 16; size <= 1024; size += 16) {
        void* blocks[kLookasideDepth];
        for (void*& b : blocks)
            b = ExAllocatePoolWithTag(NonPagedPool, size, 0);
        for (void* b : blocks)
            if (b) ExFreePool(b);
    }
    for (size_t i = 0; i < platform::kernel::kDebugKeptLines; ++i)
        DbgPrint("%s: start %u\n", target, static_cast<unsigned>(i));
}

} // namespace fuzzing
