#include "device/OrvixDeviceObject.h"

#include "device/BootLoaderProtocol.h"
#include "device/HVAsioDriver.h"
#include "device/LastConfigResult.h"
#include "device/OrvixDeviceManager.h"
#include "model/IssueRecorder.h"
#include "model/ModelDescriptor.h"
#include "model/RemoteDevice.h"
#include "platform/win32/Folders.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Time.h"
#include "platform/win32/Version.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Two plug-in instances never close at the same time.
Ardent::Threading::Lock& deviceLock() {
    static Ardent::Threading::Lock lock;
    return lock;
}

std::string versionText(uint32_t v) {
    char text[48];
    std::snprintf(text, sizeof text, "%ld.%ld.%ld.%ld", long(v >> 24), long((v >> 16) & 0xFF),
                  long((v >> 8) & 0xFF), long(v & 0xFF));
    return text;
}

} // namespace

// ---- RingBuffer ----

bool RingBuffer::put(uint32_t word) {
    const uint32_t w = record->write.load(std::memory_order_relaxed);
    const uint32_t next = (w + 1) % record->capacity;
    if (next == record->read.load(std::memory_order_acquire)) return false;
    record->entries[w] = word;
    record->write.store(next, std::memory_order_release);
    return true;
}

bool RingBuffer::take(uint32_t& word) {
    const uint32_t r = record->read.load(std::memory_order_relaxed);
    if (r == record->write.load(std::memory_order_acquire)) return false;
    word = record->entries[r];
    record->read.store((r + 1) % record->capacity, std::memory_order_release);
    return true;
}

void RingBuffer::clear() {
    record->read.store(0);
    record->write.store(0);
}

// ---- construction ----

OrvixDeviceObject::OrvixDeviceObject()
    // The entries stay the zero pages they were mapped as.
    : mWordRecord(new (mWordPages.get()) MidiWordRing), mWordRing(mWordRecord) {
    mWordRecord->capacity = MidiWordRing::kCapacity;
    mWordRing.clear();
    mLastProcessTick.store(GetTickCount());
}

OrvixDeviceObject::~OrvixDeviceObject() {
    abandonStreamStart();
    if (mBuild == Build::DeviceManager && mOpen) closeDeviceInBootLoaderBuild();
    mVSTBlockSize = 0;
    mUSBBlockSize = 0;
    freeConverters();
}

CDeviceObjectInterface* OrvixDeviceObjectFactory::createDeviceObject() {
    return new OrvixDeviceObject();
}

// ---- driver client ----

bool OrvixDeviceObject::initialize() {
    return oc_init(this);
}

void OrvixDeviceObject::terminate() {
    oc_term(this);
}

void OrvixDeviceObject::orvixAttached(HVDeviceProxy*) {
    std::lock_guard<Ardent::Threading::Lock> guard(mObjectLock);
    for (CHardwareInterfaceListener* listener : listeners)
        listener->deviceAttached(this);
}

void OrvixDeviceObject::orvixDetached(HVDeviceProxy* device) {
    std::lock_guard<Ardent::Threading::Lock> guard(mObjectLock);
    if (mCurrentDevice == device) mCurrentDevice = nullptr;
    for (CHardwareInterfaceListener* listener : listeners)
        listener->deviceDetached(this);
}

int OrvixDeviceObject::deviceNotification(HVDeviceProxy*, int32_t, int32_t value, int32_t) {
    return value;
}

HVDeviceProxy* OrvixDeviceObject::findDevice(const DeviceListEntry* entry) {
    if (!entry) return nullptr;
    const int32_t count = oc_getDeviceCount(this);
    for (int32_t i = 0; i < count; ++i) {
        DeviceInfoRecord info;
        if (oc_getDeviceInfo(this, i, &info) && info.deviceId == entry->deviceId)
            return oc_getDevice(this, i);
    }
    return nullptr;
}

// ---- the poll ----

bool OrvixDeviceObject::isConnected(const DeviceListEntry* wanted) {
    if (mBuild == Build::DeviceManager) return isConnectedInBootLoaderBuild(wanted);
    std::lock_guard<Ardent::Threading::Lock> guard(mObjectLock);
    // Initialises the process's manager, rebuilds a list marked changed, marks it changed when the
    // driver counts other units, and notes a configuration that lacked bus bandwidth.
    OrvixDeviceManager::instance().refresh();

    if (!mCurrentDevice) {
        if (mOpen) {
            closeDevice();
            mWanted = nullptr;
        } else if (wanted) {
            mCurrentDevice = findDevice(wanted);
        }
    }
    if (mCurrentDevice && !mOpen) {
        openDevice(wanted);
        PartLatencyState& latency = getPartLatency();
        for (int i = 0; i < PartLatencyState::kParts; ++i) {
            latency.enabled[i] = 0;
            latency.pending[i] = 0;
        }
        latency.value = 0;
        mRebuildConverters = true;
        if (!mHostSuspended) resumeBody(mStartsInBackground);
    }
    if (mOpen && mMidiRunning) {
        drainReceivedWords();
        const uint32_t now = GetTickCount();
        const uint32_t last = mLastProcessTick.load(std::memory_order_relaxed);
        if (!mIdle && now - last > idleAfterMs()) {
            mIdle = true;
            mLastSensingTick = last - kIdleAfterMs;
        }
        if (mIdle) {
            const uint32_t self = GetCurrentThreadId();
            mDirectWriter.store(self, std::memory_order_relaxed);
            if (now - mLastSensingTick >= kActiveSensingMs) {
                static const uint8_t kActiveSensing = 0xFE;
                push(&kActiveSensing, 1, 0, kCableShort);
                mLastSensingTick = now;
            }
            midiTick();
            // A host block that began meanwhile took the role: it keeps it, or its next message
            // would wait in the deferred ring's lock.
            uint32_t mine = self;
            mDirectWriter.compare_exchange_strong(mine, 0, std::memory_order_relaxed);
        }
    }
    return mOpen;
}

bool OrvixDeviceObject::openDevice(const DeviceListEntry* entry) {
    if (mBuild == Build::DeviceManager) return openDeviceInBootLoaderBuild(entry);
    mWanted = entry;
    HVDeviceProxy* device = findDevice(entry);
    if (mOpen || !device) return mOpen;
    mCurrentDevice = device;
    mOpen = oc_open(this, device) && oc_openStream(this);
    if (!mOpen) return false;

    mPackets.makeResident();
    mSlowQueue.makeResident();
    resetOutputStages();
    mRebuildConverters = true;
    mSyncValid = false;

    // The stream's start sets the unit's rate: a unit opened for a suspended host (inside its
    // effOpen, before it said its rate) would be switched there and back.
    // A start in the background sets it itself, off the poll's thread.
    if (!mHostSuspended && !mStartsInBackground) updateSampleRate();
    setConversionFactors();
    mInputFactor.trace = false;

    if (requestBiosVersion() == kBootLoaderStatus) {
        mUnitInUpdateMode = true;
    } else {
        oc_setDeviceProperty(this, kPropertyUseAllDeviceInputs, useAllDeviceInputs ? 1 : 0);
        oc_setDeviceProperty(this, kPropertySendHostInputs, sendHostInputs ? 1 : 0);
    }
    return mOpen;
}

int OrvixDeviceObject::requestBiosVersion() {
    using namespace bootloader;
    uint8_t status[kStatusSize];
    std::memset(status, 0xFE, sizeof status);
    if (!oc_vendorRequest(this, kDirectionIn, kTypeVendor, kRecipientInterface, kRequestIn, 0, 34, status,
                          sizeof status))
        return 0;
    mBiosVersion = 0;
    mBootLoader = false;
    if (status[15] != kBootLoaderStatus) return status[15];

    uint8_t command[4] = {kCommandVersion, 0, 0, 0};
    if (!oc_vendorRequest(this, kDirectionOut, kTypeVendor, kRecipientInterface, kRequestOut, 0, 17, command,
                          sizeof command))
        return 0;
    Sleep(250);
    uint8_t reply[4] = {0, 0xFF, 0, 0};
    oc_vendorRequest(this, kDirectionIn, kTypeVendor, kRecipientInterface, kRequestIn, 0, 16, reply,
                     sizeof reply);
    if (reply[1] == 0xFF) {
        mBootLoader = true;
        mBiosVersion = 90;
    } else {
        mBootLoader = false;
        mBiosVersion = reply[2] * 256 + reply[3];
    }
    return kBootLoaderStatus;
}

void OrvixDeviceObject::closeDevice() {
    if (mBuild == Build::DeviceManager) return closeDeviceInBootLoaderBuild();
    abandonStreamStart();
    std::lock_guard<Ardent::Threading::Lock> guard(deviceLock());
    mSuspended = true;
    mResetScheduled = false;
    mAwaitingSpike = false;
    mResetUnanswered = false;
    if (mMidiRunning) {
        oc_midiStop(this);
        mMidiRunning = false;
    }
    if (mOpen) {
        if (mAudioRunning) {
            oc_stop(this);
            mAudioRunning = false;
        }
        oc_close(this);
    }
    mOpen = false;
    mBootLoader = false;
    mBiosVersion = 0;
    mSyncValid = false;
}

// ---- resume, suspend, rates and sizes ----

uint32_t OrvixDeviceObject::idleAfterMs() const {
    // A host whose blocks last longer than the idle time is not idle between two of them: the
    // poll would take the direct writer's place while the host's thread writes.
    const uint32_t blockMs =
        mHostRate > 0 ? static_cast<uint32_t>(2000.0 * std::max(mVSTBlockSize, 0) / mHostRate) : 0;
    return std::max(kIdleAfterMs, blockMs);
}

void OrvixDeviceObject::resume() {
    finishStreamStart();
    mHostSuspended = false;
    resumeBody();
}

void OrvixDeviceObject::resumeInBackground() {
    {
        // A start under way ends resumed: nothing waits for it here.
        std::lock_guard<std::mutex> guard(mStarterLock);
        if (mStreamStarting.load(std::memory_order_acquire)) {
            mHostSuspended = false;
            return;
        }
    }
    finishStreamStart();
    mHostSuspended = false;
    resumeBody(true);
}

void OrvixDeviceObject::resumeBody(bool background) {
    if (!mOpen || !mSuspended) return;
    mSyncSeen = true;
    mBufferSwitches = 0;
    mLastTimestamp = kNoTimestamp;

    if (mUSBBlockSize == 0 || oc_getSampleRate(this) != static_cast<int32_t>(mDeviceRate))
        mRebuildConverters = true;
    if (mRebuildConverters) {
        if (mMidiRunning) {
            oc_midiStop(this);
            mMidiRunning = false;
        }
        if (mAudioRunning) {
            oc_stop(this);
            mAudioRunning = false;
        }
    }
    mCollectedHostFrames = 0;
    mHostBlockCompleted = true;
    if (!mAudioRunning) {
        // Until the unit's spike is found again, the host's notes wait for its clock.
        mClockPending.store(true, std::memory_order_release);
        mReadPositionAtNs.store(0, std::memory_order_release);
        // Nothing stamped for the stopped stream is in flight in the new one: a jump of its rings
        // moves none of it, and waits for none of it.
        mStampsSoundBy.store(0, std::memory_order_relaxed);
        mNotesSoundBy.store(0, std::memory_order_relaxed);
        mStampsStartBy = 0;
        mAttacksHeardBy = 0;
        mPluginMaster = oc_isPluginMaster(this);
        mUSBBlockSize = mPluginMaster ? 128 : oc_getBuffersize(this);
        if (background) {
            // The host is told the delay of the sizes asked for; should the unit settle on others,
            // the plug-in reads the delay again once the stream runs.
            mStartingDelay = getInitialDelay();
            // No converter is rebuilt under a prepareProcess until the first period arrives.
            mResyncPending = true;
            std::lock_guard<std::mutex> guard(mStarterLock);
            // A start that ended unjoined (the host suspended during it) leaves its handle here.
            if (mStreamStarter) {
                WaitForSingleObject(mStreamStarter, INFINITE);
                CloseHandle(mStreamStarter);
                mStreamStarter = nullptr;
            }
            mStreamStarting.store(true, std::memory_order_release);
            DWORD id = 0;
            mStreamStarter = CreateThread(nullptr, 0, &streamStarterMain, this, 0, &id);
            if (mStreamStarter) return;
            mStreamStarting.store(false, std::memory_order_release);
        }
        startStream();
    }
    mSuspended = false;
}

uint32_t OrvixDeviceObject::streamStarterMain(void* self) {
    auto* object = static_cast<OrvixDeviceObject*>(self);
    object->mStarterThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
    object->startStream();
    // A host that suspended meanwhile did not wait for this start: the object stays suspended.
    std::lock_guard<std::mutex> guard(object->mStarterLock);
    if (!object->mHostSuspended) object->mSuspended = false;
    object->mStreamStarting.store(false, std::memory_order_release);
    return 0;
}

void OrvixDeviceObject::finishStreamStart() {
    std::lock_guard<std::mutex> join(mStarterJoinLock);
    void* starter = nullptr;
    {
        std::lock_guard<std::mutex> guard(mStarterLock);
        starter = mStreamStarter;
    }
    if (!starter) return;
    WaitForSingleObject(starter, INFINITE);
    CloseHandle(starter);
    std::lock_guard<std::mutex> guard(mStarterLock);
    mStreamStarter = nullptr;
}

void OrvixDeviceObject::abandonStreamStart() {
    mAbandonStart.store(true, std::memory_order_release);
    finishStreamStart();
    mAbandonStart.store(false, std::memory_order_release);
}

void OrvixDeviceObject::startStream() {
    updateSampleRate();
    mInputBuffers[0][0] = nullptr;
    for (int i = 0; i < 20 && !mInputBuffers[0][0]; ++i) {
        const int32_t size =
            oc_setBuffersize(this, mUSBBlockSize, &mInputBuffers[0][0], &mOutputBuffers[0][0]);
        if (size > 0) mUSBBlockSize = size;
    }
    getInitialDelay();
    createConverters();

    mResyncPending = true;
    // A unit not ready to stream refuses the start: it gets 250 ms to take it.
    bool running = oc_start(this);
    for (const uint32_t since = GetTickCount(); !running && !startAbandoned() && GetTickCount() - since < 250;) {
        Sleep(10);
        running = oc_start(this);
    }
    if (!running) {
        mMidiInPacketSize = 0;
        return;
    }
    // The stream's first period is the unit's answer that it runs: 100 ms at most.
    for (int waited = 0;
         waited < 100 && !startAbandoned() && mBufferSwitches.load(std::memory_order_relaxed) == 0; waited += 2)
        Sleep(2);
    // A unit that reported a BIOS version sits in its boot loader: no MIDI. A refused start is
    // tried once more after the 140 ms a slow unit always had.
    if (!mMidiRunning && mBiosVersion == 0 && !startAbandoned()) {
        mMidiRunning = oc_midiStart(this, &mMidiOutPacketSize, &mMidiInPacketSize);
        if (!mMidiRunning && !startAbandoned()) {
            Sleep(140);
            mMidiRunning = oc_midiStart(this, &mMidiOutPacketSize, &mMidiInPacketSize);
        }
    }
    // Seen from other threads, the stream runs once all of it runs (a start in the background).
    mAudioRunning = true;
}

void OrvixDeviceObject::suspend() {
    // A start under way is not waited for: it sees the host suspended as it ends.
    std::lock_guard<std::mutex> guard(mStarterLock);
    mHostSuspended = true;
    mSuspended = true;
}

void OrvixDeviceObject::restart() {
    if (mSuspended) return;
    suspend();
    resume();
}

void OrvixDeviceObject::setBlockSize(int frames) {
    if (frames == mVSTBlockSize || frames < 1) return;
    finishStreamStart();
    mVSTBlockSize = frames;
    mRebuildConverters = true;
    restart();
}

void OrvixDeviceObject::setIOBlockSize(int frames) {
    if (frames == ioBlockSize || frames < 1) return;
    finishStreamStart();
    ioBlockSize = frames;
    mRebuildConverters = true;
    restart();
}

void OrvixDeviceObject::setSampleRate(float hz) {
    // A rate that is not finite could never be folded into range.
    if (hz == mHostRate || !(hz > 0.0f) || !std::isfinite(hz)) return;
    finishStreamStart();
    mHostRate = hz;
    double folded = hz;
    while (folded < 44000.0)
        folded *= 2.0;
    while (folded > 88000.0)
        folded /= 2.0;
    mDeviceRate = folded >= 46000.0 ? 48000 : 44100;
    mRebuildConverters = true;
    restart();
}

uint32_t OrvixDeviceObject::updateSampleRate() {
    // A unit already at the rate is asked nothing, and nothing waits for it.
    if (mOpen && oc_getSampleRate(this) != static_cast<int32_t>(mDeviceRate)) {
        // A unit that cannot change its rate yet refuses: it gets 250 ms to take it.
        bool set = oc_setSampleRate(this, static_cast<int32_t>(mDeviceRate));
        for (const uint32_t since = GetTickCount(); !set && !startAbandoned() && GetTickCount() - since < 250;) {
            Sleep(10);
            set = oc_setSampleRate(this, static_cast<int32_t>(mDeviceRate));
        }
        if (!set) {
            // A driver that reports no rate leaves the one asked for: the rates divide each other.
            const int32_t rate = oc_getSampleRate(this);
            if (rate > 0) mDeviceRate = static_cast<uint32_t>(rate);
        }
    }
    setConversionFactors();
    return mDeviceRate;
}

void OrvixDeviceObject::setConversionFactors() {
    mInputFactor.setRates(mHostRate, mDeviceRate);
    mOutputFactor.setRates(mDeviceRate, mHostRate);
}

int OrvixDeviceObject::getUSBBlockSize() {
    return mUSBBlockSize;
}

bool OrvixDeviceObject::hasHostBlockCompleted() {
    return mHostBlockCompleted.load(std::memory_order_relaxed);
}

// ---- preferences ----

void OrvixDeviceObject::setUseTimeStamps(bool use) {
    mUseTimestamps = use;
}

void OrvixDeviceObject::setUseLuxuryLatency(bool use) {
    mUseLuxuryLatency = use;
}

void OrvixDeviceObject::setLuxuryLatencyOffset(int samples) {
    mLuxuryLatencyOffset = samples;
    mTimestampLatency = samples;
}

void OrvixDeviceObject::setUseSampleRateConverter(bool use) {
    mUseSampleRateConverter = use;
}

void OrvixDeviceObject::setReportHub(bool report) {
    mReportHub = report;
}

// ---- state ----

bool OrvixDeviceObject::getConnectionState(int kind) {
    if (!mOpen) return true;
    if (kind == 1) return !mSuspended && !mAudioRunning;
    if (kind == 2) return !mSuspended && !mMidiRunning;
    return false;
}

bool OrvixDeviceObject::setDeviceProperty(int property, int value) {
    if (!mOpen) return false;
    return oc_setDeviceProperty(this, property, value) == (value != 0 ? 1 : 0);
}

bool OrvixDeviceObject::midiSend(const uint8_t* packets, int length) {
    if (!packets || length <= 0) return false;
    return oc_midiSend(this, packets, static_cast<uint32_t>(length));
}

bool OrvixDeviceObject::sendIndex32Byte00() {
    uint8_t byte = 0x00;
    return oc_vendorRequest(this, bootloader::kDirectionOut, bootloader::kTypeVendor,
                            bootloader::kRecipientInterface, 1, 0, 32, &byte, 1);
}

bool OrvixDeviceObject::sendIndex32ByteC0() {
    uint8_t byte = 0xC0;
    return oc_vendorRequest(this, bootloader::kDirectionOut, bootloader::kTypeVendor,
                            bootloader::kRecipientInterface, 1, 0, 32, &byte, 1);
}

bool OrvixDeviceObject::readLastConfigResult(uint32_t* value, uint32_t* usbValue) {
    return ::readLastConfigResult(value, usbValue);
}

DriverVersionTexts OrvixDeviceObject::getVersionStrings() {
    DriverVersionTexts texts;
    texts.kernelDriver = versionText(oc_getDriverVersion(this));
    texts.clientLibrary = versionText(HVAsioDriver::kDriverVersion);
    texts.asioLibrary = versionText(oc_getAsioDriverVersion(this));
    if (texts.asioLibrary == "0.0.0.0") texts.asioLibrary = "n/a";

    // The MIDI driver file's version resource; a file without one answers the version the
    // driver package always carried.
    std::string system(MAX_PATH, '\0');
    UINT length = GetSystemDirectoryA(system.data(), static_cast<UINT>(system.size()));
    if (length >= system.size()) {
        system.resize(length);
        length = GetSystemDirectoryA(system.data(), static_cast<UINT>(system.size()));
    }
    system.resize(length < system.size() ? length : 0);
    if (!system.empty()) {
        const std::string path = system + "\\drivers\\oqxmidi.sys";
        texts.midiDriver = "1.0.64.0";
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
        if (size > 0) {
            std::vector<uint8_t> block(size);
            VS_FIXEDFILEINFO* info = nullptr;
            UINT length = 0;
            if (GetFileVersionInfoA(path.c_str(), handle, size, block.data()) &&
                VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&info), &length) && info &&
                length >= sizeof(VS_FIXEDFILEINFO)) {
                const uint32_t packed =
                    ((info->dwFileVersionMS >> 16) & 0xFF) << 24 | (info->dwFileVersionMS & 0xFF) << 16 |
                    ((info->dwFileVersionLS >> 16) & 0xFF) << 8 | (info->dwFileVersionLS & 0xFF);
                texts.midiDriver = versionText(packed);
            }
        }
    }
    return texts;
}

// ---- helpers ----

CRemoteDevice* OrvixDeviceObject::owner() {
    if (mOwnerReleased.load()) return nullptr;
    CRemoteDevice* found = mOwner.load();
    if (!found)
        for (CHardwareInterfaceListener* listener : listeners)
            if (auto* model = dynamic_cast<CRemoteDevice*>(listener)) {
                found = model;
                mOwner.store(model);
                break;
            }
    return found;
}

void OrvixDeviceObject::releaseFromModel() {
    mOwnerReleased.store(true);
    // A use that began before the flag was seen ends before the model may go.
    while (mOwnerUses.load() != 0)
        std::this_thread::yield();
    mOwner.store(nullptr);
}

void OrvixDeviceObject::record(uint32_t id, int32_t code, const char* text, float value) {
    OwnerUse use(*this);
    if (CRemoteDevice* model = owner())
        if (CIssueRecorder* recorder = model->getIssueRecorder())
            recorder->flightRecorderLog(id, code, value, text, 0);
}

int OrvixDeviceObject::partCount() const {
    const int parts = mWanted && mWanted->model ? mWanted->model->partCount : PartLatencyState::kParts;
    return parts < 0 ? 0 : parts > PartLatencyState::kParts ? PartLatencyState::kParts : parts;
}
