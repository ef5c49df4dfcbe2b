/*
 * Runs kernel calls against objects that Win32 code made, a thread and an event, and checks the
 * effect from the Win32 side. ObReferenceObjectByHandle turns a handle into the object the Ke
 * calls take, and each successful reference is given back with ObDereferenceObject. The other
 * tests cover DbgPrint: first its conversions, then the log it writes to, which is bounded both by
 * a number of lines and by bytes. The log outlives a single call, so the tests that count its
 * lines clear it first.
 */
#include "KernelFixture.h"
#include "platform/win32/Thread.h"

#include "tests/support/HeapInUse.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <iterator>
#include <string>

namespace {

using testsupport::heapInUse;

using UserObjects = KernelTest;

// Shared by the test, the client thread and the APC. The plain fields need no lock: the normal
// routine fills them before it signals `ran`, and the test reads them after waiting for that
// event.
struct ApcTarget {
    HANDLE go;
    HANDLE ran;
    std::atomic<bool> stop{false};
    DWORD threadId = 0;
    // What the normal routine saw.
    PVOID context = nullptr, arg1 = nullptr, arg2 = nullptr;
    DWORD ranOn = 0;
    int calls = 0;
};

DWORD apcThread(LPVOID p) {
    auto* t = static_cast<ApcTarget*>(p);
    WaitForSingleObject(t->go, INFINITE); // not alertable: APCs wait
    // SleepEx returns after an APC has run, so the loop looks at `stop` again each time. An APC
    // queued before the first SleepEx runs as soon as that call starts.
    while (!t->stop)
        SleepEx(INFINITE, TRUE);
    return 0;
}

// Leaves a mark in the APC itself, not through the pointer arguments. The test can then see that
// this routine ran, while the normal routine must still receive the context 0x55 given at
// initialization.
void kernelRoutine(PKAPC apc, PKNORMAL_ROUTINE*, PVOID*, PVOID*, PVOID*) {
    apc->NormalContext = reinterpret_cast<PVOID>(-1);
}

// The three arguments of the normal routine carry values under test, so it finds its target here
// instead. Must be set before the APC can run.
ApcTarget* gTarget = nullptr;
void normalRoutine(PVOID context, PVOID a1, PVOID a2) {
    gTarget->context = context;
    gTarget->arg1 = a1;
    gTarget->arg2 = a2;
    gTarget->ranOn = GetCurrentThreadId();
    ++gTarget->calls;
    // The order matters: `stop` ends the thread's loop, and `ran` comes last so that the waiting
    // test finds every field written.
    gTarget->stop = true;
    SetEvent(gTarget->ran);
}

TEST_F(UserObjects, UserApcRunsOnceInTheClientThreadsAlertableWait) {
    ApcTarget target;
    gTarget = &target;
    target.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    target.ran = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE h = CreateThread(nullptr, 0, apcThread, &target, 0, &target.threadId);
    ASSERT_NE(h, nullptr);

    PVOID thread = nullptr;
    // A thread handle asked for as an event, and a value that is no handle, fail with different
    // statuses before the matching type succeeds.
    EXPECT_EQ(ObReferenceObjectByHandle(h, THREAD_ALL_ACCESS, *ExEventObjectType, UserMode, &thread, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(0x7770), THREAD_ALL_ACCESS, *PsThreadType,
                                        UserMode, &thread, nullptr),
              STATUS_INVALID_HANDLE);
    ASSERT_EQ(ObReferenceObjectByHandle(h, THREAD_ALL_ACCESS, *PsThreadType, UserMode, &thread, nullptr),
              STATUS_SUCCESS);
    // The priority set through the kernel object must show through the Win32 handle too, where 31
    // reads as THREAD_PRIORITY_TIME_CRITICAL.
    KeSetPriorityThread(static_cast<PKTHREAD>(thread), 31);
    EXPECT_EQ(KeQueryPriorityThread(static_cast<PKTHREAD>(thread)), 31);
    EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_TIME_CRITICAL);

    auto* apc = static_cast<PKAPC>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KAPC), 0));
    KeInitializeApc(apc, static_cast<PKTHREAD>(thread), OriginalApcEnvironment, kernelRoutine, nullptr,
                    normalRoutine, UserMode, reinterpret_cast<PVOID>(0x55));
    // The thread still sits in its non-alertable wait for `go`, so the APC can't have run between
    // the two inserts, and the second must find it queued.
    EXPECT_TRUE(KeInsertQueueApc(apc, reinterpret_cast<PVOID>(1), reinterpret_cast<PVOID>(2), 0));
    EXPECT_FALSE(KeInsertQueueApc(apc, reinterpret_cast<PVOID>(1), reinterpret_cast<PVOID>(2), 0))
        << "already queued";
    SetEvent(target.go);
    ASSERT_EQ(WaitForSingleObject(target.ran, INFINITE), WAIT_OBJECT_0);
    // `ran` is signaled from inside the APC, while the thread is still alive. Only this wait
    // guarantees that it has ended, which the last insert below relies on, and that nothing still
    // uses `target` or the APC when they go.
    WaitForSingleObject(h, INFINITE);
    EXPECT_EQ(target.calls, 1);
    EXPECT_EQ(target.context, reinterpret_cast<PVOID>(0x55));
    EXPECT_EQ(target.arg1, reinterpret_cast<PVOID>(1));
    EXPECT_EQ(target.arg2, reinterpret_cast<PVOID>(2));
    EXPECT_EQ(target.ranOn, target.threadId);
    EXPECT_EQ(apc->NormalContext, reinterpret_cast<PVOID>(-1)) << "the kernel routine ran first";
    EXPECT_FALSE(KeInsertQueueApc(apc, nullptr, nullptr, 0)) << "the thread has ended";
    ExFreePool(apc);
    ObDereferenceObject(thread);
    CloseHandle(h);
    CloseHandle(target.go);
    CloseHandle(target.ran);
}

TEST_F(UserObjects, UserEventIsSetAndResetThroughItsKernelObject) {
    // Manual-reset, so a successful wait doesn't clear it. The later timeout can then come only
    // from KeResetEvent.
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    PVOID object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(ev, EVENT_MODIFY_STATE, *PsThreadType, UserMode, &object, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);
    ASSERT_EQ(
        ObReferenceObjectByHandle(ev, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr),
        STATUS_SUCCESS);
    // A second handle to the same event lets the test watch its state after the handle that the
    // object was looked up by is closed.
    HANDLE other = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), ev, GetCurrentProcess(), &other, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    CloseHandle(ev);
    KeSetEvent(static_cast<PKEVENT>(object), IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
    KeResetEvent(static_cast<PKEVENT>(object));
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);
    EXPECT_EQ(KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr), STATUS_INVALID_PARAMETER)
        << "the kernel does not wait on user events";
    CloseHandle(other);
    KeSetEvent(static_cast<PKEVENT>(object), IO_NO_INCREMENT, FALSE); // the reference keeps the event alive
    ObDereferenceObject(object);
}

TEST_F(UserObjects, DebugPrintFormatsKernelConversions) {
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, u"uni");
    // Arguments that show a conversion's width: 1 << 40 needs all of %I64u, and %hd keeps the low
    // 16 bits of 0x1FFFF, which are 0xFFFF, or -1.
    DbgPrint("%ws|%wZ|%ld|%I64u|%s|%08X|%hd\n", u"wide", &u, static_cast<LONG>(-5),
             static_cast<ULONGLONG>(1) << 40, "x", 0xBEEFu, 0x1FFFF);
    auto lines = platform::kernel::debugLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "wide|uni|-5|1099511627776|x|0000BEEF|-1\n");
}

// A driver tracing every bad packet for hours must not grow the log: the oldest lines go first.
TEST_F(UserObjects, DebugLogKeepsOnlyTheLatestLines) {
    using namespace platform::kernel;
    clearDebugLog();
    // With a limit of N lines, 3N + 7 are printed, numbered 0 to 3N + 6. The last N stay, so the
    // oldest is 2N + 7, which is also the number dropped.
    const size_t total = kDebugKeptLines * 3 + 7;
    for (size_t i = 0; i < total; ++i)
        DbgPrint("line %zu\n", i);
    auto lines = debugLines();
    ASSERT_EQ(lines.size(), kDebugKeptLines);
    EXPECT_EQ(lines.front(), "line " + std::to_string(total - kDebugKeptLines) + "\n");
    EXPECT_EQ(lines.back(), "line " + std::to_string(total - 1) + "\n");
    EXPECT_EQ(debugLinesDropped(), total - kDebugKeptLines);
    // A full ring's new line takes the oldest one's place, longer or shorter than it.
    const std::string longLine(300, 'L');
    DbgPrint("%s", longLine.c_str());
    DbgPrint("%s", "s\n");
    lines = debugLines();
    ASSERT_EQ(lines.size(), kDebugKeptLines);
    EXPECT_EQ(lines[kDebugKeptLines - 2], longLine);
    EXPECT_EQ(lines.back(), "s\n");
    // The two lines just printed pushed out 2N + 7 and 2N + 8, so the oldest is now 2N + 9.
    EXPECT_EQ(lines.front(), "line " + std::to_string(total - kDebugKeptLines + 2) + "\n");
    EXPECT_EQ(debugLinesDropped(), total - kDebugKeptLines + 2);

    // Long lines are bounded by their bytes; one longer than the budget is cut, not kept whole.
    clearDebugLog();
    // Four such lines fill the byte budget, so nine of them force drops by bytes long before the
    // line limit matters.
    const std::string wide(kDebugKeptBytes / 4, 'w');
    for (int i = 0; i < 9; ++i)
        DbgPrint(wide.c_str()); // the text itself, not a conversion, is never cut
    EXPECT_LE(debugText().size(), kDebugKeptBytes);
    EXPECT_GE(debugLines().size(), 3u);
    const std::string huge(kDebugKeptBytes * 2, 'h');
    DbgPrint(huge.c_str());
    lines = debugLines();
    // The cut line fills the budget alone, so everything before it has to go.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.back().size(), kDebugKeptBytes);
    clearDebugLog();
    EXPECT_TRUE(debugLines().empty());
    EXPECT_EQ(debugLinesDropped(), 0u);
}

// Lines of every length go round the ring's end, split there, and come back whole and in order,
// the oldest dropped by count or by bytes exactly as a plain list of the latest lines would.
TEST_F(UserObjects, DebugLogGivesBackLinesThatWentRoundTheRingWhole) {
    using namespace platform::kernel;
    clearDebugLog();
    // A plain model of the log, updated by the same two limits and compared with the real one.
    std::deque<std::string> kept;
    size_t keptBytes = 0;
    uint64_t dropped = 0;
    // An empty line takes up a place but no bytes, while the longest one leaves room for a single
    // byte of other lines.
    const size_t lengths[] = {0, 1, 7, 93, 1000, 4093, kDebugKeptBytes / 3 + 5, kDebugKeptBytes - 1};
    for (size_t i = 0; i < 6000; ++i) {
        // Stepping by 7 through 8 lengths visits them all, and i / 11 shifts the pattern so that
        // it doesn't simply repeat: i = 10 gives 70 % 8 = 6, and i = 11 gives 78 % 8 = 6 again.
        const size_t length = lengths[(i * 7 + i / 11) % std::size(lengths)];
        std::string line(length, static_cast<char>('a' + i % 26));
        if (!line.empty()) line.front() = static_cast<char>('A' + i % 26); // a split shows at either end
        DbgPrint("%s", line.c_str());
        // The count limit drops at most one line, then the byte limit drops as many as the new
        // line needs. Each size is subtracted before its line is popped.
        if (kept.size() == kDebugKeptLines) keptBytes -= kept.front().size(), kept.pop_front(), ++dropped;
        while (!kept.empty() && keptBytes + line.size() > kDebugKeptBytes)
            keptBytes -= kept.front().size(), kept.pop_front(), ++dropped;
        keptBytes += line.size();
        kept.push_back(std::move(line));
        // Compares every 500 lines and after each of the last nine, since each check copies the
        // whole log.
        if (i % 500 == 499 || i > 5990) {
            const auto lines = debugLines();
            ASSERT_EQ(lines.size(), kept.size()) << "after line " << i;
            ASSERT_TRUE(std::equal(lines.begin(), lines.end(), kept.begin())) << "after line " << i;
            ASSERT_EQ(debugLinesDropped(), dropped) << "after line " << i;
        }
    }
    clearDebugLog();
}

// Long lines go round the whole ring, a few at a time under the byte budget: once short lines
// follow, the heap holds what the kept lines need, not a long line's buffer in every slot (16 MiB
// here).
TEST_F(UserObjects, DebugLogLetsGoOfLongLinesBuffers) {
    using namespace platform::kernel;
    clearDebugLog();
    // Any storage the log sets up on first use is then already part of `heapBefore`.
    DbgPrint("first\n");
    const size_t heapBefore = heapInUse();
    const std::string longLine(4096, 'L');
    for (size_t i = 0; i < kDebugKeptLines * 2; ++i)
        DbgPrint(longLine.c_str());
    // Twice the line limit, so no long line is left in the log when the heap is measured.
    for (size_t i = 0; i < kDebugKeptLines * 2; ++i)
        DbgPrint("short line %zu\n", i);
    const size_t heapAfter = heapInUse();
    // Allows 64 bytes of overhead per kept line plus the full byte budget. `longLine`, allocated
    // after the first measurement, has to fit in this too.
    EXPECT_LT(heapAfter, heapBefore + kDebugKeptLines * 64 + kDebugKeptBytes)
        << "heap before " << heapBefore << ", after " << heapAfter;
    EXPECT_EQ(debugLines().back(), "short line " + std::to_string(kDebugKeptLines * 2 - 1) + "\n");
    clearDebugLog();
}

} // namespace
