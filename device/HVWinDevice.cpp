/*
 * Talks to an audio device's kernel driver through DeviceIoControl and runs the two threads that
 * react to its wakeups. StartDevice opens the main file, reads the unit's identity and maps the
 * driver's shared block; setStreaming needs the single-instance file as well, so open(true) has to
 * come first. Starting the stream hands the driver the address of mClientBuffer and then starts
 * the audio thread, whose pumpAudio counts the waiting input and lets the streaming driver process
 * it. readInputs and writeOutputs move samples between the shared rings and a ChannelBufferSet,
 * and the read position they share with availableInput lives in the client buffer's triggerBase.
 */
#include "device/HVWinDevice.h"

#include "device/AsioRegistry.h"
#include "device/ChannelBufferSet.h"
#include "device/ClientAudioRing.h"
#include "device/DebugPrintf.h"
#include "device/HVAsioDriver.h"
#include "device/ParentHubSearch.h"
#include "platform/win32/DeviceIo.h"
#include "platform/win32/Handles.h"
#include "platform/win32/SetupApi.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Time.h"
#include "platform/win32/Window.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {
// The NTSTATUS of a cancelled request. readInterruptIn gives it a result of its own, so that a
// caller can tell a cancelled read from a failed one.
constexpr uint32_t kStatusCancelled = 0xC0000120;
constexpr uint32_t kPropPerformanceMode = 13, kPropSetPerformanceMode = 14, kPropSerial = 40;
// The ownership commands travel on the single-instance file through filePropertyCommand; the three
// above go to the main file.
constexpr uint32_t kPropIsInputOwner = 30, kPropSetInputOwner = 31, kPropIsOutputOwner = 32,
                   kPropSetOutputOwner = 33;

// CreateFile reports failure with INVALID_HANDLE_VALUE, while other Win32 calls use null; both
// count as no handle here.
bool valid(void* h) {
    return h != INVALID_HANDLE_VALUE && h != nullptr;
}
// Clearing the pointer makes a second close harmless and lets the stop methods see that there is
// nothing left to stop.
void closeEvent(void*& h) {
    if (h) CloseHandle(h);
    h = nullptr;
}
// Gives atomic access to plain words in memory shared with the driver. The const_cast is there
// because the driver's block is seen through a const pointer; words of that block are only loaded,
// and stores go to the client buffer.
std::atomic_ref<uint32_t> shared(const uint32_t& w) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(w));
}
} // namespace

// Opens nothing yet. The id makes the mutex name, so id 3 gives "HVDeviceMutex_3" in each process
// that uses the device. The ring is laid out for 256 frames only to give it a defined state;
// setStreaming lays it out again with the real buffer size.
HVWinDevice::HVWinDevice(void* managerWindow, const char* devicePath, uint32_t deviceId)
    : HVDeviceProxy(deviceId), mMainHandle(INVALID_HANDLE_VALUE), mSingleHandle(INVALID_HANDLE_VALUE),
      mManagerWindow(managerWindow) {
    char name[64];
    std::snprintf(name, sizeof name, "HVDeviceMutex_%d", static_cast<int>(deviceId));
    mDeviceMutex.create(name, false, false);
    mDevicePath.assign(devicePath ? devicePath : "");
    resetClientBuffer(256);
}

// Closes here, while the members that both threads use still exist.
HVWinDevice::~HVWinDevice() {
    close(false);
}

// ---- requests -------------------------------------------------------------------------------

bool HVWinDevice::request(void* handle, uint32_t code, void* record, uint32_t length, uint32_t* returned) {
    // Refusing a missing handle here lets callers skip that check. `returned` is not written in
    // that case, so callers start it at 0.
    if (!valid(handle)) return false;
    DWORD bytes = 0;
    // The record goes in as well: a buffered request sees only what the input buffer carries.
    const BOOL ok = DeviceIoControl(handle, code, record, record ? length : 0, record, length, &bytes, nullptr);
    // Stored for a failed request too, so the count alone does not show success.
    if (returned) *returned = bytes;
    return ok != FALSE;
}

bool HVWinDevice::mainRequest(uint32_t code, void* record, uint32_t length, uint32_t* returned) {
    return request(mMainHandle, code, record, length, returned);
}

bool HVWinDevice::singleRequest(uint32_t code, void* record, uint32_t length, uint32_t* returned) {
    return request(mSingleHandle, code, record, length, returned);
}

// An answer of any size but four bytes counts as a failure, so a partly filled word is not passed
// on.
uint32_t HVWinDevice::readWord(void* handle, uint32_t code, uint32_t failure) {
    uint32_t value = 0, returned = 0;
    return request(handle, code, &value, sizeof value, &returned) && returned == sizeof value ? value : failure;
}

// Turns hubLatency, in milliseconds, into frames for direction 1: 48000 Hz and a latency of 2 give
// 96. The product is formed in 64 bits so that a high rate cannot overflow it.
int32_t HVWinDevice::getHubLatency(int32_t rate, int32_t direction) {
    if (hubLatency == 0 || direction != 1) return 0;
    return static_cast<int32_t>(int64_t{rate} * hubLatency / 1000);
}

// The request goes to the single-instance file although only the main file is checked; without the
// former, request() refuses and the zeroed record stays.
bool HVWinDevice::getMixer(DeviceMixerInfo& mixer) {
    std::memset(&mixer, 0, sizeof mixer);
    if (!isOpen(false)) return false;
    if (!singleRequest(HVIOCTL_GET_DEVICE_MIXER, &mixer, sizeof mixer)) return false;
    // A driver that answers with an entirely empty record has no mixer to offer, which is reported
    // like a failure.
    return mixer.Out.count > 0 || mixer.In.count > 0 || mixer.syncCount > 0 || mixer.Monitor.count > 0 ||
           mixer.switchPresent != 0;
}

bool HVWinDevice::setMixer(const DeviceMixerInfo& mixer) {
    if (!isOpen(false)) return false;
    // The driver's answer is written over the record, so the caller's const one is not passed
    // itself.
    DeviceMixerInfo copy = mixer;
    return singleRequest(HVIOCTL_SET_DEVICE_MIXER, &copy, sizeof copy);
}

uint32_t HVWinDevice::getMidiInPacketSize() {
    return isOpen(true) ? readWord(mMainHandle, HVIOCTL_DATAPIPE_GET_IN_PACKET_SIZE, 0) : 0;
}

uint32_t HVWinDevice::getMidiOutPacketSize() {
    return isOpen(true) ? readWord(mMainHandle, HVIOCTL_DATAPIPE_GET_OUT_PACKET_SIZE, 0) : 0;
}

bool HVWinDevice::writeMidi(const void* bytes, uint32_t length) {
    if (!isOpen(true)) return false;
    // A host block's MIDI goes from a record on this thread's stack, whose pages need no check per
    // request; the stage it comes from is the caller's heap.
    uint8_t record[kMidiWriteRecord];
    // A message longer than the stack record goes straight from the caller's memory instead of
    // being cut.
    if (length > sizeof record) return mainRequest(HVIOCTL_DATAPIPE_WRITE, const_cast<void*>(bytes), length);
    std::memcpy(record, bytes, length);
    return mainRequest(HVIOCTL_DATAPIPE_WRITE, record, length);
}

// The ring itself is the record of this request, passed in place and not copied first.
bool HVWinDevice::attachMidiReader(DataPipeReaderRing* ring, uint32_t length) {
    return isOpen(true) && mainRequest(HVIOCTL_DATAPIPE_ATTACH_READER, ring, length);
}

bool HVWinDevice::rearmMidiRead() {
    return isOpen(true) && mainRequest(HVIOCTL_DATAPIPE_REARM_READ, nullptr, 0);
}

bool HVWinDevice::resumeMidiRead() {
    return isOpen(true) && mainRequest(HVIOCTL_DATAPIPE_RESUME_READ, nullptr, 0);
}

bool HVWinDevice::detachMidiReader() {
    return isOpen(true) && mainRequest(HVIOCTL_DATAPIPE_DETACH_READER, nullptr, 0);
}

// Without both files the outputs keep their old values. After a request that failed they hold what
// the record holds, which is zero unless the driver wrote to it.
bool HVWinDevice::getMidiFifoStatus(int32_t& queued, int32_t& free) {
    if (!isOpen(true)) return false;
    DataPipeFifoStatus status{0, 0};
    const bool ok = mainRequest(HVIOCTL_DATAPIPE_GET_FIFO_STATUS, &status, sizeof status);
    queued = status.queued;
    free = status.free;
    return ok;
}

bool HVWinDevice::resetMidiFifo() {
    return isOpen(true) && mainRequest(HVIOCTL_DATAPIPE_RESET, nullptr, 0);
}

// The main file is required in either case; withStream asks for the single-instance file on top of
// it.
bool HVWinDevice::isOpen(bool withStream) const {
    return valid(mMainHandle) && (!withStream || valid(mSingleHandle));
}

// With only the main file open the request is refused, and readWord's failure value makes the
// answer 0.
uint32_t HVWinDevice::countProcessClients() {
    return isOpen(false) ? readWord(mSingleHandle, HVIOCTL_COUNT_PROCESS_CLIENTS, 0) : 0;
}

uint32_t HVWinDevice::getClientCount() {
    return isOpen(false) ? readWord(mSingleHandle, HVIOCTL_GET_CLIENT_COUNT, 0) : 0;
}

// Returns 0 with the first byte of the reply, -998 for a null pointer, -1000 without the main
// file, -2000 for a cancelled read and -999 for other failures. The byte is cleared early, so a
// failure after the null check leaves 0 in it.
int32_t HVWinDevice::readInterruptIn(uint8_t* data) {
    if (!data) return -998;
    *data = 0;
    if (!valid(mMainHandle)) return -1000;
    InterruptInReply reply{};
    if (!mainRequest(HVIOCTL_READ_INTERRUPT_IN, &reply, sizeof reply)) return -999;
    if (reply.status == 0) {
        *data = reply.data[0];
        return 0;
    }
    return static_cast<uint32_t>(reply.status) == kStatusCancelled ? -2000 : -999;
}

// An answer shorter than the whole record is a failure, since its missing fields would read as
// zero.
bool HVWinDevice::getStreamSettings(DeviceSettingsHeader& settings) {
    std::memset(&settings, 0, sizeof settings);
    if (!isOpen(false)) return false;
    uint32_t returned = 0;
    return mainRequest(HVIOCTL_GET_DEVICE_SETTINGS, &settings, sizeof settings, &returned) &&
           returned == sizeof settings;
}

// The record carries both the command and its answer: the driver's reply replaces the payload.
bool HVWinDevice::propertyCommand(PropertyCommand& record) {
    return valid(mMainHandle) && mainRequest(HVIOCTL_EPT_COMMAND, &record, sizeof record);
}

bool HVWinDevice::filePropertyCommand(PropertyCommand& record) {
    return isOpen(true) && singleRequest(HVIOCTL_EPT_FILE_COMMAND, &record, sizeof record);
}

namespace {
// Puts the low valueBytes of the value at the start of the payload and leaves the rest zero. Four
// bytes suit a plain word; a pointer needs all eight.
PropertyCommand command(uint32_t code, uint64_t value = 0, size_t valueBytes = 4) {
    PropertyCommand record{};
    record.command = code;
    std::memcpy(record.payload, &value, valueBytes);
    return record;
}
uint32_t valueOf(const PropertyCommand& record) {
    uint32_t v;
    std::memcpy(&v, record.payload, 4);
    return v;
}
} // namespace

// Returns 0 for a failed command as well, so a 0 does not prove that the driver answered.
uint32_t HVWinDevice::getPerformanceMode() {
    PropertyCommand record = command(kPropPerformanceMode);
    return propertyCommand(record) ? valueOf(record) : 0;
}

// Returns the word found in the record after the call and not the argument, so a caller sees a
// mode the driver put there instead.
uint32_t HVWinDevice::setPerformanceMode(uint32_t mode) {
    PropertyCommand record = command(kPropSetPerformanceMode, mode);
    return propertyCommand(record) ? valueOf(record) : 0;
}

// Returns -1 when the question could not be put, which keeps it apart from a 0 answered by the
// driver.
int32_t HVWinDevice::isInputOwner() {
    PropertyCommand record = command(kPropIsInputOwner);
    return filePropertyCommand(record) ? static_cast<int32_t>(valueOf(record)) : -1;
}

// The claim is made in the name of this object's address. readInputs compares the same address
// with the token in the input ring and silences the input if another owner holds it, so both
// places must use the same value.
bool HVWinDevice::setInputOwner(bool claim) {
    PropertyCommand record = command(kPropSetInputOwner, claim ? reinterpret_cast<uintptr_t>(this) : 0, 8);
    return filePropertyCommand(record);
}

int32_t HVWinDevice::isOutputOwner() {
    PropertyCommand record = command(kPropIsOutputOwner);
    return filePropertyCommand(record) ? static_cast<int32_t>(valueOf(record)) : -1;
}

// Output ownership is sent as a plain 1 or 0 in four bytes, with no token.
bool HVWinDevice::setOutputOwner(bool claim) {
    PropertyCommand record = command(kPropSetOutputOwner, claim ? 1 : 0);
    return filePropertyCommand(record);
}

bool HVWinDevice::canInputMonitor() {
    DeviceMixerInfo mixer;
    return getMixer(mixer) && mixer.switchPresent != 0 && mixer.InputMonitoringASIOControlled != 0;
}

// Reads the whole mixer record, changes one byte and writes the record back, so the other settings
// return as they were read. The channel is ignored: the switch applies to the unit as a whole.
bool HVWinDevice::setInputMonitor(int32_t /*channel*/, bool on) {
    DeviceMixerInfo mixer;
    if (!getMixer(mixer) || mixer.switchPresent == 0 || mixer.InputMonitoringASIOControlled == 0) return false;
    // One product takes other values, with zero meaning on: it gets 0x00 for on and 0xC0 for off,
    // where the others get 1 and 0.
    uint8_t value = isDevice(0x0A4E, 0x4040) ? (on ? 0x00 : 0xC0) : (on ? 1 : 0);
    std::memcpy(reinterpret_cast<uint8_t*>(&mixer) + 3828, &value, 1);
    return setMixer(mixer);
}

bool HVWinDevice::vendorRequest(uint8_t direction, uint8_t type, uint8_t recipient, uint8_t request,
                                uint16_t value, uint16_t index, uint16_t length, void* data, uint32_t* answered) {
    // The block is a USB setup packet of 8 bytes followed by the data stage, so a length of 4
    // makes 12 bytes. The 16-bit fields are copied in the machine's byte order, which on Windows
    // is the little-endian order USB expects.
    std::vector<uint8_t> block(size_t{length} + 8);
    block[0] = static_cast<uint8_t>(direction | type | recipient);
    block[1] = request;
    std::memcpy(&block[2], &value, 2);
    std::memcpy(&block[4], &index, 2);
    std::memcpy(&block[6], &length, 2);
    if (length && data) std::memcpy(&block[8], data, length);
    uint32_t returned = 0;
    const bool ok =
        mainRequest(HVIOCTL_STD_VENDOR_REQUEST, block.data(), static_cast<uint32_t>(block.size()), &returned);
    // Copies the full length back, whatever the unit sent, so callers must use `answered` to know
    // how much of it is the answer. With a length of 64, 12 returned bytes mean 4 answered; 8 or
    // fewer mean 0.
    if (ok && direction == 0x80 && length && data) std::memcpy(data, &block[8], length);
    // The driver answers the setup record's 8 bytes and what the unit sent after them.
    if (answered) *answered = ok && direction == 0x80 ? std::min<uint32_t>(returned > 8 ? returned - 8 : 0, length) : 0;
    return ok;
}

// ---- open, close, start ----------------------------------------------------------------------

bool HVWinDevice::lockDevice() {
    // Other threads may wait without limit, since no close waits for the status thread's end on
    // their behalf. Thread ids are never 0, so the comparison also holds while no status thread
    // runs.
    if (mStatusThreadId.load() != GetCurrentThreadId()) return mDeviceMutex.lock(INFINITE) == Mutex::kLocked;
    // On the status thread: a close waits for this thread's end while it holds the mutex.
    for (;;) {
        // The short wait is what lets the loop look at mStatusStop between tries; a wait without
        // limit would leave close and this thread waiting for each other.
        const int r = mDeviceMutex.lock(10);
        if (r == Mutex::kLocked) return true;
        if (r == Mutex::kFailed || mStatusStop.load()) return false;
    }
}

// Opens only what is not open yet, so it can be repeated, and a call with withStream adds the
// single-instance file to an open main file. If that second file is refused the main one stays
// open and the result is false.
bool HVWinDevice::open(bool withStream) {
    if (!lockDevice()) return false;
    if (!valid(mMainHandle)) {
        HANDLE h = CreateFileA(mDevicePath.text(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            mMainHandle = h;
            startStatusThread();
        }
    }
    if (withStream && valid(mMainHandle)) {
        if (!valid(mSingleHandle)) {
            HVString path(mDevicePath);
            path.append(kFileSuffixSingleInstance);
            mSingleHandle = CreateFileA(path.text(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
        }
        if (valid(mSingleHandle)) {
            // Sent on each call that asks for the stream, also when the file was open already.
            uint32_t pid = GetCurrentProcessId();
            singleRequest(HVIOCTL_SET_CLIENT_PROCESS_ID, &pid, sizeof pid);
        }
    }
    mDeviceMutex.unlock();
    return isOpen(withStream);
}

// Takes things down in the reverse order of open: stream, audio thread, single-instance file, then
// status thread and main file. Each thread ends before the handle it uses is closed. keepMain
// leaves the main file, the status thread and the mapped block in place.
void HVWinDevice::close(bool keepMain) {
    if (!lockDevice()) return;
    if (valid(mSingleHandle)) {
        // Takes the device mutex again while this method holds it, so the mutex must let its owner
        // lock it more than once.
        setStreaming(nullptr, nullptr, false);
        stopAudioThread();
        CloseHandle(mSingleHandle);
        mSingleHandle = INVALID_HANDLE_VALUE;
    }
    if (!keepMain) {
        stopStatusThread();
        // open() does not bring this view back; StartDevice has to map it again. Until then
        // availableInput reports no frames.
        mDriverShared = nullptr;
        if (valid(mMainHandle)) CloseHandle(mMainHandle);
        mMainHandle = INVALID_HANDLE_VALUE;
    }
    mDeviceMutex.unlock();
}

bool HVWinDevice::StartDevice(const char* /*text*/, AsioRegistry& /*registry*/) {
    if (!open(false)) return false;
    char text[256];
    std::memset(text, 0, sizeof text);
    // The buffer is zeroed and one byte longer than the request, so the text ends even if the
    // driver fills all 255.
    if (mainRequest(HVIOCTL_GET_MANUFACTURER_STRING, text, 255)) manufacturerName.assign(text);
    std::memset(text, 0, sizeof text);
    if (mainRequest(HVIOCTL_GET_PRODUCT_STRING, text, 255)) productName.assign(text);
    {
        // Read into a scratch copy: the record keeps the one the process shares.
        auto read = std::make_unique<DeviceDescriptorInfo>();
        mainRequest(HVIOCTL_GET_DESCRIPTOR_DUMP, read.get(), sizeof *read);
        setDescriptorInfo(*read);
    }

    // The driver answers in mResult with the address at which the shared block is mapped in this
    // process. Without it there is no input ring to read, so the start is given up and the files
    // are closed.
    HnIOCTL map{sizeof(HnIOCTL), kHnIoctlMapSharedBlock, 1, kHvDriverSMMappedSize, 0};
    mainRequest(HVIOCTL_GENERIC_REQUEST, &map, sizeof map);
    mDriverShared = reinterpret_cast<const HvDriverSMClientView*>(static_cast<uintptr_t>(map.mResult));
    if (!mDriverShared) {
        close(false);
        return false;
    }
    kernelDriverVersion = readWord(mMainHandle, HVIOCTL_GET_DRIVER_VERSION, 0);
    if (readWord(mMainHandle, HVIOCTL_GET_INTERFACE_VERSION, 0) < kInterfaceVersion) close(false);

    mHubCount = 0;
    behindHub = 0;
    // Known devices skip the walk up the device tree, and their hub count stays 0.
    if (!isKnownDevice()) {
        bool found = false;
        searchParentHubs(CM_Get_Device_IDA, CM_Get_Parent, getDeviceId(), found, descriptorInfo().productId,
                         descriptorInfo().vendorId, mHubCount);
        behindHub = found ? 1 : 0;
    }
    // Only a unit found behind a hub is asked. A failed read gives 0, which getHubLatency treats
    // as no extra latency.
    if (behindHub) {
        hubLatency = 0;
        hubLatency = readWord(mMainHandle, HVIOCTL_REPORT_HUB_PORT, 0);
    }
    uint32_t speed = 0, returned = 0;
    // A failed request leaves highSpeed at its earlier value.
    if (mainRequest(HVIOCTL_GET_HIGH_SPEED, &speed, sizeof speed, &returned)) highSpeed = speed != 0;

    PropertyCommand serial = command(kPropSerial);
    if (propertyCommand(serial)) {
        // The driver's text ends within the record, or the record ends it.
        char text40[sizeof serial.payload + 1] = {};
        std::memcpy(text40, serial.payload, sizeof serial.payload);
        serialNumber.assign(text40);
    }
    return true;
}

bool HVWinDevice::applyStreamConfig(const CurrentConfig& config, AsioRegistry& registry,
                                    DeviceSettingsHeader& settings) {
    if (!isOpen(true)) return false;
    if (std::memcmp(&config, &currentConfig, sizeof config) == 0) return true;
    // Taken before close(true), which stops the stream and clears both mStreaming and
    // mStreamingDriver.
    const bool wasStreaming = isStreaming();
    const bool singleOpen = valid(mSingleHandle);
    HVAsioDriver* driver = mStreamingDriver;
    // The configuration is sent with the stream file closed and the main file still open, since
    // the request needs the latter.
    close(true);
    CurrentConfig record = config;
    const bool ok = request(mMainHandle, HVIOCTL_SET_CURRENT_CONFIG, &record, sizeof record);
    if (singleOpen) open(true);
    DeviceSettingsHeader fresh;
    if (!getStreamSettings(fresh)) return ok;
    // The stream is restarted only if buffer size and channel counts are unchanged. Going from
    // 48000 to 96000 Hz at 256 frames restarts it; a change to 512 frames leaves it stopped and
    // the caller's settings untouched.
    const bool sameShape = fresh.bufferSize == settings.bufferSize &&
                           fresh.config.inChannels == settings.config.inChannels &&
                           fresh.config.outChannels == settings.config.outChannels;
    if (sameShape) settings = fresh;
    adoptStreamConfig(fresh);
    if (wasStreaming && sameShape && driver) setStreaming(driver, &settings, false);
    // Only a format the driver accepted is remembered.
    if (ok) saveFormatChoice(registry);
    return ok;
}

// ---- streaming --------------------------------------------------------------------------------

void HVWinDevice::resetClientBuffer(uint32_t triggerSize) {
    // Negative values become 0 first, because as unsigned numbers they would turn into huge
    // counts. Call this before the driver is given the buffer, as setStreaming does.
    ClientAudioSM::init(mClientBuffer[0].ring, static_cast<uint32_t>(std::max(0, currentConfig.outChannels)),
                        static_cast<uint32_t>(std::max(0, currentConfig.rate)));
    mClientBuffer[0].mTriggerFrames = triggerSize;
    shared(mClientBuffer[0].armed).store(0);
    std::atomic_ref<uint64_t>(mClientBuffer[0].stamp).store(0);
    // This value means that no read position is known yet, and availableInput returns 0 while it
    // stands.
    shared(mClientBuffer[0].triggerBase).store(0xFFFFFFFF);
}

// One 64-bit result carries both parts: flags in the low half, their value in the high half.
// 0x0000BB8000000004 gives bits 4 and value 48000.
bool HVWinDevice::readNotification(uint32_t& bits, uint32_t& value) {
    HnIOCTL read{sizeof(HnIOCTL), kHnIoctlGetNotification, 0, 0, 0};
    if (!mainRequest(HVIOCTL_GENERIC_REQUEST, &read, sizeof read)) return false;
    bits = static_cast<uint32_t>(read.mResult);
    value = static_cast<uint32_t>(read.mResult >> 32);
    return true;
}

// The start methods register a thread and its event; the stop methods send nulls in their place
// before they close the event.
bool HVWinDevice::registerWakeup(void* handle, uint32_t code, void* thread, void* event) {
    WakeupRegistration registration{0, reinterpret_cast<uintptr_t>(thread), reinterpret_cast<uintptr_t>(event)};
    return request(handle, code, &registration, sizeof registration);
}

// Null settings mean stop. A change of state sleeps for 10 ms, and 20 ms more on success, with the
// mutex held, so other clients of the device wait that long.
bool HVWinDevice::setStreaming(HVAsioDriver* driver, const DeviceSettingsHeader* settings, bool clearNotifications) {
    const bool start = settings != nullptr;
    if (!lockDevice()) return false;
    if (start) {
        mStreamingDriver = driver;
    } else {
        // The thread ends before the driver pointer is cleared, so a pumpAudio in progress can
        // finish with the driver it picked up.
        stopAudioThread();
        mStreamingDriver = nullptr;
    }
    if (!valid(mSingleHandle)) {
        mDeviceMutex.unlock();
        return false;
    }
    // Starting a stream that already runs only exchanges the streaming driver; the new settings
    // are not applied.
    if (start == isStreaming()) {
        mDeviceMutex.unlock();
        return true;
    }
    uint32_t bits = 0, value = 0;
    if (clearNotifications) readNotification(bits, value);
    StreamControlRequest control{};
    if (start) {
        // The ring must be ready before the control request gives the driver its address.
        resetClientBuffer(settings->bufferSize);
        control.start = 1;
        control.buffer = reinterpret_cast<uintptr_t>(mClientBuffer.get());
    } else {
        stopAudioThread();
        // Cleared before the request, so that pollStatus does not report a notification caused by
        // this stop as a broken stream.
        mStreaming.store(0);
    }
    const bool ok = singleRequest(HVIOCTL_STREAM_CONTROL, &control, sizeof control);
    Sleep(10);
    if (ok) {
        mStreaming.store(start ? 1 : 0);
        Sleep(20);
    }
    // A refused stop still counts as stopped here; otherwise a later start would be taken as
    // already done.
    if (!start) mStreaming.store(0);
    const bool startThread = ok && isStreaming();
    mDeviceMutex.unlock();
    // Runs after the unlock, so the wait for the new thread does not hold up others who need the
    // mutex.
    if (startThread) startAudioThread();
    return ok;
}

void HVWinDevice::startAudioThread() {
    if (mAudioThread) return;
    // The start event is reset by hand and the wake event resets itself. Several wakeups before
    // the next wait therefore merge into one, which is why pumpAudio looks again for input after
    // each pass.
    mAudioStarted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    mAudioWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    mAudioStop.store(false);
    DWORD id = 0;
    mAudioThread = CreateThread(nullptr, 0, audioThreadMain, this, 0, &id);
    if (!mAudioThread) {
        closeEvent(mAudioStarted);
        closeEvent(mAudioWake);
        return;
    }
    mAudioThreadId.store(id);
    // The thread reads both event members before it signals, so the start event can be closed
    // afterwards.
    WaitForSingleObject(mAudioStarted, 1000);
    closeEvent(mAudioStarted);
    registerWakeup(mSingleHandle, HVIOCTL_REGISTER_APC_BS, mAudioThread, mAudioWake);
    // A refused priority is not an error: the thread runs at what it has.
    if (GetThreadPriority(mAudioThread) < THREAD_PRIORITY_TIME_CRITICAL &&
        SetThreadPriority(mAudioThread, THREAD_PRIORITY_TIME_CRITICAL))
        debugPrintf("ASIO modify ThreadPrio to:%d\n", GetThreadPriority(mAudioThread));
    // Set last, when the thread is up and its wakeup has been requested; resetClientBuffer clears
    // it again.
    shared(mClientBuffer[0].armed).store(1);
    mPumpProbe.start("pumpAudio", 0xFFFFFFFF);
}

void HVWinDevice::stopAudioThread() {
    if (!mAudioThread && !mAudioWake) return;
    // The registration is withdrawn before the event closes, so the driver is not left with a dead
    // handle. The stop flag is set before the event, so the woken thread finds it.
    registerWakeup(mSingleHandle, HVIOCTL_REGISTER_APC_BS, nullptr, nullptr);
    mAudioStop.store(true);
    if (mAudioWake) SetEvent(mAudioWake);
    if (mAudioThread) {
        // A thread that waited for its own end would never return, so in that case only its handle
        // is closed.
        if (mAudioThreadId.load() != GetCurrentThreadId()) WaitForSingleObject(mAudioThread, INFINITE);
        CloseHandle(mAudioThread);
    }
    mAudioThread = nullptr;
    mAudioThreadId.store(0);
    closeEvent(mAudioWake);
}

void HVWinDevice::startStatusThread() {
    if (mStatusThread) return;
    mStatusStarted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    mStatusWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    mStatusStop.store(false);
    DWORD id = 0;
    mStatusThread = CreateThread(nullptr, 0, statusThreadMain, this, 0, &id);
    if (!mStatusThread) {
        closeEvent(mStatusStarted);
        closeEvent(mStatusWake);
        return;
    }
    mStatusThreadId.store(id);
    WaitForSingleObject(mStatusStarted, 10000);
    closeEvent(mStatusStarted);
    // Registered after the thread id is stored, so the id is known before the first pollStatus,
    // whose lockDevice call depends on it.
    registerWakeup(mMainHandle, HVIOCTL_REGISTER_APC_Notify, mStatusThread, mStatusWake);
}

void HVWinDevice::stopStatusThread() {
    if (!mStatusThread && !mStatusWake) return;
    registerWakeup(mMainHandle, HVIOCTL_REGISTER_APC_Notify, nullptr, nullptr);
    // Also ends the retry loop in lockDevice if the status thread is waiting there for the mutex
    // that close holds.
    mStatusStop.store(true);
    if (mStatusWake) SetEvent(mStatusWake);
    if (mStatusThread) {
        if (mStatusThreadId.load() != GetCurrentThreadId()) WaitForSingleObject(mStatusThread, INFINITE);
        CloseHandle(mStatusThread);
    }
    mStatusThread = nullptr;
    mStatusThreadId.store(0);
    closeEvent(mStatusWake);
}

uint32_t HVWinDevice::audioThreadMain(void* self) {
    auto* device = static_cast<HVWinDevice*>(self);
    debugPrintf("Entering Thread...\n");
    HANDLE wake = device->mAudioWake;
    SetEvent(device->mAudioStarted);
    for (;;) {
        // The wait is alertable, so an APC queued to this thread can run and end it with
        // WAIT_IO_COMPLETION. That is no request for audio, and the loop waits again.
        const DWORD r = WaitForSingleObjectEx(wake, INFINITE, TRUE);
        if (r == WAIT_IO_COMPLETION) continue;
        // Checked before pumping, so the wakeup sent by stopAudioThread runs no further periods.
        if (r != WAIT_OBJECT_0 || device->mAudioStop.load()) break;
        device->pumpAudio();
    }
    debugPrintf("Leaving Thread...\n");
    return 0;
}

uint32_t HVWinDevice::statusThreadMain(void* self) {
    auto* device = static_cast<HVWinDevice*>(self);
    HANDLE wake = device->mStatusWake;
    SetEvent(device->mStatusStarted);
    for (;;) {
        const DWORD r = WaitForSingleObjectEx(wake, INFINITE, TRUE);
        if (r == WAIT_IO_COMPLETION) continue;
        if (r != WAIT_OBJECT_0 || device->mStatusStop.load()) break;
        device->pollStatus();
    }
    return 0;
}

// Handles one condition per wakeup, a broken stream first. Each branch checks isStreaming, so
// nothing is posted for a stream that is already stopped.
void HVWinDevice::pollStatus() {
    if (!valid(mMainHandle)) return;
    uint32_t bits = 0, value = 0;
    if (!readNotification(bits, value)) return;
    if (bits & kNotifyStreamBroken) {
        if (isStreaming()) postNotice(kWmStreamNotice, 0);
    } else if (bits & kNotifyPerformanceMode) {
        if (isStreaming()) {
            // Runs on the status thread, where lockDevice gives up once a close has asked this
            // thread to end.
            setStreaming(nullptr, nullptr, false);
            postNotice(kWmStreamNotice, 0);
        }
    } else if (bits & kNotifyStreamStarted) {
        // A rate of 48000 reported while currentConfig holds 44100 posts a notice; an equal rate
        // posts none.
        if (isStreaming() && static_cast<int32_t>(value) != currentConfig.rate)
            postNotice(kWmRateNotice, value);
    }
}

void HVWinDevice::postNotice(uint32_t message, uintptr_t wParam) {
    if (!mManagerWindow) return;
    // Counted before posting, because the window's thread may take the message and call
    // noticeTaken before PostMessage returns. A failed post takes the count back.
    mNoticesInFlight.fetch_add(1, std::memory_order_acq_rel);
    if (!PostMessageA(static_cast<HWND>(mManagerWindow), message, wParam, reinterpret_cast<LPARAM>(this)))
        mNoticesInFlight.fetch_sub(1, std::memory_order_acq_rel);
}

// ---- the audio path ---------------------------------------------------------------------------

uint32_t HVWinDevice::availableInput() {
    const uint32_t position = shared(mClientBuffer[0].triggerBase).load();
    if (position == 0xFFFFFFFF || !mDriverShared) return 0;
    const AudioSM& input = mDriverShared->input;
    if (!ClientAudioSM::usableRing(input)) return 0;
    const uint32_t maxFrames = input.mMaxFrames;
    // Unsigned subtraction keeps this right when the counters wrap: position 0xFFFFFF00 and a
    // write position of 0x100 give 512 frames.
    uint32_t n = shared(input.writeCount).load() + input.writeOffset - position;
    if (n > maxFrames) {
        debugPrintf("ASIO availableFrames > uMaxFrames\n");
        // Skips one full ring of input and passes the same number of frames to the client ring
        // without samples. With a ring of 4096 and 5000 frames waiting, 904 remain. The write
        // count is read again because the driver may have moved on.
        shared(mClientBuffer[0].triggerBase).store(position + maxFrames);
        ClientAudioSM::write(mClientBuffer[0].ring, nullptr, maxFrames, 0);
        mDroppedInputFrames.fetch_add(maxFrames, std::memory_order_relaxed);
        n = shared(input.writeCount).load() + input.writeOffset - (position + maxFrames);
    }
    return n;
}

void HVWinDevice::readInputs(ChannelBufferSet& set, uint32_t index) {
    if (!mDriverShared || !set.scratch()) return;
    const AudioSM& input = mDriverShared->input;
    uint32_t position = shared(mClientBuffer[0].triggerBase).load();
    ClientAudioSM::read(input, position, set.scratch(), set.frames(), set.capacityBytes() / 4, nullptr);
    // Storing the position is what marks these frames as consumed for availableInput.
    shared(mClientBuffer[0].triggerBase).store(position);
    // Input held by another owner is replaced by silence after the read, so this client still
    // advances at the same pace. An owner file of 0 means that nobody holds the input, and the
    // samples pass.
    const uint64_t ownerFile = ClientAudioSM::inputOwnerFile(input);
    if (ownerFile != 0 && ClientAudioSM::inputOwnerToken(input) != reinterpret_cast<uintptr_t>(this))
        std::memset(set.scratch(), 0, set.capacityBytes());
    set.deinterleave(index);
}

void HVWinDevice::writeOutputs(ChannelBufferSet& set, uint32_t index, uint32_t latency) {
    uint32_t count = 0;
    const int32_t* samples = set.interleaveShifted(index, count);
    // The client ring holds its own channel count; never more than the set filled.
    const uint32_t channels = std::max(1u, mClientBuffer[0].ring.mChannelsPerFrame);
    // With 1024 samples and 2 ring channels up to 512 frames are written, with 4 channels up to
    // 256. The minimum of one channel above avoids a division by zero for a ring laid out without
    // outputs.
    const uint32_t frames = std::min(set.frames(), count / channels);
    if (samples) ClientAudioSM::write(mClientBuffer[0].ring, samples, frames, latency);
}

void HVWinDevice::pumpAudio() {
    // A local copy keeps one driver for the whole call, even if mStreamingDriver is exchanged
    // meanwhile.
    HVAsioDriver* driver = mStreamingDriver;
    if (!driver) return;
    std::atomic_ref<uint64_t> stamp(mClientBuffer[0].stamp);
    // A stamp is used once and then cleared, so a wakeup without a new one does not measure from
    // an old time.
    if (const uint64_t s = stamp.load()) {
        mPumpProbe.startAt(static_cast<int64_t>(s));
        stamp.store(0);
    } else {
        debugPrintf("ASIO m_cSharedMemory.mTriggerTime == 0\n");
    }
    const uint32_t trigger = mClientBuffer[0].mTriggerFrames;
    uint32_t a = availableInput();
    // Less than one trigger's worth stays in the ring for the next wakeup; only the pending count
    // is published.
    if (a < trigger) {
        mPendingInput.store(a, std::memory_order_release);
        return;
    }
    driver->timestampFilter().markFilter(a);
    // Further passes pick up input that arrived during processing: with a trigger of 256, 300
    // frames left run another pass and 100 end the loop. The limit of three brings the thread back
    // to its wait, where it notices a stop.
    for (int pass = 0; pass < 3; ++pass) {
        driver->processAvailable(a, this);
        a = availableInput();
        if (a < trigger) break;
    }
    driver->timestampFilter().updateFilter(a);
    // Pairs with the acquire load in pendingInput, which other threads may call.
    mPendingInput.store(a, std::memory_order_release);
}
