// The device object itself: construction and destruction, identity and device start, control files,
// notification, failure bookkeeping, the firmware scan and the small device operations.
#include "driver/stream/HVDevice.h"

#include "driver/core/Irql.h"
#include "driver/core/KernelWait.h"
#include "driver/core/Registry.h"
#include "driver/core/Trace.h"
#include "driver/devices/DefaultDeviceStrings.h"
#include "driver/devices/DeviceQuirkTables.h"
#include "driver/devices/DeviceTables.h"

#include <cstring>

// Construction reports no failure to its creator: a failed allocation leaves a null pointer and a
// missing real-time thread gives a trace line. Identity and settings stay at defaults until
// initDeviceSpecific runs.
HVDevice::HVDevice(HvDriverSM* driverSM, KernelDevice* owner, const char16_t* serviceKeyPath,
                   bool noRegistrySettings)
    : mpDriverSM(driverSM), mpOwner(owner), mbNoRegistrySettings(noRegistrySettings),
      mServiceKeyPath(serviceKeyPath) {
    mAttachCount.reset();
    // A notification event stays signalled until it is reset, so a completion that signals just
    // before a stop begins to wait is not lost.
    KeInitializeEvent(&mRequestsDrained, NotificationEvent, FALSE);
    mIsocInRBs.init(10);
    mIsocOutRBs.init(5);
    mFeedbackRBs.init(10);
    mKeepAliveRBs.init(10);
    mDeviceData.mIns.initHardware(2, 2, 16);
    mDeviceData.mOuts.initHardware(2, 2, 16);
    mpDMAAudioInBuffer = poolAllocateBuffer(kInScratchBytes);
    mbFirstConfiguration = true;
    mInputMap.init();
    mOutputMap.init();
    mInputFilters[0] = mInputFilters[1] = nullptr;
    mUs3xxData.init(TeacModel::kNone);
    mUs3xx.construct();
    mWM8776.attach(this, serviceKeyPath);
    mbCpldBusy = false;
    // Without a service key mSettingsKeyPath stays empty, settingsKey() answers null, and
    // mEsuCPLDByte keeps 0.
    if (mServiceKeyPath) {
        size_t n = 0;
        // The array holds 1040 characters. The copy stops at n = 1028 at the latest, the 11
        // characters of the tail then fill 1028 to 1038, and index 1039 keeps the zero from the
        // member's initialiser as terminator. A longer path is cut.
        while (mServiceKeyPath[n] && n + 12 < sizeof mSettingsKeyPath / 2) {
            mSettingsKeyPath[n] = mServiceKeyPath[n];
            ++n;
        }
        for (const char16_t* tail = u"\\Parameters"; *tail; ++tail)
            mSettingsKeyPath[n++] = *tail;
        // Read back from the value the destructor stored, so the byte carries over from one device
        // object to the next; 0 when the registry has none.
        mEsuCPLDByte = static_cast<uint8_t>(registryGetLong(mServiceKeyPath, u"EsuCPLDByte", 0));
    }
    mBulkChannelMode = 16;
    initBulkBlocks();
    mFirmwareVersion = 0;
    std::memset(mFirmwareText, 0, sizeof mFirmwareText);
    // Until initDeviceSpecific parses the real descriptor, isDevice compares against ids of zero.
    std::memset(&mDeviceDescriptor, 0, sizeof mDeviceDescriptor);
    mSettings.header.clock.setDefaults();
    mElektronUID = 0;
    mLevelInfoExCount = 0;
    if (!mThreadBank.init(this, this, true)) driverTrace("HVDevice::HVDevice - no real-time thread\n");
    mDataPipe.init();
    mpDescriptorInfo = static_cast<DeviceDescriptorInfo*>(poolNew(sizeof(DeviceDescriptorInfo)));
    for (void*& scratch : mpOutScratch)
        scratch = poolAllocate(kOutScratchBytes);
    mFiles = new (std::nothrow) TypedObjectList<HVDeviceFile>();
    // Makes the next initDeviceSpecific run its once-per-object part.
    mbFirstStart = true;
    mbHubPortReported = false;
}

// Order matters here. Settings are saved while the members they come from are intact, the thread
// bank stops before the request pools are freed because its service functions work on their
// blocks, and the pools go only after streaming has stopped.
HVDevice::~HVDevice() {
    midiEngineTerminate();
    saveSettings();
    mStreamingFiles.releaseAll();
    // The list comes from a non-throwing new, so it can be null here.
    if (mFiles) {
        mFiles->clear();
        delete mFiles;
        mFiles = nullptr;
    }
    // Both can point at a file of the list just cleared, so they must not outlive it.
    mSingleInstanceFile = nullptr;
    mpPreferredOutputFile = nullptr;
    mUSB.clear();
    mDataPipe.destroyRequestBlocks();
    mThreadBank.stop();
    // No request may still be pending when its block goes: stop waits for them, then cancels.
    if (m_bStreamingStarted || mIsocInRBs.hasPending() || mIsocOutRBs.hasPending() || mFeedbackRBs.hasPending() ||
        mKeepAliveRBs.hasPending())
        stopStreaming(true);
    // Reached with no request pending: the check above stops the stream even when it is not marked
    // as started but a pool still has a block in flight.
    for (HVIsocRBPool* pool : {&mIsocInRBs, &mIsocOutRBs, &mFeedbackRBs, &mKeepAliveRBs})
        pool->free();
    termBulkBlocks();
    if (mServiceKeyPath) registrySetLong(mServiceKeyPath, u"EsuCPLDByte", mEsuCPLDByte);
    // Control files still open (a removal that stopped waiting for them): their KeFile lives on until
    // its close, which must then find nothing of this object.
    for (ControlFile*& slot : mControlFiles) {
        if (!slot) continue;
        // The back pointer is cleared only if it still names this control file; a KeFile bound to
        // another one keeps its link.
        if (slot->mpKeFile && slot->mpKeFile->mpControlFile == slot) slot->mpKeFile->mpControlFile = nullptr;
        poolFree(slot);
        slot = nullptr;
    }
    for (void*& scratch : mpOutScratch) {
        poolFree(scratch);
        scratch = nullptr;
    }
    poolFree(mpDescriptorInfo);
    mpDescriptorInfo = nullptr;
    if (mpDMAAudioInBuffer) poolFreeBuffer(mpDMAAudioInBuffer);
    mpDMAAudioInBuffer = nullptr;
}

// ---- Identity ------------------------------------------------------------------------------------

bool HVDevice::isDevice(uint16_t vendorId, uint16_t productId, int32_t bcdDevice) const {
    // Only the low 16 bits of bcdDevice count: -1 becomes 0xFFFF, the wildcard, while 0x10100
    // would be compared as 0x0100.
    return mDeviceDescriptor.idVendor == vendorId && mDeviceDescriptor.idProduct == productId &&
           (static_cast<uint16_t>(bcdDevice) == 0xFFFF ||
            mDeviceDescriptor.bcdDevice == static_cast<uint16_t>(bcdDevice));
}

bool HVDevice::inList(DeviceList list) const {
    return listContains(list, identity());
}

bool HVDevice::skipsDigitalRateDetection() const {
    return DeviceQuirkTables::skipsDigitalRateDetection(identity());
}
bool HVDevice::keepsStreamingDuringRequests() const {
    return DeviceQuirkTables::keepsStreamingDuringRequests(identity());
}
bool HVDevice::isVendorProtocolDevice() const {
    return DeviceQuirkTables::isVendorProtocolDevice(identity());
}
bool HVDevice::usesMidiEngine() const {
    return DeviceQuirkTables::usesMidiEngine(identity());
}
bool HVDevice::hasUsbMidiInterface() const {
    return DeviceQuirkTables::hasUsbMidiInterface(identity());
}
// The answer depends on the bus speed as well as the ids, so it can change when highSpeed does;
// ask once the speed is settled.
bool HVDevice::isBulkStreamingDevice() const {
    return DeviceQuirkTables::isBulkStreamingDevice(identity(), mDeviceSpecific.highSpeed != 0);
}
bool HVDevice::isVendorIsocDevice() const {
    return DeviceQuirkTables::isVendorIsocDevice(identity(), mDeviceSpecific.highSpeed != 0);
}

// The descriptor has to be parsed first, because the list lookups and initDevSpec below work from
// the ids. A later start goes through the same steps except the first-start block, so
// DeviceSpecific survives it while the settings are rebuilt.
void HVDevice::initDeviceSpecific(ByteReader& reader) {
    mDeviceDescriptor.parse(reader);
    mElektronUID = 0;
    if (inList(DeviceTables::elektron())) {
        uint64_t uid = 0;
        uint32_t length = sizeof uid;
        // The length goes in as the buffer size and comes back as the bytes received. A short
        // answer is discarded, so mElektronUID is either a full 8-byte value or 0.
        if (NT_SUCCESS(vendorIn(0, 0, 0, &uid, length, 5)) && length == sizeof uid) mElektronUID = uid;
        driverTrace("Elektron Device UID is %16llX\n", static_cast<unsigned long long>(mElektronUID));
    }
    if (mbFirstStart) {
        driverTrace("mDeviceSpecific.initDevSpec %04X %04X  %04X %d\n", mDeviceDescriptor.idVendor,
                    mDeviceDescriptor.idProduct, mDeviceDescriptor.bcdDevice, mDeviceSpecific.highSpeed);
        mDeviceSpecific.initDevSpec(mDeviceDescriptor.idVendor, mDeviceDescriptor.idProduct,
                                    mDeviceDescriptor.bcdDevice);
        us3xxInitState();
    }
    const DeviceSettingsTraits traits = settingsTraits();
    // Defaults go in before the registry load, so the settings are complete even when
    // mbNoRegistrySettings skips that load.
    deviceSettingsInit(mSettings, traits, mInputMap, mOutputMap);
    if (!mbNoRegistrySettings) deviceSettingsLoad(mSettings, settingsKey(), traits, mInputMap, mOutputMap);
    // A format count left from an earlier start must not carry over to this one.
    mSupportedFormatCount = 0;
    mbFirstStart = false;
}

void HVDevice::buildDummyDescriptor() {
    mUSB.buildDummyDescriptor(mDeviceSpecific);
}

void HVDevice::setDefaultDeviceStrings() {
    ::setDefaultDeviceStrings(mManufacturer, mProduct, kStringCapacity, mDeviceDescriptor.idVendor,
                              mDeviceDescriptor.idProduct);
}

void HVDevice::setUSB2Device() {
    driverTrace("HVDevice::setUSB2Device\n");
    mDeviceSpecific.setUSB2();
}

// Request 0x56 is read up to three times with different buffer sizes, depending on the lists the
// device is in. A failed version read leaves mFirmwareVersion at 0 and is not reported; the status
// of the text read is the one that reaches the caller.
NTSTATUS HVDevice::scanFirmwareVersion() {
    mFirmwareVersion = 0;
    if (!isVendorProtocolDevice() && !inList(DeviceTables::firmwareScanned())) return STATUS_SUCCESS;
    uint8_t answer[16] = {};
    uint32_t length = sizeof answer;
    if (NT_SUCCESS(vendorIn(0x56, 0, 0, answer, length, 5))) {
        // The third byte is split into two decimal digits, one per byte of the result. Answer
        // bytes 5, 1, 23 give 0x01020305: 1 on top, then 2 and 3 from 23, then 5.
        mFirmwareVersion = static_cast<uint32_t>(answer[1]) << 24 |
                           static_cast<uint32_t>(answer[2] / 10) << 16 |
                           static_cast<uint32_t>(answer[2] % 10) << 8 | answer[0];
    }
    driverTrace("Scanned Firmware Version is :%08X\n", mFirmwareVersion);
    if (inList(DeviceTables::firmwareChannelCounts())) {
        uint8_t counts[5] = {};
        length = sizeof counts;
        // The counts are doubled and kept within a byte: counts[4] = 5 and counts[3] = 4 give
        // limits of 10 and 8, and a count of 128 wraps to 0. When the read fails the earlier
        // limits stand.
        if (NT_SUCCESS(vendorIn(0x56, 0, 0, counts, length, 5)))
            mDeviceSpecific.setChannelLimits((2 * counts[4]) % 256, (2 * counts[3]) % 256);
    }
    if (inList(DeviceTables::firmwareText())) {
        std::memset(mFirmwareText, 0, sizeof mFirmwareText);
        // One byte less than the array, which leaves index 15 for the terminator set after the
        // read.
        length = 15;
        const NTSTATUS status = vendorIn(0x56, 0, 0, mFirmwareText, length, 5);
        mFirmwareText[15] = 0;
        return status;
    }
    return STATUS_SUCCESS;
}

// ---- Requests ------------------------------------------------------------------------------------

NTSTATUS HVDevice::vendorIn(uint8_t request, uint16_t value, uint16_t index, void* data, uint32_t& length,
                            int32_t retries) {
    // The length is passed on by reference, so callers see how many bytes arrived;
    // initDeviceSpecific relies on that to recognise a short answer.
    return mpOwner->deviceRequest(kIn, kVendor, kToDevice, request, value, index, data, length, false,
                                  retries, false);
}

NTSTATUS HVDevice::vendorOut(uint8_t request, uint16_t value, uint16_t index, void* data, uint32_t length,
                             int32_t retries) {
    // Here length is this method's own copy, so a changed count does not reach the caller.
    return mpOwner->deviceRequest(kOut, kVendor, kToDevice, request, value, index, data, length, false,
                                  retries, false);
}

NTSTATUS HVDevice::classOutToInterface(uint8_t request, uint16_t value, uint16_t index, void* data,
                                       uint32_t length) {
    // Goes to an interface instead of the whole device, with the retry count fixed at 5.
    return mpOwner->deviceRequest(kOut, kClass, kToInterface, request, value, index, data, length, false, 5,
                                  false);
}

void HVDevice::sleep(int32_t milliseconds) {
    KeSleep(milliseconds);
}

// ---- Failures ------------------------------------------------------------------------------------

void HVDevice::onHardwareDeviceFailure(NTSTATUS status) {
    // Returning before the flag is set keeps hasHardwareFailure() false, so checkDeviceConnected
    // goes on probing after the installation.
    if (mpOwner->isDriverSetupActive()) {
        driverTrace("HVDevice::onHardwareDeviceFailure - ignore during installation\n");
        return;
    }
    mbDeviceHardwareFailure = true;
    NTSTATUS seen = mFailureStatus.load(std::memory_order_relaxed);
    // The latest status wins until STATUS_DEVICE_NOT_CONNECTED is stored, which then stays. A
    // failed exchange reloads `seen`, so when another thread stores that status in between, the
    // loop ends without overwriting it.
    while (seen != STATUS_DEVICE_NOT_CONNECTED &&
           !mFailureStatus.compare_exchange_weak(seen, status, std::memory_order_relaxed)) {
    }
}

void HVDevice::checkDeviceConnected() {
    // Once a failure is recorded the device is not asked again, and the first recorded result
    // stands.
    if (mbDeviceHardwareFailure) return;
    // The 18 bytes of a USB device descriptor are read just to see whether the device answers; the
    // contents are dropped.
    uint8_t descriptor[18];
    const NTSTATUS status = mpOwner->readDeviceDescriptor(descriptor);
    driverTrace("HVDevice::checkDeviceConnected - readDeviceDescriptor ntStatus:%08X\n",
                static_cast<unsigned>(status));
    // Stricter than NT_SUCCESS: even an informational or pending status counts as a failure here.
    if (status != STATUS_SUCCESS) onHardwareDeviceFailure(status);
}

// ---- Control files and notification --------------------------------------------------------------

ControlFile* HVDevice::createControlFile() {
    // Takes the first free slot. Null means either that the four slots are in use or that the pool
    // had no memory; in both cases the table is unchanged.
    for (ControlFile*& slot : mControlFiles) {
        if (slot) continue;
        auto* file = static_cast<ControlFile*>(poolNew(sizeof(ControlFile)));
        if (!file) return nullptr;
        // Balanced by the ioDecrement in deleteControlFile, which passes the same label and
        // pointer; a file must leave through there to keep the owner's count right.
        mpOwner->ioIncrement({"control file", file});
        slot = file;
        return file;
    }
    return nullptr;
}

// Null is accepted, and a pointer that is not in the table is neither freed nor counted down.
void HVDevice::deleteControlFile(ControlFile* file) {
    if (!file) return;
    for (ControlFile*& slot : mControlFiles) {
        if (slot != file) continue;
        slot = nullptr;
        poolFree(file);
        mpOwner->ioDecrement({"control file", file});
        return;
    }
}

uint32_t HVDevice::controlFileCount() const {
    uint32_t n = 0;
    for (const ControlFile* slot : mControlFiles)
        n += slot != nullptr;
    return n;
}

void HVDevice::stcNotify(uint32_t what, uint32_t value) {
    driverTrace("HVDevice::stcNotify what:%d value:%d\n", static_cast<int>(what), static_cast<int>(value));
    // Without a driver state machine the control files are not told either, since the method
    // leaves before their loop.
    if (!mpDriverSM) {
        driverTrace("HVDevice::stcNotify !mpDriverSM\n");
        return;
    }
    mpDriverSM->stcNotify(what, value);
    for (ControlFile* slot : mControlFiles) {
        // A control file not bound to a KeFile has nobody to notify.
        if (!slot || !slot->mpKeFile) continue;
        driverTrace("mControlFiles[i]->mpKeFile->stcNotify(what,value);\n");
        slot->mpKeFile->stcNotify(what, value);
    }
}

// From a completion or the switch machine: the stream stops here, and the thread bank recovers the
// device at PASSIVE_LEVEL and tells the clients (notification 2).
void HVDevice::irqlOnStreamBroken(const char* origin) {
    driverTrace("HVDevice::irqlOnStreamBroken from %s\n", origin);
    // A call from a lower level is traced but handled the same way.
    if (getCurrentIrql() < kDispatchLevel)
        driverTrace("HVDevice::irqlOnStreamBroken() - IRQ Level %d below DISPATCH_LEVEL\n",
                    static_cast<int>(getCurrentIrql()));
    // False leaves out the part that stops MIDI and requests, which can wait and so must not run
    // at DISPATCH_LEVEL. Stopping before queueing means the worker starts from a stream that is
    // already down.
    stopStreaming(false);
    mThreadBank.queueHandleStreamBroken();
}

// ---- Small device operations ---------------------------------------------------------------------

uint32_t HVDevice::setCpldByte(uint8_t value) {
    // The answer is 0 in each case, so it tells the caller nothing about success. A call that
    // arrives while another is in progress is dropped, not queued.
    if (!inList(DeviceTables::cpldByte()) || mbCpldBusy) return 0;
    mbCpldBusy = true;
    // The mask 0xE7 forces every bit except 3 and 4 to one, so the caller controls those two: 0x00
    // gives 0xE7, 0x08 gives 0xEF and 0x10 gives 0xF7.
    const uint8_t byte = static_cast<uint8_t>(value | 0xE7);
    // An unchanged byte costs no stream interruption. A stored 0, the registry default, can't
    // equal a masked value, so the first call after it does send.
    if (byte != mEsuCPLDByte) {
        mEsuCPLDByte = byte;
        whileSuspended([&] { vendorOut(0x49, byte, 1, nullptr, 0, 5); });
    }
    mbCpldBusy = false;
    return 0;
}

// An attempt succeeds when the write and the read after it both succeed. The pause follows failed
// writes too, so giving up takes at least 100 ms plus the requests, each of which has retries of
// its own.
bool HVDevice::writeRateRegister(uint8_t code) {
    if (!inList(DeviceTables::rateRegister())) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A fresh copy for each attempt, because the request takes a writable buffer.
        uint8_t data = code;
        const NTSTATUS written = vendorOut(1, 0xF0, 0x01F0, &data, 1, 5);
        sleep(20);
        if (!NT_SUCCESS(written)) continue;
        uint8_t readBack = 0;
        uint32_t length = 1;
        if (NT_SUCCESS(vendorIn(0x81, 0xF0, 0, &readBack, length, 5))) return true;
    }
    return false;
}

void HVDevice::readInterruptIn(InterruptInReply* reply) {
    if (!reply) return;
    // Set first, so a device without an open interrupt pipe answers STATUS_INVALID_PARAMETER and
    // the caller needs no separate check.
    reply->status = STATUS_INVALID_PARAMETER;
    if (!m_pcInterruptInPipe || !m_pcInterruptInPipe->mPipeHandle) return;
    // Zeroing leaves the MDL and link fields null, so the transfer uses the plain buffer pointer
    // below. The URB can live on the stack because the send waits for completion.
    URB urb{};
    urb.UrbBulkOrInterruptTransfer.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    urb.UrbBulkOrInterruptTransfer.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    urb.UrbBulkOrInterruptTransfer.PipeHandle = m_pcInterruptInPipe->mPipeHandle;
    // Short transfers are allowed, so an empty packet completes without an error although one byte
    // was asked for.
    urb.UrbBulkOrInterruptTransfer.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    urb.UrbBulkOrInterruptTransfer.TransferBufferLength = 1;
    urb.UrbBulkOrInterruptTransfer.TransferBuffer = &reply->data[0];
    reply->status = USB::sendAndWait(&urb, mpOwner->lowerDevice());
}

uint32_t HVDevice::reportHubPort() {
    mbHubPortReported = true;
    return 2;
}

// The accepted range depends on the list: 0 to 3 for the first group, 0 or 1 for the second.
// Values outside it, and devices in neither list, leave the setting alone without an error.
void HVDevice::setDigitalOutSelector(uint32_t value) {
    ClockSettings& clock = mSettings.header.clock;
    if (value == clock.DigitalOutSelector) return;
    if (inList(DeviceTables::cpldByte())) {
        if (value > 3) return;
        clock.DigitalOutSelector = value;
        // The selector takes effect here through a newly chosen encoder; this branch sends no
        // request itself.
        chooseDMAEncoder();
    } else if (inList(DeviceTables::digitalOutSelectorTeac())) {
        if (value > 1) return;
        clock.DigitalOutSelector = value;
        // Validation comes before the write because writeDigitalOutSelector sends whatever is
        // stored at that point.
        clock.validate(mDeviceSpecific.noClockSelection != 0);
        if (isVendorProtocolDevice()) whileSuspended([&] { writeDigitalOutSelector(); });
    }
}

uint32_t HVDevice::setClockSource(uint32_t value) {
    ClockSettings& clock = mSettings.header.clock;
    if (value != clock.ClockSource) {
        clock.setClockSource(value);
        clock.validate(mDeviceSpecific.noClockSelection != 0);
        if (isVendorProtocolDevice()) whileSuspended([&] { updateInputSelector(nullptr, 1); });
    }
    // The stored value is answered, not the argument, because validation may have changed it;
    // callers should go by the result.
    return clock.ClockSource;
}

uint32_t HVDevice::setUSB1Mode(uint32_t value) {
    ClockSettings& clock = mSettings.header.clock;
    if (value != clock.USB1Mode) {
        clock.USB1Mode = value;
        // The unforced call sends nothing while the stream runs, hence the suspension. At high
        // speed the mode is just stored.
        if (isVendorProtocolDevice() && !mDeviceSpecific.highSpeed)
            whileSuspended([&] { updateInputSelector(nullptr, 0); });
    }
    return clock.USB1Mode;
}

uint32_t HVDevice::setDigitalOutMode(uint32_t value) {
    ClockSettings& clock = mSettings.header.clock;
    if (value != clock.DigitalOutMode) {
        clock.DigitalOutMode = value;
        clock.validate(mDeviceSpecific.noClockSelection != 0);
        if (isVendorProtocolDevice()) {
            // Devices that tolerate requests while streaming are written without a gap in the
            // audio; writeDigitalOutStatus has the same exception, so it does not turn this call
            // away.
            if (keepsStreamingDuringRequests())
                writeDigitalOutStatus();
            else
                whileSuspended([&] { writeDigitalOutStatus(); });
        }
    }
    return clock.DigitalOutMode;
}

NTSTATUS HVDevice::writeDigitalOutSelector() {
    if (!inList(DeviceTables::digitalOutSelectorTeac())) return STATUS_SUCCESS;
    // While the stream runs unsuspended nothing is sent and success is answered; the value stays
    // in the settings. Callers that need it on the device wrap the call in whileSuspended.
    if (m_bStreamingStarted && !mbStreamingSuspended) return STATUS_SUCCESS;
    return vendorOut(0x49, static_cast<uint16_t>(mSettings.header.clock.DigitalOutSelector), 2, nullptr, 0,
                     2);
}

// Reads five status bytes, builds four new ones plus an extra value from the output mode and
// sample rate, then sends each in a request of its own without a data stage.
NTSTATUS HVDevice::writeDigitalOutStatus() {
    if (m_bStreamingStarted && !mbStreamingSuspended && !keepsStreamingDuringRequests())
        return STATUS_SUCCESS;
    if (!inList(DeviceTables::digitalOutStatus())) return STATUS_SUCCESS;
    uint8_t current[5] = {};
    uint32_t length = sizeof current;
    // The read must come first: an unlisted rate in mode 1 reuses current[0], and mode 0 keeps
    // half of current[3]. If it fails, nothing is written.
    NTSTATUS status = vendorIn(0x41, 0x0D00, 0x0101, current, length, 2);
    if (!NT_SUCCESS(status)) return status;
    const uint32_t rate = static_cast<uint32_t>(mSettings.header.config.rate);
    const uint32_t mode = mSettings.header.clock.DigitalOutMode;
    uint8_t bytes[4] = {};
    uint8_t extra = 0;
    if (mode == 1) {
        switch (rate) {
        case 32000:
            bytes[0] = 0xC1;
            break;
        case 44100:
            bytes[0] = 0x41;
            break;
        case 48000:
            bytes[0] = 0x81;
            break;
        case 88200:
        case 96000:
        case 176400:
        case 192000:
            bytes[0] = 0x01;
            break;
        default:
            bytes[0] = current[0];
            break;
        }
        bytes[2] = 0x2C;
        switch (rate) {
        case 88200:
            extra = 0x50;
            break;
        case 96000:
            extra = 0x10;
            break;
        case 176400:
            extra = 0x58;
            break;
        case 192000:
            extra = 0x18;
            break;
        default:
            extra = 0;
            break; // 32000, 44100, 48000 and rates outside the table
        }
    } else if (mode == 0) {
        bytes[0] = 4;
        uint8_t low = 0;
        switch (rate) {
        case 48000:
            low = 2;
            break;
        case 32000:
            low = 3;
            break;
        case 88200:
            low = 8;
            break;
        case 96000:
            low = 10;
            break;
        case 176400:
            low = 12;
            break;
        case 192000:
            low = 14;
            break;
        default:
            low = 0;
            break;
        }
        // The device's upper four bits are kept and the lower four carry the rate code: a current
        // byte of 0xA7 at 96000 becomes 0xAA.
        bytes[3] = static_cast<uint8_t>((current[3] & 0xF0) | low);
        extra = 11;
    } else {
        return static_cast<NTSTATUS>(mode);
    }
    for (uint16_t i = 0; i < 4; ++i) {
        // The register number sits in the high byte of wValue and the data in the low byte. Mode 1
        // at 44100 sends 0x0D41, 0x0E00, 0x0F2C and 0x1000.
        status = vendorOut(0x41, static_cast<uint16_t>((0x0D + i) << 8 | bytes[i]), 0x0101, nullptr, 0, 2);
    }
    // The fifth register, 0x11, takes the extra value: 0x1150 for mode 1 at 88200, and 0x110B for
    // mode 0 at every rate.
    status = vendorOut(0x41, static_cast<uint16_t>(0x1100 + extra), 0x0101, nullptr, 0, 2);
    return status;
}

NTSTATUS HVDevice::setPerformanceMode(uint32_t mode) {
    // Valid modes are 1 to 4. Asking for the mode already in force succeeds without a
    // notification.
    if (mode == 0 || mode > 4) return STATUS_INVALID_PARAMETER;
    if (mode == mSettings.header.performanceMode) return STATUS_SUCCESS;
    mSettings.header.performanceMode = mode;
    deviceSettingsValidate(mSettings, settingsTraits());
    stcNotify(kNotifyPerformanceMode, mode);
    return STATUS_SUCCESS;
}

void HVDevice::settingsChanged() {
    // Checked before the bridge client is told, so the client does not find unvalidated settings.
    // Nothing is written to the registry here.
    deviceSettingsValidate(mSettings, settingsTraits());
    mpOwner->notifyBridgeClient(4, 0);
}

// Runs from the destructor and after a mixer change. mbNoRegistrySettings suppresses the load at
// device start but not this save; what keeps the settings key out is a missing service key.
void HVDevice::saveSettings() {
    deviceSettingsSave(mSettings, settingsKey(), settingsTraits(), mInputMap, mOutputMap);
    // A device without a hardware mixer (the synthesizer's all-zero block) has no values to keep.
    const DeviceMixerInfo& mixer = mSettings.mixer;
    if (mixer.Out.count || mixer.In.count || mixer.Monitor.count || mixer.syncCount || mixer.switchPresent)
        deviceSettingsSaveMixer(mixer, settingsKey(), mDeviceDescriptor.idVendor,
                                mDeviceDescriptor.idProduct);
    saveMixerBinaries();
}

void HVDevice::getMixerInfo(DeviceMixerInfo& block) const {
    std::memcpy(&block, &mSettings.mixer, sizeof block);
}

void HVDevice::setMixerInfo(DeviceMixerInfo& block) {
    // The block is both request and answer. Clearing this first keeps a caller's leftover value
    // from looking like a restart; it becomes 1 only after the reset below.
    block.restartResult = 0;
    bool restartNeeded = false;
    const bool changed = mpOwner->applyDeviceMixer(mDeviceDescriptor.idVendor, mDeviceDescriptor.idProduct,
                                                   mSettings.mixer, block, restartNeeded);
    if (changed) {
        // Stored and saved before the notification goes out, so a client that reacts by calling
        // getMixerInfo gets the new values.
        std::memcpy(&mSettings.mixer, &block, sizeof block);
        saveSettings();
        stcNotify(kNotifyDeviceMixerChanged, 0);
    }
    // Checked apart from `changed`, so a restart can happen even when the stored mixer block was
    // not replaced.
    if (restartNeeded) {
        // The full stop, with MIDI and requests, comes before the reset so that no transfer is
        // left running into it.
        stopStreaming(true);
        setSampleRateMbox();
        setSampleRateMbox();
        mpOwner->resetAndReconfigure();
        block.restartResult = 1;
        setSampleRateMbox();
        setSampleRateMbox();
    }
}
