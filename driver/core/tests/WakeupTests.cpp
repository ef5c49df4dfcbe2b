// Client wake-ups of a file (event and APC mode, the buffer-switch priority) and the client's
// read-only mapping of the shared block.
#include "driver/core/HvDriverSM.h"
#include "driver/core/Pool.h"
#include "driver/core/tests/Worker.h"
#include "platform/kernel/Pool.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <sys/mman.h>

namespace {

// A registration carries its handles as 64-bit integers.
uint64_t h64(HANDLE h) {
    return reinterpret_cast<uintptr_t>(h);
}

// Returns a real handle, which the caller must close. The pseudo handle of GetCurrentThread would
// mean whichever thread happens to use it.
HANDLE ownThread() {
    return OpenThread(THREAD_ALL_ACCESS, FALSE, GetCurrentThreadId());
}

bool signalled(HANDLE event) {
    // The zero timeout makes this a poll. The events here reset themselves when a wait succeeds,
    // so a true result also consumes the signal and the next check sees only later triggers.
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// A kernel handle of a system thread, which user mode cannot name.
struct SystemThread {
    SystemThread() {
        // Must be ready before the thread exists, because run waits on it at once.
        KeInitializeEvent(&stop, NotificationEvent, FALSE);
        PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, run, this);
    }
    ~SystemThread() {
        KeSetEvent(&stop, 0, FALSE);
        PVOID thread = nullptr;
        // The wait needs the thread object and not the handle. Waiting for the thread to end keeps
        // stop alive while run may still be using it; after that the reference and the handle are
        // both given back.
        ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &thread, nullptr);
        KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(thread);
        ZwClose(handle);
    }
    static void run(PVOID context) {
        KeWaitForSingleObject(&static_cast<SystemThread*>(context)->stop, Executive, KernelMode, FALSE, nullptr);
        PsTerminateSystemThread(STATUS_SUCCESS);
    }
    KEVENT stop;
    HANDLE handle = nullptr;
};

TEST(Wakeups, EventModeRegistrationsAndUnusableHandles) {
    platform::Clock::VirtualScope clock;
    KeFile file{};
    file.init();
    HANDLE thread = ownThread();
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE other = CreateEventA(nullptr, FALSE, FALSE, nullptr);

    // With a zero first field the third one is an event handle. With a nonzero first field, as in
    // the tests further down, the third is the address of a routine and the first is passed to it
    // as context.
    const WakeupRegistration eventMode{0, h64(thread), h64(event)};
    ASSERT_EQ(file.registerAPC_BS(&eventMode), STATUS_SUCCESS);
    KeFile::triggerBS(&file);
    EXPECT_TRUE(signalled(event));
    // Registered already: a second registration changes nothing.
    const WakeupRegistration second{0, h64(thread), h64(other)};
    // Success here does not mean that the new event is in use; the trigger below still signals the
    // first one.
    EXPECT_EQ(file.registerAPC_BS(&second), STATUS_SUCCESS);
    KeFile::triggerBS(&file);
    EXPECT_TRUE(signalled(event));
    EXPECT_FALSE(signalled(other));
    // A context with no third field unregisters; then a fresh registration takes.
    const WakeupRegistration half{5, h64(thread), 0};
    EXPECT_EQ(file.registerAPC_BS(&half), STATUS_SUCCESS);
    KeFile::triggerBS(&file);
    // The earlier check consumed the last signal, so a signal now could only come from the trigger
    // after the unregistration.
    EXPECT_FALSE(signalled(event));
    EXPECT_EQ(file.registerAPC_BS(&second), STATUS_SUCCESS);
    KeFile::triggerBS(&file);
    EXPECT_TRUE(signalled(other));
    const WakeupRegistration none{};
    EXPECT_EQ(file.registerAPC_BS(&none), STATUS_SUCCESS);
    EXPECT_FALSE(file.mBS.isRegistered());

    // Handles the caller cannot use, or of the wrong kind, register nothing.
    SystemThread kernelThread;
    // The address is reserved but gives no access, so it stands for a routine that the caller
    // itself could not reach.
    void* unmapped = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const struct {
        WakeupRegistration request;
        NTSTATUS status;
    } refused[] = {
        {{0, 0x7777, h64(event)}, STATUS_INVALID_HANDLE},               // no such handle
        {{0, h64(event), h64(event)}, STATUS_INVALID_HANDLE},           // an event as the thread
        {{0, h64(thread), h64(thread)}, STATUS_INVALID_HANDLE},         // a thread as the event
        {{0, h64(kernelThread.handle), h64(event)}, STATUS_INVALID_HANDLE}, // a kernel handle
        {{9, h64(thread), h64(unmapped)}, STATUS_INVALID_PARAMETER},    // a routine outside the caller's memory
    };
    for (const auto& r : refused) {
        EXPECT_EQ(file.registerAPC_Notify(&r.request), r.status);
        // Nothing was registered for notifications before, so this shows that a refused request
        // leaves no partial registration behind.
        EXPECT_FALSE(file.mNotify.isRegistered());
    }
    munmap(unmapped, 4096);
    file.term();
    CloseHandle(other);
    CloseHandle(event);
    CloseHandle(thread);
}

// Completions trigger while a closing client unregisters: every trigger finds the registration
// whole or absent, and after the last unregistration nothing is signalled.
TEST(Wakeups, TriggersRacingUnregistrationSignalOnlyWhileRegistered) {
    platform::Clock::VirtualScope clock;
    KeFile file{};
    file.init();
    HANDLE thread = ownThread();
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const WakeupRegistration eventMode{0, h64(thread), h64(event)};
    std::atomic<bool> stop{false};
    std::thread completions([&] {
        while (!stop.load()) KeFile::triggerBS(&file);
    });
    // Each round opens a new window between registering and unregistering while the other thread
    // keeps triggering, so triggers can fall before, inside and after it.
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(file.registerAPC_BS(&eventMode), STATUS_SUCCESS);
        file.mBS.unregister();
    }
    stop = true;
    completions.join();
    // The race may have left the event set. Clearing it after the join means the last check sees
    // nothing but the trigger that follows.
    ResetEvent(event);
    KeFile::triggerBS(&file);
    EXPECT_FALSE(signalled(event));
    file.term();
    CloseHandle(event);
    CloseHandle(thread);
    EXPECT_EQ(platform::kernel::outstandingAllocations(), 0);
}

struct ApcRecord {
    // Atomic because the routine runs on the client thread while the test thread reads the
    // results.
    std::atomic<int> runs{0};
    std::atomic<uintptr_t> context{0}, first{0}, second{0};
};
// The count is never reset. The merge test expects to start from 0, so a test that lets onApc run
// before it would break its numbers.
ApcRecord gApc;

void onApc(void* context, void* first, void* second) {
    ++gApc.runs;
    gApc.context = reinterpret_cast<uintptr_t>(context);
    gApc.first = reinterpret_cast<uintptr_t>(first);
    gApc.second = reinterpret_cast<uintptr_t>(second);
}

TEST(Wakeups, ApcModeMergesTriggersIntoOneCallPerAlertableWait) {
    platform::Clock::VirtualScope clock;
    auto& c = platform::Clock::get();
    KeFile file{};
    file.init();
    // Resets itself, so each SetEvent lets the client through exactly one of its waits.
    HANDLE go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> afterFirstWait{-1}, afterSecondWait{-1};
    Worker client([&] {
        // The client registers its own thread because a user-mode call runs only in the thread it
        // was queued to, and only during an alertable wait.
        HANDLE self = ownThread();
        const WakeupRegistration apc{0x5A, h64(self), reinterpret_cast<uintptr_t>(&onApc)};
        EXPECT_EQ(file.registerAPC_Notify(&apc), STATUS_SUCCESS);
        WaitForSingleObject(go, INFINITE); // not alertable: calls wait
        // Runs the calls that are already queued and returns without sleeping.
        SleepEx(0, TRUE);
        afterFirstWait = gApc.runs.load();
        WaitForSingleObject(go, INFINITE);
        SleepEx(0, TRUE);
        afterSecondWait = gApc.runs.load();
        WaitForSingleObject(go, INFINITE);
        file.term(); // unregisters from the client's own thread
        CloseHandle(self);
    });
    // Lets the client register and reach its first wait, so both notifications below arrive while
    // it cannot yet take a call.
    c.settle();
    file.stcNotify(kNotifyChannelModeChanged, 0);
    file.stcNotify(kNotifyPerformanceMode, 3);
    SetEvent(go);
    c.settle();
    // Two notifications came before the alertable wait, yet the routine ran once.
    EXPECT_EQ(afterFirstWait, 1);
    EXPECT_EQ(gApc.context, 0x5Au);
    EXPECT_EQ(gApc.first, 1u);
    EXPECT_EQ(gApc.second, 2u);
    file.stcNotify(kNotifyStreamBroken, 0);
    SetEvent(go);
    c.settle();
    // The merge ends when the call has run: the third notification queues a new one, which brings
    // the total to 2.
    EXPECT_EQ(afterSecondWait, 2);
    SetEvent(go);
    c.settle();
    EXPECT_TRUE(client.done);
    // Merging the calls loses no reasons. The bits of all three notifications add up until they
    // are taken, and here they outlast term.
    EXPECT_EQ(file.takeNotification().bits, kNotifyChannelModeChanged | kNotifyPerformanceMode | kNotifyStreamBroken);
    CloseHandle(go);
    EXPECT_EQ(platform::kernel::outstandingAllocations(), 0);
}

TEST(Wakeups, ATriggerToAThreadThatEndedLeavesNoCallQueued) {
    platform::Clock::VirtualScope clock;
    KeFile file{};
    file.init();
    {
        Worker client([&] {
            HANDLE self = ownThread();
            const WakeupRegistration apc{3, h64(self), reinterpret_cast<uintptr_t>(&onApc)};
            EXPECT_EQ(file.registerAPC_BS(&apc), STATUS_SUCCESS);
            CloseHandle(self);
        });
    }
    KeFile::triggerBS(&file); // the thread is gone: nothing can be queued
    // The registration still holds its call object although the thread has ended and its handle is
    // closed. The failed trigger must leave that object idle, or term would wait for a call that
    // can never run.
    ASSERT_NE(file.mBS.mpAPC, nullptr);
    EXPECT_TRUE(file.mBS.mpAPC->isIdle());
    file.term(); // frees the call object at once: no queued call to wait for
    EXPECT_EQ(platform::kernel::outstandingAllocations(), 0);
}

TEST(Wakeups, BufferSwitchThreadRunsAt31WhileRegisteredThenGetsItsPriorityBack) {
    platform::Clock::VirtualScope clock;
    KeFile file{};
    file.init();
    HANDLE thread = ownThread();
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Differs from the default priority, so the last check can tell restoring the earlier value
    // from resetting to normal.
    ASSERT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL));
    const WakeupRegistration request{0, h64(thread), h64(event)};
    ASSERT_EQ(file.registerAPC_Notify(&request), STATUS_SUCCESS);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_ABOVE_NORMAL); // Notify does not raise
    ASSERT_EQ(file.registerAPC_BS(&request), STATUS_SUCCESS);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL);
    // Ends both registrations, but only the buffer-switch one has a priority to give back.
    file.term();
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_ABOVE_NORMAL);
    CloseHandle(event);
    CloseHandle(thread);
}

TEST(HvDriverSM, ClientMappingIsReadOnlyAndMadeOncePerFile) {
    platform::Clock::VirtualScope clock;
    HvDriverSM* block = HvDriverSM::create();
    ASSERT_NE(block, nullptr);
    KeFile* file = block->fileCreate();
    ASSERT_NE(file, nullptr);
    // The requested size is one byte short of what is needed. The result starts at 77, so the 0
    // expected after the refusal must have been written by the call.
    HnIOCTL request{24, kHnIoctlMapSharedBlock, 1, kHvDriverSMMappedSize - 1, 77};
    EXPECT_EQ(block->mapToUser(file, &request), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(request.mResult, 0u);
    request.mParam2 = kHvDriverSMMappedSize;
    ASSERT_EQ(block->mapToUser(file, &request), STATUS_SUCCESS);
    auto* view = reinterpret_cast<const HvDriverSMClientView*>(static_cast<uintptr_t>(request.mResult));
    ASSERT_NE(view, nullptr);
    // The client's view has an address of its own, so it can be read-only while the driver goes on
    // writing through the block.
    EXPECT_NE(static_cast<const void*>(view), static_cast<const void*>(block));
    EXPECT_EQ(view->version, kInterfaceVersion);
    EXPECT_TRUE(platform::kernel::isAccessible(view, sizeof *view, false));
    EXPECT_FALSE(platform::kernel::isAccessible(view, 4, true));
    block->mInput.writeCount = 1234; // the client sees the driver's writes
    EXPECT_EQ(view->input.writeCount, 1234u);
    const uint64_t first = request.mResult;
    // Mapping again succeeds but makes no second view, so the single unmapping at fileClose is
    // enough.
    ASSERT_EQ(block->mapToUser(file, &request), STATUS_SUCCESS);
    EXPECT_EQ(request.mResult, first);
    block->fileClose(file);
    // Closing the file takes the view away, so the address is dead before the block itself is
    // freed.
    EXPECT_FALSE(platform::kernel::isAccessible(view, 4, false));
    HvDriverSM::term(block);
    EXPECT_EQ(platform::kernel::outstandingAllocations(), 0);
}

TEST(HvDriverSM, AMappingThatCannotBeMadeFailsTheRequest) {
    // A block whose pages are not shareable cannot be mapped read-only into the client.
    auto* block = static_cast<HvDriverSM*>(poolNew(kHvDriverSMSize));
    ASSERT_NE(block, nullptr);
    KeFile* file = block->fileCreate();
    HnIOCTL request{24, kHnIoctlMapSharedBlock, 1, kHvDriverSMMappedSize, 77};
    EXPECT_EQ(block->mapToUser(file, &request), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(request.mResult, 0u);
    // With no address recorded, closing the file has no view to undo.
    EXPECT_EQ(file->mpUserAddress, nullptr);
    block->fileClose(file);
    // The block came straight from the pool and not from create, so it goes back the same way,
    // after its file is closed.
    poolFree(block);
    EXPECT_EQ(platform::kernel::outstandingAllocations(), 0);
}

} // namespace
