// User-mode events and threads referenced by drivers.
#include "platform/kernel/UserObjects.h"

#include "platform/kernel/KernelInternal.h"

namespace platform::kernel::detail {

void setUserEvent(KEVENT*) {}
void resetUserEvent(KEVENT*) {}
bool isUserEventProxy(const void*) { return false; }

NTSTATUS referenceUserObject(const std::shared_ptr<win32::KernelObject>&, UserObjectType, PVOID*) {
    return STATUS_OBJECT_TYPE_MISMATCH;
}

DWORD userThreadId(PKTHREAD) { return 0; }

}  // namespace platform::kernel::detail
