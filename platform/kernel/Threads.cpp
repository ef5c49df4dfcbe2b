// System threads and the DPC thread.
#include "platform/kernel/DebugLog.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelInternal.h"
#include "platform/kernel/Pool.h"
#include "platform/win32/Handles.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <list>
#include <thread>

using namespace platform::kernel::detail;

namespace {

// ---- DPCs ----------------------------------------------------------------------------------------
struct DpcQueue {
    std::mutex m;
    // The DPC thread waits on it for work and flushes wait on it for `finished` to move, so each
    // notify wakes all: a single wake could go to the wrong waiter.
    platform::CondVar cv;
    std::deque<PKDPC> queue;
    bool running = false; // the thread is up
    bool stopping = false;
    uint64_t queued = 0;   // DPCs ever queued
    uint64_t finished = 0; // DPCs ever run or removed
    std::thread thread;
};

DpcQueue& dpcs() {
    // Allocated once and never deleted, so the lock and queue stay usable by threads that still
    // run while static objects are destroyed.
    static DpcQueue* q = new DpcQueue;
    return *q;
}

// Only its address is used: a DPC whose DpcData is not null is in the queue.
char gDpcQueuedMark;

void runDpc(PKDPC dpc, PVOID a1, PVOID a2) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    dpc->DeferredRoutine(dpc, dpc->DeferredContext, a1, a2);
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) bugCheck("DPC routine returned at a changed IRQL");
    KeLowerIrql(old);
}

void dpcLoop() {
    auto& q = dpcs();
    std::unique_lock<std::mutex> lk(q.m);
    for (;;) {
        q.cv.wait(lk, [&] { return q.stopping || !q.queue.empty(); });
        if (q.queue.empty()) break; // stopping and drained
        PKDPC dpc = q.queue.front();
        q.queue.pop_front();
        // The arguments are copied and the mark cleared under the lock, before the routine runs.
        // From then on the DPC can be queued again with new arguments, even by its own routine,
        // and nothing here touches it once the routine has it.
        PVOID a1 = dpc->SystemArgument1, a2 = dpc->SystemArgument2;
        __atomic_store_n(&dpc->DpcData, nullptr, __ATOMIC_RELEASE);
        lk.unlock();
        runDpc(dpc, a1, a2);
        lk.lock();
        // Counted only after the routine returned, so that a flush does not take a running DPC for
        // a finished one.
        ++q.finished;
        q.cv.notifyAll();
    }
}

// ---- System threads -----------------------------------------------------------------------------
struct ThreadExit {};

struct SystemThreadInfo {
    std::thread thread;
    bool done = false;                 // under the list's lock: the thread has nothing left to run
    std::atomic<bool> returned{false}; // its routine is over: `done` follows without waiting for anyone
};

struct SystemThreads {
    std::mutex m;
    std::list<SystemThreadInfo> threads;
};

SystemThreads& systemThreads() {
    static SystemThreads* s = new SystemThreads;
    return *s;
}

// The kernel handle of a system thread.
class SystemThreadHandle final : public win32::KernelObject {
public:
    explicit SystemThreadHandle(PKTHREAD t) : thread_(t) { referenceObject(t); }
    ~SystemThreadHandle() override { dereferenceObject(thread_); }
    const char* typeName() const override { return "SystemThread"; }
    PKTHREAD thread() const { return thread_; }

private:
    PKTHREAD thread_;
};

// Call with the list's lock held. A thread sets `done` last and under this same lock, so the join
// waits only for its way out and never for a thread that still needs the lock.
void reapFinishedLocked(SystemThreads& s) {
    for (auto it = s.threads.begin(); it != s.threads.end();) {
        if (it->done) {
            it->thread.join();
            it = s.threads.erase(it);
        } else {
            ++it;
        }
    }
}

// At exit, the system threads that have ended are joined: a driver waits for its thread's object,
// not for the thread's last instructions, so without the join nothing orders them before the exit.
void joinEndedSystemThreadsAtExit() {
    platform::kernel::joinEndedSystemThreads();
}

} // namespace

namespace platform::kernel::detail {

PKTHREAD systemThreadFromHandle(HANDLE h) {
    // The pointer is borrowed: no reference is added for the caller, so the handle or another
    // reference must keep the thread object alive while it is used.
    auto obj = win32::lookupHandleAs<SystemThreadHandle>(h);
    return obj ? obj->thread() : nullptr;
}

void startDpcThread() {
    auto& q = dpcs();
    std::lock_guard<std::mutex> lk(q.m);
    if (q.running) return;
    // Left over from an earlier stop, it would end the new thread as soon as the queue is empty.
    q.stopping = false;
    q.running = true;
    q.thread = platform::startRegisteredThread([] { dpcLoop(); });
}

void stopDpcThread() {
    auto& q = dpcs();
    {
        std::lock_guard<std::mutex> lk(q.m);
        if (!q.running) return;
        q.stopping = true;
    }
    q.cv.notifyAll();
    // Joined without the lock, which the loop needs to drain the queue before it ends. `running`
    // stays true until then, so a flush meanwhile waits for the thread instead of running DPCs
    // itself.
    q.thread.join();
    std::lock_guard<std::mutex> lk(q.m);
    q.running = false;
}

void joinSystemThreads() {
    auto& s = systemThreads();
    std::list<SystemThreadInfo> all;
    {
        std::lock_guard<std::mutex> lk(s.m);
        // Taken out under the lock but joined outside it, since each ending thread needs the lock
        // to set `done`. Swapping a std::list keeps its nodes in place, so the `info` pointers the
        // threads hold stay valid.
        all.swap(s.threads);
    }
    for (auto& t : all)
        t.thread.join();
}

} // namespace platform::kernel::detail

// Resets the whole object, the queued mark included, so it must not be called on a DPC that is in
// the queue: the DPC could then be queued twice.
void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
    *dpc = KDPC{};
    dpc->Type = 0x13;
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
}

BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID arg1, PVOID arg2) {
    auto& q = dpcs();
    {
        std::lock_guard<std::mutex> lk(q.m);
        // Already queued: the arguments of the first call stay and the DPC runs once for both.
        if (dpc->DpcData) return FALSE;
        dpc->SystemArgument1 = arg1;
        dpc->SystemArgument2 = arg2;
        __atomic_store_n(&dpc->DpcData, static_cast<PVOID>(&gDpcQueuedMark), __ATOMIC_RELEASE);
        q.queue.push_back(dpc);
        ++q.queued;
    }
    q.cv.notifyAll();
    return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC dpc) {
    auto& q = dpcs();
    std::lock_guard<std::mutex> lk(q.m);
    // The mark is cleared before the routine starts, so FALSE also comes back for a DPC that is
    // running now. Flush before freeing its memory.
    if (!dpc->DpcData) return FALSE;
    for (auto it = q.queue.begin(); it != q.queue.end(); ++it) {
        if (*it == dpc) {
            q.queue.erase(it);
            dpc->DpcData = nullptr;
            ++q.finished;
            q.cv.notifyAll();
            return TRUE;
        }
    }
    return FALSE;
}

void KeFlushQueuedDpcs() {
    auto& q = dpcs();
    std::unique_lock<std::mutex> lk(q.m);
    if (!q.running) {
        // No DPC thread: run what is queued here.
        while (!q.queue.empty()) {
            PKDPC dpc = q.queue.front();
            q.queue.pop_front();
            PVOID a1 = dpc->SystemArgument1, a2 = dpc->SystemArgument2;
            dpc->DpcData = nullptr;
            lk.unlock();
            runDpc(dpc, a1, a2);
            lk.lock();
            ++q.finished;
        }
        return;
    }
    // Fixed at entry, so DPCs queued later do not prolong the wait: with 5 queued and 3 finished,
    // it returns after two more have run or been removed. A DPC routine must not wait here on the
    // DPC thread, as its own DPC counts only once it returns.
    const uint64_t target = q.queued;
    q.cv.wait(lk, [&] { return q.finished >= target; });
}

// A thread whose routine returned still has its last instructions to run (the signal, the object's
// release): it is waited for, and never one that may still wait for anyone.
void platform::kernel::joinEndedSystemThreads() {
    auto& s = systemThreads();
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(s.m);
            reapFinishedLocked(s);
            if (std::none_of(s.threads.begin(), s.threads.end(),
                             [](const SystemThreadInfo& t) { return t.returned.load(); }))
                return;
        }
        // The lock is free between passes because a returned thread needs it to set `done`; the
        // next pass can then join it.
        std::this_thread::yield();
    }
}

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID clientId,
                              PKSTART_ROUTINE startRoutine, PVOID context) {
    if (!threadHandle || !startRoutine) return STATUS_INVALID_PARAMETER;
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) return STATUS_INVALID_LEVEL;
    return createSystemThread(threadHandle, clientId, startRoutine, context);
}

namespace platform::kernel::detail {

NTSTATUS createSystemThread(PHANDLE threadHandle, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                            PVOID context) {
    auto* k = static_cast<PKTHREAD>(platform::kernel::kernelAllocate(sizeof(KTHREAD)));
    if (!k) return STATUS_INSUFFICIENT_RESOURCES;
    k->Header.Type = kDispatcherThread;
    k->Priority = 8;
    k->BasePriority = 8;
    // One reference for the running thread; the handle takes its own.
    registerObject(k, ObjectKind::Thread, 1, [k] { platform::kernel::kernelFree(k); });
    *threadHandle = win32::insertHandle(std::make_shared<SystemThreadHandle>(k));
    if (clientId) {
        clientId->UniqueProcess = PsGetCurrentProcessId();
        clientId->UniqueThread = reinterpret_cast<HANDLE>(k);
    }
    // A static initializer runs once, so the exit handler is registered with the first thread
    // only.
    static const bool joinAtExit = std::atexit(joinEndedSystemThreadsAtExit) == 0;
    (void)joinAtExit;
    auto& s = systemThreads();
    // Held until `info->thread` is assigned. A thread that ends at once waits for this lock before
    // setting `done`, so nobody reaps an entry whose std::thread is not in place yet.
    std::lock_guard<std::mutex> lk(s.m);
    reapFinishedLocked(s);
    s.threads.emplace_back();
    // The thread keeps this pointer for its whole life, which works because list nodes do not move
    // when others are added or erased.
    auto* info = &s.threads.back();
    info->thread = platform::startRegisteredThread([k, startRoutine, context, info] {
        setCurrentThreadObject(k);
        try {
            startRoutine(context);
        } catch (const ThreadExit&) {
        }
        info->returned.store(true);
        if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
            DbgPrint("system thread %p ended at IRQL %d\n", static_cast<void*>(k), KeGetCurrentIrql());
            KeLowerIrql(PASSIVE_LEVEL);
        }
        {
            // State and wake-up change under one lock, so a waiter that checks the state under it
            // cannot miss the signal.
            std::lock_guard<std::mutex> dl(dispatcherLock());
            k->Header.SignalState = 1;
            wakeWaitersLocked(k);
        }
        // Cleared first, since the next line may free the object.
        setCurrentThreadObject(nullptr);
        dereferenceObject(k);
        auto& all = systemThreads();
        std::lock_guard<std::mutex> tl(all.m);
        info->done = true;
    });
    return STATUS_SUCCESS;
}

} // namespace platform::kernel::detail

NTSTATUS PsTerminateSystemThread(NTSTATUS) {
    // Unwinds the routine's stack up to the catch in createSystemThread, so it must be called on a
    // thread started there. The status is dropped.
    throw ThreadExit{};
}

NTSTATUS ZwClose(HANDLE handle) {
    return win32::removeHandle(handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}
