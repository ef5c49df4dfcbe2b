// Memory descriptor lists, probing and locking of user buffers, and mappings of kernel memory
// into user mode. User memory is the calling process's own; probing checks the address space
// (never touches the memory), so a bad buffer gives STATUS_ACCESS_VIOLATION instead of a crash.
// Pages from MmAllocatePagesForMdl(Ex) are shared memory (memfd): mapping them into user mode
// makes a real second mapping, read-only when MdlMappingNoWrite is given.
#pragma once

#include "platform/kernel/Io.h"
#include "platform/kernel/Pool.h"

struct MDL {
    MDL* Next;
    CSHORT Size;
    CSHORT MdlFlags;
    PEPROCESS Process;
    PVOID MappedSystemVa;
    PVOID StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
    void* Internal; // owned by the kernel stand-in
};

inline constexpr CSHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
inline constexpr CSHORT MDL_PAGES_LOCKED = 0x0002;
inline constexpr CSHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;
inline constexpr CSHORT MDL_ALLOCATED_FIXED_SIZE = 0x0008;
inline constexpr CSHORT MDL_PARTIAL = 0x0010;
inline constexpr CSHORT MDL_IO_SPACE = 0x0800;

enum LOCK_OPERATION { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 };
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };
// OR'd into the priority: map without write access.
inline constexpr ULONG MdlMappingNoWrite = 0x80000000;
inline constexpr ULONG MdlMappingNoExecute = 0x40000000;

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondary, BOOLEAN chargeQuota, PIRP irp);
void IoFreeMdl(PMDL mdl);
void MmBuildMdlForNonPagedPool(PMDL mdl);

// Probes the range for the access and locks it. Raises the access violation as an exception of
// type platform::kernel::AccessViolation (the kernel's structured exception); drivers that do
// not want exceptions use platform::kernel::probeAndLockPages.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation);
void MmUnlockPages(PMDL mdl);
// The MDL's range in system space (the same addresses in this single address space; for
// memfd pages the system mapping).
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, ULONG priority);
PVOID MmMapLockedPages(PMDL mdl, KPROCESSOR_MODE mode);
void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl);
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority);

// Whole pages of shared memory described by a new MDL (not mapped until
// MmMapLockedPagesSpecifyCache). Fails (null) when `total` is 0.
PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS low, PHYSICAL_ADDRESS high, PHYSICAL_ADDRESS skip, SIZE_T total);
PMDL MmAllocatePagesForMdlEx(PHYSICAL_ADDRESS low, PHYSICAL_ADDRESS high, PHYSICAL_ADDRESS skip, SIZE_T total,
                             MEMORY_CACHING_TYPE cacheType, ULONG flags);
// Frees the pages (the MDL itself is freed with ExFreePool, as in the kernel).
void MmFreePagesFromMdl(PMDL mdl);

// Integer arithmetic: a buffer in the first page has a null page address.
inline PVOID MmGetMdlVirtualAddress(PMDL mdl) {
    return reinterpret_cast<PVOID>(reinterpret_cast<uintptr_t>(mdl->StartVa) + mdl->ByteOffset);
}
inline ULONG MmGetMdlByteCount(PMDL mdl) {
    return mdl->ByteCount;
}
inline ULONG MmGetMdlByteOffset(PMDL mdl) {
    return mdl->ByteOffset;
}

// Probing of user buffers without locking.
void ProbeForRead(const volatile void* address, SIZE_T length, ULONG alignment);
void ProbeForWrite(volatile void* address, SIZE_T length, ULONG alignment);

namespace platform::kernel {

// The access violation raised by the probing calls above.
struct AccessViolation {
    NTSTATUS status = STATUS_ACCESS_VIOLATION;
    const void* address = nullptr;
};

// The same checks without exceptions.
NTSTATUS probeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation);
NTSTATUS probeForRead(const void* address, SIZE_T length, ULONG alignment);
NTSTATUS probeForWrite(void* address, SIZE_T length, ULONG alignment);
// Copies to or from user memory; STATUS_ACCESS_VIOLATION when the range is not accessible.
NTSTATUS copyFromUser(void* destination, const void* userSource, SIZE_T length);
NTSTATUS copyToUser(void* userDestination, const void* source, SIZE_T length);
// True when [address, address+length) lies in mapped memory with the access.
bool isAccessible(const void* address, SIZE_T length, bool write);

} // namespace platform::kernel
