/*
 * Checks how requests travel through a stack of two devices and how the kernel reports device
 * arrival, removal and power changes to drivers. In the first half a request goes from the upper
 * device to the lower one, which completes it at once or keeps it; completion then runs back up
 * through the upper driver's routine to an event and a status block owned by the test. The
 * handlers and the tests talk through globals, which are reset before each run. The second half
 * uses the shared test drivers and compares their event log after each settle.
 */
#include "KernelFixture.h"
#include "platform/win32/SetupApi.h"

#include <cstring>

namespace {

// Two devices, one on top of the other; the lower completes at once or keeps the request.
constexpr ULONG kAtOnce = CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kKeep = CTL_CODE(FILE_DEVICE_UNKNOWN, 2, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Filled in by upperDone while a request completes. The exception is hold, which a test sets
// beforehand to steer what upperDone answers.
struct Seen {
    int calls = 0;
    PDEVICE_OBJECT device = nullptr;
    BOOLEAN pendingReturned = FALSE;
    NTSTATUS status = 0;
    bool hold = false; // answer STATUS_MORE_PROCESSING_REQUIRED
};
Seen gSeen;
// The request lowerControl left pending. Whoever is about to complete it, lowerCancel or the test
// itself, sets this back to null first.
PIRP gKept = nullptr;
PDEVICE_OBJECT gLower = nullptr;

// A cancel routine is entered with the cancel spin lock held, so it must release the lock at the
// saved CancelIrql before completing the request, which calls into the upper driver.
void lowerCancel(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    gKept = nullptr;
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS lowerControl(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    if (s->Parameters.DeviceIoControl.IoControlCode == kKeep) {
        // The mark has to go with the STATUS_PENDING return, and it must be set while the request
        // is still owned here. Completion turns it into PendingReturned for the driver above.
        IoMarkIrpPending(irp);
        gKept = irp;
        IoSetCancelRoutine(irp, lowerCancel);
        return STATUS_PENDING;
    }
    std::memcpy(irp->AssociatedIrp.SystemBuffer, "abc", 3);
    irp->IoStatus.Status = STATUS_SUCCESS;
    // Information decides how many bytes go back to the caller: 3 of the 8 in out_, so out_[3]
    // keeps its 0xEE fill.
    irp->IoStatus.Information = 3;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS upperDone(PDEVICE_OBJECT device, PIRP irp, PVOID) {
    ++gSeen.calls;
    gSeen.device = device;
    gSeen.pendingReturned = irp->PendingReturned;
    gSeen.status = irp->IoStatus.Status;
    // Completion stops here and the request belongs to the upper driver until someone calls
    // IoCompleteRequest on it again.
    if (gSeen.hold) return STATUS_MORE_PROCESSING_REQUIRED;
    // Once a driver sets a completion routine, the pending mark is no longer passed up for it.
    // Without this line the level above would not learn that the request was pended.
    if (irp->PendingReturned) IoMarkIrpPending(irp);
    return STATUS_CONTINUE_COMPLETION;
}

NTSTATUS upperControl(PDEVICE_OBJECT, PIRP irp) {
    // lowerControl reads the control code from its own stack location, so the parameters must be
    // copied down. The copy comes before the completion routine is set, because both write to that
    // next location.
    IoCopyCurrentIrpStackLocationToNext(irp);
    // The three TRUE values ask for the call on success, error and cancel; the cancel test relies
    // on the last one.
    IoSetCompletionRoutine(irp, upperDone, nullptr, TRUE, TRUE, TRUE);
    return IoCallDriver(gLower, irp);
}

NTSTATUS lowerEntry(PDRIVER_OBJECT d, PUNICODE_STRING) {
    d->MajorFunction[IRP_MJ_DEVICE_CONTROL] = lowerControl;
    return STATUS_SUCCESS;
}
NTSTATUS upperEntry(PDRIVER_OBJECT d, PUNICODE_STRING) {
    d->MajorFunction[IRP_MJ_DEVICE_CONTROL] = upperControl;
    return STATUS_SUCCESS;
}

class Irps : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // The globals outlive a test, so a leftover hold or count would leak into the next one.
        gSeen = Seen{};
        gKept = nullptr;
        platform::kernel::registerDriver("LOWER", lowerEntry);
        platform::kernel::registerDriver("UPPER", upperEntry);
        ASSERT_TRUE(platform::kernel::start());
        ASSERT_EQ(IoCreateDevice(platform::kernel::driverObject("LOWER"), 0, nullptr, FILE_DEVICE_UNKNOWN, 0,
                                 FALSE, &gLower),
                  STATUS_SUCCESS);
        ASSERT_EQ(IoCreateDevice(platform::kernel::driverObject("UPPER"), 0, nullptr, FILE_DEVICE_UNKNOWN, 0,
                                 FALSE, &upper_),
                  STATUS_SUCCESS);
        // Attaching returns the device that was on top before, which is gLower since nothing else
        // is attached to it.
        ASSERT_EQ(IoAttachDeviceToDeviceStack(upper_, gLower), gLower);
        // One level for the lower device plus one for the upper. Requests built for upper_ get
        // that many stack locations.
        EXPECT_EQ(upper_->StackSize, 2);
        KeInitializeEvent(&done_, NotificationEvent, FALSE);
        std::memset(out_, 0xEE, sizeof out_);
    }
    // Undoes SetUp in reverse: the stack is taken apart before its devices are deleted, and the
    // kernel stops before the drivers are unregistered. The base TearDown then checks for leaked
    // pool blocks.
    void TearDown() override {
        IoDetachDevice(gLower);
        IoDeleteDevice(upper_);
        IoDeleteDevice(gLower);
        platform::kernel::shutdown();
        platform::kernel::unregisterDriver("UPPER");
        platform::kernel::unregisterDriver("LOWER");
        KernelTest::TearDown();
    }
    // The request signals done_ and fills iosb_ when it completes, and the I/O manager frees it
    // then, so tests do not free it themselves.
    PIRP build(ULONG code) {
        return IoBuildDeviceIoControlRequest(code, upper_, nullptr, 0, out_, sizeof out_, FALSE, &done_,
                                             &iosb_);
    }

    PDEVICE_OBJECT upper_ = nullptr;
    KEVENT done_;
    IO_STATUS_BLOCK iosb_{};
    char out_[8];
};

TEST_F(Irps, CompletionRunsUpTheStackAndCopiesExactlyInformationBytesBack) {
    EXPECT_EQ(IoCallDriver(upper_, build(kAtOnce)), STATUS_SUCCESS);
    EXPECT_EQ(gSeen.calls, 1);
    EXPECT_EQ(gSeen.device, upper_) << "the routine gets the device of the driver that set it";
    EXPECT_FALSE(gSeen.pendingReturned);
    EXPECT_EQ(KeReadStateEvent(&done_), 1);
    EXPECT_EQ(iosb_.Status, STATUS_SUCCESS);
    EXPECT_EQ(iosb_.Information, 3u);
    EXPECT_EQ(std::string(out_, 3), "abc");
    EXPECT_EQ(static_cast<unsigned char>(out_[3]), 0xEE);
}

TEST_F(Irps, MajorFunctionsADriverDoesNotSetFailTheRequest) {
    // Sent straight to the lower device, whose entry routine sets just the device control handler.
    // The default handler still completes the request, so the event and status block are checked
    // too.
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, gLower, out_, sizeof out_, nullptr, &done_, &iosb_);
    EXPECT_EQ(IoCallDriver(gLower, irp), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(iosb_.Status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(KeReadStateEvent(&done_), 1);
}

TEST_F(Irps, PendingIsReportedUpwardsAndTheWaiterReleasedAtCompletion) {
    EXPECT_EQ(IoCallDriver(upper_, build(kKeep)), STATUS_PENDING);
    ASSERT_NE(gKept, nullptr);
    EXPECT_EQ(KeReadStateEvent(&done_), 0);
    PIRP irp = gKept;
    gKept = nullptr;
    // Getting the routine back non-null shows that no cancel has claimed the request, so the test
    // may complete it.
    ASSERT_NE(IoSetCancelRoutine(irp, nullptr), nullptr);
    KIRQL old;
    // Completes at DISPATCH_LEVEL, as a driver's DPC would. The level is lowered again before the
    // wait below, since a wait without a timeout is not allowed there.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(old);
    EXPECT_TRUE(gSeen.pendingReturned);
    EXPECT_EQ(KeWaitForSingleObject(&done_, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(iosb_.Status, STATUS_SUCCESS);
}

TEST_F(Irps, CancelCallsTheCancelRoutineAndALateCancelIsHarmless) {
    PIRP irp = build(kKeep);
    EXPECT_EQ(IoCallDriver(upper_, irp), STATUS_PENDING);
    EXPECT_TRUE(IoCancelIrp(irp));
    // IoCancelIrp ran lowerCancel, whose completion went up through upperDone before the call
    // returned.
    EXPECT_EQ(gSeen.status, STATUS_CANCELLED);
    EXPECT_EQ(iosb_.Status, STATUS_CANCELLED);
    EXPECT_EQ(KeReadStateEvent(&done_), 1);
    EXPECT_FALSE(IoCancelIrp(irp)) << "the request is already gone";
}

TEST_F(Irps, MoreProcessingRequiredStopsTheCompletionUntilTheRequestIsCompletedAgain) {
    gSeen.hold = true;
    PIRP irp = build(kAtOnce);
    IoCallDriver(upper_, irp);
    EXPECT_EQ(gSeen.calls, 1);
    EXPECT_EQ(KeReadStateEvent(&done_), 0);
    // Completion resumes above the upper driver's level, and the lower driver's byte count of 3 is
    // still in place.
    IoCompleteRequest(irp, IO_NO_INCREMENT); // the upper driver finishes it
    EXPECT_EQ(KeReadStateEvent(&done_), 1);
    EXPECT_EQ(iosb_.Information, 3u);
}

using PnpChildren = KernelTest;

TEST_F(PnpChildren, ReportedChildIsEnumeratedAndRemovedWhenNoLongerReported) {
    testdrivers::registerAll();
    testdrivers::registerParent();
    ASSERT_TRUE(platform::kernel::start());
    PDEVICE_OBJECT parent = testdrivers::plug(testdrivers::kParentId, "P1");
    settle();
    EXPECT_EQ(testdrivers::events(), (std::vector<std::string>{"PARENT_START", "AddDevice", "START"}));
    platform::kernel::DeviceInfoView parentView, childView;
    ASSERT_TRUE(platform::kernel::findDevice(parent, &parentView));
    ASSERT_TRUE(platform::kernel::findDevice(testdrivers::childPdo(), &childView));
    EXPECT_EQ(childView.parentDevInst, parentView.devInst);
    EXPECT_EQ(childView.instanceId, "USB\\VID_1234&PID_5678\\ID01");
    DEVINST up = 0;
    EXPECT_EQ(CM_Get_Parent(&up, childView.devInst, 0), CR_SUCCESS);
    EXPECT_EQ(up, parentView.devInst);

    testdrivers::clearEvents();
    testdrivers::setChildReported(false);
    // Makes the kernel ask the parent for its children again. The child is now absent from the
    // answer, so it is removed as if pulled out, while the parent stays.
    IoInvalidateDeviceRelations(parent, BusRelations);
    settle();
    EXPECT_EQ(testdrivers::events(),
              (std::vector<std::string>{"SURPRISE_REMOVAL", "REMOVE", "REMOVED", "CHILD_REMOVE"}));
    EXPECT_EQ(testdrivers::childPdo(), nullptr);
    EXPECT_EQ(platform::kernel::devices().size(), 1u);

    testdrivers::clearEvents();
    testdrivers::unplug(parent);
    settle();
    EXPECT_EQ(testdrivers::events(), (std::vector<std::string>{"PARENT_REMOVE"}));
    EXPECT_TRUE(platform::kernel::devices().empty());
}

TEST_F(PnpChildren, UnplugRemovesChildrenBeforeTheirParent) {
    testdrivers::registerAll();
    testdrivers::registerParent();
    ASSERT_TRUE(platform::kernel::start());
    PDEVICE_OBJECT parent = testdrivers::plug(testdrivers::kParentId, "P1");
    settle();
    testdrivers::clearEvents();
    // The child is still present here, so a single unplug must run its whole removal before
    // PARENT_REMOVE.
    testdrivers::unplug(parent);
    settle();
    EXPECT_EQ(testdrivers::events(), (std::vector<std::string>{"SURPRISE_REMOVAL", "REMOVE", "REMOVED",
                                                               "CHILD_REMOVE", "PARENT_REMOVE"}));
}

TEST_F(PnpChildren, EjectAsksFirstAndRemovesWithoutSurpriseAndRestartStopsAndStartsAgain) {
    startWithTestDrivers();
    PDEVICE_OBJECT pdo = testdrivers::plug(testdrivers::kHardwareId, "SER1");
    settle();
    EXPECT_EQ(platform::kernel::sendPnpRequest(pdo, IRP_MN_QUERY_BUS_INFORMATION), STATUS_NOT_SUPPORTED)
        << "nobody in the stack answers it";
    testdrivers::clearEvents();
    platform::kernel::deviceRestarted(pdo);
    settle();
    EXPECT_EQ(testdrivers::events(), (std::vector<std::string>{"START"}));
    platform::kernel::deviceEjected(pdo);
    settle();
    // The log was not cleared after the restart, so START still leads. Unlike an unplug, an eject
    // logs no SURPRISE_REMOVAL.
    EXPECT_EQ(testdrivers::events(), (std::vector<std::string>{"START", "REMOVE", "REMOVED"}));
    EXPECT_TRUE(platform::kernel::devices().empty());
}

TEST_F(PnpChildren, SystemSleepAndWakeTurnIntoDevicePowerRequests) {
    startWithTestDrivers();
    testdrivers::plug(testdrivers::kHardwareId, "SER1");
    settle();
    testdrivers::clearEvents();
    platform::kernel::setSystemPowerState(PowerSystemSleeping3);
    // Lets the sleep sequence finish before waking, so that D3 done comes ahead of S0 in the log.
    settle();
    platform::kernel::setSystemPowerState(PowerSystemWorking);
    settle();
    EXPECT_EQ(testdrivers::events(),
              (std::vector<std::string>{"S3", "D3", "D3 done", "S0", "D0", "D0 done"}));
}

} // namespace
