// Recovery handed to passive level: the worker's codes, the stream-broken handling on the real-time
// thread with its notification, and the DPC that user mode queues.
#include "DriverFixture.h"

#include "driver/core/tests/Worker.h"

#include <cstring>

namespace drivertest {
namespace {

class Work : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        unitId = plug(makeUnit());
        kd = functionDevice();
        ASSERT_NE(kd, nullptr);
        main = open();
        ASSERT_NE(main, INVALID_HANDLE_VALUE);
    }
    // As the stream-broken detection reports it, from a completion routine.
    void reportStreamBroken() {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        kd->mpDevice->threadBank().queueHandleStreamBroken();
        KeLowerIrql(old);
    }
    NotificationReply notification() {
        NotificationReply reply{};
        request(main, HVIOCTL_GET_NOTIFICATION, &reply, sizeof reply);
        return reply;
    }

    platform::usb::DeviceId unitId = 0;
    HVKernelDevice* kd = nullptr;
    HANDLE main = INVALID_HANDLE_VALUE;
};

TEST_F(Work, TwoStreamBrokenReportsGiveOneHandlingAndOneNotification) {
    const size_t configuredBefore = tracedCount("Configuration Done\n");
    reportStreamBroken();
    reportStreamBroken(); // the first is still being handled: the handling waits on virtual time
    EXPECT_TRUE(traced("KernelThreadBank::queueHandleStreamBroken - already queued or currently processing"));
    ASSERT_TRUE(runUntil([&] { return kd->mpDevice->threadBank().streamBrokenState() == 0; }, 2000ms));
    run(200ms);
    EXPECT_EQ(tracedCount("HVKernelDevice::handleStreamBroken\n"), 1u);
    EXPECT_EQ(tracedCount("Configuration Done\n"), configuredBefore + 1) << "the unit was configured again";
    EXPECT_EQ(tracedCount("configureDevice returned 00000000"), 1u);
    EXPECT_EQ(kd->mpDevice->mStreamBrokenCount, 1);
    EXPECT_TRUE(kd->isReady());
    const NotificationReply reply = notification();
    EXPECT_EQ(reply.bits, kNotifyStreamBroken);
    EXPECT_EQ(notification().bits, 0u) << "one notification";
}

TEST_F(Work, AStopUnderTheDispatchLockDoesNotWaitForAPendingHandling) {
    KEVENT locked, stop;
    KeInitializeEvent(&locked, NotificationEvent, FALSE);
    KeInitializeEvent(&stop, NotificationEvent, FALSE);
    // What IRP_MN_STOP_DEVICE does: the real-time thread is stopped with the dispatch lock held.
    Worker stopper([&] {
        KeDispatchLock lock;
        lock.lock(kd, "test stop");
        KeSetEvent(&locked, 0, FALSE);
        KeWaitForSingleObject(&stop, Executive, KernelMode, FALSE, nullptr);
        kd->mpDevice->stopRtsThread();
    });
    KeWaitForSingleObject(&locked, Executive, KernelMode, FALSE, nullptr);
    reportStreamBroken();
    settle(); // the handling waits for the lock
    KeSetEvent(&stop, 0, FALSE);
    settle();
    EXPECT_TRUE(stopper.done);
    EXPECT_FALSE(traced("HVKernelDevice::handleStreamBroken\n"));
    EXPECT_TRUE(traced("KernelThreadBank::doHandleStreamBroken - stopping, not handled"));
}

TEST_F(Work, WorkCodesOnTheWorkerThread) {
    const struct {
        uint8_t code;
        const char* trace; // what the worker does for the unit, which is not streaming
        bool runs;
    } cases[] = {
        {WORK_RESTART_STREAM, "WORK_RESTART_STREAM\n", false}, // only while streaming
        {WORK_STOP_STREAM_AFTER_HW_ERROR, "WORK_STOP_STREAM_AFTER_HW_ERROR\n", true},
        {WORK_RESET_REQUEST_TO_DEVICE, "RESET REQUEST TO DEVICE\n", true},
        {WORK_TIMED_CALL_ATTACH_MME, "WORK_TIMED_CALL_ATTACH_MME \n", true},
        {2, "WORK_", false}, // not a code
    };
    for (const auto& c : cases) {
        platform::kernel::clearDebugLog();
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        EXPECT_TRUE(kd->postWork(c.code));
        KeLowerIrql(old);
        run(100ms);
        EXPECT_EQ(traced(c.trace), c.runs) << int(c.code);
    }
    // Once the device is halted the worker ignores its jobs.
    ASSERT_EQ(request(main, HVIOCTL_HALT_DEVICE, nullptr, 0).status, STATUS_SUCCESS);
    platform::kernel::clearDebugLog();
    kd->postWork(WORK_STOP_STREAM_AFTER_HW_ERROR);
    run(100ms);
    EXPECT_FALSE(traced("WORK_STOP_STREAM_AFTER_HW_ERROR"));
}

TEST_F(Work, JobsThatFindTheRemovalUnderWayTakeNoDispatchLock) {
    // The removal waits for the I/O count to drain once it has marked itself; a job must not count
    // one more behind that wait.
    static std::atomic<int> locks{0};
    KeDispatchLock::MutexWait previous = KeDispatchLock::setMutexWait([](PKMUTEX mutex, PLARGE_INTEGER timeout) {
        ++locks;
        return KeWaitForMutexObject(mutex, Executive, KernelMode, FALSE, timeout);
    });
    locks = 0;
    kd->mbRemoving = true;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_TRUE(kd->postWork(WORK_STOP_STREAM_AFTER_HW_ERROR));
    KeLowerIrql(old);
    reportStreamBroken();
    run(200ms);
    EXPECT_EQ(locks.load(), 0);
    EXPECT_FALSE(traced("WORK_STOP_STREAM_AFTER_HW_ERROR"));
    EXPECT_FALSE(traced("HVKernelDevice::handleStreamBroken\n"));
    kd->mbRemoving = false;
    KeDispatchLock::setMutexWait(previous);
}

TEST_F(Work, ADpcWhileNotStreamingGivesItsReferenceBack) {
    const int32_t base = kd->getIoCount();
    EXPECT_EQ(request(main, HVIOCTL_QUEUE_DPC, nullptr, 0), (Outcome{STATUS_SUCCESS, 0}));
    KeFlushQueuedDpcs();
    EXPECT_EQ(kd->getIoCount(), base);
    close(main);
    platform::Machine::get().bus().unplug(unitId);
    EXPECT_TRUE(runUntil([] { return functionDeviceObject() == nullptr; }, 1000ms)) << "the removal does not wait";
}

} // namespace
} // namespace drivertest
