/*
 * Wakes client threads for a file and keeps the notification words they collect. A registration
 * holds a reference to a thread and either an event to set or a call object to queue into that
 * thread. registerAPC() fills it, trigger() uses it and unregister() empties it; all three meet in
 * a short lock held at DISPATCH_LEVEL, while handles, priorities and references are dealt with
 * outside it. Each file has two registrations, one that raises the thread's priority and one for
 * notifications.
 */
#include "driver/core/KeFile.h"

#include "driver/core/KernelWait.h"
#include "driver/core/Pool.h"
#include "driver/core/Trace.h"
#include "platform/clock/SpinWatch.h"
#include "platform/kernel/Ob.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace {

constexpr KPRIORITY kBoostPriority = 31;
// The right needed to change a thread's priority, and the only one asked of the client's thread
// handle.
constexpr ACCESS_MASK kThreadSetInformation = 0x0020;

// NormalContext doubles as the call object's state: it holds the idle mark while free and the
// client's context once claimed by a trigger.
PVOID loadContext(const KAPC& apc) {
    return __atomic_load_n(&apc.NormalContext, __ATOMIC_ACQUIRE);
}

// Runs in the client thread just before its routine: the call object is idle again, so the next
// trigger queues a new call.
void markIdle(PKAPC apc, PKNORMAL_ROUTINE*, PVOID*, PVOID*, PVOID*) {
    __atomic_store_n(&apc->NormalContext, KeAPCData::idleMark(), __ATOMIC_RELEASE);
}

} // namespace

// ---- Call objects --------------------------------------------------------------------------------

KeAPCData* KeAPCData::create(PKTHREAD thread, PKNORMAL_ROUTINE routine) {
    if (!thread || !routine) {
        driverTrace("KeAPCData::create - !Thread || !pFunction");
        return nullptr;
    }
    auto* data = static_cast<KeAPCData*>(poolNew(sizeof(KeAPCData)));
    if (!data) {
        driverTrace("KeAPCData::create - out of memory");
        return nullptr;
    }
    // The object starts idle through the last argument. It keeps a bare thread pointer, so the
    // registration must hold its thread reference until the object is destroyed.
    KeInitializeApc(&data->mApc, thread, OriginalApcEnvironment, markIdle, nullptr, routine, UserMode, idleMark());
    driverTrace("KeAPCData::create - success");
    return data;
}

bool KeAPCData::isIdle() const {
    return loadContext(mApc) == idleMark();
}

void KeAPCData::destroy(KeAPCData* data) {
    if (!data) return;
    // A queued call is still linked into the thread, so freeing it would leave the kernel with a
    // dangling entry. The loop sleeps up to 100 times and then abandons the object rather than
    // free it. Callers must be able to sleep.
    for (int tries = 0; !data->isIdle(); ++tries) {
        if (tries == 100) {
            driverTrace("ALERT KeAPCData::destroy - call still queued, object left to the kernel\n");
            return;
        }
        driverTrace("pKAPC2Term->NormalContext != (PVOID)-1");
        KeSleep(10);
    }
    poolFree(data);
}

// ---- Registrations -------------------------------------------------------------------------------

KIRQL KeAPC_Info::lock() {
    KIRQL old;
    // Raised before the word is taken, so the holder is not preempted while others spin.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    std::atomic_ref<uint32_t> word(mLock);
    uint32_t expected = 0;
    bool waited = false;
    while (!word.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        // The weak exchange can fail with `expected` still 0 though the lock was free; only a
        // nonzero value means somebody held it. One wait is reported however long it lasts.
        if (!waited && expected != 0) platform::spin::report(platform::spin::Event::Waited);
        waited = waited || expected != 0;
        // A failed exchange writes the value it saw into `expected`. Left at 1, the next try would
        // swap 1 for 1 and enter a held lock.
        expected = 0;
        std::this_thread::yield();
    }
    platform::spin::report(platform::spin::Event::Taken);
    return old;
}

void KeAPC_Info::unlock(KIRQL old) {
    // Released before the level drops, so the thread cannot be preempted while holding it.
    std::atomic_ref<uint32_t>(mLock).store(0, std::memory_order_release);
    KeLowerIrql(old);
}

// mThread serves as the registered flag.
bool KeAPC_Info::isRegistered() const {
    return __atomic_load_n(&mThread, __ATOMIC_ACQUIRE) != nullptr;
}

void KeAPC_Info::unregister() {
    // The fields are copied and cleared under the lock and released after it, because destroying
    // the call object can sleep. On an empty registration everything copied is null and nothing is
    // released.
    const KIRQL old = lock();
    PKTHREAD thread = mThread;
    PKEVENT event = mEvent;
    KeAPCData* call = mpAPC;
    const bool boosted = mBoost != 0;
    const KPRIORITY former = mFormerPriority;
    mContext = 0;
    // Triggers look at the thread without the lock first.
    __atomic_store_n(&mThread, static_cast<PKTHREAD>(nullptr), __ATOMIC_RELEASE);
    mEvent = nullptr;
    mpAPC = nullptr;
    mBoost = 0;
    unlock(old);
    // What was taken out is out of every trigger's reach now.
    KeAPCData::destroy(call);
    if (event) ObDereferenceObject(event);
    if (thread) {
        // Done while the thread reference is still held.
        if (boosted) KeSetPriorityThread(thread, former);
        ObDereferenceObject(thread);
    }
}

NTSTATUS KeAPC_Info::registerAPC(const WakeupRegistration* request, bool boost) {
    // A zero context means eventOrProc is an event handle; a nonzero one means it is a routine
    // address, called with that context. A null request, or one lacking the thread or eventOrProc,
    // unregisters instead.
    const bool eventMode = request && !request->context && request->thread && request->eventOrProc;
    const bool apcMode = request && request->context && request->thread && request->eventOrProc;
    if (!eventMode && !apcMode) {
        unregister();
        return STATUS_SUCCESS;
    }
    driverTrace("KeAPC_Info::registerAPC init");
    // A second registration changes nothing yet succeeds; to switch event or routine the client
    // must unregister first.
    if (isRegistered()) {
        driverTrace("KeAPC_Info::registerAPC already registered - exit");
        return STATUS_SUCCESS;
    }
    PVOID thread = nullptr;
    // UserMode has the handle checked against the client's own access. Handles belong to a
    // process, so this must run in the client's.
    NTSTATUS status = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(request->thread), kThreadSetInformation,
                                                *PsThreadType, UserMode, &thread, nullptr);
    if (!NT_SUCCESS(status)) {
        driverTrace("KeAPC_Info::registerAPC - thread handle refused %08X\n", static_cast<unsigned>(status));
        return STATUS_INVALID_HANDLE;
    }
    PVOID event = nullptr;
    KeAPCData* call = nullptr;
    if (eventMode) {
        driverTrace("KeAPC_Info::registerAPC -use threaded method");
        status = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(request->eventOrProc), EVENT_MODIFY_STATE,
                                           *ExEventObjectType, UserMode, &event, nullptr);
        if (!NT_SUCCESS(status)) {
            driverTrace("KeAPC_Info::registerAPC - event handle refused %08X\n", static_cast<unsigned>(status));
            // From here on, each failure must give back the thread reference taken above.
            ObDereferenceObject(thread);
            return STATUS_INVALID_HANDLE;
        }
        driverTrace("mWow64Event : %p", event);
    } else {
        // The routine runs in the client thread: it must lie in the caller's own memory.
        auto* routine = reinterpret_cast<void*>(static_cast<uintptr_t>(request->eventOrProc));
        if (!NT_SUCCESS(platform::kernel::probeForRead(routine, 1, 1))) {
            driverTrace("KeAPC_Info::registerAPC - routine %p is not in user memory\n", routine);
            ObDereferenceObject(thread);
            return STATUS_INVALID_PARAMETER;
        }
        call = KeAPCData::create(static_cast<PKTHREAD>(thread), reinterpret_cast<PKNORMAL_ROUTINE>(routine));
        if (!call) {
            ObDereferenceObject(thread);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        driverTrace("mAPC.create success APC:%p", static_cast<void*>(call));
    }
    KPRIORITY former = 0;
    // KeSetPriorityThread returns the former priority, which unregister() restores. Priorities run
    // from 0 to 31, so it fits the int8_t field.
    if (boost) former = KeSetPriorityThread(static_cast<PKTHREAD>(thread), kBoostPriority);
    const KIRQL old = lock();
    mBoost = boost ? 1 : 0;
    mFormerPriority = static_cast<int8_t>(former);
    mEvent = static_cast<PKEVENT>(event);
    mpAPC = call;
    mContext = eventMode ? 0 : request->context;
    // Stored last, as isRegistered() reads it without the lock.
    __atomic_store_n(&mThread, static_cast<PKTHREAD>(thread), __ATOMIC_RELEASE);
    unlock(old);
    return STATUS_SUCCESS;
}

void KeAPC_Info::trigger() {
    // Spares files without a registration the lock.
    if (!isRegistered()) return;
    const KIRQL old = lock();
    // Checked again, since unregister() may have run between the first look and the lock.
    if (mThread) {
        if (mEvent) {
            KeSetEvent(mEvent, IO_NO_INCREMENT, FALSE);
        } else if (mpAPC) {
            // Only an idle call object is queued: one pending call per slot at most.
            PVOID idle = KeAPCData::idleMark();
            auto* context = reinterpret_cast<PVOID>(static_cast<uintptr_t>(mContext));
            // Swapping the idle mark for the context claims the object. If two triggers come
            // before the thread runs, the first queues the call and the second finds the context
            // instead of the mark and adds nothing.
            if (__atomic_compare_exchange_n(&mpAPC->mApc.NormalContext, &idle, context, false, __ATOMIC_ACQ_REL,
                                            __ATOMIC_ACQUIRE) &&
                !KeInsertQueueApc(&mpAPC->mApc, reinterpret_cast<PVOID>(1), reinterpret_cast<PVOID>(2),
                                  IO_NO_INCREMENT)) {
                // The thread cannot take it (it ended): the object stays idle, not queued for good.
                __atomic_store_n(&mpAPC->mApc.NormalContext, KeAPCData::idleMark(), __ATOMIC_RELEASE);
            }
        }
    }
    unlock(old);
}

// ---- Files -----------------------------------------------------------------------------------------

void KeFile::init() {
    // Overwrites without releasing, so it is meant for a slot that holds no registration.
    std::memset(&mBS, 0, sizeof mBS);
    std::memset(&mNotify, 0, sizeof mNotify);
    mLevelInfoExReaders = 0;
}

// May sleep, through KeAPCData::destroy(). A second call finds both registrations empty and does
// nothing.
void KeFile::term() {
    mBS.unregister();
    mNotify.unregister();
}

void KeFile::stcNotify(uint32_t bits, uint32_t value) {
    // Bits pile up until they are taken, while the value is only the latest: bits 1 with value 10,
    // then bits 4 with value 20, read as bits 5 and value 20. Both are stored before the trigger,
    // so the woken client finds them.
    __atomic_fetch_or(&mNotificationBits, bits, __ATOMIC_ACQ_REL);
    __atomic_store_n(&mNotificationValue, value, __ATOMIC_RELEASE);
    mNotify.trigger();
}

NotificationReply KeFile::takeNotification() {
    NotificationReply reply;
    // Reads and clears in one step, so a bit set just afterwards stays for the next call instead
    // of being lost.
    reply.bits = __atomic_exchange_n(&mNotificationBits, 0u, __ATOMIC_ACQ_REL);
    reply.value = __atomic_exchange_n(&mNotificationValue, 0u, __ATOMIC_ACQ_REL);
    if (reply.bits) driverTrace("KeFile::getNotificationCode returned :%d", static_cast<int>(reply.bits));
    return reply;
}

void KeFile::getNotificationCode(HnIOCTL& request) {
    const NotificationReply reply = takeNotification();
    // The value goes in the upper half and the bits in the lower: value 20 with bits 5 gives
    // 0x0000001400000005.
    request.mResult = static_cast<uint64_t>(reply.value) << 32 | reply.bits;
}

NTSTATUS KeFile::registerAPC_BS(const WakeupRegistration* registration) {
    // Raises the thread to kBoostPriority for as long as it is registered; the notification
    // registration leaves the priority alone.
    return mBS.registerAPC(registration, true);
}

NTSTATUS KeFile::registerAPC_Notify(const WakeupRegistration* registration) {
    return mNotify.registerAPC(registration, false);
}

void KeFile::triggerBS(KeFile* file) {
    // A null file is accepted and wakes nobody.
    if (file) file->mBS.trigger();
}
