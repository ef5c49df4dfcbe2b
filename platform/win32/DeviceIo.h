// Files on devices: CreateFile on a device interface path ("\\?\..." as SetupDi returns it,
// optionally followed by "\NAME", which the driver sees as the file name), DeviceIoControl
// (synchronous or with OVERLAPPED) and GetOverlappedResult. CloseHandle on such a handle sends
// the driver IRP_MJ_CLEANUP and IRP_MJ_CLOSE. Other paths are not files of this stand-in.
#pragma once

#include "platform/win32/Sync.h"
#include "platform/win32/Types.h"

struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creationDisposition, DWORD flags, HANDLE templateFile);
// With an OVERLAPPED the call may answer FALSE with ERROR_IO_PENDING; the result then arrives in
// the OVERLAPPED (and its event, which is reset at the start and set at the end).
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD inputLength, LPVOID output,
                     DWORD outputLength, LPDWORD bytesReturned, LPOVERLAPPED overlapped);
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytes, BOOL wait);

namespace win32 {
// How many DeviceIoControl calls the calling thread is inside (0 outside them): on Windows that
// much is the kernel's, so a measurement of the caller's own cost leaves it out.
int deviceIoControlDepth();
} // namespace win32
