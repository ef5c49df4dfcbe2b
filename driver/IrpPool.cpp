/*
 * Keeps a fixed set of IRPs, allocated once and lent out through an atomic inUse flag per slot.
 * take claims a slot and release gives it back. cancel and release meet through the slot's
 * cancelling flag and one event shared by all slots.
 */
#include "driver/IrpPool.h"

#include "driver/core/Pool.h"

#include <new>

bool IrpPool::allocate(uint32_t n, CCHAR stackSize) {
    // An existing pool is kept at its size and reported as success; n is then ignored.
    if (mSlots || n == 0) return mSlots != nullptr;
    void* memory = poolNew(sizeof(Slot) * n);
    if (!memory) return false;
    auto* slots = static_cast<Slot*>(memory);
    for (uint32_t i = 0; i < n; ++i) {
        new (&slots[i]) Slot();
        slots[i].irp = IoAllocateIrp(stackSize, FALSE);
        if (!slots[i].irp) {
            // Slot i has no IRP, so only the ones before it are freed.
            for (uint32_t j = 0; j < i; ++j)
                IoFreeIrp(slots[j].irp);
            poolFree(memory);
            return false;
        }
    }
    KeInitializeEvent(&mCompleted, NotificationEvent, FALSE);
    mSlotArraySize = sizeof(Slot) * n;
    mCount = n;
    mSlots = slots;
    return true;
}

void IrpPool::free() {
    if (!mSlots) return;
    cancelAll();
    for (uint32_t i = 0; i < mCount; ++i) {
        // A slot whose request never completed keeps its IRP: the stack below still owns it.
        if (!mSlots[i].inUse) IoFreeIrp(mSlots[i].irp);
        mSlots[i].~Slot();
    }
    poolFree(mSlots);
    mSlots = nullptr;
    mCount = 0;
    mSlotArraySize = 0;
}

PIRP IrpPool::take() {
    for (uint32_t i = 0; i < mCount; ++i) {
        bool idle = false;
        // The exchange lets just one of several concurrent callers win a slot; losers try the
        // next.
        if (mSlots[i].inUse.compare_exchange_strong(idle, true)) {
            IoReuseIrp(mSlots[i].irp, STATUS_SUCCESS);
            return mSlots[i].irp;
        }
    }
    return nullptr;
}

int32_t IrpPool::find(PIRP irp) const {
    for (uint32_t i = 0; i < mCount; ++i)
        if (mSlots[i].irp == irp) return static_cast<int32_t>(i);
    return -1;
}

bool IrpPool::isInUse(PIRP irp) const {
    const int32_t i = find(irp);
    return i >= 0 && mSlots[i].inUse;
}

void IrpPool::release(PIRP irp) {
    const int32_t i = find(irp);
    if (i < 0) return;
    // Read before inUse drops, because from then on the slot may be taken again or the cancel may
    // end and clear the flag.
    const bool cancelling = mSlots[i].cancelling.load();
    mSlots[i].inUse = false;
    if (cancelling) KeSetEvent(&mCompleted, IO_NO_INCREMENT, FALSE);
}

void IrpPool::cancel(uint32_t slot) {
    if (slot >= mCount || !mSlots[slot].inUse) return;
    Slot& s = mSlots[slot];
    KeClearEvent(&mCompleted);
    // Set before IoCancelIrp, since the completion can run inside that call and must see it.
    s.cancelling = true;
    if (IoCancelIrp(s.irp)) {
        // Another slot's completion may set the shared event, so inUse decides, not the wake-up.
        // release lowers inUse before setting the event, so clearing it ahead of the re-test loses
        // nothing for this waiter.
        while (s.inUse)
            KeWaitForSingleObject(&mCompleted, Executive, KernelMode, FALSE, nullptr), KeClearEvent(&mCompleted);
    }
    s.cancelling = false;
}

void IrpPool::cancelAll() {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) return;
    for (uint32_t i = 0; i < mCount; ++i)
        cancel(i);
}

// A snapshot only: slots can change hands while they are counted.
uint32_t IrpPool::inUseCount() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < mCount; ++i)
        n += mSlots[i].inUse ? 1 : 0;
    return n;
}
