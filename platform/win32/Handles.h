// The process's handle table. Every Win32 object reached through a HANDLE (events, threads,
// mutexes, file mappings, files, devices) is a KernelObject held by shared pointer, so that an
// object lives while a handle or a waiter still uses it.
#pragma once

#include "platform/win32/Types.h"

#include <memory>

namespace win32 {

class KernelObject : public std::enable_shared_from_this<KernelObject> {
public:
    virtual ~KernelObject() = default;
    virtual const char* typeName() const = 0;
    // Called for each of the object's handles as it is closed, before lastHandleClosed.
    virtual void handleClosed(HANDLE) {}
    // Called when the last handle to the object is closed (the object may live on in waiters).
    virtual void lastHandleClosed() {}
};

// Adds a handle for `obj`; never returns null or INVALID_HANDLE_VALUE.
HANDLE insertHandle(std::shared_ptr<KernelObject> obj);

// The object behind `h`, or null for an unknown or closed handle.
std::shared_ptr<KernelObject> lookupHandle(HANDLE h);

template <class T>
std::shared_ptr<T> lookupHandleAs(HANDLE h) {
    return std::dynamic_pointer_cast<T>(lookupHandle(h));
}

// Removes `h`; false for an unknown handle.
bool removeHandle(HANDLE h);

// Number of open handles, for leak checks in tests.
size_t openHandleCount();

}  // namespace win32

BOOL CloseHandle(HANDLE h);
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD desiredAccess, BOOL inherit, DWORD options);
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();
DWORD GetLastError();
void SetLastError(DWORD error);

inline constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1;
inline constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;
