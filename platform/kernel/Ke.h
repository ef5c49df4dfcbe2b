// The kernel's core: IRQL per thread, dispatcher objects (events, mutexes, semaphores, threads)
// and waits on the clock, spin locks, DPCs run by the DPC thread, system threads, time and
// interlocked operations.
#pragma once

#include "platform/kernel/NtTypes.h"
// The interlocked calls and thread access rights are shared with user mode.
#include "platform/win32/Thread.h"

struct KTHREAD;
using PKTHREAD = KTHREAD*;
using PETHREAD = KTHREAD*;
using PRKTHREAD = KTHREAD*;
struct KPROCESS;
using PEPROCESS = KPROCESS*;

// ---- IRQL -----------------------------------------------------------------------------------
KIRQL KeGetCurrentIrql();
// Raising to a lower level or lowering to a higher one is a bug check, as in the kernel.
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);
KIRQL KeRaiseIrqlToDpcLevel();

// ---- Dispatcher objects ----------------------------------------------------------------------
enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };

// Object types kept in DISPATCHER_HEADER::Type.
inline constexpr UCHAR kDispatcherNotificationEvent = 0;
inline constexpr UCHAR kDispatcherSynchronizationEvent = 1;
inline constexpr UCHAR kDispatcherMutant = 2;
inline constexpr UCHAR kDispatcherSemaphore = 5;
inline constexpr UCHAR kDispatcherThread = 6;
// An event that stands for a user-mode event referenced from a handle.
inline constexpr UCHAR kDispatcherUserEvent = 0x40;

struct DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Signalling;
    UCHAR Size;
    UCHAR Reserved;
    LONG SignalState;
    LIST_ENTRY WaitListHead;
};

struct KEVENT {
    DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;

struct KMUTANT {
    DISPATCHER_HEADER Header;
    LIST_ENTRY MutantListEntry;
    PKTHREAD OwnerThread;
    BOOLEAN Abandoned;
    UCHAR ApcDisable;
};
using KMUTEX = KMUTANT;
using PKMUTEX = KMUTEX*;
using PRKMUTEX = KMUTEX*;

struct KSEMAPHORE {
    DISPATCHER_HEADER Header;
    LONG Limit;
};
using PKSEMAPHORE = KSEMAPHORE*;

enum KWAIT_REASON { Executive = 0, FreePage, PageIn, PoolAllocation, DelayExecution, Suspended, UserRequest };
enum WAIT_TYPE { WaitAll = 0, WaitAny = 1 };

struct KWAIT_BLOCK {
    LIST_ENTRY WaitListEntry;
    PKTHREAD Thread;
    PVOID Object;
    PVOID NextWaitBlock;
    USHORT WaitKey;
    USHORT WaitType;
};
using PKWAIT_BLOCK = KWAIT_BLOCK*;
inline constexpr ULONG THREAD_WAIT_OBJECTS = 3;
inline constexpr ULONG MAXIMUM_WAIT_OBJECTS_KERNEL = 64;

inline constexpr KPRIORITY IO_NO_INCREMENT = 0;
inline constexpr KPRIORITY EVENT_INCREMENT = 1;
inline constexpr KPRIORITY IO_SOUND_INCREMENT = 8;
inline constexpr KPRIORITY SEMAPHORE_INCREMENT = 1;
inline constexpr KPRIORITY LOW_REALTIME_PRIORITY = 16;
inline constexpr KPRIORITY HIGH_PRIORITY = 31;

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
LONG KeResetEvent(PRKEVENT event);
void KeClearEvent(PRKEVENT event);
LONG KeReadStateEvent(PRKEVENT event);
LONG KePulseEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);

void KeInitializeMutex(PRKMUTEX mutex, ULONG level);
// Releasing a mutex the caller does not own is refused (STATUS_MUTANT_NOT_OWNED in the trace).
LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN wait);
LONG KeReadStateMutex(PRKMUTEX mutex);

void KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit);
LONG KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait);
LONG KeReadStateSemaphore(PKSEMAPHORE semaphore);

// Waits. Timeout in 100 ns units: negative = relative, positive = absolute system time, null =
// none. Above DISPATCH_LEVEL, or at DISPATCH_LEVEL with anything but a zero timeout, the wait is
// refused with STATUS_INVALID_LEVEL and a trace (the real kernel would stop the machine).
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);
NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType, KWAIT_REASON reason,
                                  KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER timeout,
                                  PKWAIT_BLOCK waitBlockArray);
#define KeWaitForMutexObject KeWaitForSingleObject
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);

// ---- Spin locks ------------------------------------------------------------------------------
using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;
void KeInitializeSpinLock(PKSPIN_LOCK lock);
void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);

// ---- DPCs --------------------------------------------------------------------------------------
struct KDPC;
using PKDPC = KDPC*;
using PRKDPC = KDPC*;
using PKDEFERRED_ROUTINE = void (*)(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2);
struct KDPC {
    UCHAR Type;
    UCHAR Importance;
    USHORT Number;
    LIST_ENTRY DpcListEntry;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    PVOID DpcData; // non-null while queued
};
void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
// FALSE when the DPC is already queued. Routines run at DISPATCH_LEVEL on the DPC thread.
BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID arg1, PVOID arg2);
BOOLEAN KeRemoveQueueDpc(PRKDPC dpc);
// Returns once every DPC queued before the call has run.
void KeFlushQueuedDpcs();

// ---- Threads ---------------------------------------------------------------------------------
// A thread object: waitable, signalled when the thread has ended.
struct KTHREAD {
    DISPATCHER_HEADER Header;
    KPRIORITY Priority;
    KPRIORITY BasePriority;
    void* Internal; // owned by the kernel stand-in
};

using PKSTART_ROUTINE = void (*)(PVOID context);
struct CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
};
using PCLIENT_ID = CLIENT_ID*;
struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;
inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x40;
inline constexpr ULONG OBJ_KERNEL_HANDLE = 0x200;
inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES p, PUNICODE_STRING n, ULONG a, HANDLE r, PVOID s) {
    p->Length = sizeof(OBJECT_ATTRIBUTES);
    p->RootDirectory = r;
    p->Attributes = a;
    p->ObjectName = n;
    p->SecurityDescriptor = s;
    p->SecurityQualityOfService = nullptr;
}

inline constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
inline constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
inline constexpr ACCESS_MASK GENERIC_ALL_KERNEL = 0x10000000;

// Starts a system thread (a registered clock thread) at PASSIVE_LEVEL, priority 8. The handle is
// a kernel handle (closed with ZwClose); the thread object is reached with
// ObReferenceObjectByHandle.
NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES attributes,
                              HANDLE processHandle, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                              PVOID context);
// Ends the calling system thread; does not return.
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);
PKTHREAD KeGetCurrentThread();
PETHREAD PsGetCurrentThread();
HANDLE PsGetCurrentThreadId();
HANDLE PsGetCurrentProcessId();
PEPROCESS PsGetCurrentProcess();
#define IoGetCurrentProcess PsGetCurrentProcess
// Priorities are recorded; the host scheduler is not changed.
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD thread);
NTSTATUS ZwClose(HANDLE handle);

// ---- APCs ----------------------------------------------------------------------------------------
// User-mode APCs to a thread referenced from a user thread handle: the call runs in that thread's
// next alertable wait; first the kernel routine (at APC_LEVEL), then the normal routine.
enum KAPC_ENVIRONMENT {
    OriginalApcEnvironment = 0,
    AttachedApcEnvironment,
    CurrentApcEnvironment,
    InsertApcEnvironment
};
struct KAPC;
using PKAPC = KAPC*;
using PRKAPC = KAPC*;
using PKNORMAL_ROUTINE = void (*)(PVOID normalContext, PVOID systemArgument1, PVOID systemArgument2);
using PKKERNEL_ROUTINE = void (*)(PKAPC apc, PKNORMAL_ROUTINE* normalRoutine, PVOID* normalContext,
                                  PVOID* systemArgument1, PVOID* systemArgument2);
using PKRUNDOWN_ROUTINE = void (*)(PKAPC apc);
struct KAPC {
    UCHAR Type;
    UCHAR SpareByte0;
    UCHAR Size;
    UCHAR SpareByte1;
    ULONG SpareLong0;
    PKTHREAD Thread;
    LIST_ENTRY ApcListEntry;
    PKKERNEL_ROUTINE KernelRoutine;
    PKRUNDOWN_ROUTINE RundownRoutine;
    PKNORMAL_ROUTINE NormalRoutine;
    PVOID NormalContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    CCHAR ApcStateIndex;
    KPROCESSOR_MODE ApcMode;
    BOOLEAN Inserted;
};
static_assert(sizeof(KAPC) == 88);
void KeInitializeApc(PRKAPC apc, PRKTHREAD thread, KAPC_ENVIRONMENT environment,
                     PKKERNEL_ROUTINE kernelRoutine, PKRUNDOWN_ROUTINE rundownRoutine,
                     PKNORMAL_ROUTINE normalRoutine, KPROCESSOR_MODE mode, PVOID normalContext);
// FALSE when the APC is already queued or its thread cannot take it (ended, or a kernel thread).
BOOLEAN KeInsertQueueApc(PRKAPC apc, PVOID systemArgument1, PVOID systemArgument2, KPRIORITY increment);

// ---- Time ------------------------------------------------------------------------------------
// Performance counter at 10 MHz on the clock.
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency);
// 100 ns units since 1601, moving with the clock.
void KeQuerySystemTime(PLARGE_INTEGER time);
ULONGLONG KeQueryInterruptTime();
void KeQueryTickCount(PLARGE_INTEGER ticks);
ULONG KeQueryTimeIncrement();
// Busy wait of the given microseconds; returns at once (no real time passes on the clock).
void KeStallExecutionProcessor(ULONG microseconds);

// ---- Interlocked (the others are in platform/win32/Sync.h) ----------------------------------------
inline LONG InterlockedAdd(LONG volatile* p, LONG v) {
    return __atomic_add_fetch(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedOr(LONG volatile* p, LONG v) {
    return __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedAnd(LONG volatile* p, LONG v) {
    return __atomic_fetch_and(p, v, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedIncrement64(LONGLONG volatile* p) {
    return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedDecrement64(LONGLONG volatile* p) {
    return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedExchange64(LONGLONG volatile* p, LONGLONG v) {
    return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedCompareExchange64(LONGLONG volatile* p, LONGLONG exchange, LONGLONG comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
