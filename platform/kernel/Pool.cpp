// Pool and contiguous memory with the leak count.
#include "platform/kernel/Pool.h"

#include "platform/kernel/DebugLog.h"
#include "platform/kernel/Ke.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

enum class BlockKind { Pool, Contiguous, Internal };

struct Block {
    SIZE_T size;
    BlockKind kind;
    LONGLONG physical;
};

struct PoolState {
    std::mutex m;
    std::unordered_map<void*, Block> blocks;
    SIZE_T bytes = 0;
    LONGLONG nextPhysical = 0x10000000; // made-up physical addresses, page-aligned
};

PoolState& state() {
    static PoolState* s = new PoolState;
    return *s;
}

void* allocateBlock(SIZE_T bytes, BlockKind kind, SIZE_T align, LONGLONG highest) {
    if (bytes == 0) bytes = 1;
    if (bytes > SIZE_MAX - align) return nullptr; // the rounding below would wrap
    SIZE_T rounded = (bytes + align - 1) / align * align;
    void* p = std::aligned_alloc(align, rounded);
    if (!p) return nullptr;
    auto& s = state();
    std::lock_guard<std::mutex> lk(s.m);
    LONGLONG phys = 0;
    if (kind == BlockKind::Contiguous) {
        if (s.nextPhysical + static_cast<LONGLONG>(rounded) - 1 > highest) {
            std::free(p);
            return nullptr;
        }
        phys = s.nextPhysical;
        s.nextPhysical += static_cast<LONGLONG>((rounded + 4095) / 4096 * 4096);
    }
    s.blocks[p] = Block{bytes, kind, phys};
    s.bytes += bytes;
    return p;
}

bool freeBlock(void* p, BlockKind kind) {
    auto& s = state();
    {
        std::lock_guard<std::mutex> lk(s.m);
        auto it = s.blocks.find(p);
        if (it == s.blocks.end() || it->second.kind != kind) return false;
        s.bytes -= it->second.size;
        s.blocks.erase(it);
    }
    std::free(p);
    return true;
}

} // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG) {
    if ((type & 1) && KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        DbgPrint("ExAllocatePoolWithTag: paged pool at IRQL %d\n", KeGetCurrentIrql());
        return nullptr;
    }
    void* p = allocateBlock(bytes, BlockKind::Pool, 16, 0);
    if (p) std::memset(p, 0xA5, bytes);
    return p;
}

PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes) {
    return ExAllocatePoolWithTag(type, bytes, 0);
}

void ExFreePoolWithTag(PVOID p, ULONG) {
    if (!p) {
        DbgPrint("ExFreePool: null address\n");
        return;
    }
    if (!freeBlock(p, BlockKind::Pool)) DbgPrint("ExFreePool: %p is not a pool block\n", p);
}

void ExFreePool(PVOID p) {
    ExFreePoolWithTag(p, 0);
}

PVOID MmAllocateContiguousMemory(SIZE_T bytes, PHYSICAL_ADDRESS highest) {
    return allocateBlock(bytes, BlockKind::Contiguous, 4096, highest.QuadPart);
}

PVOID MmAllocateContiguousMemorySpecifyCache(SIZE_T bytes, PHYSICAL_ADDRESS, PHYSICAL_ADDRESS highest,
                                             PHYSICAL_ADDRESS, MEMORY_CACHING_TYPE) {
    return MmAllocateContiguousMemory(bytes, highest);
}

void MmFreeContiguousMemory(PVOID p) {
    if (!p || !freeBlock(p, BlockKind::Contiguous))
        DbgPrint("MmFreeContiguousMemory: %p is not contiguous memory\n", p);
}

PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID p) {
    PHYSICAL_ADDRESS r;
    r.QuadPart = reinterpret_cast<LONGLONG>(p);
    auto& s = state();
    std::lock_guard<std::mutex> lk(s.m);
    for (auto& [base, b] : s.blocks) {
        auto* c = static_cast<char*>(base);
        if (b.kind == BlockKind::Contiguous && p >= base && static_cast<char*>(p) < c + b.size) {
            r.QuadPart = b.physical + (static_cast<char*>(p) - c);
            break;
        }
    }
    return r;
}

namespace platform::kernel {

long outstandingAllocations() {
    auto& s = state();
    std::lock_guard<std::mutex> lk(s.m);
    return static_cast<long>(s.blocks.size());
}

SIZE_T outstandingBytes() {
    auto& s = state();
    std::lock_guard<std::mutex> lk(s.m);
    return s.bytes;
}

void* kernelAllocate(SIZE_T bytes) {
    void* p = allocateBlock(bytes, BlockKind::Internal, 16, 0);
    if (p) std::memset(p, 0, bytes);
    return p;
}

void kernelFree(void* p) {
    if (p && !freeBlock(p, BlockKind::Internal)) DbgPrint("kernel: %p freed twice or foreign\n", p);
}

} // namespace platform::kernel
