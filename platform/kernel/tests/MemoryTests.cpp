#include "KernelFixture.h"
#include "tests/support/ThreadCostWatch.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#endif
#elif defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using Memory = KernelTest;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(UNDER_ASAN)
#define UNDER_ASAN 1
#endif

TEST_F(Memory, ProbingChecksTheAddressSpaceWithoutTouchingIt) {
    // One readable page followed by an inaccessible one, and a writable page whose mapping ends
    // there. What follows it is kept reserved without access: a hole left unmapped may be taken by
    // the next mapping anything in the process makes (the allocator's, a thread's stack).
    char* ro = static_cast<char*>(mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(ro, MAP_FAILED);
    mprotect(ro + 4096, 4096, PROT_NONE);
    char* rw = static_cast<char*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(rw, MAP_FAILED);
    mprotect(rw + 4096, 4096, PROT_NONE);
    void* gone = kUnmapped;
    char ok[100];
    const auto at = [](uintptr_t a) { return reinterpret_cast<char*>(a); };
    // Under AddressSanitizer: the shadow of a real buffer (mapped read-write), the gap between the
    // shadows (mapped without access), a heap block's red zone and a freed block. Without it the
    // first two are ordinary unmapped addresses.
    const uintptr_t shadowOfOk = (reinterpret_cast<uintptr_t>(ok) >> 3) + 0x7FFF8000;
    constexpr uintptr_t kShadowGap = 0x00010000A000;
    auto* block = static_cast<char*>(std::malloc(32));
    auto* freed = static_cast<char*>(std::malloc(64));
    std::free(freed);
    struct Case {
        const char* what;
        void* address;
        ULONG length;
        LOCK_OPERATION op;
        NTSTATUS expected;
        bool asanOnly = false;
    } cases[] = {
        {"stack buffer", ok, sizeof ok, IoWriteAccess, STATUS_SUCCESS},
        {"unmapped", gone, 16, IoReadAccess, STATUS_ACCESS_VIOLATION},
        {"read-only, read", ro, 16, IoReadAccess, STATUS_SUCCESS},
        {"read-only, write", ro, 16, IoWriteAccess, STATUS_ACCESS_VIOLATION},
        {"read-only, modify", ro, 16, IoModifyAccess, STATUS_ACCESS_VIOLATION},
        {"PROT_NONE", ro + 4096, 16, IoReadAccess, STATUS_ACCESS_VIOLATION},
        {"into PROT_NONE", ro + 4000, 200, IoReadAccess, STATUS_ACCESS_VIOLATION},
        {"up to a mapping's end", rw + 4000, 96, IoWriteAccess, STATUS_SUCCESS},
        {"straddling a mapping's end", rw + 4000, 97, IoWriteAccess, STATUS_ACCESS_VIOLATION},
        {"null page", nullptr, 16, IoReadAccess, STATUS_ACCESS_VIOLATION},
        {"wrapping", at(~uintptr_t{0} - 15), 32, IoReadAccess, STATUS_ACCESS_VIOLATION},
        {"4 GiB from a mapping", rw, 0xFFFFFFFFu, IoReadAccess, STATUS_ACCESS_VIOLATION},
        {"last user page", at(0x7FFFFFFFF000), 16, IoReadAccess, STATUS_ACCESS_VIOLATION},
        {"non-canonical", at(0x800000000000), 16, IoReadAccess, STATUS_ACCESS_VIOLATION},
        {"kernel half", at(0xFFFF800000001000), 16, IoReadAccess, STATUS_ACCESS_VIOLATION},
        {"vsyscall page", at(0xFFFFFFFFFF600000), 16, IoReadAccess, STATUS_ACCESS_VIOLATION},
        {"shadow of a buffer", at(shadowOfOk), 16, IoReadAccess, STATUS_ACCESS_VIOLATION},
        {"high shadow (a fuzzer's ring address)", at(0x340003E0300), 64, IoReadAccess,
         STATUS_ACCESS_VIOLATION},
        {"low shadow", at(0x7FFF8000 + 0x1000), 16, IoReadAccess, STATUS_ACCESS_VIOLATION},
        {"shadow gap", at(kShadowGap), 16, IoReadAccess, STATUS_ACCESS_VIOLATION},
        {"heap block", block, 32, IoModifyAccess, STATUS_SUCCESS},
        {"heap red zone", block + 16, 32, IoModifyAccess, STATUS_ACCESS_VIOLATION, true},
        {"freed heap block", freed, 16, IoReadAccess, STATUS_ACCESS_VIOLATION, true},
    };
    for (auto& c : cases) {
#ifndef UNDER_ASAN
        if (c.asanOnly) continue;
#endif
        PMDL mdl = IoAllocateMdl(c.address, c.length, FALSE, FALSE, nullptr);
        ASSERT_NE(mdl, nullptr);
        EXPECT_EQ(platform::kernel::probeAndLockPages(mdl, UserMode, c.op), c.expected) << c.what;
        const bool write = c.op != IoReadAccess;
        EXPECT_EQ(platform::kernel::isAccessible(c.address, c.length, write), c.expected == STATUS_SUCCESS)
            << c.what;
        if (c.expected == STATUS_SUCCESS) {
            EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), c.address) << c.what;
            MmUnlockPages(mdl);
        } else {
            // Pages the probe refused are never mapped for the driver.
            EXPECT_EQ(MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, HighPagePriority),
                      nullptr)
                << c.what;
            char copy[256];
            if (c.op == IoReadAccess && c.length <= sizeof copy && !c.asanOnly)
                EXPECT_EQ(platform::kernel::copyFromUser(copy, c.address, c.length), STATUS_ACCESS_VIOLATION)
                    << c.what;
        }
        IoFreeMdl(mdl);
    }
    std::free(block);
    munmap(rw, 8192);
    // A write probe leaves the bytes as they were.
    std::memset(ok, 0x5A, sizeof ok);
    EXPECT_EQ(platform::kernel::probeForWrite(ok, sizeof ok, 1), STATUS_SUCCESS);
    EXPECT_EQ(ok[0], 0x5A);
    EXPECT_EQ(ok[sizeof ok - 1], 0x5A);
    // Ranges longer than 16 MiB are judged by the process's map, with the same answers.
    constexpr size_t kLong = (16u << 20) + 2 * 4096;
    char* big = static_cast<char*>(mmap(nullptr, kLong, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(big, MAP_FAILED);
    EXPECT_EQ(platform::kernel::probeForWrite(big, kLong, 1), STATUS_SUCCESS);
    mprotect(big + kLong - 4096, 4096, PROT_READ);
    EXPECT_EQ(platform::kernel::probeForRead(big, kLong, 1), STATUS_SUCCESS);
    EXPECT_EQ(platform::kernel::probeForWrite(big, kLong, 1), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(platform::kernel::probeForWrite(big, 4096, 1), STATUS_SUCCESS);
    munmap(big, kLong);
    PMDL bad = IoAllocateMdl(gone, 16, FALSE, FALSE, nullptr);
    bool raised = false;
    try {
        MmProbeAndLockPages(bad, UserMode, IoReadAccess);
    } catch (const platform::kernel::AccessViolation& e) {
        raised = e.status == STATUS_ACCESS_VIOLATION;
    }
    EXPECT_TRUE(raised);
    IoFreeMdl(bad);
    char copy[4];
    EXPECT_EQ(platform::kernel::copyFromUser(copy, gone, 4), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(platform::kernel::copyToUser(ro, copy, 4), STATUS_ACCESS_VIOLATION);
    munmap(ro, 8192);
}

// The host's audio thread passes its records on its stack, and its first request may come in
// mid-play: checking them costs a new thread no allocation and no system call, and a range that
// runs past the thread's own memory is still checked.
TEST_F(Memory, AStackBufferIsCheckedWithoutCostOnAThreadsFirstRequest) {
    testsupport::ThreadCosts costs;
    NTSTATUS inside = STATUS_UNSUCCESSFUL, copied = STATUS_UNSUCCESSFUL, past = STATUS_SUCCESS;
    std::thread([&] {
        char record[64] = {1};
        char copy[64];
        testsupport::watchThisThread();
        inside = platform::kernel::probeForRead(record, sizeof record, 1);
        copied = platform::kernel::copyFromUser(copy, record, sizeof record);
        costs = testsupport::stopWatchingThisThread();
        past = platform::kernel::probeForRead(record, uintptr_t(1) << 40, 1);
    }).join();
    EXPECT_EQ(inside, STATUS_SUCCESS);
    EXPECT_EQ(copied, STATUS_SUCCESS);
    EXPECT_EQ(past, STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(costs.own.allocations, 0u);
    EXPECT_EQ(costs.own.systemCalls, 0u);
}

TEST_F(Memory, SharedPagesMappedReadOnlyIntoUserModeCannotBeWritten) {
    PHYSICAL_ADDRESS low{}, high{}, skip{};
    high.QuadPart = 0xFFFFFFFF;
    PMDL pages = MmAllocatePagesForMdl(low, high, skip, 10000);
    ASSERT_NE(pages, nullptr);
    auto* system = static_cast<UCHAR*>(
        MmMapLockedPagesSpecifyCache(pages, KernelMode, MmCached, nullptr, FALSE, HighPagePriority));
    ASSERT_NE(system, nullptr);
    std::memset(system, 0, 10000);
    system[100] = 42;
    PMDL view = IoAllocateMdl(system, 9000, FALSE, FALSE, nullptr);
    MmBuildMdlForNonPagedPool(view);
    auto* user = static_cast<volatile UCHAR*>(MmMapLockedPagesSpecifyCache(
        view, UserMode, MmCached, nullptr, FALSE, NormalPagePriority | MdlMappingNoWrite));
    ASSERT_NE(user, nullptr);
    EXPECT_NE(static_cast<const volatile void*>(user), static_cast<void*>(system));
    EXPECT_EQ(user[100], 42);
    system[200] = 7;
    EXPECT_EQ(user[200], 7) << "the same pages";
    EXPECT_FALSE(platform::kernel::isAccessible(const_cast<UCHAR*>(user), 1, true));

    pid_t child = fork();
    if (child == 0) {
        struct sigaction sa {};
        sa.sa_handler = [](int) { _exit(77); };
        sigaction(SIGSEGV, &sa, nullptr);
        user[100] = 1;
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 77) << "the write did not fault";
    EXPECT_EQ(system[100], 42);

    UCHAR plain[64];
    PMDL ordinary = IoAllocateMdl(plain, sizeof plain, FALSE, FALSE, nullptr);
    MmBuildMdlForNonPagedPool(ordinary);
    EXPECT_EQ(MmMapLockedPagesSpecifyCache(ordinary, UserMode, MmCached, nullptr, FALSE, MdlMappingNoWrite),
              nullptr)
        << "only shared pages can be mapped read-only";
    IoFreeMdl(ordinary);

    MmUnmapLockedPages(const_cast<UCHAR*>(user), view);
    IoFreeMdl(view);
    MmUnmapLockedPages(system, pages);
    MmFreePagesFromMdl(pages);
    ExFreePool(pages);
}

TEST_F(Memory, PoolCountsBlocksAndRefusesForeignFrees) {
    const long before = platform::kernel::outstandingAllocations();
    void* p = ExAllocatePoolWithTag(NonPagedPool, 100, 0x74736554);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<UCHAR*>(p)[0], 0xA5) << "pool memory is not cleared";
    EXPECT_EQ(platform::kernel::outstandingAllocations(), before + 1);
    int local;
    ExFreePool(&local);
    EXPECT_TRUE(platform::kernel::debugContains("is not a pool block"));
    ExFreePoolWithTag(p, 0x74736554);
    ExFreePool(p);
    EXPECT_EQ(platform::kernel::outstandingAllocations(), before);

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(ExAllocatePoolWithTag(PagedPool, 16, 0), nullptr);
    KeLowerIrql(old);

    // Sizes whose rounding to the block alignment would wrap are refused, not made tiny.
    for (SIZE_T huge : {SIZE_MAX, SIZE_MAX - 8})
        EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, huge, 0), nullptr) << huge;
    EXPECT_EQ(platform::kernel::outstandingAllocations(), before);

    PHYSICAL_ADDRESS highest;
    highest.QuadPart = 0xFFFFFFFF;
    void* c = MmAllocateContiguousMemory(70000, highest);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 4096, 0u);
    PHYSICAL_ADDRESS phys = MmGetPhysicalAddress(static_cast<char*>(c) + 10);
    EXPECT_LE(phys.QuadPart + 70000, highest.QuadPart);
    EXPECT_EQ(phys.QuadPart % 4096, 10);
    MmFreeContiguousMemory(c);
}

TEST_F(Memory, AFreedPoolBlockIsNotHandedOutAgainAtOnceAndCannotBeTouched) {
    const long before = platform::kernel::outstandingAllocations();
    auto* freed = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, 40, 0));
    ASSERT_NE(freed, nullptr);
    std::memset(freed, 0x11, 40);
    ExFreePool(freed);
    EXPECT_EQ(platform::kernel::outstandingAllocations(), before) << "a waiting block is not held";
#ifdef UNDER_ASAN
    EXPECT_TRUE(__asan_address_is_poisoned(freed)) << "a use after free is caught";
    EXPECT_TRUE(__asan_address_is_poisoned(freed + 39));
#endif
    // Requests of its size make and free blocks in turn; the freed one waits behind them.
    for (int i = 0; i < 32; ++i) {
        auto* p = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, 40, 0));
        ASSERT_NE(p, nullptr);
        EXPECT_NE(p, freed) << "round " << i;
        EXPECT_EQ(p[0], 0xA5) << "a block handed out again is filled afresh";
        EXPECT_EQ(p[39], 0xA5);
        ExFreePool(p);
    }
    ExFreePool(freed);
    EXPECT_TRUE(platform::kernel::debugContains("is not a pool block")) << "a second free is refused";
    EXPECT_EQ(platform::kernel::outstandingAllocations(), before);
}

TEST_F(Memory, AFreedLargePoolBlockWaitsPoisonedAndComesBackFilledAfresh) {
    constexpr SIZE_T kSize = 300000; // a device's stream scratch is of this order
    const long before = platform::kernel::outstandingAllocations();
    auto* freed = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kSize, 0));
    ASSERT_NE(freed, nullptr);
    std::memset(freed, 0x11, kSize);
    ExFreePool(freed);
    EXPECT_EQ(platform::kernel::outstandingAllocations(), before);
#ifdef UNDER_ASAN
    EXPECT_TRUE(__asan_address_is_poisoned(freed));
    EXPECT_TRUE(__asan_address_is_poisoned(freed + kSize - 1));
#endif
    // Not handed out at once, but reused after a few frees of its size rather than mapped afresh.
    int round = 0;
    UCHAR* p = nullptr;
    for (; round < 16; ++round) {
        p = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kSize, 0));
        ASSERT_NE(p, nullptr);
        if (p == freed) break;
        ExFreePool(p);
    }
    EXPECT_GT(round, 0);
    ASSERT_EQ(p, freed) << "a freed large block is never reused";
    EXPECT_EQ(p[0], 0xA5);
    EXPECT_EQ(p[kSize - 1], 0xA5);
    ExFreePool(p);
    EXPECT_EQ(platform::kernel::outstandingAllocations(), before);

    // Contiguous buffers of a size are reused the same way, page-aligned, with an address of their own.
    PHYSICAL_ADDRESS highest;
    highest.QuadPart = 0xFFFFFFFF;
    void* first = MmAllocateContiguousMemory(kSize, highest);
    ASSERT_NE(first, nullptr);
    const LONGLONG firstPhysical = MmGetPhysicalAddress(first).QuadPart;
    MmFreeContiguousMemory(first);
    void* again = nullptr;
    for (round = 0; round < 16; ++round) {
        again = MmAllocateContiguousMemory(kSize, highest);
        ASSERT_NE(again, nullptr);
        if (again == first) break;
        MmFreeContiguousMemory(again);
    }
    ASSERT_EQ(again, first) << "a freed contiguous buffer is never reused";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(again) % 4096, 0u);
    EXPECT_NE(MmGetPhysicalAddress(again).QuadPart, firstPhysical);
    MmFreeContiguousMemory(again);
    EXPECT_EQ(platform::kernel::outstandingAllocations(), before);
}

} // namespace

// A device takes its two stream scratch blocks at once and gives both back at its end: made again
// and again, the pair comes from the waiting blocks (mapping one afresh each time cost most of a
// short-lived device), and a block freed is still not the next one handed out.
TEST_F(Memory, APairOfLargeBlocksMadeAgainAndAgainReusesTheWaitingBlocks) {
    constexpr SIZE_T kSize = 262144;
    const long before = platform::kernel::outstandingAllocations();
    std::set<void*> seen;
    for (int round = 0; round < 12; ++round) {
        void* a = ExAllocatePoolWithTag(NonPagedPool, kSize, 0);
        void* b = ExAllocatePoolWithTag(NonPagedPool, kSize, 0);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        seen.insert(a);
        seen.insert(b);
        ExFreePool(b);
        void* c = ExAllocatePoolWithTag(NonPagedPool, kSize, 0);
        EXPECT_NE(c, b) << "round " << round << ": a block just freed came back at once";
        ExFreePool(c);
        ExFreePool(a);
    }
    EXPECT_LE(seen.size(), 6u) << "the pairs were made from fresh memory";
    EXPECT_EQ(platform::kernel::outstandingAllocations(), before);
}

// A device's isochronous transfer buffers are a few dozen contiguous blocks of one size, taken at
// its start and given back at its end; its shared audio buffer is one pool block of half a MiB.
// Requests' buffers of odd sizes over a KiB come first, as a client's records do: a device started
// again and again still gets its blocks back from the waiting ones instead of fresh memory.
TEST_F(Memory, ADeviceStartedAgainAndAgainGetsItsBlocksBackAfterRequestsOfOddSizes) {
    constexpr int kBuffers = 35;
    constexpr SIZE_T kBuffer = 40960, kShared = 528592;
    const long before = platform::kernel::outstandingAllocations();
    for (SIZE_T odd = 1040; odd < 8192; odd += 400)
        ExFreePool(ExAllocatePoolWithTag(NonPagedPool, odd, 0));
    PHYSICAL_ADDRESS highest;
    highest.QuadPart = 0xFFFFFFFF;
    std::set<void*> buffers, shared;
    for (int start = 0; start < 8; ++start) {
        void* taken[kBuffers];
        for (void*& b : taken) {
            b = MmAllocateContiguousMemory(kBuffer, highest);
            ASSERT_NE(b, nullptr);
            buffers.insert(b);
        }
        void* block = ExAllocatePoolWithTag(NonPagedPool, kShared, 0);
        ASSERT_NE(block, nullptr);
        shared.insert(block);
        ExFreePool(block);
        for (void* b : taken)
            MmFreeContiguousMemory(b);
    }
    EXPECT_LE(buffers.size(), size_t{kBuffers + 4}) << "the buffers were made from fresh memory";
    EXPECT_LE(shared.size(), 4u) << "the shared block was made from fresh memory";
    EXPECT_EQ(platform::kernel::outstandingAllocations(), before);
}

TEST(Mdl, AnAddressInTheFirstPageKeepsItsOffset) {
    // Its page address is null: the address must come back as given, without null arithmetic.
    void* first = reinterpret_cast<void*>(uintptr_t{0x10});
    PMDL mdl = IoAllocateMdl(first, 32, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    EXPECT_EQ(MmGetMdlByteOffset(mdl), 0x10u);
    EXPECT_EQ(MmGetMdlVirtualAddress(mdl), first);
    IoFreeMdl(mdl);
}
