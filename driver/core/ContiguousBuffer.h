// Physically contiguous memory that is kept while it is large enough.
#pragma once

#include <cstdint>

class ContiguousBuffer {
public:
    // Memory of at least `size` bytes below the highest acceptable physical address, or null. A
    // buffer already large enough is handed back as it is (not cleared); new memory is zeroed.
    void* allocate(uint64_t highestAddress, uint64_t size);
    void free();

    uint64_t size() const { return mSize; }
    void* data() const { return mData; }

private:
    uint64_t mSize = 0;
    void* mData = nullptr;
};
