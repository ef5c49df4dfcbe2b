#include "driver/core/Pool.h"

#include <cstdlib>
#include <cstring>

void* poolAllocate(size_t bytes) {
    return std::malloc(bytes ? bytes : 1);
}

void* poolNew(size_t bytes) {
    return std::calloc(1, bytes ? bytes : 1);
}

void poolFree(void* p) {
    if (p) std::free(p);
}

void poolDelete(void* p) {
    std::free(p);
}

void* poolAllocateBuffer(size_t bytes) {
    return poolAllocate(bytes);
}

void poolFreeBuffer(void* p) {
    std::free(p);
}
