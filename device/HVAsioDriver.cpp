/*
 * Stands between an ASIO host and the device manager's current USB unit. init reads the unit's
 * stream settings into mSettings, from which the channel, size and rate answers come;
 * createStreamBuffers then gives the host its double buffers and keeps its callbacks, and start
 * lets the stream run. processAvailable turns available input into buffer switches, each of which
 * fetches inputs, calls the host and passes outputs on. A rate, format or mode change under a
 * host's buffers can set mResetPending, and start then refuses until the host has created its
 * buffers again.
 */
#include "device/HVAsioDriver.h"

#include "device/ClientDeviceLists.h"
#include "device/DebugPrintf.h"
#include "device/HVDeviceManager.h"
#include "device/HVWinDevice.h"
#include "device/StreamFormatChoice.h"
#include "platform/win32/Sync.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
// A finished file may carry another name between the markers; tools find the field by them.
volatile const char kAsioNameField[] = "#$HNASIONAMESTRT$#--------------------------------#$HNASIONAMESTOP$#";
// The start marker is 18 characters long, so the 32 bytes from here are the name field alone.
constexpr size_t kNameFieldOffset = 18;

// The settings that hold until a unit has been read. The whole header is zeroed first, so fields
// not named here start at 0.
void setDefaults(DeviceSettingsHeader& s) {
    std::memset(&s, 0, sizeof s);
    s.performanceMode = 3;
    s.totalLatency = 953;
    s.bufferSize = 256;
    s.bufferCount = 2;
    s.config = {44100, 2, 2, 24, 24, 0};
    s.clock.UH7K_WVALUE = 12;
    s.clock.UH7K_WINDEX = 12;
}
} // namespace

// `field32` must have 32 readable bytes. The last one is overwritten by the terminator, so a name
// has at most 31 characters; 31 dashes mean that no name was put in, and the built-in one is used.
std::string HVAsioDriver::nameFromField(const char* field32) {
    char field[32];
    std::memcpy(field, field32, sizeof field);
    field[31] = 0;
    bool dashes = true;
    for (size_t i = 0; i < 31; ++i)
        dashes = dashes && field[i] == '-';
    return dashes ? std::string("Orvix USB ASIO driver") : std::string(field);
}

// The name is worked out once, on the first call, and the pointer stays good because the string is
// static. The field is copied byte by byte since it is volatile, which keeps the compiler from
// assuming the dashes it was built with.
const char* HVAsioDriver::asioDriverName() {
    static const std::string name = [] {
        char field[32];
        for (size_t i = 0; i < 32; ++i)
            field[i] = kAsioNameField[kNameFieldOffset + i];
        return nameFromField(field);
    }();
    return name.c_str();
}

const char* HVAsioDriver::asioSettingsKeyPath() {
    static const std::string path = std::string("SOFTWARE\\ASIO\\") + asioDriverName() + "\\Settings";
    return path.c_str();
}

// Needs no unit: the last vendor, product and channel counts come from the stored settings, the
// rest from setDefaults. The first latencies are derived from the default size of 256: 512 frames
// in and 256 out, until updateLatencies reads the unit's own.
HVAsioDriver::HVAsioDriver() : mRegistry(asioSettingsKeyPath()) {
    debugPrintf("HVAsioDriver::HVAsioDriver\n");
    HVString text;
    mRegistry.readText("LastVendor", text, "");
    std::snprintf(mLastVendor, sizeof mLastVendor, "%s", text.text() ? text.text() : "");
    mRegistry.readText("LastProduct", text, "");
    std::snprintf(mLastProduct, sizeof mLastProduct, "%s", text.text() ? text.text() : "");
    setDefaults(mSettings);
    uint32_t inputs = 2, outputs = 2;
    mRegistry.readDword("LastInputs", inputs, 2);
    mRegistry.readDword("LastOutputs", outputs, 2);
    mSettings.config.inChannels = static_cast<int32_t>(inputs);
    mSettings.config.outChannels = static_cast<int32_t>(outputs);
    mInputLatency = static_cast<int32_t>(2 * mSettings.bufferSize);
    mOutputLatency = static_cast<int32_t>(mSettings.bufferSize);
}

// The stream is stopped and the buffers are given up while the device manager still exists,
// because stop calls into it.
HVAsioDriver::~HVAsioDriver() {
    stop();
    disposeBuffers();
    mOutputs.release();
    mInputs.release();
    delete mDeviceManager;
    mDeviceManager = nullptr;
}

// False without a device manager or a current unit, and when the unit does not give its settings.
bool HVAsioDriver::readDeviceSettings(DeviceSettingsHeader& into) {
    HVWinDevice* device = mDeviceManager ? mDeviceManager->currentDevice() : nullptr;
    return device && device->getStreamSettings(into);
}

void HVAsioDriver::resetFilter() {
    mTimestampFilter.resetFilter(mSettings.bufferSize, mSettings.config.rate, mInputLatency);
}

// ---- reference counting ----------------------------------------------------------------------

HRESULT HVAsioDriver::QueryInterface(const GUID&, void** object) {
    // No interface is handed out for any GUID, so no reference is added either.
    if (object) *object = nullptr;
    return -1;
}

// fetch_add returns the count before the call, hence the + 1. The answer is never below 1.
ULONG HVAsioDriver::AddRef() {
    return static_cast<ULONG>(std::max(mReferences.fetch_add(1) + 1, 1));
}

// Only the call that brings the count to exactly 0 deletes the object; nothing may touch a member
// after that.
ULONG HVAsioDriver::Release() {
    const int32_t left = mReferences.fetch_sub(1) - 1;
    if (left == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(std::max(left, 1));
}

// ---- IASIO -------------------------------------------------------------------------------------

ASIOBool HVAsioDriver::init(void* systemReference) {
    mSystemReference = systemReference;
    // A second call only takes over the new system reference; the scan and the settings are left
    // alone.
    if (mInitialised) return ASIOTrue;
    if (!mDeviceManager) {
        mDeviceManager = new HVDeviceManager(this);
        mDeviceManager->setTextAndScan("");
    }
    std::snprintf(mErrorMessage, sizeof mErrorMessage, "USB hardware not found.");
    if (!readDeviceSettings(mSettings)) {
        // Without a unit init still succeeds, with 44,100 Hz and the channel counts last seen, so
        // a host can open the driver before the hardware is there. If a unit is present but gave
        // no settings, mSettings is not replaced by these values.
        if (!mDeviceManager->currentDevice()) {
            uint32_t inputs = 2, outputs = 2;
            mRegistry.readDword("LastInputs", inputs, 2);
            mRegistry.readDword("LastOutputs", outputs, 2);
            mSettings.config.rate = 44100;
            mSettings.config.inChannels = static_cast<int32_t>(inputs);
            mSettings.config.outChannels = static_cast<int32_t>(outputs);
        }
    }
    // Remembered for the next time the driver is opened without a unit.
    mRegistry.writeDwords({{"LastInputs", static_cast<uint32_t>(mSettings.config.inChannels)},
                           {"LastOutputs", static_cast<uint32_t>(mSettings.config.outChannels)}});
    updateLatencies(false);
    mInitialised = true;
    return ASIOTrue;
}

// `name` must have room for 32 bytes, all of which are written. asioDriverName gives at most 31
// characters, so the terminator fits.
void HVAsioDriver::getDriverName(char* name) {
    if (!name) return;
    std::memset(name, 0, 32);
    std::snprintf(name, 32, "%s", asioDriverName());
}

// The bound is the size of mErrorMessage, so the host's buffer must be at least that large.
void HVAsioDriver::getErrorMessage(char* text) {
    if (!text) return;
    std::snprintf(text, sizeof mErrorMessage, "%s", mErrorMessage);
}

// Refused while no callbacks are held, that is before createStreamBuffers or after disposeBuffers,
// and while a reset request is still to be answered.
ASIOError HVAsioDriver::start() {
    mBuffersUsed = true;
    if (!mCallbacks || mResetPending) return ASE_NotPresent;
    mStarted.store(false);
    mOutputsReady.store(true);
    // The buffer index and the time filter are set up before mStarted becomes true, because
    // runBufferSwitch does nothing until then. The unit's stream comes last, so its first input
    // finds everything ready.
    mBufferIndex = 0;
    resetFilter();
    mStarted.store(true);
    if (mDeviceManager) mDeviceManager->startDeviceStream(mSettings, false);
    return ASE_OK;
}

ASIOError HVAsioDriver::stop() {
    // Cleared before the stream is stopped, so that a buffer switch beginning in between returns
    // without calling the host. May be called when nothing runs.
    mStarted.store(false);
    if (mDeviceManager) mDeviceManager->stopDeviceStream();
    return ASE_OK;
}

ASIOError HVAsioDriver::getChannels(ASIOLong* inputs, ASIOLong* outputs) {
    if (!inputs || !outputs) return ASE_InvalidParameter;
    return getChannels(*inputs, *outputs);
}

ASIOError HVAsioDriver::getLatencies(ASIOLong* input, ASIOLong* output) {
    if (!input || !output) return ASE_InvalidParameter;
    return getLatencies(*input, *output);
}

ASIOError HVAsioDriver::getBufferSize(ASIOLong* minimum, ASIOLong* maximum, ASIOLong* preferred,
                                      ASIOLong* granularity) {
    if (!minimum || !maximum || !preferred || !granularity) return ASE_InvalidParameter;
    return getBufferSize(*minimum, *maximum, *preferred, *granularity);
}

ASIOError HVAsioDriver::getSampleRate(ASIOSampleRate* rate) {
    if (!rate) return ASE_InvalidParameter;
    return getSampleRate(*rate);
}

ASIOError HVAsioDriver::getClockSources(ASIOClockSource* clocks, ASIOLong* count) {
    if (!count) return ASE_InvalidParameter;
    // The source is written only if the host has room for at least one entry; the count is
    // reported as 1 either way.
    if (clocks && *count >= 1) {
        ASIOClockSource source{};
        source.index = 0;
        source.associatedChannel = -1;
        source.associatedGroup = -1;
        source.isCurrentSource = ASIOTrue;
        std::snprintf(source.name, sizeof source.name, "Hardware");
        clocks[0] = source;
    }
    *count = 1;
    return ASE_OK;
}

// 0 is the index of the one source that getClockSources reports.
ASIOError HVAsioDriver::setClockSource(ASIOLong reference) {
    return reference == 0 ? ASE_OK : ASE_NotPresent;
}

ASIOError HVAsioDriver::getSamplePosition(ASIOSamples* position, ASIOTimeStamp* time) {
    if (!position || !time) return ASE_InvalidParameter;
    // A copy of the rate: the rate change belongs to the next time record the buffer switch hands
    // the host, and the audio thread owns the field.
    double lastRate = mLastTimeInfoRate.load(std::memory_order_relaxed);
    ASIOTime record;
    mTimestampFilter.fillTimeInfo(record, lastRate);
    *position = record.timeInfo.samplePosition;
    *time = record.timeInfo.systemTime;
    return ASE_OK;
}

ASIOError HVAsioDriver::getChannelInfo(ASIOChannelInfo* info) {
    if (!info) return ASE_InvalidParameter;
    int32_t inputs = 0, outputs = 0;
    if (ASIOError e = getChannels(inputs, outputs); e != ASE_OK) return e;
    // The caller fills in `channel` and `isInput`; everything else is answered from them. Channels
    // count from 0 but names from 1, so input channel 0 is "In 1".
    const bool input = info->isInput != ASIOFalse;
    if (info->channel < 0 || info->channel >= (input ? inputs : outputs)) return ASE_InvalidParameter;
    std::memset(info->name, 0, sizeof info->name);
    std::snprintf(info->name, sizeof info->name, "%s %d", input ? "In" : "Out", info->channel + 1);
    info->type = ASIOSTInt32LSB;
    info->channelGroup = 0;
    info->isActive = isActiveChannel(input, info->channel) ? ASIOTrue : ASIOFalse;
    return ASE_OK;
}

bool HVAsioDriver::isActiveChannel(bool input, int32_t channel) const {
    const int32_t* list = input ? mActiveInputs : mActiveOutputs;
    // The count is clamped so that the search cannot run past the end of the list.
    const int32_t count = std::clamp(input ? mActiveInputCount : mActiveOutputCount, 0, kMaxChannels);
    return std::find(list, list + count, channel) != list + count;
}

// This form always refuses; createStreamBuffers is the one that makes buffers.
ASIOError HVAsioDriver::createBuffers(ASIOBufferInfo*, ASIOLong, ASIOLong, ASIOCallbacks*) {
    return ASE_InvalidMode;
}

// Finds out whether the host reports its outputs. The first call is only noted. A later one counts
// as proof when mOutputsReady is false, which is so while runBufferSwitch is in the host's
// callback; from then on the answer is ASE_OK and runBufferSwitch waits for these calls. A call
// made while the flag is already true proves nothing and gets ASE_NotPresent again.
ASIOError HVAsioDriver::outputReady() {
    if (!mHostUsesOutputReady.load()) {
        if (!mOutputReadySeen.load() || mOutputsReady.load()) {
            mOutputReadySeen.store(true);
            mOutputsReady.store(true);
            return ASE_NotPresent;
        }
        mHostUsesOutputReady.store(true);
    }
    mOutputsReady.store(true);
    return ASE_OK;
}

ASIOError HVAsioDriver::future(ASIOLong selector, void* opt) {
    HVWinDevice* device = mDeviceManager ? mDeviceManager->currentDevice() : nullptr;
    switch (selector) {
    case kAsioDisableTimeCodeRead:
    case kAsioCanTimeInfo:
    case kAsioCanTimeCode:
        return ASE_SUCCESS;
    case kAsioSetInputMonitor: {
        const auto* monitor = static_cast<const ASIOInputMonitor*>(opt);
        if (!monitor || !device || !device->canInputMonitor()) return ASE_NotPresent;
        // Only state 1 switches monitoring on; any other value switches it off.
        return device->setInputMonitor(monitor->input, monitor->state == 1) ? ASE_SUCCESS : ASE_NotPresent;
    }
    case kAsioCanInputMonitor:
        return device && device->canInputMonitor() ? ASE_SUCCESS : ASE_NotPresent;
    case kAsioApplyIoFormat:
        applyIoFormat(static_cast<const IoFormatRequest*>(opt));
        return ASE_SUCCESS;
    case kAsioControlRecord:
        return HandleControlRecord(static_cast<ControlRecord*>(opt));
    default: // kAsioEnableTimeCodeRead among them: no time code is offered
        return ASE_NotPresent;
    }
}

// ---- the same operations with references ------------------------------------------------------

ASIOError HVAsioDriver::getChannels(int32_t& inputs, int32_t& outputs) {
    inputs = mSettings.config.inChannels;
    // An output count of 0 is offered as 2, while 0 inputs stay 0.
    outputs = mSettings.config.outChannels ? mSettings.config.outChannels : 2;
    // Out-of-range counts from the driver are bounded: the channel lists hold 32.
    inputs = inputs < 0 ? 0 : inputs > kMaxChannels ? kMaxChannels : inputs;
    outputs = outputs < 0 ? 0 : outputs > kMaxChannels ? kMaxChannels : outputs;
    // Odd counts are offered as the next even one: 5 becomes 6. This comes after the clamp and
    // cannot leave the range, since the bound of 32 is even.
    inputs += inputs & 1;
    outputs += outputs & 1;
    return ASE_OK;
}

ASIOError HVAsioDriver::getLatencies(int32_t& input, int32_t& output) {
    input = mInputLatency;
    output = mOutputLatency;
    return ASE_OK;
}

ASIOError HVAsioDriver::getBufferSize(int32_t& minimum, int32_t& maximum, int32_t& preferred, int32_t& granularity) {
    // Once the host has asked for the size it may rely on it, so setSampleRate must request a
    // reset if the size or the channel counts change afterwards.
    mBuffersUsed = true;
    // Minimum, maximum and preferred are equal, so one size is on offer and the granularity of 0
    // has nothing to step through.
    minimum = maximum = preferred = static_cast<int32_t>(mSettings.bufferSize);
    granularity = 0;
    return ASE_OK;
}

ASIOError HVAsioDriver::canSampleRate(double rate) {
    if (!mDeviceManager) return ASE_NoClock;
    HVWinDevice* device = mDeviceManager->currentDevice();
    // The fraction is cut off: 44100.9 is checked as 44100. setSampleRate converts in the same
    // way, so both judge the same rate.
    const int32_t r = static_cast<int32_t>(rate);
    // Without a unit only the 44,100 Hz that init falls back to is accepted.
    if (!device) return r == 44100 ? ASE_OK : ASE_NoClock;
    if (!device->supportsRate(r)) return ASE_NoClock;
    // For this one unit these two rates are refused even if supportsRate accepts them.
    if (device->isDevice(0x1654, 0x0104) && (r == 32000 || r == 88200)) return ASE_NoClock;
    return ASE_OK;
}

ASIOError HVAsioDriver::getSampleRate(double& rate) {
    rate = mSettings.config.rate;
    return ASE_OK;
}

ASIOError HVAsioDriver::setSampleRate(double rate) {
    debugPrintf("HVAsioDriver::setSampleRate :%d\n", static_cast<int>(rate));
    if (canSampleRate(rate) != ASE_OK) return ASE_NoClock;
    const int32_t r = static_cast<int32_t>(rate);
    // Asking for the present rate succeeds without touching the stream.
    if (r != mSettings.config.rate) {
        // The device manager needs no check here, because canSampleRate has refused already if
        // there is none.
        HVWinDevice* device = mDeviceManager->currentDevice();
        if (!device) return ASE_NoClock;
        // Kept for the comparisons below, since mSettings is overwritten twice before they are
        // made.
        const DeviceSettingsHeader old = mSettings;
        mSettings.config.rate = r;
        bool changed = false;
        CurrentConfig chosen{};
        ChooseStreamFormat(*device, r, changed, chosen, mRegistry);
        updateLatencies(true);
        // Must be read before stop, which clears the flag.
        const bool wasStarted = mStarted.load();
        stop();
        resetFilter();
        device->applyStreamConfig(chosen, mRegistry, mSettings);
        // The unit has the last word: a new rate can bring another buffer size, other channel
        // counts or other latencies, so they are read back and compared with the old ones.
        readDeviceSettings(mSettings);
        changed = changed || mSettings.bufferSize != old.bufferSize ||
                  mSettings.config.inChannels != old.config.inChannels ||
                  mSettings.config.outChannels != old.config.outChannels;
        bool latenciesChanged = false;
        if (mSettings.inputLatency != old.inputLatency || mSettings.outputLatency != old.outputLatency) {
            updateLatencies(true);
            latenciesChanged = true;
        }
        if (changed && mBuffersUsed) {
            mResetPending = true;
            sendResetRequest();
        }
        // Looked at after the request, because a host that creates its buffers again during that
        // call clears mResetPending. With the reset still open the stream stays stopped, as start
        // would refuse.
        if (!mResetPending && wasStarted) {
            start();
            if (latenciesChanged) updateLatencies(true);
        }
    }
    debugPrintf("EXIT HVAsioDriver::setSampleRate\n");
    return ASE_OK;
}

ASIOError HVAsioDriver::createStreamBuffers(ASIOBufferInfo* infos, int32_t count, int32_t bufferSize,
                                            HostCallbacks* callbacks) {
    mBuffersUsed = true;
    int32_t inputs = 0, outputs = 0;
    if (ASIOError e = getChannels(inputs, outputs); e != ASE_OK) return e;
    mActiveInputCount = mActiveOutputCount = 0;
    int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    getBufferSize(minimum, maximum, preferred, granularity);
    // minimum and maximum are equal, so any size other than the current one is refused. A count of
    // 0 may come with null `infos`.
    if (bufferSize < minimum || bufferSize > maximum || count < 0 || (count > 0 && !infos)) return ASE_InvalidParameter;
    mSettings.bufferSize = static_cast<uint32_t>(bufferSize);
    if (HVWinDevice* device = mDeviceManager ? mDeviceManager->currentDevice() : nullptr)
        device->adoptStreamConfig(mSettings);
    // The sets take the counts from the settings themselves, before getChannels makes them even: 5
    // inputs are offered to the host as 6 but configured as 5. The offered count serves only when
    // the setting is 0 or less.
    const uint32_t inSet = mSettings.config.inChannels > 0 ? static_cast<uint32_t>(mSettings.config.inChannels)
                                                           : static_cast<uint32_t>(inputs);
    const uint32_t outSet = mSettings.config.outChannels > 0 ? static_cast<uint32_t>(mSettings.config.outChannels)
                                                             : static_cast<uint32_t>(outputs);
    bool ok = mInputs.configureBuffers(std::min<uint32_t>(inSet, kMaxChannels), bufferSize, true) &&
              mOutputs.configureBuffers(std::min<uint32_t>(outSet, kMaxChannels), bufferSize, true);
    for (int32_t i = 0; ok && i < count; ++i) {
        ASIOBufferInfo& info = infos[i];
        // A negative channel fails the whole call, whereas one beyond the offered count is
        // skipped: its buffer pointers stay as they were and it does not become active.
        if (info.channelNum < 0) {
            ok = false;
            break;
        }
        if (info.isInput) {
            if (info.channelNum >= inputs) continue;
            // The same channel may be listed twice, so the entries are counted as well. With 2
            // inputs a third valid input entry fails the call instead of running past the list.
            if (mActiveInputCount >= inputs) {
                ok = false;
                break;
            }
            mActiveInputs[mActiveInputCount++] = info.channelNum;
            info.buffers[0] = mInputs.channelBuffer(0, info.channelNum, true);
            info.buffers[1] = mInputs.channelBuffer(1, info.channelNum, true);
        } else {
            if (info.channelNum >= outputs) continue;
            if (mActiveOutputCount >= outputs) {
                ok = false;
                break;
            }
            mActiveOutputs[mActiveOutputCount++] = info.channelNum;
            info.buffers[0] = mOutputs.channelBuffer(0, info.channelNum, false);
            info.buffers[1] = mOutputs.channelBuffer(1, info.channelNum, false);
        }
    }
    if (!ok) {
        // Takes back the channels already counted, so that isActiveChannel does not report a
        // half-made set.
        disposeBuffers();
        return ASE_InvalidParameter;
    }
    // Only the pointer is kept, so the host's structure must stay alive until disposeBuffers. It
    // is set once the buffers are complete, as start accepts a host from here on.
    mCallbacks = callbacks;
    mHostSupportsTimeInfo = callbacks && callbacks->asioMessage &&
                            callbacks->asioMessage(callbacks->user, kAsioSupportsTimeInfo, 0, nullptr, nullptr) != 0;
    // The host answered a reset request by creating its buffers again: it may start once more.
    mResetPending = false;
    // Needs mCallbacks to be in place, since a changed latency is reported to the host from here.
    updateLatencies(true);
    resetFilter();
    return ASE_OK;
}

ASIOError HVAsioDriver::disposeBuffers() {
    // The callbacks go first, so that a buffer switch beginning before the stream has stopped
    // finds no host to call. The sample memory is not released here; the destructor does that.
    mCallbacks = nullptr;
    mFuture[0] = mFuture[1] = 0;
    stop();
    mActiveInputCount = mActiveOutputCount = 0;
    return ASE_OK;
}

bool HVAsioDriver::setDriverPerformanceMode(uint32_t mode) {
    // Refuses while a host streams or has active channels, where changePerformanceMode stops the
    // stream and asks for a reset instead.
    if (mStarted.load() || mActiveInputCount > 0 || mActiveOutputCount > 0 || !mDeviceManager) return false;
    mDeviceManager->writePerformanceMode(mode);
    mDeviceManager->readPerformanceMode();
    readDeviceSettings(mSettings);
    updateLatencies(false);
    return true;
}

void HVAsioDriver::refreshFromDevice(HVDeviceProxy* device) {
    const DeviceSettingsHeader old = mSettings;
    if (device) {
        std::snprintf(mLastVendor, sizeof mLastVendor, "%s", device->getManufacturerName());
        std::snprintf(mLastProduct, sizeof mLastProduct, "%s", device->getProductName());
        mRegistry.writeTexts({{"LastVendor", mLastVendor}, {"LastProduct", mLastProduct}});
        // If the unit does not give its settings, the old ones are put back, so a partly filled
        // header cannot remain.
        device->getStreamSettings(mSettings) || (mSettings = old, true);
    }
    // Before init no host has seen the old values, so there is nothing to reset.
    if (mInitialised && (old.config.inChannels != mSettings.config.inChannels ||
                         old.config.outChannels != mSettings.config.outChannels ||
                         old.config.rate != mSettings.config.rate || old.bufferSize != mSettings.bufferSize)) {
        stop();
        sendResetRequest();
    }
    resetFilter();
}

void HVAsioDriver::onRateChanged(HVDeviceProxy* device, int32_t rate) {
    // Rate changes of units other than the current one are ignored, as are those that no host
    // could be told about.
    if (!mDeviceManager || device != mDeviceManager->currentDevice() || !mCallbacks ||
        !mCallbacks->sampleRateDidChange)
        return;
    DeviceSettingsHeader scratch;
    device->getStreamSettings(scratch);
    mSettings.config.rate = rate;
    // The device's own record follows the rate it now runs at.
    DeviceSettingsHeader adopted = mSettings;
    device->adoptStreamConfig(adopted);
    // The host gets one message or the other. If mSettings holds 256 and the unit now reports 512,
    // it is told of the new size, 512; with equal sizes it is told of the new rate.
    if (scratch.bufferSize != mSettings.bufferSize && mCallbacks->asioMessage && mCallbacks->user)
        mCallbacks->asioMessage(mCallbacks->user, kAsioBufferSizeChange, static_cast<int32_t>(scratch.bufferSize),
                                nullptr, nullptr);
    else
        mCallbacks->sampleRateDidChange(mCallbacks->user, rate);
}

// Restarts the unit's stream without going through start, so the buffer index and the time filter
// carry on where they were.
void HVAsioDriver::resumeOrStop() {
    if (mDeviceManager && mDeviceManager->currentDevice() && mStarted.load())
        mDeviceManager->startDeviceStream(mSettings, false);
    else
        stop();
}

void HVAsioDriver::updateLatencies(bool notify) {
    // Starting from the present values means that a unit which cannot be read looks unchanged, and
    // the function returns without a message.
    int32_t input = mInputLatency, output = mOutputLatency;
    DeviceSettingsHeader current;
    if (readDeviceSettings(current)) {
        input = static_cast<int32_t>(current.inputLatency);
        output = static_cast<int32_t>(current.outputLatency);
    }
    if (input == mInputLatency && output == mOutputLatency) return;
    // Stored before the host is told, so that a getLatencies call made from inside the callback
    // already gets the new values.
    mInputLatency = input;
    mOutputLatency = output;
    // An answer of 0 means that the host did not take the message, so it is asked for a full reset
    // instead.
    if (notify && mCallbacks && mCallbacks->asioMessage &&
        mCallbacks->asioMessage(mCallbacks->user, kAsioLatenciesChanged, 0, nullptr, nullptr) == 0)
        sendResetRequest();
}

void HVAsioDriver::sendResetRequest() {
    if (!mCallbacks || !mCallbacks->asioMessage) return;
    // The answer is only logged. What ends a reset is the host's next successful
    // createStreamBuffers, which clears mResetPending.
    const int64_t answer = mCallbacks->asioMessage(mCallbacks->user, kAsioResetRequest, 0, nullptr, nullptr);
    debugPrintf("ASIO: kAsioResetRequest returned %08X\n", static_cast<unsigned>(answer));
}

void HVAsioDriver::applyIoFormat(const IoFormatRequest* request) {
    HVWinDevice* device = mDeviceManager ? mDeviceManager->currentDevice() : nullptr;
    if (!request || !device) return;
    // Set before the stream stops, so that start refuses until the buffers have been made for the
    // new format.
    mResetPending = true;
    stop();
    const CurrentConfig config{request->rate,    request->inChannels, request->outChannels,
                               request->inBits,  request->outBits,    request->configuration};
    // The unit works on a copy, so this call leaves mSettings as it was.
    DeviceSettingsHeader scratch = mSettings;
    device->applyStreamConfig(config, mRegistry, scratch);
    sendResetRequest();
}

ASIOError HVAsioDriver::HandleControlRecord(ControlRecord* record) {
    // The size must match exactly; it is checked before any other field is read.
    if (!record || record->size != ControlRecord::kSize) return ASE_InvalidParameter;
    HVWinDevice* current = mDeviceManager ? mDeviceManager->currentDevice() : nullptr;
    switch (record->command) {
    case kControlDeviceCount:
        record->result = mDeviceManager ? mDeviceManager->deviceCount() : 0;
        return ASE_SUCCESS;
    case kControlDeviceInfoAt:
    case kControlCurrentDeviceInfo: {
        // Cleared before the unit is looked up, so a failed query leaves zeros rather than old
        // contents.
        std::memset(record->payload, 0, sizeof record->payload);
        const bool atIndex = record->command == kControlDeviceInfoAt;
        HVWinDevice* device = atIndex ? (mDeviceManager ? mDeviceManager->deviceAt(record->argument) : nullptr) : current;
        if (!device) return atIndex ? ASE_InvalidParameter : ASE_NotPresent;
        ControlDeviceInfo info;
        device->getDeviceInfo(info);
        std::memcpy(record->payload, &info, sizeof info);
        return ASE_SUCCESS;
    }
    case kControlSelectDevice: {
        ASIOError answer = ASE_NotPresent;
        if (!mDeviceManager) {
            answer = ASE_NotPresent;
        } else if (mStarted.load()) {
            answer = ASE_InvalidMode;
        } else if (HVWinDevice* device = mDeviceManager->findDevice(static_cast<uint32_t>(record->argument)); !device) {
            answer = ASE_InvalidParameter;
        } else {
            answer = mDeviceManager->selectDevice(device, false) ? ASE_SUCCESS : ASE_HWMalfunction;
        }
        // ASE_SUCCESS is not 0 in ASIO, so the record's result is turned into the usual 0 for
        // success, while the return value keeps the ASIO code.
        record->result = answer == ASE_SUCCESS ? 0 : answer;
        return answer;
    }
    case kControlStoreValues:
        record->result = 0;
        mFuture[0] = record->value0;
        mFuture[1] = record->value1;
        return ASE_OK;
    case kControlReadInterruptIn:
        record->result = ASE_NotPresent;
        if (!current) return ASE_NotPresent;
        record->result = current->readInterruptIn(&record->data);
        return record->result;
    case kControlInterfaceVersion:
        record->result = kInterfaceVersion;
        return ASE_OK;
    case kControlModeBufferSize:
        // bufferSizeOfMode indexes its table without a check, so the range is kept here.
        if (record->argument < 1 || record->argument > 4) return ASE_InvalidParameter;
        record->result = bufferSizeOfMode(record->argument);
        return ASE_OK;
    case kControlSetPerformanceMode:
        if (record->argument < 1 || record->argument > 4) return ASE_InvalidParameter;
        changePerformanceMode(static_cast<uint32_t>(record->argument));
        return ASE_OK;
    case kControlGetTotalLatency:
        record->result = mSettings.totalLatency;
        return ASE_OK;
    case kControlSetTotalLatency:
        // Takes effect with the next buffer switch, which hands the value to writeOutputs and
        // treats a negative one as 0.
        mSettings.totalLatency = record->argument;
        return ASE_OK;
    case kControlInterfaceGuid:
        static_assert(sizeof(GUID) == 16);
        std::memcpy(record->payload, &HVDeviceInterfaceGuid(), sizeof(GUID));
        return ASE_OK;
    case kControlNoOperation:
        return ASE_OK;
    default:
        return ASE_InvalidParameter;
    }
}

// `mode` must be 1 to 4. Mode 3 gives 256 frames; at 192,000 Hz it gives 512, unless the unit is
// one that keeps its size.
int32_t HVAsioDriver::bufferSizeOfMode(int32_t mode) const {
    static constexpr int32_t kSizes[4] = {128, 192, 256, 512};
    int32_t size = kSizes[mode - 1];
    HVWinDevice* device = mDeviceManager ? mDeviceManager->currentDevice() : nullptr;
    // A bulk-streaming unit at high speed keeps its size at the highest rates.
    const bool keeps = device && device->isHighSpeed() && isBulkStreamingDevice(device->identity(), true);
    if (mSettings.config.rate >= 176400 && !keeps) size *= 2;
    return size;
}

void HVAsioDriver::changePerformanceMode(uint32_t mode) {
    if (!mDeviceManager || mode == mDeviceManager->readPerformanceMode()) return;
    // Worked out before stop, which clears mStarted. Active channels count as well, because a host
    // that is not running still holds buffers of the old size.
    const bool stopped = mStarted.load() || mActiveInputCount > 0 || mActiveOutputCount > 0;
    if (stopped) stop();
    mDeviceManager->writePerformanceMode(mode);
    // Read back, so that the stored value is the mode in force and not merely the one asked for.
    const uint32_t now = mDeviceManager->readPerformanceMode();
    // The mode decides the buffer size a host asks for next.
    if (DeviceSettingsHeader fresh; readDeviceSettings(fresh)) mSettings = fresh;
    // The host is not told of the latencies separately: if it holds buffers, the reset request
    // below makes it ask again.
    updateLatencies(false);
    mRegistry.writeDword("PerformanceMode", now);
    mResetPending = stopped;
    if (stopped) sendResetRequest();
}

// Runs one buffer switch per full buffer and at most three per call, so a backlog cannot hold the
// caller for long. With 256 frames per buffer and 600 available, two switches leave 88; the unit
// is then asked again, and a third follows only if it reports at least 256.
void HVAsioDriver::processAvailable(uint32_t available, HVWinDevice* device) {
    if (!device) return;
    const uint32_t b = mSettings.bufferSize;
    // With a size of 0 the loop below would take any amount, even none, for a full buffer.
    if (b == 0) return;
    int switches = 0;
    while (switches < 3) {
        while (available >= b && switches < 3) {
            runBufferSwitch(device);
            available -= b;
            ++switches;
        }
        if (switches >= 3) break;
        available = device->availableInput();
        if (available < b) break;
    }
}

void HVAsioDriver::runBufferSwitch(HVWinDevice* device) {
    // One copy serves the whole switch, so that disposeBuffers clearing mCallbacks meanwhile
    // cannot put a null pointer between the check and the call.
    HostCallbacks* callbacks = mCallbacks;
    if (!mStarted.load() || !callbacks || !device) return;
    mTimestampFilter.advanceFilter();
    // A host known to use outputReady gets up to 100 sleeps of 1 ms to finish the previous buffer;
    // after that the switch goes ahead without it.
    if (!mOutputsReady.load() && mHostUsesOutputReady)
        for (int i = 0; i < 100 && !mOutputsReady.load(); ++i)
            Sleep(1);
    // Cleared before the callback, so that an outputReady call made during it can be told from an
    // earlier one.
    mOutputsReady.store(false);
    // The inputs must be in this half before the host is called, as it reads them there.
    device->readInputs(mInputs, mBufferIndex);
    if (mHostSupportsTimeInfo && callbacks->bufferSwitchTimeInfo) {
        ASIOTime time;
        double lastRate = mLastTimeInfoRate.load(std::memory_order_relaxed);
        mTimestampFilter.fillTimeInfo(time, lastRate);
        mLastTimeInfoRate.store(lastRate, std::memory_order_relaxed);
        callbacks->bufferSwitchTimeInfo(callbacks->user, &time, static_cast<int32_t>(mBufferIndex), ASIOTrue);
    } else if (callbacks->bufferSwitch) {
        callbacks->bufferSwitch(callbacks->user, static_cast<int32_t>(mBufferIndex), ASIOTrue);
    }
    // For a host that does not use outputReady, returning from the callback means that its outputs
    // are complete.
    if (!mHostUsesOutputReady) mOutputsReady.store(true);
    // Skipped if a host that uses outputReady has not reported by now.
    if (mOutputsReady.load()) device->writeOutputs(mOutputs, mBufferIndex, static_cast<uint32_t>(std::max(0, mSettings.totalLatency)));
    // Flipped last, because input, callback and output must all work on the same half; the index
    // runs 0, 1, 0, 1 from start.
    mBufferIndex = 1 - mBufferIndex;
}
