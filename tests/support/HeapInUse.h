#pragma once

// Bytes the process's heap holds now: ASan's allocator count under the sanitizer (its quarantine
// keeps freed blocks out of it), malloc's own figure otherwise.
#include <malloc.h>

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define ORVIX_HEAP_FROM_ASAN 1
#endif
#endif

namespace testsupport {

inline size_t heapInUse() {
#ifdef ORVIX_HEAP_FROM_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

} // namespace testsupport
