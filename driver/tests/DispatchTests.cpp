// The dispatch frame: the per-call lock and I/O count, a mutex wait that fails, and requests that
// reach the child devices.
#include "DriverFixture.h"

namespace drivertest {
namespace {

// Fails at once without touching the mutex, so a caller that went on regardless would run without
// owning it. STATUS_INVALID_HANDLE is 0xC0000008, the value the trace is later matched against.
NTSTATUS failingWait(PKMUTEX, PLARGE_INTEGER) {
    return STATUS_INVALID_HANDLE;
}

TEST_F(DriverTest, DispatchLockCountsAndSerialises) {
    plug(makeUnit());
    HVKernelDevice* kd = functionDevice();
    ASSERT_NE(kd, nullptr);
    // Counts are compared with this baseline, so the test does not depend on the idle device
    // counting zero.
    const int32_t base = kd->getIoCount();
    {
        KeDispatchLock lock;
        EXPECT_EQ(lock.lock(kd, "test"), STATUS_SUCCESS);
        EXPECT_EQ(kd->getIoCount(), base + 1);
        // A kernel mutex reads 1 when free and 0 when held once.
        EXPECT_EQ(KeReadStateMutex(&kd->mDispatchMutex), 0) << "held";
        // Emptied here so that the trace matched below can only come from the second call.
        platform::kernel::clearDebugLog();
        EXPECT_EQ(lock.lock(kd, "test"), STATUS_SUCCESS);
        EXPECT_TRUE(traced("KeDispatchLock::lock - already locked"));
        EXPECT_EQ(kd->getIoCount(), base + 1) << "the second lock takes nothing";
    }
    EXPECT_EQ(kd->getIoCount(), base);
    EXPECT_EQ(KeReadStateMutex(&kd->mDispatchMutex), 1) << "released";
    KeDispatchLock none;
    EXPECT_EQ(none.lock(nullptr, "test"), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(traced("KeDispatchLock::lock - pKDEV is NULL"));

    // At DISPATCH_LEVEL only the I/O is counted.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    {
        // The inner scope ends before the IRQL is lowered, so the destructor also runs at
        // DISPATCH_LEVEL and has only the count to give back.
        KeDispatchLock raised;
        EXPECT_EQ(raised.lock(kd, "HVKernelDevice::DISPIOCTL"), STATUS_SUCCESS);
        EXPECT_EQ(kd->getIoCount(), base + 1);
        EXPECT_EQ(KeReadStateMutex(&kd->mDispatchMutex), 1) << "no mutex taken";
    }
    KeLowerIrql(old);
    EXPECT_EQ(kd->getIoCount(), base);
    EXPECT_TRUE(traced("KeDispatchLock::lock - IRQ Level is 2 - no Mutex HVKernelDevice::DISPIOCTL"));
}

TEST_F(DriverTest, FailedMutexWaitFailsTheRequestInsteadOfRunningIt) {
    plug(makeUnit());
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HVKernelDevice* kd = functionDevice();
    const int32_t base = kd->getIoCount();
    // Installed after open() and removed before the checks, so this request alone meets the
    // failing wait and the fixture's later calls do not.
    KeDispatchLock::setMutexWait(failingWait);
    // Starts at zero so that a handler that ran and stored a version would show.
    uint32_t version = 0;
    const Outcome o = request(h, HVIOCTL_GET_INTERFACE_VERSION, &version, 4);
    KeDispatchLock::setMutexWait(nullptr);
    EXPECT_EQ(o, (Outcome{STATUS_INVALID_HANDLE, 0}));
    EXPECT_EQ(version, 0u) << "the request did not run";
    EXPECT_TRUE(traced("KeDispatchLock::lock - KeWaitForMutexObject failed with status 0xC0000008"));
    EXPECT_EQ(kd->getIoCount(), base) << "the count is given back";
}

// Requests go straight to each child's device object. The create succeeds but leaves FsContext
// null, and a control code the function device knows is refused with a valid four-byte buffer.
TEST_F(DriverTest, ChildDevicesTakeOpensButNoIoControls) {
    plug(makeUnit());
    HVKernelDevice* kd = functionDevice();
    ASSERT_NE(kd, nullptr);
    for (HVSubDeviceExtension* child : {kd->mpMidiChild, kd->mpMmeChild}) {
        ASSERT_NE(child, nullptr);
        TestFile file(u"\\IO_ASIO");
        EXPECT_EQ(sendDirect(child->mpDeviceObject, IRP_MJ_CREATE, &file.file), STATUS_SUCCESS);
        EXPECT_EQ(file.file.FsContext, nullptr) << "no file context";
        uint32_t version = 0;
        EXPECT_EQ(sendDirect(child->mpDeviceObject, IRP_MJ_DEVICE_CONTROL, &file.file,
                             HVIOCTL_GET_INTERFACE_VERSION, &version, 4),
                  STATUS_INVALID_PARAMETER);
        EXPECT_EQ(sendDirect(child->mpDeviceObject, IRP_MJ_SYSTEM_CONTROL, &file.file), STATUS_NOT_SUPPORTED);
        // Pairs with the create sent by hand above, since no handle exists whose closing would
        // send it.
        EXPECT_EQ(sendDirect(child->mpDeviceObject, IRP_MJ_CLOSE, &file.file), STATUS_SUCCESS);
    }
    EXPECT_TRUE(traced("HVKernelDevice::DISPIOCTL - !bValidRequest"));
}

} // namespace
} // namespace drivertest
