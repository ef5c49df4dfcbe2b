// Recovery work that completion routines and the real-time path hand to passive-level code: the
// worker's one-byte work codes, the stream-broken handling on the real-time thread, and the DPC that
// wakes the clients whose audio period elapsed.
#include "driver/HVKernelDevice.h"
#include "driver/core/Trace.h"
#include "driver/devices/DeviceTables.h"

#include <atomic>

namespace {

// The three parts of the request type add up to 0x00 | 0x40 | 0 = 0x40: a vendor request, host to
// device, addressed to the device itself.
constexpr uint8_t kOut = 0x00;
constexpr uint8_t kVendor = 0x40;
constexpr uint8_t kToDevice = 0;
// Upper bound of the answer triggerClients works out; it stands when no bridge buffer asks for
// fewer frames.
constexpr uint32_t kMostTriggerFrames = 1024;

// The acquire load pairs with a release store: a reader that sees the flag's new value also sees
// what the writer stored before it.
bool loadFlag(const std::atomic<bool>& flag) {
    return flag.load(std::memory_order_acquire);
}

} // namespace

// ---- Worker ------------------------------------------------------------------------------------------------

void HVKernelDevice::startWorkQueue() {
    // A failed start is only traced; the caller gets no status back.
    if (!mWorkQueue.start(doThreadedWork, this)) driverTrace("HVKernelDevice::init - no worker thread\n");
}

void HVKernelDevice::stopWorkQueue() {
    mWorkQueue.stop();
}

// Returns the queue's own answer, so a caller that must know whether the code was accepted has to
// test it; handleStreamBroken does not.
bool HVKernelDevice::postWork(uint8_t code) {
    return mWorkQueue.post(code);
}

// Static entry for the queue: context is the `this` that startWorkQueue handed over.
void HVKernelDevice::doThreadedWork(uint8_t code, void* context) {
    static_cast<HVKernelDevice*>(context)->onDoThreadedWork(code);
}

void HVKernelDevice::onDoThreadedWork(uint8_t code) {
    // The worker takes the dispatch mutex only while it is not told to stop: the device's end stops
    // it with that mutex held.
    if (!mWorkQueue.acquireUnlessStopping(&mDispatchMutex)) return;
    // A removal marks itself under this mutex before it waits for the I/O count to drain: a job
    // that comes after finds nothing to do and must not count an I/O the removal no longer waits for.
    if (mbRemoving || mbRemoved) {
        KeReleaseMutex(&mDispatchMutex, FALSE);
        return;
    }
    // The dispatch lock is taken before the mutex is released, so no removal can mark itself
    // between the test above and the lock. The mutex is then released ahead of the status test,
    // which lets both outcomes give it back.
    KeDispatchLock lock;
    const NTSTATUS locked = lock.lock(this, "HVKernelDevice::onDoThreadedWork");
    KeReleaseMutex(&mDispatchMutex, FALSE);
    if (!NT_SUCCESS(locked)) return;
    HVDevice* device = mpDevice;
    // Applies to every code: work posted earlier is dropped if the device has since gone, halted
    // or become unready.
    if (!device || device->isHalted() || !isReady()) return;
    switch (code) {
    case WORK_TIMED_CALL_ATTACH_MME:
        driverTrace("WORK_TIMED_CALL_ATTACH_MME \n");
        mMmeBridge.callClient(kMmeAttachNow);
        break;
    case WORK_RESET_MIDI_IN_PIPE:
        if (device->m_bStreamingStarted) device->midiEngineRearmInput();
        break;
    case WORK_RESTART_STREAM:
        // A stream stopped since the code was posted must not be started again by it.
        if (!device->m_bStreamingStarted) break;
        driverTrace("WORK_RESTART_STREAM\n");
        device->stopStreaming(true);
        if (device->isVendorProtocolDevice()) resetAndReconfigure();
        device->startStreaming();
        break;
    case WORK_RESET_REQUEST_TO_DEVICE: {
        device->stopStreaming(true);
        device->mStreamBrokenCount = 0;
        // Tested again because stopStreaming ran since the first test; the stream stays stopped
        // either way.
        if (!isReady()) break;
        driverTrace("RESET REQUEST TO DEVICE\n");
        // The device list picks the letter sent as the request code: 'R' is 0x52, 'r' is 0x72. The
        // request carries no data, hence the null buffer and zero length.
        const uint8_t request = device->inList(DeviceTables::resetRequestUpperCase()) ? 'R' : 'r';
        uint32_t length = 0;
        deviceRequest(kOut, kVendor, kToDevice, request, 0, 0, nullptr, length, false, 3, true);
        break;
    }
    case WORK_STOP_STREAM_AFTER_HW_ERROR:
        driverTrace("WORK_STOP_STREAM_AFTER_HW_ERROR\n");
        device->stopStreaming(true);
        break;
    default:
        break;
    }
}

// ---- Stream-broken handling ------------------------------------------------------------------------------------

void HVKernelDevice::dispatchHandleStreamBroken(KernelThreadBank& bank) {
    // As for the worker: a stop of the bank under the dispatch mutex must not wait for this.
    if (!bank.acquireUnlessStopping(&mDispatchMutex)) {
        driverTrace("KernelThreadBank::doHandleStreamBroken - stopping, not handled\n");
        return;
    }
    if (mbRemoving || mbRemoved) {
        KeReleaseMutex(&mDispatchMutex, FALSE);
        return;
    }
    KeDispatchLock lock;
    const NTSTATUS locked = lock.lock(this, "KernelThreadBank::threadedHandleStreamBroken");
    KeReleaseMutex(&mDispatchMutex, FALSE);
    if (!NT_SUCCESS(locked)) return;
    driverTrace("KernelThreadBank::doHandleStreamBroken - ...locked");
    driverTrace("******************** ENTER m_cKernelDevice.dispatchHandleStreamBroken()");
    handleStreamBroken();
    driverTrace("******************** EXIT m_cKernelDevice.dispatchHandleStreamBroken()");
    // Clients are notified on every path out of handleStreamBroken, early returns included, as
    // long as the device object still exists.
    if (mpDevice) mpDevice->stcNotify(kNotifyStreamBroken, 0);
}

// Stops the stream, probes the device, rebuilds its configuration and then resumes the MME bridge
// if its client agrees. Each early return leaves the stream stopped or untouched; nothing here
// calls startStreaming directly.
void HVKernelDevice::handleStreamBroken() {
    KeDispatchLock lock;
    if (!NT_SUCCESS(lock.lock(this, "HVKernelDevice::dispatchHandleStreamBroken"))) return;
    driverTrace("HVKernelDevice::handleStreamBroken\n");
    HVDevice* device = mpDevice;
    if (!device) return;
    if (m_bSurpriseRemovalCalled) {
        driverTrace("HVKernelDevice::handleStreamBroken - m_bSurpriseRemovalCalled\n");
        return;
    }
    device->stopStreaming(true);
    // 18 bytes is the size of a USB device descriptor. Its content is not used: the read only
    // shows whether the device still answers.
    uint8_t descriptor[18];
    NTSTATUS status = readDeviceDescriptor(descriptor);
    if (!NT_SUCCESS(status)) {
        driverTrace("WORK_HANDLE_STREAM_BROKEN - device seems to be gone\n");
        // A vendor-protocol device that fails the read with anything but STATUS_NO_SUCH_DEVICE
        // gets a reset; all other cases are reported as a hardware failure.
        if (device->isVendorProtocolDevice() && status != STATUS_NO_SUCH_DEVICE)
            resetAndReconfigure();
        else
            device->onHardwareDeviceFailure(status);
        return;
    }
    // Ten breaks go on to the rebuild below; the eleventh (11 > 10) on a vendor-protocol device
    // posts the reset request instead and counting starts over at 0.
    const int32_t breaks = ++device->mStreamBrokenCount;
    if (device->isVendorProtocolDevice() && breaks > 10) {
        postWork(WORK_RESET_REQUEST_TO_DEVICE);
        device->mStreamBrokenCount = 0;
        return;
    }
    if (device->inList(DeviceTables::rebuildsByPortReset())) {
        resetAndReconfigure();
    } else {
        unconfigureDevice();
        // The status only reaches the trace; whether the bridge may resume is decided by the
        // isReady test further down.
        status = configureDevice(false);
        driverTrace("configureDevice returned %08X\n", static_cast<unsigned>(status));
    }
    // The clients attach again after their stream-broken notification.
    device->detachFilesExcept(mMmeBridge.mpClientFile);
    // Only an answer of 1 from the bridge's client leads to the resume; any other ends the
    // handling with the rebuilt device.
    if (mMmeBridge.notifyClient(kMmeStreamRebuilt, 0) != 1) return;
    driverTrace("WORK_RESUME_MME\n");
    detachWDM(false, true);
    if (!isReady() || device->m_bStreamingStarted || device->hasHardwareFailure()) return;
    // Works on a copy, which is written to the bridge's head only once attachWDM has succeeded.
    CurrentConfig config = *device->getCurrentConfig();
    const bool attached = attachWDM(config);
    driverTrace("WORK_RESUME_MME attachWDM returned:%d at:%d Hz\n", attached ? 1 : 0, config.rate);
    if (attached) mMmeBridge.mHead.configuration = config;
}

// ---- DPC and client triggering ---------------------------------------------------------------------------------

void HVKernelDevice::dpcWork() {
    // Leaves without triggering anyone while streaming is off, suspended or failed. The frame
    // count triggerClients returns is not needed here.
    HVDevice* device = mpDevice;
    if (!device || !mpDriverSM || !loadFlag(device->m_bStreamingStarted) || loadFlag(device->mbStreamingSuspended) ||
        device->hasHardwareFailure())
        return;
    triggerClients(&mpDriverSM->mInput);
}

// Calls the bridge's period callback first, then checks each ready streaming file against the
// ring. The answer starts at 1024 and drops to the bridge buffer's trigger size if that is
// smaller: 256 gives 256, 2048 leaves 1024.
uint32_t HVKernelDevice::triggerClients(AudioSM* ring) {
    uint32_t answer = kMostTriggerFrames;
    if (!ring) return answer;
    const bool bridgeAttached =
        std::atomic_ref<uint8_t>(mMmeBridge.mHead.attached).load(std::memory_order_acquire) && mMmeBridge.mpClientFile;
    if (bridgeAttached) {
        if (const ClientAudioBuffer* buffer = mMmeBridge.mpBridgeBuffer; buffer && buffer->mTriggerFrames < answer)
            answer = buffer->mTriggerFrames;
        // The head keeps callback and context as 64-bit integers, so both are cast back to
        // pointers before the call; a zero callback means none is made.
        const uint64_t period = std::atomic_ref<uint64_t>(mMmeBridge.mHead.periodCallback).load();
        const uint64_t context = std::atomic_ref<uint64_t>(mMmeBridge.mHead.context).load();
        if (period)
            reinterpret_cast<MmePeriodCallback>(static_cast<uintptr_t>(period))(
                reinterpret_cast<void*>(static_cast<uintptr_t>(context)), &mMmeBridge);
    }
    HVDevice* device = mpDevice;
    // With the bridge attached, a file count of 0 or 1 ends the pass here; from 2 on the streaming
    // list is walked too.
    if (!device || (bridgeAttached && device->getAttachedFileCount() <= 1)) return answer;
    // The reader stays in scope until the function returns, so count() and at() are both used
    // under it.
    StreamingFileList::Reader files(device->mStreamingFiles);
    for (int32_t i = 0; i < device->mStreamingFiles.count(); ++i) {
        HVDeviceFile* file = device->mStreamingFiles.at(i);
        if (file && file->isReady()) file->checkTrigger(*ring, answer);
    }
    return answer;
}
