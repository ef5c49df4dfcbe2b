// The worker thread and the real-time thread bank: order and bounds of posted work, merged wake-ups,
// the service pass, merged stream-broken reports, and stops that never wait for a thread waiting on a
// mutex the stopper holds.
#include "driver/core/KernelThreadBank.h"
#include "driver/core/WorkQueueThread.h"
#include "driver/core/tests/TraceCapture.h"
#include "driver/core/tests/Worker.h"
#include "platform/kernel/Pool.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

struct WorkRig {
    // A notification event stays set once signalled. The order test posts 0xFF a second time, as
    // the last of its 256 codes, and that one must pass through without another release.
    KEVENT release;
    std::mutex m;
    std::vector<uint8_t> codes;
    WorkRig() { KeInitializeEvent(&release, NotificationEvent, FALSE); }
    // Code 0xFF holds the worker until the test releases it.
    static void handler(uint8_t code, void* context) {
        auto* rig = static_cast<WorkRig*>(context);
        if (code == 0xFF) KeWaitForSingleObject(&rig->release, Executive, KernelMode, FALSE, nullptr);
        // Taken after the wait, so a held worker does not keep the mutex. The code is recorded
        // once its wait is over, so 0xFF still comes first in the list.
        std::lock_guard<std::mutex> lock(rig->m);
        rig->codes.push_back(code);
    }
};

// The worker has already taken 0xFF off the queue when the loop starts, so the full 256 places are
// free and the next post is the first to be refused.
TEST(WorkQueueThread, RunsCodesInOrderAndHoldsAtMost256WhileBusy) {
    platform::Clock::VirtualScope clock;
    auto& c = platform::Clock::get();
    WorkRig rig;
    WorkQueueThread worker;
    ASSERT_TRUE(worker.start(WorkRig::handler, &rig));
    ASSERT_TRUE(worker.post(0xFF));
    c.settle(); // the worker sits in the handler of 0xFF
    for (int i = 0; i < 256; ++i)
        EXPECT_TRUE(worker.post(static_cast<uint8_t>(i))) << i;
    EXPECT_FALSE(worker.post(7)); // the 257th
    KeSetEvent(&rig.release, 0, FALSE);
    c.settle();
    std::vector<uint8_t> expected{0xFF};
    for (int i = 0; i < 256; ++i)
        expected.push_back(static_cast<uint8_t>(i));
    EXPECT_EQ(rig.codes, expected);
    worker.stop();
    // A stopped worker refuses new codes instead of queueing what no thread would run.
    EXPECT_FALSE(worker.post(1));
    c.settle(); // the thread's own reference goes as it ends
    EXPECT_EQ(platform::kernel::outstandingAllocations(), 0);
}

// The two posters add 240 codes together, fewer than the 256 the queue holds, so a missing code
// can only come from the posts disturbing each other and not from a full queue.
TEST(WorkQueueThread, PostsFromTwoContextsAtOnceLoseNothing) {
    platform::Clock::VirtualScope clock;
    auto& c = platform::Clock::get();
    WorkRig rig;
    WorkQueueThread worker;
    ASSERT_TRUE(worker.start(WorkRig::handler, &rig));
    ASSERT_TRUE(worker.post(0xFF));
    c.settle();
    {
        // One poster at DISPATCH_LEVEL (as a completion routine), one at PASSIVE_LEVEL.
        Worker raised([&] {
            KIRQL old;
            // A thread may not block at this level, so post has to finish without waiting, even
            // while the other poster is in the middle of its own.
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            for (int i = 0; i < 120; ++i)
                worker.post(1);
            KeLowerIrql(old);
        });
        Worker passive([&] {
            for (int i = 0; i < 120; ++i)
                worker.post(2);
        });
    }
    KeSetEvent(&rig.release, 0, FALSE);
    c.settle();
    size_t ones = 0, twos = 0;
    for (uint8_t code : rig.codes) {
        // Each comparison adds 0 or 1; the 0xFF that held the worker counts for neither.
        ones += code == 1;
        twos += code == 2;
    }
    EXPECT_EQ(ones, 120u);
    EXPECT_EQ(twos, 120u);
    worker.stop();
}

// The owner stops the worker while holding the mutex that the handler wants. If stop waited for
// the handler, or the handler waited for the mutex alone, neither could go on.
TEST(WorkQueueThread, StopUnderTheMutexDoesNotWaitForAHandlerWaitingOnIt) {
    platform::Clock::VirtualScope clock;
    auto& c = platform::Clock::get();
    // Static because the handler is passed as a plain function pointer, which allows its lambda no
    // captures.
    static KMUTEX mutex;
    static KEVENT entered;
    static WorkQueueThread worker;
    static std::atomic<bool> ran{false};
    KeInitializeMutex(&mutex, 1);
    KeInitializeEvent(&entered, NotificationEvent, FALSE);
    ASSERT_TRUE(worker.start(
        [](uint8_t, void*) {
            // Signalled before the handler asks for the mutex, so stop may come shortly before
            // that wait or during it. In both cases the acquire has to return false.
            KeSetEvent(&entered, 0, FALSE);
            if (!worker.acquireUnlessStopping(&mutex)) return;
            ran = true;
            KeReleaseMutex(&mutex, FALSE);
        },
        nullptr));
    Worker owner([&] {
        KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
        worker.post(3);
        KeWaitForSingleObject(&entered, Executive, KernelMode, FALSE, nullptr);
        worker.stop(); // the handler waits for the mutex held here
        KeReleaseMutex(&mutex, FALSE);
    });
    c.settle();
    // done shows that stop returned while the mutex was held; ran staying false shows that the
    // handler gave up instead of getting the mutex after its release.
    EXPECT_TRUE(owner.done);
    EXPECT_FALSE(ran);
}

// ---- KernelThreadBank ------------------------------------------------------------------------------------

struct BankRig : KernelThreadBank::Client {
    KernelThreadBank bank;
    KEVENT hold; // the first service pass (or handling) waits here until the test sets it
    // Set before the bank is woken, because its threads read them without a lock.
    bool holdPass = false, holdHandling = false;
    std::atomic<int> passes{0}, handled{0};
    std::mutex m;
    std::vector<KernelThreadBank::Counter> served;
    PKMUTEX handlingMutex = nullptr;
    KEVENT entered; // set when a handling begins

    BankRig() {
        KeInitializeEvent(&hold, NotificationEvent, FALSE);
        KeInitializeEvent(&entered, NotificationEvent, FALSE);
    }
    static void rts(void* owner) {
        auto* rig = static_cast<BankRig*>(owner);
        // Only the first pass waits, so the passes that follow run through and can be counted.
        if (++rig->passes == 1 && rig->holdPass) KeWaitForSingleObject(&rig->hold, Executive, KernelMode, FALSE, nullptr);
    }
    void serviceTransfer(KernelThreadBank::Counter counter) override {
        std::lock_guard<std::mutex> lock(m);
        served.push_back(counter);
    }
    void handleStreamBroken(KernelThreadBank& b) override {
        // Comes before the mutex is tried, so that a test holding that mutex learns that the
        // handling has begun.
        KeSetEvent(&entered, 0, FALSE);
        if (handlingMutex) {
            // A refused acquire returns before handled is incremented, so a count of 0 means the
            // handling was abandoned.
            if (!b.acquireUnlessStopping(handlingMutex)) return;
            KeReleaseMutex(handlingMutex, FALSE);
        }
        if (++handled == 1 && holdHandling) KeWaitForSingleObject(&hold, Executive, KernelMode, FALSE, nullptr);
    }
};

TEST(KernelThreadBank, CompletionsDuringAPassAreServedInOrderWithOneWakeUp) {
    platform::Clock::VirtualScope clock;
    auto& c = platform::Clock::get();
    BankRig rig;
    rig.holdPass = true;
    ASSERT_TRUE(rig.bank.init(&rig, &rig, true));
    // Has to come before the counting below, since setting a service function clears the counters.
    rig.bank.setRtsFunc(BankRig::rts);
    rig.bank.wakeUp();
    c.settle(); // the first pass sits in the service function
    ASSERT_EQ(rig.passes, 1);
    // Counted first but served last: the second pass goes by the kind of counter and not by
    // arrival, so the keep-alive counted at the end comes out ahead of the three isochronous
    // completions.
    rig.bank.count(KernelThreadBank::kBulkOut);
    for (int i = 0; i < 3; ++i) {
        rig.bank.count(KernelThreadBank::kIsocIn);
        rig.bank.wakeUp();
    }
    rig.bank.count(KernelThreadBank::kKeepAlive);
    KeSetEvent(&rig.hold, 0, FALSE);
    c.settle();
    using K = KernelThreadBank;
    EXPECT_EQ(rig.served, (std::vector<K::Counter>{K::kKeepAlive, K::kIsocIn, K::kIsocIn, K::kIsocIn, K::kBulkOut}));
    EXPECT_EQ(rig.passes, 2); // the three wake-ups signalled once
    // A new service function starts from clear counters.
    rig.bank.count(K::kFeedback);
    // Clearing the service function resets the counters just as setting one does.
    rig.bank.setRtsFunc(nullptr);
    EXPECT_EQ(rig.bank.pending(K::kFeedback), 0);
    rig.bank.stop();
    // A second stop must do nothing and release nothing twice.
    rig.bank.stop();
    c.settle();
    EXPECT_EQ(platform::kernel::outstandingAllocations(), 0);
}

// Disabling the service suppresses the passes but not the handling of a broken stream, which runs
// on request. A report that arrives during a handling is merged into it and starts no second one.
TEST(KernelThreadBank, StreamBrokenReportsMergeAndRunEvenWithTheServiceDisabled) {
    platform::Clock::VirtualScope clock;
    auto& c = platform::Clock::get();
    TraceCapture trace;
    BankRig rig;
    rig.holdHandling = true;
    ASSERT_TRUE(rig.bank.init(&rig, &rig, true));
    rig.bank.setRtsFunc(BankRig::rts);
    rig.bank.disableThreadFunc();
    rig.bank.wakeUp();
    c.settle();
    EXPECT_EQ(rig.passes, 0);
    EXPECT_TRUE(trace.contains("pBank->mbDisableThreadFunc"));
    rig.bank.queueHandleStreamBroken();
    c.settle(); // the handling is under way
    rig.bank.queueHandleStreamBroken();
    EXPECT_TRUE(trace.contains("KernelThreadBank::queueHandleStreamBroken - already queued or currently processing"));
    KeSetEvent(&rig.hold, 0, FALSE);
    c.settle();
    EXPECT_EQ(rig.handled, 1);
    // Back to 0 after the handling, so the bank no longer counts a report as queued or in
    // progress.
    EXPECT_EQ(rig.bank.streamBrokenState(), 0);
    EXPECT_EQ(rig.passes, 0);
    rig.bank.stop();
}

TEST(KernelThreadBank, StopUnderTheMutexDoesNotWaitForAHandlingWaitingOnIt) {
    platform::Clock::VirtualScope clock;
    auto& c = platform::Clock::get();
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 1);
    BankRig rig;
    rig.handlingMutex = &mutex;
    ASSERT_TRUE(rig.bank.init(&rig, &rig, true));
    Worker owner([&] {
        KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
        // Queued with the mutex already held, so the handling is certain to find it taken.
        rig.bank.queueHandleStreamBroken();
        KeWaitForSingleObject(&rig.entered, Executive, KernelMode, FALSE, nullptr);
        rig.bank.stop();
        KeReleaseMutex(&mutex, FALSE);
    });
    c.settle();
    EXPECT_TRUE(owner.done);
    // The handling started, as entered shows, but left without the mutex once stop was called.
    EXPECT_EQ(rig.handled, 0);
}

} // namespace
