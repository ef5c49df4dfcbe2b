// Named mutexes and named file mappings that work across processes with Windows lifetime: a name
// exists while some process holds a handle (or a mapped view) to it, and a process that dies,
// however it dies, holds nothing any more. A mutex whose owner died is abandoned: the next wait
// returns WAIT_ABANDONED and owns it.
//
// The namespace is a folder of lock files under ORVIX_ROOT ("named/"): each holder keeps a shared
// flock on the name's holder file, the owner of a mutex an exclusive flock on its owner file. The
// bytes of a named mapping live in POSIX shared memory named after a hash of the root and the name.
// Unnamed mappings use anonymous memory files. "Global\" and "Local\" prefixes are ignored.
//
// A name's files and memory go with its last holder: at its last close, at the exit of a process
// that still holds it, and, for a holder that was killed, at the next create or open in the
// namespace. Holders also keep a shared flock on the shared memory itself, so that the first named
// object of each process removes the memory of ended holders of every root, removed roots too.
#pragma once

#include "platform/win32/Sync.h"

#include <string>

inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;

inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0xF001F;

inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;

inline constexpr DWORD ERROR_INVALID_ADDRESS = 487;
inline constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;

namespace win32 {

// The folder of the named-object namespace of the current ORVIX_ROOT.
std::string namedObjectFolder();
// The POSIX shared-memory object behind the named mapping `name` of the current ORVIX_ROOT.
std::string namedMappingObjectName(const std::string& name);
// Removes the names of the current ORVIX_ROOT that nobody holds any more, with their shared memory,
// as killed holders leave them; a namespace that does not exist is left alone. Whoever removes a
// root calls it first: the shared memory lives outside the root.
void sweepEndedNamedObjects();

} // namespace win32

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
HANDLE OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// Only page-file backed mappings (file == INVALID_HANDLE_VALUE) are supported.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name);
HANDLE OpenFileMappingA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
// A view keeps its mapping alive after the mapping's handle is closed, as on Windows.
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID address);
