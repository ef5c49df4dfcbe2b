// Members of the function device that the child devices, the audio bridge and the worker thread
// fill. Until they do: no bridge or MIDI client is attached, no worker runs, the DPC only gives back
// its I/O reference, and the children's PnP, power and requests are answered as a PDO answers what
// it does not handle.
#include "driver/HVKernelDevice.h"

#include <cstring>

void HVKernelDevice::detachWDM(bool, bool) {}
void HVKernelDevice::cancelChildRequests() {}
void HVKernelDevice::freeIrpPool() {}
void HVKernelDevice::notifyMidiClient(uint32_t) {}
void HVKernelDevice::buildMidiChildHandleMap() {}
void HVKernelDevice::clearMidiChildHandleMap() {
    std::memset(mMidiChildHandleMap, 0, sizeof mMidiChildHandleMap);
}
void HVKernelDevice::startWorkQueue() {}
void HVKernelDevice::stopWorkQueue() {}
void HVKernelDevice::initBridge() {}
void HVKernelDevice::freeBridgeBuffer() {}
void HVKernelDevice::dpcWork() {}
void HVKernelDevice::suspendMidiChild() {}
void HVKernelDevice::resumeMidiChild() {}
void HVKernelDevice::notifyBridgeClient(uint32_t, uint32_t) {}

NTSTATUS HVKernelDevice::onChildPnp(HVSubDeviceExtension*, PIRP irp) {
    const NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS HVKernelDevice::onChildPower(HVSubDeviceExtension*, PIRP irp) {
    PoStartNextPowerIrp(irp);
    const NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS HVKernelDevice::onMidiChildRequest(HVSubDeviceExtension*, PIRP irp) {
    return completeRequest(irp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS HVKernelDevice::onMmeBridgeRequest(HVSubDeviceExtension*, PIRP irp) {
    return completeRequest(irp, STATUS_NOT_IMPLEMENTED);
}
