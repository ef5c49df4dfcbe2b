// User-mode events and threads referenced by drivers, and user-mode APCs.
#include "platform/kernel/UserObjects.h"

#include "platform/kernel/DebugLog.h"
#include "platform/kernel/KernelInternal.h"
#include "platform/kernel/Pool.h"
#include "platform/win32/Thread.h"

#include <algorithm>
#include <new>

using namespace platform::kernel;

namespace {

// The kernel view of a win32 event. The shared pointer keeps the event alive for the driver even
// after the program has closed its handle.
struct UserEventProxy {
    KEVENT k; // first: the driver holds a pointer to it
    std::shared_ptr<win32::Event> event;
};

struct UserThreadProxy {
    KTHREAD k; // first
    std::shared_ptr<win32::Thread> thread;
};

// `kind` is read only if the object is registered, which is when it has been filled in.
bool isKind(const void* object, detail::ObjectKind want) {
    detail::ObjectKind kind;
    return detail::isRegisteredObject(const_cast<void*>(object), &kind) && kind == want;
}

// The kernel priority that matches a win32 thread's priority (base 8 of the normal class), the
// inverse of setUserThreadPriority.
KPRIORITY kernelPriorityOf(const std::shared_ptr<win32::Thread>& thread) {
    // The win32 call takes a handle, so the thread gets one for just this call.
    HANDLE h = win32::insertHandle(thread);
    const int relative = GetThreadPriority(h);
    win32::removeHandle(h);
    // The two extremes lie outside the base 8 scale: time-critical is 15 and idle is -15, which
    // would give 23 and -7. The others add up, so THREAD_PRIORITY_HIGHEST (2) gives 10.
    if (relative == THREAD_PRIORITY_TIME_CRITICAL) return 15;
    if (relative == THREAD_PRIORITY_IDLE) return 1;
    if (relative == THREAD_PRIORITY_ERROR_RETURN) return 8;
    return static_cast<KPRIORITY>(8 + relative);
}

void runApc(ULONG_PTR p) {
    auto* apc = reinterpret_cast<PKAPC>(p);
    // All fields are copied first, and Inserted is cleared before either routine runs, so both may
    // queue the APC again.
    PKNORMAL_ROUTINE normal = apc->NormalRoutine;
    PVOID context = apc->NormalContext, a1 = apc->SystemArgument1, a2 = apc->SystemArgument2;
    PKKERNEL_ROUTINE kernelRoutine = apc->KernelRoutine;
    apc->Inserted = FALSE;
    // The kernel routine may free the APC object: it is not touched afterwards.
    if (kernelRoutine) {
        KIRQL old;
        KeRaiseIrql(APC_LEVEL, &old);
        // It gets the addresses of the local copies, so it can change the arguments or replace the
        // normal routine; setting that to null cancels the call below.
        kernelRoutine(apc, &normal, &context, &a1, &a2);
        KeLowerIrql(old);
    }
    if (normal) normal(context, a1, a2);
}

} // namespace

namespace platform::kernel::detail {

// The cast is unchecked: the pointer must come from referenceUserObject, which isUserEventProxy
// can tell.
void setUserEvent(KEVENT* proxy) {
    reinterpret_cast<UserEventProxy*>(proxy)->event->set();
}
void resetUserEvent(KEVENT* proxy) {
    reinterpret_cast<UserEventProxy*>(proxy)->event->reset();
}
bool isUserEventProxy(const void* object) {
    return isKind(object, ObjectKind::UserEvent);
}

// Makes a new proxy on each call, so two references to one event give two different KEVENT
// pointers. The proxy starts with one reference, which the caller owns. On failure `out` is left
// alone.
NTSTATUS referenceUserObject(const std::shared_ptr<win32::KernelObject>& obj, UserObjectType type,
                             PVOID* out) {
    if (auto ev = std::dynamic_pointer_cast<win32::Event>(obj)) {
        if (type == UserObjectType::Thread) return STATUS_OBJECT_TYPE_MISMATCH;
        void* mem = kernelAllocate(sizeof(UserEventProxy));
        if (!mem) return STATUS_INSUFFICIENT_RESOURCES;
        auto* p = new (mem) UserEventProxy{};
        p->k.Header.Type = kDispatcherUserEvent;
        p->event = std::move(ev);
        registerObject(p, ObjectKind::UserEvent, 1, [p] {
            // The memory came from kernelAllocate, so the destructor is called by hand; freeing
            // alone would never release the shared pointer.
            p->~UserEventProxy();
            kernelFree(p);
        });
        *out = &p->k;
        return STATUS_SUCCESS;
    }
    if (auto th = std::dynamic_pointer_cast<win32::Thread>(obj)) {
        if (type == UserObjectType::Event) return STATUS_OBJECT_TYPE_MISMATCH;
        void* mem = kernelAllocate(sizeof(UserThreadProxy));
        if (!mem) return STATUS_INSUFFICIENT_RESOURCES;
        auto* p = new (mem) UserThreadProxy{};
        p->k.Header.Type = kDispatcherThread;
        p->thread = std::move(th);
        p->k.Priority = p->k.BasePriority = kernelPriorityOf(p->thread);
        registerObject(p, ObjectKind::UserThread, 1, [p] {
            p->~UserThreadProxy();
            kernelFree(p);
        });
        *out = &p->k;
        return STATUS_SUCCESS;
    }
    // Neither an event nor a thread; a null `obj` ends here too, as both casts fail.
    return STATUS_OBJECT_TYPE_MISMATCH;
}

DWORD userThreadId(PKTHREAD thread) {
    if (!thread || !isKind(thread, ObjectKind::UserThread)) return 0;
    return reinterpret_cast<UserThreadProxy*>(thread)->thread->id();
}

void setUserThreadPriority(PKTHREAD thread, KPRIORITY priority) {
    if (!thread || !isKind(thread, ObjectKind::UserThread)) return;
    // Clamping loses detail: 12 becomes 2, which kernelPriorityOf reads back as 10.
    int relative = priority >= 15  ? THREAD_PRIORITY_TIME_CRITICAL
                   : priority <= 1 ? THREAD_PRIORITY_IDLE
                                   : std::clamp(static_cast<int>(priority) - 8, -2, 2);
    HANDLE h = win32::insertHandle(reinterpret_cast<UserThreadProxy*>(thread)->thread);
    SetThreadPriority(h, relative);
    win32::removeHandle(h);
}

} // namespace platform::kernel::detail

void KeInitializeApc(PRKAPC apc, PRKTHREAD thread, KAPC_ENVIRONMENT environment,
                     PKKERNEL_ROUTINE kernelRoutine, PKRUNDOWN_ROUTINE rundownRoutine,
                     PKNORMAL_ROUTINE normalRoutine, KPROCESSOR_MODE mode, PVOID normalContext) {
    *apc = KAPC{};
    apc->Type = 0x12;
    apc->Size = sizeof(KAPC);
    // Stored without a reference, so the caller keeps the thread object alive until the APC is
    // inserted.
    apc->Thread = thread;
    apc->ApcStateIndex = static_cast<CCHAR>(environment);
    apc->KernelRoutine = kernelRoutine;
    apc->RundownRoutine = rundownRoutine;
    apc->NormalRoutine = normalRoutine;
    // With no normal routine there is nothing to run in user mode, so the mode becomes KernelMode,
    // which KeInsertQueueApc refuses.
    apc->ApcMode = normalRoutine ? mode : KernelMode;
    apc->NormalContext = normalRoutine ? normalContext : nullptr;
}

BOOLEAN KeInsertQueueApc(PRKAPC apc, PVOID a1, PVOID a2, KPRIORITY) {
    if (!apc || apc->Inserted) return FALSE;
    // 0 stands for a null pointer or a thread that is not a user thread proxy.
    DWORD tid = detail::userThreadId(apc->Thread);
    if (apc->ApcMode != UserMode || !tid) {
        DbgPrint("KeInsertQueueApc: only user-mode APCs to user threads are supported\n");
        return FALSE;
    }
    apc->SystemArgument1 = a1;
    apc->SystemArgument2 = a2;
    // Set before queueing, because the target thread may run the APC before queueUserApc returns.
    // Set afterwards, it would overwrite the FALSE from runApc and block every later insert.
    apc->Inserted = TRUE;
    if (!win32::queueUserApc(tid, runApc, reinterpret_cast<ULONG_PTR>(apc))) {
        apc->Inserted = FALSE;
        return FALSE;
    }
    return TRUE;
}
