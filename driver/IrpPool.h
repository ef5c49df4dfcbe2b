// Pre-allocated IRPs for the requests MidiChildDevice forwards to the USB device: a slot is taken
// under the child's forward lock and given back by the forwarded request's completion. Cancelling a
// slot waits for that completion; every completion of a slot being cancelled sets the pool's event,
// whatever status the request ends with, so a cancel never waits for a completion that came as
// success.
#pragma once

#include "platform/kernel/Ke.h"
#include "platform/kernel/Io.h"

#include <atomic>
#include <cstdint>

class IrpPool {
public:
    static constexpr uint32_t kMidiChildSlots = 512;

    // n slots with IRPs of `stackSize` locations; false (and no slots) when memory is short.
    bool allocate(uint32_t n, CCHAR stackSize);
    // Cancels every slot in use, then frees the IRPs and the slots (PASSIVE_LEVEL).
    void free();
    bool isAllocated() const { return mSlots != nullptr; }
    // The first free slot's IRP, now in use; null when none is free.
    PIRP take();
    bool isInUse(PIRP irp) const;
    // From the completion: the slot is free again; a cancel waiting for it is woken.
    void release(PIRP irp);
    // Cancels the slot's request and, when the cancel is taken, waits for its completion.
    void cancel(uint32_t slot);
    // cancel() for every slot (PASSIVE_LEVEL only).
    void cancelAll();
    uint32_t inUseCount() const;

private:
    struct Slot {
        std::atomic<bool> inUse{false};
        std::atomic<bool> cancelling{false};
        PIRP irp = nullptr;
    };
    int32_t find(PIRP irp) const;

    uint32_t mCount = 0;
    KEVENT mCompleted{};
    Slot* mSlots = nullptr;
    uint32_t mSlotArraySize = 0;
};
