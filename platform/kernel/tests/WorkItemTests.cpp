// System work items: routines that a completion at DISPATCH_LEVEL hands to a worker at PASSIVE_LEVEL.
#include "KernelFixture.h"

#include <atomic>

namespace {

struct Seen {
    std::atomic<int> runs{0};
    std::atomic<KIRQL> irql{0xFF};
    std::atomic<PDEVICE_OBJECT> device{nullptr};
    KEVENT release; // the routine holds its item queued until the test sets it
};

void record(PDEVICE_OBJECT device, PVOID context) {
    auto* seen = static_cast<Seen*>(context);
    seen->irql = KeGetCurrentIrql();
    seen->device = device;
    ++seen->runs;
    KeWaitForSingleObject(&seen->release, Executive, KernelMode, FALSE, nullptr);
}

class WorkItems : public KernelTest {
protected:
    PDEVICE_OBJECT makeDevice() {
        PDEVICE_OBJECT device = nullptr;
        EXPECT_EQ(IoCreateDevice(platform::kernel::driverObject(testdrivers::kFunctionName), 0, nullptr,
                                 FILE_DEVICE_UNKNOWN, 0, FALSE, &device),
                  STATUS_SUCCESS);
        return device;
    }
};

TEST_F(WorkItems, QueuedAtDispatchLevelRunsAtPassiveLevelWithItsDevice) {
    startWithTestDrivers();
    PDEVICE_OBJECT device = makeDevice();
    ASSERT_NE(device, nullptr);
    PIO_WORKITEM item = IoAllocateWorkItem(device);
    ASSERT_NE(item, nullptr);
    Seen seen;
    KeInitializeEvent(&seen.release, NotificationEvent, FALSE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoQueueWorkItem(item, record, DelayedWorkQueue, &seen);
    IoQueueWorkItem(item, record, DelayedWorkQueue, &seen); // still queued: ignored
    KeLowerIrql(old);
    // The device object lives until the routine ran, even when deleted meanwhile.
    IoDeleteDevice(device);
    KeSetEvent(&seen.release, IO_NO_INCREMENT, FALSE);
    settle();
    EXPECT_EQ(seen.runs.load(), 1);
    EXPECT_EQ(seen.irql.load(), PASSIVE_LEVEL);
    EXPECT_EQ(seen.device.load(), device);
    EXPECT_TRUE(platform::kernel::debugContains("IoQueueWorkItem: work item"));
    IoFreeWorkItem(item);
}

TEST_F(WorkItems, FreedWhileQueuedGoesAfterItsRoutine) {
    startWithTestDrivers();
    PDEVICE_OBJECT device = makeDevice();
    ASSERT_NE(device, nullptr);
    PIO_WORKITEM item = IoAllocateWorkItem(device);
    static std::atomic<int> runs;
    runs = 0;
    // The routine frees its own item, as drivers do.
    IoQueueWorkItem(
        item,
        [](PDEVICE_OBJECT, PVOID context) {
            ++runs;
            IoFreeWorkItem(static_cast<PIO_WORKITEM>(context));
        },
        DelayedWorkQueue, item);
    settle();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(platform::kernel::debugContains("IoFreeWorkItem")) << "no complaint";
    IoDeleteDevice(device);
}

} // namespace
