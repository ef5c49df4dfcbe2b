// Isochronous requests to the stack below: submission of a built URB on the block's own IRP, and the
// completion routines that sort the outcome and hand the block to the device's completion work.
// Every routine answers STATUS_MORE_PROCESSING_REQUIRED (the IRPs are reused) and gives back the
// I/O count its submission took on every path that has a block and a device.
#include "driver/HVKernelDevice.h"
#include "driver/core/Trace.h"

#include <algorithm>
#include <cstring>

namespace {

// The packet status that packetFault searches for. The completion routines also report it as the
// failure status, in place of the request's own.
constexpr NTSTATUS kPacketFault = static_cast<NTSTATUS>(0xC0000005);

// Completion statuses taken to mean that the device can no longer be reached.
// STATUS_INVALID_PARAMETER is one of them, so it ends streaming on the IN side just as an
// unplugged device does.
bool deviceGone(NTSTATUS s) {
    return s == STATUS_DEVICE_NOT_CONNECTED || s == STATUS_INVALID_PARAMETER;
}

// A packet that faulted under a failed request is a hardware failure with the packet's status.
bool packetFault(NTSTATUS s, const HVIsocRB* rb) {
    // Packets are examined only when the request as a whole ended with STATUS_UNSUCCESSFUL; with
    // any other status a faulted packet is left to the normal completion work.
    if (s != STATUS_UNSUCCESSFUL || !rb->mUrb) return false;
    // Bounded by the block's own capacity, so a larger count in the URB cannot lead past the
    // packet array: 40 packets with a capacity of 32 checks 32.
    const uint32_t n = std::min<uint32_t>(rb->mUrb->NumberOfPackets, rb->mCapacity);
    for (uint32_t i = 0; i < n; ++i)
        if (static_cast<NTSTATUS>(rb->mPackets[i].Status) == kPacketFault) return true;
    return false;
}

// A new IsocSubmit kind needs a case here. Without one the null at the end would be registered as
// the completion routine.
PIO_COMPLETION_ROUTINE routineOf(IsocSubmit kind) {
    switch (kind) {
    case IsocSubmit::In: return HVKernelDevice::isocReadComplete;
    case IsocSubmit::InElektron: return HVKernelDevice::isocReadCompleteElektron;
    case IsocSubmit::Out: return HVKernelDevice::isocWriteComplete;
    case IsocSubmit::OutPure: return HVKernelDevice::isocWriteComplete_Pure;
    case IsocSubmit::OutCallbackBased: return HVKernelDevice::isocWriteComplete_CallbackBased;
    case IsocSubmit::KeepAlive: return HVKernelDevice::isocWriteCompleteKeepAlive;
    case IsocSubmit::FeedbackIn: return HVKernelDevice::isocReadFeedbackComplete;
    }
    return nullptr;
}

// The device of a completed block, or null when the block's owner fails its self-check.
HVKernelDevice* ownerOf(HVIsocRB* rb) {
    auto* kd = rb ? static_cast<HVKernelDevice*>(rb->getOwner()) : nullptr;
    // mpSelf must hold the object's own address. If it does not, the completion routine returns at
    // once and touches neither the block nor the I/O count.
    if (!kd || kd->mpSelf != kd) return nullptr;
    return kd;
}

} // namespace

// False from the checks means nothing was sent and no count was taken. False from the last line
// only means that the lower driver did not answer STATUS_PENDING: the completion routine still
// runs, or has already run, and deals with the block and the count.
bool HVKernelDevice::submitIsoc(IsocSubmit kind, HVIsocRB* rb, USBEndpoint* endpoint) {
    if (mpDevice && mpDevice->hasHardwareFailure()) return false;
    if (!rb || !rb->getBuffer() || !endpoint || !endpoint->mPipeHandle || !rb->getUrb() || !rb->getIrp() ||
        !m_pLowerDriver)
        return false;
    PIRP irp = rb->getIrp();
    // Resets the IRP for another trip. It must come before the stack location and the completion
    // routine are set, because it wipes both.
    IoReuseIrp(irp, STATUS_SUCCESS);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = rb->getUrb();
    // Owner, routine and count are all in place before IoCallDriver, since the request may
    // complete on another processor before that call returns.
    rb->setOwner(this);
    // The three TRUE flags call the routine on success, error and cancellation, so each count
    // taken below finds its way back.
    IoSetCompletionRoutine(irp, routineOf(kind), rb, TRUE, TRUE, TRUE);
    ioIncrement({"isoc", rb});
    return IoCallDriver(m_pLowerDriver, irp) == STATUS_PENDING;
}

NTSTATUS HVKernelDevice::isocReadComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* rb = static_cast<HVIsocRB*>(context);
    HVKernelDevice* kd = ownerOf(rb);
    if (!kd) return STATUS_MORE_PROCESSING_REQUIRED;
    HVDevice* device = kd->mpDevice;
    const NTSTATUS s = irp->IoStatus.Status;
    // Streaming that has ended is tested before the status, so requests coming back after a stop
    // are released and not reported as failures.
    if (!device || !device->isStreaming()) {
        driverTrace("HVKernelDevice::isocReadComplete !m_bStreamingStarted\n");
        rb->release();
    } else if (s < 0 && deviceGone(s)) {
        device->onHardwareDeviceFailure(s);
        rb->release();
        device->stopStreaming(false);
        // A completion routine may run at DISPATCH_LEVEL, where it must not wait, so the rest of
        // the stop is left to posted work.
        kd->postWork(WORK_STOP_STREAM_AFTER_HW_ERROR);
    } else {
        if (packetFault(s, rb))
            device->onHardwareDeviceFailure(kPacketFault);
        else
            device->onIsocReadComplete(rb);
        rb->release();
    }
    // The device hears of the finished request before the I/O count is dropped, so the request
    // still counts as outstanding during that call. After release, `rb` serves only as the tag.
    if (kd->mpDevice) kd->mpDevice->onIsocRequestFinished();
    kd->ioDecrement({"isoc", rb});
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS HVKernelDevice::isocReadCompleteElektron(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* rb = static_cast<HVIsocRB*>(context);
    HVKernelDevice* kd = ownerOf(rb);
    if (!kd) return STATUS_MORE_PROCESSING_REQUIRED;
    HVDevice* device = kd->mpDevice;
    const NTSTATUS s = irp->IoStatus.Status;
    // Stricter than isocReadComplete: a recorded hardware failure or suspended streaming also
    // discards the block.
    if (!device || !device->isStreaming() || device->hasHardwareFailure() || device->mbStreamingSuspended) {
        driverTrace("HVKernelDevice::isocReadComplete ignore ISOC-RB - reconfiguration or stop streaming\n");
        rb->release();
    } else if (s < 0 && deviceGone(s)) {
        device->onHardwareDeviceFailure(s);
        rb->release();
        device->stopStreaming(false);
        kd->postWork(WORK_STOP_STREAM_AFTER_HW_ERROR);
    } else if (s < 0 && s != STATUS_UNSUCCESSFUL) {
        // Other errors stop streaming without posting work or recording a failure.
        // STATUS_UNSUCCESSFUL is let through to the next branch, where the packets decide.
        device->stopStreaming(false);
        rb->release();
    } else {
        if (packetFault(s, rb))
            device->onHardwareDeviceFailure(kPacketFault);
        else
            device->onIsocReadCompleteElektron(rb);
        rb->release();
    }
    if (kd->mpDevice) kd->mpDevice->onIsocRequestFinished();
    kd->ioDecrement({"isoc", rb});
    return STATUS_MORE_PROCESSING_REQUIRED;
}

namespace {

// The OUT routines share their checks; `work` is the device's completion work of the chain.
template <class Work>
NTSTATUS writeComplete(PIRP irp, PVOID context, const char* text, Work work) {
    auto* rb = static_cast<HVIsocRB*>(context);
    HVKernelDevice* kd = ownerOf(rb);
    if (!kd) return STATUS_MORE_PROCESSING_REQUIRED;
    HVDevice* device = kd->mpDevice;
    const NTSTATUS s = irp->IoStatus.Status;
    // Here the lost device is tested before the streaming state, the reverse of the IN routines,
    // so it is reported even after streaming stopped. This path neither stops streaming nor posts
    // work.
    if (device && deviceGone(s)) {
        device->onHardwareDeviceFailure(s);
        rb->release();
    } else if (!device || !device->isStreaming()) {
        driverTrace("%s", text);
        rb->release();
    } else if (s == STATUS_CANCELLED) {
        rb->release();
    } else {
        // The one branch that does not release the block: `work` takes it over and has to see to
        // its release or its next use.
        work(device, rb);
    }
    if (kd->mpDevice) kd->mpDevice->onIsocRequestFinished();
    kd->ioDecrement({"isoc", rb});
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace

NTSTATUS HVKernelDevice::isocWriteComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    return writeComplete(irp, context, "HVKernelDevice::isocWriteComplete !m_bStreamingStarted\n",
                         [](HVDevice* d, HVIsocRB* rb) { d->onIsocWriteComplete(rb); });
}

NTSTATUS HVKernelDevice::isocWriteComplete_Pure(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    return writeComplete(irp, context, "HVKernelDevice::isocWriteComplete_Pure !m_bStreamingStarted\n",
                         [](HVDevice* d, HVIsocRB* rb) { d->onIsocWriteCompletePure(rb); });
}

NTSTATUS HVKernelDevice::isocWriteComplete_CallbackBased(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    return writeComplete(irp, context, "HVKernelDevice::isocWriteComplete_CallbackBased !m_bStreamingStarted\n",
                         [](HVDevice* d, HVIsocRB* rb) { d->onIsocWriteCompleteCallbackBased(rb); });
}

NTSTATUS HVKernelDevice::isocWriteCompleteKeepAlive(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    return writeComplete(irp, context, "HVKernelDevice::isocWriteCompleteKeepAlive !m_bStreamingStarted\n",
                         [](HVDevice* d, HVIsocRB* rb) {
                             // The keep-alive chain finishes its block here itself, since
                             // writeComplete leaves that to the work.
                             d->onKeepAliveWriteComplete(rb);
                             rb->markDone();
                             rb->release();
                         });
}

NTSTATUS HVKernelDevice::isocReadFeedbackComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* rb = static_cast<HVIsocRB*>(context);
    HVKernelDevice* kd = ownerOf(rb);
    if (!kd) return STATUS_MORE_PROCESSING_REQUIRED;
    HVDevice* device = kd->mpDevice;
    const NTSTATUS s = irp->IoStatus.Status;
    if (!device || !device->isStreaming()) {
        driverTrace("HVKernelDevice::isocReadFeedbackComplete !m_bStreamingStarted\n");
        rb->release();
    } else if (deviceGone(s)) {
        device->onHardwareDeviceFailure(s);
        rb->release();
        device->stopStreaming(false);
        kd->postWork(WORK_STOP_STREAM_AFTER_HW_ERROR);
    } else {
        FeedbackValueList values{};
        uint32_t badLengths = 0;
        // Values are read, and wrong lengths counted, before the fault check, so
        // mFeedbackNumErrors also grows for a request that is then treated as a hardware failure.
        values.count = rb->feedbackValues(values.values, FeedbackValueList::kMaxValues, badLengths);
        device->mFeedbackNumErrors.fetch_add(badLengths);
        if (packetFault(s, rb)) {
            device->onHardwareDeviceFailure(kPacketFault);
        } else {
            device->isocReadCompleteFeedback(rb, values);
            // Woken only after the new values were handed over, so the threads find them when they
            // run.
            device->threadBank().wakeUp();
        }
        rb->release();
        rb->markDone();
    }
    if (kd->mpDevice) kd->mpDevice->onIsocRequestFinished();
    kd->ioDecrement({"isoc", rb});
    return STATUS_MORE_PROCESSING_REQUIRED;
}
