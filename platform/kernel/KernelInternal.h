// Shared state of the kernel stand-in's own files; not for drivers.
#pragma once

#include "platform/clock/Clock.h"
#include "platform/kernel/BriefLock.h"
#include "platform/kernel/Ke.h"

#include <functional>
#include <mutex>

namespace platform::kernel::detail {

using platform::kernel::holdBriefly;

// Every dispatcher object's state changes under this lock.
std::mutex& dispatcherLock();
// Wakes the threads that wait on `object` (and only those) to look at it again; the caller holds
// the dispatcher lock and has just signalled the object.
void wakeWaitersLocked(const void* object);

// User requests' IRP blocks in use, counted among the outstanding allocations.
long outstandingUserIrps();

// Kernel stop: the machine died. Prints and aborts.
[[noreturn]] void bugCheck(const char* what);

// User-mode objects seen through the kernel (events and threads referenced from handles).
void setUserEvent(KEVENT* proxy);
void resetUserEvent(KEVENT* proxy);
bool isUserEventProxy(const void* object);

// Object table: reference counts of the objects the object manager hands out.
enum class ObjectKind { Device, File, Thread, UserEvent, UserThread, Other };
void registerObject(void* object, ObjectKind kind, LONG references, std::function<void()> destroy);
bool isRegisteredObject(void* object, ObjectKind* kind = nullptr);
bool referenceObject(void* object);
// Drops one reference; destroys the object at zero. False for an unknown object.
bool dereferenceObject(void* object);
long registeredObjectCount();

void setCurrentThreadObject(PKTHREAD t);

// The DPC thread and the system threads, started and stopped with the kernel.
void startDpcThread();
void stopDpcThread();
void joinSystemThreads();
// PsCreateSystemThread without its IRQL check, for the kernel's own workers (work items may be
// queued at DISPATCH_LEVEL).
NTSTATUS createSystemThread(PHANDLE threadHandle, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                            PVOID context);

// System time base: 100 ns units since 1601 at clock time 0.
inline constexpr LONGLONG kSystemTimeBase = 132223104000000000LL; // 2020-01-01

// Converts a kernel timeout to a clock deadline.
platform::Deadline deadlineFromTimeout(const LARGE_INTEGER* timeout);

} // namespace platform::kernel::detail
