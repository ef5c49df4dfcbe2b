// The bridge to the outside audio driver on MmeChildDevice: its requests, and the attach, detach
// and change of its stream. Attach, detach and reconfiguration run only while they are the bridge's
// sole user (mBridgeUseCount), retrying every 200 ms (attach, detach) or 20 ms (reconfiguration).
#include "driver/HVKernelDevice.h"
#include "driver/core/KernelWait.h"
#include "driver/core/Trace.h"

#include <atomic>

namespace {

constexpr int32_t kBridgeRetryMs = 200;
constexpr int32_t kChangeRetryMs = 20;

// Stores the flag with release order, so a thread that sees it through an acquire load also sees
// what was written before it, such as mpClientFile in attachWDM.
void setAttached(MmeBridge& bridge, bool attached) {
    std::atomic_ref<uint8_t>(bridge.mHead.attached).store(attached ? 1 : 0, std::memory_order_release);
}

} // namespace

void HVKernelDevice::initBridge() {
    mBridgeUseCount.reset();
    mMmeBridge.init(mpDriverSM);
    mMmeBridge.resetBuffer();
}

void HVKernelDevice::freeBridgeBuffer() {
    mMmeBridge.freeBuffer();
}

void HVKernelDevice::notifyBridgeClient(uint32_t code, uint32_t value) {
    mMmeBridge.notifyClient(code, value);
}

// Creates a device file for the bridge and attaches it to the bridge buffer. Each pass checks all
// the conditions again, because the device can halt or begin its removal while this thread sleeps.
// A bridge that is already attached gives true at once and leaves config untouched; after a new
// attach, config holds what the device reports as current.
bool HVKernelDevice::attachWDM(CurrentConfig& config) {
    for (;;) {
        HVDevice* device = mpDevice;
        if (!device || !mpMmeChild || !mMmeBridge.hasAttachCallbacks() || device->hasHardwareFailure() ||
            !isReady() || device->isHalted() || m_bSurpriseRemovalCalled)
            return false;
        if (mbRemoving) return false;
        if (mMmeBridge.isAttached()) return true;
        if (!mMmeBridge.mpBridgeBuffer) return false;
        // The count includes this caller: a result of 1 means nobody else is inside, while 2 means
        // another user is, so the increment is taken back before the sleep. Each way out of this
        // block must decrement as well, or later callers would find the bridge busy for good.
        if (mBridgeUseCount.increment() < 2) {
            KeFile* slot = mpDriverSM ? mpDriverSM->fileCreate() : nullptr;
            HVDeviceFile* file = slot ? device->createFile(slot, false) : nullptr;
            if (!file) {
                // Without a device file the slot has no further use and goes back to the
                // driver-wide state that made it.
                if (slot) mpDriverSM->fileClose(slot);
                mBridgeUseCount.decrement();
                return false;
            }
            slot->mpDeviceFile = file;
            mMmeBridge.mpClientFile = file;
            setAttached(mMmeBridge, true);
            device->setCurrentConfig(config);
            mMmeBridge.resetBuffer();
            StreamControlRequest request{};
            request.start = 1;
            request.buffer = reinterpret_cast<uintptr_t>(mMmeBridge.mpBridgeBuffer);
            file->attach(request, true);
            config = *device->getCurrentConfig();
            mMmeBridge.callClient(kMmeAttached);
            // The buffer is armed last, once the file is attached and the client's callback has
            // returned.
            mMmeBridge.mpBridgeBuffer->armed = 1;
            mBridgeUseCount.decrement();
            return true;
        }
        mBridgeUseCount.decrement();
        device->sleep(kBridgeRetryMs);
    }
}

// The client is told first, then the flag drops, and only then is the file detached and deleted.
// Without a child device, or with a bridge that is not attached, there is no file to close and the
// result is still true.
bool HVKernelDevice::detachWDM(bool notify, bool wait) {
    while (mpMmeChild) {
        if (mBridgeUseCount.increment() < 2) {
            if (notify) mMmeBridge.callClient(kMmeGoingAway);
            if (mMmeBridge.isAttached()) {
                mMmeBridge.callClient(kMmeDetached);
                setAttached(mMmeBridge, false);
                if (HVDeviceFile* file = mMmeBridge.mpClientFile) {
                    // Read before deleteFile, because the slot is closed after the file that
                    // points to it is gone.
                    KeFile* slot = file->mpKeFile;
                    file->detach();
                    if (mpDevice) mpDevice->deleteFile(file);
                    if (mpDriverSM) mpDriverSM->fileClose(slot);
                    mMmeBridge.mpClientFile = nullptr;
                }
            }
            // With notify the client's callbacks and context are cleared too, until registerBridge
            // fills them again; otherwise this step leaves them as they are.
            if (notify) {
                mMmeBridge.mHead.notifyCallback = 0;
                mMmeBridge.mHead.clientCallback = 0;
                mMmeBridge.mHead.context = 0;
            }
            mBridgeUseCount.decrement();
            return true;
        }
        mBridgeUseCount.decrement();
        if (!wait) return false;
        KeSleep(kBridgeRetryMs);
    }
    return true;
}

// Changes the configuration without creating or closing the bridge's file, and hands back in
// config what the device then reports as current. As in attachWDM, the conditions are checked
// again after each sleep.
bool HVKernelDevice::changeWDMConfig(CurrentConfig& config) {
    for (;;) {
        HVDevice* device = mpDevice;
        if (!device || !mpMmeChild || !mMmeBridge.hasAttachCallbacks() || device->hasHardwareFailure() ||
            !isReady() || device->isHalted() || m_bSurpriseRemovalCalled)
            return false;
        const uint32_t attachedFiles = device->getAttachedFileCount();
        // Nobody but the bridge may be attached. A count of 0 passes, and so does 1 while the
        // bridge is attached; 1 with the bridge detached is somebody else's file, and 2 or more
        // include at least one such file.
        if (mbRemoving || attachedFiles > 1 || (attachedFiles == 1 && !mMmeBridge.isAttached())) return false;
        if (mBridgeUseCount.increment() < 2) {
            device->setCurrentConfig(config);
            config = *device->getCurrentConfig();
            if (!device->m_bStreamingStarted) device->startStream();
            mBridgeUseCount.decrement();
            return true;
        }
        mBridgeUseCount.decrement();
        device->sleep(kChangeRetryMs);
    }
}

// Copies the client's callbacks into the bridge's head and answers in the same request block. On
// another interface version, or without a device, the head stays unchanged and both pointers come
// back as 0. kMmeRegister completes with success even then, so the client has to look at the
// pointers.
void HVKernelDevice::registerBridge(MmeAttachRequest& request) {
    request.attached = 0;
    if (request.interfaceVersion != kInterfaceVersion || !mpDevice) {
        request.settings = 0;
        request.descriptorInfo = 0;
        return;
    }
    MmeAttachRequest& head = mMmeBridge.mHead;
    head.vendorId = request.vendorId = mpDevice->mDeviceDescriptor.idVendor;
    head.productId = request.productId = mpDevice->mDeviceDescriptor.idProduct;
    head.context = request.context;
    head.clientCallback = request.clientCallback;
    head.notifyCallback = request.notifyCallback;
    head.periodCallback = request.periodCallback;
    setAttached(mMmeBridge, false);
    head.descriptorInfo = request.descriptorInfo = reinterpret_cast<uintptr_t>(mpDevice->getDescriptorInfo());
    head.settings = request.settings = reinterpret_cast<uintptr_t>(&mpDevice->settings());
    request.configuration = *mpDevice->getCurrentConfig();
}

NTSTATUS HVKernelDevice::onMmeBridgeRequest(HVSubDeviceExtension* child, PIRP irp) {
    if (std::atomic_ref<bool>(child->mbRemoved).load()) return completeRequest(irp, STATUS_DEVICE_REMOVED);
    if (!std::atomic_ref<bool>(child->mbStarted).load()) return completeRequest(irp, STATUS_INVALID_DEVICE_STATE);
    const ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
    auto* request = static_cast<MmeAttachRequest*>(irp->UserBuffer);
    // Served before the IRQL check and without the dispatch lock, since it only posts work for the
    // worker thread. Success here does not mean that the bridge is attached.
    if (code == kMmeAttachLater) {
        postWork(WORK_TIMED_CALL_ATTACH_MME);
        return completeRequest(irp, STATUS_SUCCESS);
    }
    if (code > kMmeChangeConfig) return completeRequest(irp, STATUS_INVALID_PARAMETER);
    // The others wait and create or delete the bridge's file: at PASSIVE_LEVEL, one at a time with
    // every other request of the device.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) return completeRequest(irp, STATUS_INVALID_LEVEL);
    KeDispatchLock lock;
    const NTSTATUS locked = lock.lock(this, "HVKernelDevice::onMmeBridgeRequest");
    if (!NT_SUCCESS(locked)) return completeRequest(irp, locked);
    NTSTATUS status = STATUS_SUCCESS;
    switch (code) {
    case kMmeRegister:
        if (!request) return completeRequest(irp, STATUS_INVALID_PARAMETER);
        registerBridge(*request);
        break;
    case kMmeUnregister:
        mMmeBridge.forgetClient();
        // Waits for other users of the bridge, so that an attached file is closed before the
        // client's request completes.
        detachWDM(false, true);
        break;
    case kMmeAttachCurrent:
        if (mpDevice) {
            CurrentConfig config = *mpDevice->getCurrentConfig();
            attachWDM(config);
        }
        break;
    case kMmeAttachWithConfig: {
        if (!request) return completeRequest(irp, STATUS_INVALID_PARAMETER);
        CurrentConfig config = request->configuration;
        status = attachWDM(config) ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE;
        break;
    }
    case kMmeChangeConfig: {
        if (!request) return completeRequest(irp, STATUS_INVALID_PARAMETER);
        CurrentConfig config = request->configuration;
        status = changeWDMConfig(config) ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE;
        // Written back after a refusal too, so the client sees the configuration in force rather
        // than the one it asked for.
        if (mpDevice) request->configuration = *mpDevice->getCurrentConfig();
        break;
    }
    default:
        break;
    }
    return completeRequest(irp, status);
}
