// System work items: each queued item runs on a system thread of its own at PASSIVE_LEVEL, so that
// the kernel's shutdown joins it with the other system threads.
#include "platform/kernel/DebugLog.h"
#include "platform/kernel/Io.h"
#include "platform/kernel/KernelInternal.h"
#include "platform/kernel/Pool.h"

// Runs a driver's routine once per queueing on a new system thread, which works through
// runWorkItem. The flags, changed under the dispatcher lock, settle who frees the item:
// IoFreeWorkItem does when it is idle, else the worker once the routine has returned. The device
// is referenced only from queueing until then.
struct IO_WORKITEM {
    PDEVICE_OBJECT device;
    PIO_WORKITEM_ROUTINE routine;
    PVOID context;
    bool queued;       // guarded by the dispatcher lock
    bool running;      // its routine is running (it may free its own item)
    bool freeWhenDone; // IoFreeWorkItem came before the routine returned
};

namespace {

void runWorkItem(PVOID context) {
    auto* item = static_cast<IO_WORKITEM*>(context);
    // Copied because the item may be freed by another thread as soon as `queued` is cleared,
    // before the device is released.
    PDEVICE_OBJECT device = item->device;
    {
        std::lock_guard<std::mutex> lk(platform::kernel::detail::dispatcherLock());
        item->running = true;
    }
    item->routine(device, item->context);
    bool free;
    {
        std::lock_guard<std::mutex> lk(platform::kernel::detail::dispatcherLock());
        item->queued = item->running = false;
        free = item->freeWhenDone;
    }
    ObDereferenceObject(device);
    if (free) platform::kernel::kernelFree(item);
}

} // namespace

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT device) {
    if (!device) return nullptr;
    auto* item = static_cast<IO_WORKITEM*>(platform::kernel::kernelAllocate(sizeof(IO_WORKITEM)));
    if (item) item->device = device;
    return item;
}

void IoFreeWorkItem(PIO_WORKITEM item) {
    if (!item) return;
    {
        std::lock_guard<std::mutex> lk(platform::kernel::detail::dispatcherLock());
        if (item->queued) {
            if (!item->running)
                DbgPrint("IoFreeWorkItem: work item %p is still queued\n", static_cast<void*>(item));
            // This is also the path of a routine that frees its own item: `queued` stays true
            // until it returns.
            item->freeWhenDone = true;
            return;
        }
    }
    platform::kernel::kernelFree(item);
}

void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE, PVOID context) {
    if (!item || !routine) return;
    {
        std::lock_guard<std::mutex> lk(platform::kernel::detail::dispatcherLock());
        if (item->queued) {
            DbgPrint("IoQueueWorkItem: work item %p is already queued\n", static_cast<void*>(item));
            return;
        }
        item->queued = true;
        item->routine = routine;
        item->context = context;
    }
    // Taken before the thread starts, as the worker may finish and release it before
    // createSystemThread returns.
    ObReferenceObject(item->device);
    HANDLE thread = nullptr;
    // Called directly because PsCreateSystemThread refuses callers above PASSIVE_LEVEL, such as
    // DPC routines.
    const NTSTATUS s = platform::kernel::detail::createSystemThread(&thread, nullptr, runWorkItem, item);
    if (NT_SUCCESS(s)) {
        ZwClose(thread);
        return;
    }
    DbgPrint("IoQueueWorkItem: no worker for %p (%08X)\n", static_cast<void*>(item),
             static_cast<unsigned>(s));
    {
        std::lock_guard<std::mutex> lk(platform::kernel::detail::dispatcherLock());
        // No worker will clear it, and left set it would refuse every later queueing.
        item->queued = false;
    }
    ObDereferenceObject(item->device);
}
