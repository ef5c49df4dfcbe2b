// Pool and contiguous memory with the leak count.
#include "platform/kernel/Pool.h"

#include "platform/kernel/DebugLog.h"
#include "platform/kernel/Ke.h"
#include "platform/kernel/KernelInternal.h"
#include "platform/kernel/Poison.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

enum class BlockKind { Pool, Contiguous, Internal };

struct Block {
    SIZE_T size;
    BlockKind kind;
    LONGLONG physical;
};

// Freed small blocks wait in a first-in first-out list per size before they are handed out again, as
// a kernel's lookaside lists keep them: every request makes and frees an IRP and a buffer or two,
// and fresh memory for each (its fill, its page faults) was most of the I/O path's cost. A waiting
// block is poisoned for the address sanitizer, so a use after free is still caught until the
// block has waited behind kLookasideDepth later frees of its size.
constexpr SIZE_T kLookasideMax = 1024;
constexpr SIZE_T kLookasideGrain = 16;
constexpr size_t kLookasideDepth = 64;

// Large blocks (a device's stream scratch, a few hundred KiB, and its contiguous transfer buffers)
// wait the same way in a few lists keyed by their size and alignment, each only kLargeDepth deep:
// the allocator maps and unmaps every fresh one, and each unmap in a process of many threads stops
// every processor. A device takes two or more of one size at once, so a large list hands one out
// while kLargeWait later frees still wait behind it: with a full list only, the second of a pair
// was mapped afresh every time. A list of smaller blocks keeps up to kLargeKept bytes: a device's
// isochronous transfer buffers are a few dozen of one size, and a device that starts again after
// another went would otherwise map most of them afresh (their page faults were most of its start).
// Lists are for the sizes devices keep, from kLargeMin: the odd sizes of requests' buffers took
// every list once, and a device's blocks found none.
constexpr SIZE_T kLargeMin = SIZE_T(32) << 10;
constexpr SIZE_T kLargeMax = SIZE_T(1) << 20;
constexpr size_t kLargeDepth = 4;
constexpr size_t kLargeWait = 2;
constexpr size_t kLargeLists = 16;
constexpr SIZE_T kLargeKept = SIZE_T(2) << 20;

struct Lookaside {
    void* slots[kLookasideDepth];
    size_t head = 0, count = 0;
    size_t depth = kLookasideDepth;
    size_t wait = kLookasideDepth - 1; // blocks that stay behind the one handed out
};

struct LargeLookaside {
    SIZE_T size = 0; // 0: unused
    SIZE_T align = 0;
    Lookaside list;
};

struct PoolState {
    PoolState() { platform::kernel::inheritingPriority(m); }
    std::mutex m; // held briefly: nothing under it allocates once the table's nodes are there
    std::unordered_map<void*, Block> blocks;
    std::vector<decltype(blocks)::node_type> spareNodes; // the table's nodes, reused
    Lookaside lookaside[kLookasideMax / kLookasideGrain + 1];
    LargeLookaside large[kLargeLists];
    SIZE_T bytes = 0;
    LONGLONG nextPhysical = 0x10000000; // made-up physical addresses, page-aligned
};

// The list for blocks of `rounded` bytes, or none; `claim` takes a free large list for a size that
// has none yet.
Lookaside* lookasideFor(PoolState& s, SIZE_T rounded, SIZE_T align, bool claim) {
    if (rounded <= kLookasideMax) return align == kLookasideGrain ? &s.lookaside[rounded / kLookasideGrain] : nullptr;
    if (rounded < kLargeMin || rounded > kLargeMax) return nullptr;
    LargeLookaside* unused = nullptr;
    for (LargeLookaside& l : s.large) {
        if (l.size == rounded && l.align == align) return &l.list;
        if (l.size == 0 && !unused) unused = &l;
    }
    if (!claim || !unused) return nullptr;
    unused->size = rounded;
    unused->align = align;
    unused->list.depth = std::clamp<size_t>(kLargeKept / rounded, kLargeDepth, kLookasideDepth);
    unused->list.wait = kLargeWait;
    return &unused->list;
}

// Caller holds s.m. A list gives its oldest back only while `wait` later frees stay behind it, so
// each freed block waits its turn.
void* takeFromLookaside(PoolState& s, SIZE_T rounded, SIZE_T align) {
    Lookaside* l = lookasideFor(s, rounded, align, false);
    if (!l || l->count <= l->wait) return nullptr;
    void* p = l->slots[l->head];
    l->head = (l->head + 1) % l->depth;
    --l->count;
    ORVIX_UNPOISON(p, rounded);
    return p;
}

// Caller holds s.m. False when the block is to be freed.
bool putInLookaside(PoolState& s, void* p, SIZE_T rounded, SIZE_T align) {
    Lookaside* l = lookasideFor(s, rounded, align, true);
    if (!l || l->count == l->depth) return false;
    ORVIX_POISON(p, rounded);
    l->slots[(l->head + l->count) % l->depth] = p;
    ++l->count;
    return true;
}

void track(PoolState& s, void* p, const Block& b) {
    if (s.spareNodes.empty()) {
        s.blocks.emplace(p, b);
        return;
    }
    auto node = std::move(s.spareNodes.back());
    s.spareNodes.pop_back();
    node.key() = p;
    node.mapped() = b;
    s.blocks.insert(std::move(node));
}

PoolState& state() {
    static PoolState* s = new PoolState;
    return *s;
}

void* allocateBlock(SIZE_T bytes, BlockKind kind, SIZE_T align, LONGLONG highest) {
    if (bytes == 0) bytes = 1;
    if (bytes > SIZE_MAX - align) return nullptr; // the rounding below would wrap
    SIZE_T rounded = (bytes + align - 1) / align * align;
    auto& s = state();
    auto lk = platform::kernel::detail::holdBriefly(s.m);
    void* p = takeFromLookaside(s, rounded, align);
    if (!p) {
        lk.unlock();
        p = std::aligned_alloc(align, rounded);
        if (!p) return nullptr;
        lk = platform::kernel::detail::holdBriefly(s.m);
    }
    LONGLONG phys = 0;
    if (kind == BlockKind::Contiguous) {
        if (s.nextPhysical + static_cast<LONGLONG>(rounded) - 1 > highest) {
            std::free(p);
            return nullptr;
        }
        phys = s.nextPhysical;
        s.nextPhysical += static_cast<LONGLONG>((rounded + 4095) / 4096 * 4096);
    }
    track(s, p, Block{bytes, kind, phys});
    s.bytes += bytes;
    return p;
}

bool freeBlock(void* p, BlockKind kind) {
    auto& s = state();
    {
        auto lk = platform::kernel::detail::holdBriefly(s.m);
        auto it = s.blocks.find(p);
        if (it == s.blocks.end() || it->second.kind != kind) return false;
        const SIZE_T size = it->second.size;
        s.bytes -= size;
        auto node = s.blocks.extract(it);
        if (s.spareNodes.size() < 1024) s.spareNodes.push_back(std::move(node));
        const SIZE_T align = kind == BlockKind::Contiguous ? 4096 : kLookasideGrain;
        const SIZE_T rounded = (size + align - 1) / align * align;
        if (putInLookaside(s, p, rounded, align)) return true;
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
    return static_cast<long>(s.blocks.size()) + detail::outstandingUserIrps();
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
