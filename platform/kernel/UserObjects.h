// User-mode objects (win32 events and threads) seen from the kernel. Internal to the stand-in.
#pragma once

#include "platform/kernel/Ke.h"
#include "platform/win32/Handles.h"

#include <memory>

namespace platform::kernel::detail {

enum class UserObjectType { Event, Thread, Any };

// References the kernel view of a user object: a KEVENT proxy for an event, a KTHREAD proxy for
// a thread. STATUS_OBJECT_TYPE_MISMATCH when the object is not of the type asked for.
NTSTATUS referenceUserObject(const std::shared_ptr<win32::KernelObject>& obj, UserObjectType type,
                             PVOID* out);

// The win32 thread id behind a KTHREAD proxy; 0 for kernel threads.
DWORD userThreadId(PKTHREAD thread);
// Gives a user thread the win32 priority that matches a kernel priority (base 8 of the normal
// class: 15 and above time-critical, 1 and below idle, else the difference within -2..2).
void setUserThreadPriority(PKTHREAD thread, KPRIORITY priority);

} // namespace platform::kernel::detail
