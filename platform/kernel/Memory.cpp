// MDLs, probing, user-memory copies and shared pages.
#include "platform/kernel/DebugLog.h"
#include "platform/kernel/KernelInternal.h"
#include "platform/kernel/Mm.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIX_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define ORVIX_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ORVIX_ASAN)
#define ORVIX_ASAN 1
#endif
#ifdef ORVIX_ASAN
#include <sanitizer/asan_interface.h>
#endif

using namespace platform::kernel;

namespace {

constexpr uintptr_t kPage = 4096;
#ifdef MADV_POPULATE_READ
constexpr int kPopulateRead = MADV_POPULATE_READ, kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateRead = 22, kPopulateWrite = 23; // Linux 5.14
#endif

struct SharedPages {
    int fd = -1;
    SIZE_T size = 0;        // whole pages
    char* system = nullptr; // system mapping, null until mapped
};

struct MemoryState {
    std::mutex m;
    std::map<PMDL, SharedPages> pages;    // MDLs from MmAllocatePagesForMdl
    std::map<char*, SIZE_T> userMappings; // real user mappings (mmap) by base
};

MemoryState& mem() {
    static MemoryState* s = new MemoryState;
    return *s;
}

// The shared pages whose system mapping holds `va`; caller holds the lock.
SharedPages* pagesAt(const void* va) {
    auto* p = static_cast<const char*>(va);
    for (auto& [mdl, sp] : mem().pages)
        if (sp.system && p >= sp.system && p < sp.system + sp.size) return &sp;
    return nullptr;
}

void initMdl(PMDL mdl, PVOID va, ULONG length) {
    auto a = reinterpret_cast<uintptr_t>(va);
    mdl->Next = nullptr;
    mdl->StartVa = reinterpret_cast<PVOID>(a & ~(kPage - 1));
    mdl->ByteOffset = static_cast<ULONG>(a & (kPage - 1));
    mdl->ByteCount = length;
    mdl->MdlFlags = 0;
    mdl->MappedSystemVa = nullptr;
    mdl->Process = PsGetCurrentProcess();
    mdl->Size = static_cast<CSHORT>(sizeof(MDL));
    mdl->Internal = nullptr;
}

} // namespace

namespace platform::kernel {

namespace {

// The process's map: slow (a file read and parsed per call) but it answers every case.
bool mapSays(uintptr_t start, uintptr_t end, bool write) {
    FILE* f = std::fopen("/proc/self/maps", "r");
    if (!f) return false;
    uintptr_t covered = start;
    char line[512];
    while (covered < end && std::fgets(line, sizeof line, f)) {
        unsigned long lo = 0, hi = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) != 3) continue;
        if (hi <= covered || lo > covered) continue;
        if (perms[0] != 'r' || (write && perms[1] != 'w')) break;
        covered = hi;
    }
    std::fclose(f);
    return covered >= end;
}

// The end of user space: the last user page lies below it (the one beneath is a guard the
// kernel never maps); higher addresses are the kernel's.
constexpr uintptr_t kUserSpaceEnd = 0x7FFFFFFFF000;

[[maybe_unused]] bool overlaps(uintptr_t start, uintptr_t end, uintptr_t lo, uintptr_t hi) {
    return start < hi && lo < end;
}

// Memory a sanitizer keeps for itself. Its shadow is mapped read-write, so the probes below would
// pass it, yet an instrumented access to it faults (the shadow's own shadow is the protected gap)
// or corrupts the sanitizer's bookkeeping.
bool sanitizerOwns(uintptr_t start, uintptr_t end) {
#ifdef ORVIX_ASAN
    size_t scale = 0, offset = 0;
    __asan_get_shadow_mapping(&scale, &offset);
    // Low shadow, shadow gap and high shadow: the shadow of the whole of user space.
    if (overlaps(start, end, offset, offset + (kUserSpaceEnd >> scale) + 1)) return true;
#endif
#if defined(ORVIX_TSAN) && defined(__x86_64__) && defined(__clang_major__) && __clang_major__ <= 16
    // Shadow, meta shadow and trace memory of the 48-bit layout.
    if (overlaps(start, end, 0x010000000000, 0x200000000000) ||
        overlaps(start, end, 0x300000000000, 0x340000000000) ||
        overlaps(start, end, 0x600000000000, 0x620000000000))
        return true;
#endif
    (void)start, (void)end;
    return false;
}

// Under AddressSanitizer, bytes it has poisoned (red zones, freed blocks) are no one's buffer: the
// driver touching them would be reported as its own fault.
bool sanitizerPoisoned(uintptr_t start, SIZE_T length) {
#ifdef ORVIX_ASAN
    return __asan_region_is_poisoned(reinterpret_cast<void*>(start), length) != nullptr;
#else
    (void)start, (void)length;
    return false;
#endif
}

// Ranges no client can own, whatever the map says: wrapping, null, beyond user space, or a
// sanitizer's.
bool outsideUserSpace(uintptr_t start, SIZE_T length) {
    if (start == 0 || start + length < start) return true;
    const uintptr_t end = start + length;
    return end > kUserSpaceEnd || sanitizerOwns(start, end);
}

// getpid is a system call and every buffered request copies its input: the id is kept, and
// forgotten in a forked child.
pid_t ownPid() {
    static std::atomic<pid_t> pid{0};
    static std::once_flag once;
    std::call_once(once,
                   [] { pthread_atfork(nullptr, nullptr, [] { pid.store(0, std::memory_order_relaxed); }); });
    pid_t p = pid.load(std::memory_order_relaxed);
    if (p == 0) {
        p = getpid();
        pid.store(p, std::memory_order_relaxed);
    }
    return p;
}

// A buffer in the frames of the calling thread's callers (from this frame up to the top of its
// stack) is mapped read-write for as long as the request lasts: it needs no probe, and no system
// call per request (the host's audio thread passes its records there). The top is asked once per
// thread.
[[gnu::noinline]] bool onCallersStack(uintptr_t start, uintptr_t end) {
    const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // A thread the C library made keeps its descriptor (the thread pointer) at the top of the
    // block its stack grows down in, above its static TLS: from this frame up to it is one
    // read-write mapping. Knowing that asks nothing, where pthread_getattr_np allocates on the
    // thread's first request (the host's audio thread, whose first one may come in mid-play). The
    // main thread's descriptor lies elsewhere and takes the question.
    constexpr uintptr_t kLargestStack = 1u << 30;
    const auto self = reinterpret_cast<uintptr_t>(pthread_self());
    if (self > frame && self - frame < kLargestStack && start >= frame && end <= self) return true;
    thread_local uintptr_t top = 0;
    thread_local bool asked = false;
    if (!asked) {
        asked = true;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* base = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attributes, &base, &size) == 0)
                top = reinterpret_cast<uintptr_t>(base) + size;
            pthread_attr_destroy(&attributes);
        }
    }
    return start >= frame && end <= top;
}

} // namespace

bool isAccessible(const void* address, SIZE_T length, bool write) {
    if (length == 0) return true;
    auto start = reinterpret_cast<uintptr_t>(address);
    if (outsideUserSpace(start, length)) return false;
    const uintptr_t end = start + length;
    if (onCallersStack(start, end)) return !sanitizerPoisoned(start, length);
    // Every request's buffers are probed: one call that faults the pages in as the access would,
    // without touching their bytes, answers at once. It fails with ENOMEM where nothing is mapped and
    // EFAULT where the access would fault; EINVAL means a protection it refuses, or a kernel or
    // mapping without it, so the map decides. Long ranges go to the map: populating them could
    // commit memory nobody asked for.
    constexpr uintptr_t kPopulateLimit = 16u << 20;
    if (length <= kPopulateLimit) {
        const uintptr_t first = start & ~(kPage - 1);
        if (madvise(reinterpret_cast<void*>(first), end - first, write ? kPopulateWrite : kPopulateRead) == 0)
            return !sanitizerPoisoned(start, length);
        if (errno == ENOMEM || errno == EFAULT) return false;
    }
    return mapSays(start, end, write) && !sanitizerPoisoned(start, length);
}

NTSTATUS probeForRead(const void* address, SIZE_T length, ULONG alignment) {
    if (length == 0) return STATUS_SUCCESS;
    if (alignment > 1 && reinterpret_cast<uintptr_t>(address) % alignment)
        return static_cast<NTSTATUS>(0x80000002u);
    return isAccessible(address, length, false) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

NTSTATUS probeForWrite(void* address, SIZE_T length, ULONG alignment) {
    if (length == 0) return STATUS_SUCCESS;
    if (alignment > 1 && reinterpret_cast<uintptr_t>(address) % alignment)
        return static_cast<NTSTATUS>(0x80000002u);
    return isAccessible(address, length, true) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

NTSTATUS copyFromUser(void* destination, const void* userSource, SIZE_T length) {
    if (length == 0) return STATUS_SUCCESS;
    const auto start = reinterpret_cast<uintptr_t>(userSource);
    if (outsideUserSpace(start, length)) return STATUS_ACCESS_VIOLATION;
    if (onCallersStack(start, start + length)) {
        if (sanitizerPoisoned(start, length)) return STATUS_ACCESS_VIOLATION;
        std::memcpy(destination, userSource, length);
        return STATUS_SUCCESS;
    }
    iovec local{destination, length};
    iovec remote{const_cast<void*>(userSource), length};
    ssize_t n = process_vm_readv(ownPid(), &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(length)) return STATUS_SUCCESS;
    if (n < 0 && !isAccessible(userSource, length, false)) return STATUS_ACCESS_VIOLATION;
    if (n < 0 && isAccessible(userSource, length, false)) {
        std::memcpy(destination, userSource, length); // process_vm_readv refused (no ptrace rights)
        return STATUS_SUCCESS;
    }
    return STATUS_ACCESS_VIOLATION;
}

NTSTATUS copyToUser(void* userDestination, const void* source, SIZE_T length) {
    if (length == 0) return STATUS_SUCCESS;
    if (!userDestination || !isAccessible(userDestination, length, true)) return STATUS_ACCESS_VIOLATION;
    std::memcpy(userDestination, source, length);
    return STATUS_SUCCESS;
}

NTSTATUS probeAndLockPages(PMDL mdl, KPROCESSOR_MODE, LOCK_OPERATION operation) {
    if (!mdl) return STATUS_INVALID_PARAMETER;
    if (!isAccessible(MmGetMdlVirtualAddress(mdl), mdl->ByteCount, operation != IoReadAccess))
        return STATUS_ACCESS_VIOLATION;
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
    return STATUS_SUCCESS;
}

} // namespace platform::kernel

PMDL IoAllocateMdl(PVOID va, ULONG length, BOOLEAN, BOOLEAN, PIRP irp) {
    if (length == 0) return nullptr;
    auto* mdl = static_cast<PMDL>(kernelAllocate(sizeof(MDL)));
    if (!mdl) return nullptr;
    initMdl(mdl, va, length);
    if (irp && !irp->MdlAddress) irp->MdlAddress = mdl;
    return mdl;
}

void IoFreeMdl(PMDL mdl) {
    if (!mdl) return;
    if (mdl->MdlFlags & MDL_PAGES_LOCKED && !(mdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL))
        DbgPrint("IoFreeMdl: MDL %p freed while its pages are locked\n", static_cast<void*>(mdl));
    kernelFree(mdl);
}

void MmBuildMdlForNonPagedPool(PMDL mdl) {
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation) {
    NTSTATUS s = probeAndLockPages(mdl, mode, operation);
    if (!NT_SUCCESS(s)) throw AccessViolation{s, mdl ? MmGetMdlVirtualAddress(mdl) : nullptr};
}

void MmUnlockPages(PMDL mdl) {
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) {
        DbgPrint("MmUnlockPages: MDL %p is not locked\n", static_cast<void*>(mdl));
        return;
    }
    mdl->MdlFlags &= ~MDL_PAGES_LOCKED;
    if (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) {
        mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
        mdl->MappedSystemVa = nullptr;
    }
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE, PVOID, ULONG,
                                   ULONG priority) {
    if (!mdl) return nullptr;
    auto& s = mem();
    std::lock_guard<std::mutex> lk(s.m);
    auto own = s.pages.find(mdl);
    if (mode == KernelMode) {
        if (own != s.pages.end()) {
            SharedPages& sp = own->second;
            if (!sp.system) {
                void* p = mmap(nullptr, sp.size, PROT_READ | PROT_WRITE, MAP_SHARED, sp.fd, 0);
                if (p == MAP_FAILED) return nullptr;
                sp.system = static_cast<char*>(p);
            }
            mdl->StartVa = sp.system;
            mdl->ByteOffset = 0;
            mdl->MappedSystemVa = sp.system;
            mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
            return sp.system;
        }
        if (!(mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL))) {
            DbgPrint("MmMapLockedPagesSpecifyCache: MDL %p is neither locked nor nonpaged\n",
                     static_cast<void*>(mdl));
            return nullptr;
        }
        mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
        mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
        return mdl->MappedSystemVa;
    }
    // User mode: a second, real mapping of shared pages.
    const bool readOnly = (priority & MdlMappingNoWrite) != 0;
    char* va = static_cast<char*>(MmGetMdlVirtualAddress(mdl));
    SharedPages* sp = own != s.pages.end() ? &own->second : pagesAt(va);
    if (own != s.pages.end() && !sp->system) {
        DbgPrint("MmMapLockedPagesSpecifyCache: pages of MDL %p have no system mapping\n",
                 static_cast<void*>(mdl));
        return nullptr;
    }
    if (!sp) {
        if (readOnly) {
            DbgPrint("MmMapLockedPagesSpecifyCache: read-only user mapping of memory that is not shared\n");
            return nullptr;
        }
        return va; // the caller's own memory: same address in this address space
    }
    const SIZE_T offset = static_cast<SIZE_T>(va - sp->system);
    const SIZE_T pageStart = offset & ~(kPage - 1);
    const SIZE_T length = ((offset + mdl->ByteCount + kPage - 1) & ~(kPage - 1)) - pageStart;
    if (offset + mdl->ByteCount > sp->size) return nullptr;
    void* p = mmap(nullptr, length, readOnly ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, sp->fd,
                   static_cast<off_t>(pageStart));
    if (p == MAP_FAILED) return nullptr;
    s.userMappings[static_cast<char*>(p)] = length;
    return static_cast<char*>(p) + (offset - pageStart);
}

PVOID MmMapLockedPages(PMDL mdl, KPROCESSOR_MODE mode) {
    return MmMapLockedPagesSpecifyCache(mdl, mode, MmCached, nullptr, FALSE, NormalPagePriority);
}

void MmUnmapLockedPages(PVOID base, PMDL mdl) {
    auto& s = mem();
    std::lock_guard<std::mutex> lk(s.m);
    auto* b = static_cast<char*>(base);
    auto pageBase = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(b) & ~(kPage - 1));
    auto um = s.userMappings.find(pageBase);
    if (um != s.userMappings.end()) {
        munmap(um->first, um->second);
        s.userMappings.erase(um);
        return;
    }
    auto own = s.pages.find(mdl);
    if (own != s.pages.end() && own->second.system == b) {
        munmap(own->second.system, own->second.size);
        own->second.system = nullptr;
    }
    if (mdl && mdl->MappedSystemVa == base) {
        mdl->MappedSystemVa = nullptr;
        mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
    }
}

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority) {
    if (!mdl) return nullptr;
    if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) return mdl->MappedSystemVa;
    return MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, priority);
}

PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, SIZE_T total) {
    if (total == 0 || total > 0xFFFFFFFFu) return nullptr;
    SIZE_T size = (total + kPage - 1) & ~(kPage - 1);
    int fd = memfd_create("orvix-kernel-pages", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        return nullptr;
    }
    auto* mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, sizeof(MDL), 0));
    if (!mdl) {
        close(fd);
        return nullptr;
    }
    initMdl(mdl, nullptr, static_cast<ULONG>(total));
    mdl->MdlFlags = MDL_PAGES_LOCKED;
    std::lock_guard<std::mutex> lk(mem().m);
    mem().pages[mdl] = SharedPages{fd, size, nullptr};
    return mdl;
}

PMDL MmAllocatePagesForMdlEx(PHYSICAL_ADDRESS low, PHYSICAL_ADDRESS high, PHYSICAL_ADDRESS skip, SIZE_T total,
                             MEMORY_CACHING_TYPE, ULONG) {
    return MmAllocatePagesForMdl(low, high, skip, total);
}

void MmFreePagesFromMdl(PMDL mdl) {
    std::lock_guard<std::mutex> lk(mem().m);
    auto it = mem().pages.find(mdl);
    if (it == mem().pages.end()) {
        DbgPrint("MmFreePagesFromMdl: MDL %p has no allocated pages\n", static_cast<void*>(mdl));
        return;
    }
    if (it->second.system) munmap(it->second.system, it->second.size);
    close(it->second.fd);
    mem().pages.erase(it);
    mdl->MappedSystemVa = nullptr;
    mdl->MdlFlags &= ~(MDL_MAPPED_TO_SYSTEM_VA | MDL_PAGES_LOCKED);
}

void ProbeForRead(const volatile void* address, SIZE_T length, ULONG alignment) {
    NTSTATUS s = probeForRead(const_cast<const void*>(address), length, alignment);
    if (!NT_SUCCESS(s)) throw AccessViolation{s, const_cast<const void*>(address)};
}

void ProbeForWrite(volatile void* address, SIZE_T length, ULONG alignment) {
    NTSTATUS s = probeForWrite(const_cast<void*>(address), length, alignment);
    if (!NT_SUCCESS(s)) throw AccessViolation{s, const_cast<const void*>(address)};
}
