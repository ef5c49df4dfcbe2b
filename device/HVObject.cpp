/*
 * Gives the root class's neutral answers and counts references down without a lock.
 */
#include "device/HVObject.h"

int HVObject::compare(const HVObject*) const {
    return 0;
}

bool HVObject::matches(const void*) const {
    return true;
}

void HVObject::release() {
    uint32_t count = mRefCount.load(std::memory_order_relaxed);
    while (count > 0 && !mRefCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                                         std::memory_order_relaxed)) {
    }
    // count keeps the value from before the decrement: 1 means this call dropped the last
    // reference.
    if (count == 1) delete this;
}
