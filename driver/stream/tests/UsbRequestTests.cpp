// Synchronous request blocks against a lower device whose driver completes at once, later, or never.
#include "driver/core/tests/TraceCapture.h"
#include "driver/stream/USBDescriptors.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/Kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Runs USB::sendAndWait and USBEndpoint::resetPipe against a small lower driver whose answer is
// chosen through gBehaviour. The fixture starts the kernel, registers that driver and creates the
// device the requests go to. internalControl logs each function code, then either completes the
// request or parks it in gPending, from where the test or the cancel routine finishes it. Waiting
// requests run on a second thread while the test moves the virtual clock.
enum class Behaviour { CompleteNow, Pend, Hang };
std::atomic<Behaviour> gBehaviour{Behaviour::CompleteNow};
// The parked request, or null when there is none; whoever finishes the request clears it.
std::atomic<PIRP> gPending{nullptr};
// Function codes in order of arrival. SetUp empties the list, so a test sees only its own
// requests.
std::vector<USHORT> gFunctions;

// The cancel routine is entered with the cancel spin lock held, so it must release the lock, at
// the IRQL saved in the request, before completing it.
void cancelRequest(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    gPending = nullptr;
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, 0);
}

NTSTATUS internalControl(PDEVICE_OBJECT, PIRP irp) {
    auto* urb = static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
    gFunctions.push_back(urb->UrbHeader.Function);
    switch (gBehaviour.load()) {
    case Behaviour::CompleteNow:
        // A URB carries its own status besides the request's, so both are set before the
        // completion.
        urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, 0);
        return STATUS_SUCCESS;
    case Behaviour::Pend:
    case Behaviour::Hang:
        // A request must be marked pending before STATUS_PENDING is returned. The cancel routine
        // is set before gPending is published, so a test that sees the request can rely on the
        // routine having been installed. Pend and Hang are the same here; only the test treats
        // them differently.
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, cancelRequest);
        gPending = irp;
        return STATUS_PENDING;
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS testDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = internalControl;
    return STATUS_SUCCESS;
}

// The kernel runs on the virtual clock, which outlives it.
class UsbRequest : public ::testing::Test {
protected:
    platform::Clock::VirtualScope clock;

    void SetUp() override {
        platform::kernel::start();
        platform::kernel::registerDriver("sendandwait", testDriverEntry);
        PDRIVER_OBJECT driver = platform::kernel::driverObject("sendandwait");
        ASSERT_NE(driver, nullptr);
        ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
        gFunctions.clear();
    }
    void TearDown() override {
        // TearDown runs even when SetUp stopped at a failed ASSERT, and the device is then still
        // null.
        if (device) IoDeleteDevice(device);
        platform::kernel::shutdown();
    }
    PDEVICE_OBJECT device = nullptr;
};

TEST_F(UsbRequest, RefusedAbovePassiveAndWithoutArguments) {
    URB urb{};
    EXPECT_EQ(USB::sendAndWait(nullptr, device), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(USB::sendAndWait(&urb, nullptr), STATUS_INVALID_PARAMETER);
    KIRQL old;
    // Waiting is not allowed at DISPATCH_LEVEL, so the call must be refused; the empty list below
    // shows that nothing was sent first.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(USB::sendAndWait(&urb, device), STATUS_INVALID_LEVEL);
    KeLowerIrql(old);
    EXPECT_TRUE(gFunctions.empty());
}

TEST_F(UsbRequest, CompletedAtOnceAndResetPipe) {
    gBehaviour = Behaviour::CompleteNow;
    URB urb{};
    urb.UrbHeader.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
    EXPECT_EQ(USB::sendAndWait(&urb, device), STATUS_SUCCESS);
    USBEndpoint endpoint(nullptr);
    EXPECT_EQ(endpoint.resetPipe(device), STATUS_SUCCESS); // no pipe handle: nothing sent
    ASSERT_EQ(gFunctions.size(), 1u);
    int pipe = 0;
    // Any non-null value will do as a handle, because the lower driver never looks at it. The
    // reset then sends two requests, the abort before the reset.
    endpoint.mPipeHandle = &pipe;
    EXPECT_EQ(endpoint.resetPipe(device), STATUS_SUCCESS);
    EXPECT_EQ(gFunctions, (std::vector<USHORT>{URB_FUNCTION_GET_CURRENT_FRAME_NUMBER, URB_FUNCTION_ABORT_PIPE,
                                               URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL}));
}

TEST_F(UsbRequest, PendingRequestCompletedLaterOrCancelledAfterTwoSeconds) {
    auto& c = platform::Clock::get();
    struct Case {
        Behaviour behaviour;
        NTSTATUS completion; // the status the lower driver completes with later (Pend)
        NTSTATUS expected;
    };
    // A request completed later answers its own status, a failure included.
    for (const Case& k : {Case{Behaviour::Pend, STATUS_SUCCESS, STATUS_SUCCESS},
                          Case{Behaviour::Pend, STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL},
                          Case{Behaviour::Hang, STATUS_SUCCESS, STATUS_CANCELLED}}) {
        gBehaviour = k.behaviour;
        // -1 is none of the expected statuses, so it marks a call that has not returned.
        std::atomic<NTSTATUS> result{-1};
        URB urb{};
        // sendAndWait blocks its caller, so it gets its own thread and this one stays free to move
        // the clock.
        std::thread caller =
            platform::startRegisteredThread([&] { result = USB::sendAndWait(&urb, device); });
        c.settle();
        ASSERT_NE(gPending.load(), nullptr);
        c.advance(1500ms);
        c.settle();
        EXPECT_EQ(result.load(), -1); // still waiting after the first second
        if (k.behaviour == Behaviour::Pend) {
            PIRP irp = gPending.exchange(nullptr);
            // A non-null return means the cancel routine was still in place, so the test owns the
            // request and may complete it. On null, cancelRequest has it, and completing it here
            // too would finish it twice.
            if (IoSetCancelRoutine(irp, nullptr)) {
                irp->IoStatus.Status = k.completion;
                IoCompleteRequest(irp, 0);
            }
            c.settle();
            caller.join();
        } else {
            // 1500 ms and 600 ms make 2100 ms, just past the two-second limit; cancelRequest then
            // completes the request with STATUS_CANCELLED.
            c.advance(600ms); // past the second second: cancelled
            c.settle();
            caller.join();
        }
        EXPECT_EQ(result.load(), k.expected);
    }
}

} // namespace
