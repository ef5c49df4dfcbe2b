// Synchronous submission of one USB request block, and the pipe reset built on it.
#include "driver/core/Irql.h"
#include "driver/core/KernelWait.h"
#include "driver/core/Pool.h"
#include "driver/stream/USBDescriptors.h"
#include "platform/kernel/Io.h"

#include <cstring>

// Submits a USB request block synchronously and builds the pipe reset on that. Each request goes
// down in an IRP tied to an event on the caller's stack, and the caller blocks until it completes
// or is cancelled. The reset sends two such requests in turn, reusing one pool block.
NTSTATUS USB::sendAndWait(URB* urb, PDEVICE_OBJECT lowerDevice) {
    if (getCurrentIrql() > kPassiveLevel) return STATUS_INVALID_LEVEL;
    if (!urb || !lowerDevice) return STATUS_INVALID_PARAMETER;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK status{};
    status.Status = STATUS_SUCCESS;
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, lowerDevice, nullptr, 0, nullptr,
                                             0, TRUE, &event, &status);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    // The IOCTL carries no buffers; the lower driver finds the URB in its own stack location's
    // Argument1.
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
    const NTSTATUS called = IoCallDriver(lowerDevice, irp);
    if (called != STATUS_PENDING) return called;
    NTSTATUS waited = KeWaitForEvent(&event, 1000, 2);
    // A request finishing after 1500 ms is still caught by this second wait.
    if (waited == STATUS_TIMEOUT) waited = KeWaitForEvent(&event, 1000, 2);
    if (waited == STATUS_TIMEOUT || waited == STATUS_ALERTED || waited == STATUS_USER_APC) {
        IoCancelIrp(irp);
        // The IRP still points at the event and status block in this stack frame, so its
        // completion is awaited before returning.
        KeWaitForEvent(&event, -1, 202);
        return status.Status;
    }
    // The request's own status: a stack that completes a failed transfer later must not read as
    // success to the caller.
    return NT_SUCCESS(waited) ? status.Status : waited;
}

NTSTATUS USBEndpoint::resetPipe(PDEVICE_OBJECT target) {
    if (!target || !mPipeHandle) return STATUS_SUCCESS;
    auto* urb = static_cast<URB*>(poolAllocate(sizeof(_URB_PIPE_REQUEST)));
    if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(urb, 0, sizeof(_URB_PIPE_REQUEST));
    urb->UrbPipeRequest.Hdr.Length = sizeof(_URB_PIPE_REQUEST);
    urb->UrbPipeRequest.Hdr.Function = URB_FUNCTION_ABORT_PIPE;
    urb->UrbPipeRequest.PipeHandle = mPipeHandle;
    // Transfers still queued on the pipe must be aborted before it can be reset; this result is
    // not kept, so callers see only the reset's status.
    USB::sendAndWait(urb, target);
    std::memset(urb, 0, sizeof(_URB_PIPE_REQUEST));
    urb->UrbPipeRequest.Hdr.Length = sizeof(_URB_PIPE_REQUEST);
    urb->UrbPipeRequest.Hdr.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
    urb->UrbPipeRequest.PipeHandle = mPipeHandle;
    const NTSTATUS status = USB::sendAndWait(urb, target);
    poolFree(urb);
    return status;
}
