// The driver client's audio engine: one per client. It owns the device manager that finds the
// devices, the ASIO settings key, the timestamp filter and the two channel buffer sets, answers the
// ASIO operations with ASIO's error numbers, creates the stream buffers and runs the buffer switch
// on the streaming device's audio thread. Without a device it reports the remembered channel counts
// and 44.1 kHz.
#pragma once

#include "device/AsioRegistry.h"
#include "device/ChannelBufferSet.h"
#include "device/HVTimestampFilter.h"
#include "device/HostCallbacks.h"
#include "driver/core/DriverInterface.h"
#include "platform/vst/Asio.h"

#include <atomic>
#include <cstdint>

// A stream format to apply (future selector 4001).
struct IoFormatRequest {
    int32_t rate;
    int32_t inChannels;
    int32_t inBits;
    int32_t outChannels;
    int32_t outBits;
    int32_t configuration;
};
static_assert(sizeof(IoFormatRequest) == 24);

class HVDeviceManager;
class HVDeviceProxy;
class HVWinDevice;

class HVAsioDriver {
public:
    static constexpr int32_t kMaxChannels = 32;
    static constexpr uint32_t kDriverVersion = 0x02094200;

    HVAsioDriver();
    ~HVAsioDriver();
    HVAsioDriver(const HVAsioDriver&) = delete;
    HVAsioDriver& operator=(const HVAsioDriver&) = delete;

    // The name in the file's name field, or "Orvix USB ASIO driver" while it holds dashes.
    static const char* asioDriverName();
    // "SOFTWARE\ASIO\<name>\Settings".
    static const char* asioSettingsKeyPath();

    bool init(void* systemReference);
    ASIOError start();
    ASIOError stop();
    ASIOError getChannels(int32_t& inputs, int32_t& outputs);
    ASIOError getLatencies(int32_t& input, int32_t& output);
    ASIOError getBufferSize(int32_t& minimum, int32_t& maximum, int32_t& preferred, int32_t& granularity);
    ASIOError canSampleRate(double rate);
    ASIOError getSampleRate(double& rate);
    ASIOError setSampleRate(double rate);
    ASIOError createStreamBuffers(ASIOBufferInfo* infos, int32_t count, int32_t bufferSize, HostCallbacks* callbacks);
    ASIOError disposeBuffers();
    bool isReady() const { return mInitialised && mCallbacks != nullptr; }
    bool isStarted() const { return mStarted.load(); }
    bool setDriverPerformanceMode(uint32_t mode);
    void refreshFromDevice(HVDeviceProxy* device);
    void onRateChanged(HVDeviceProxy* device, int32_t rate);
    void resumeOrStop();
    void updateLatencies(bool notify);
    void sendResetRequest();
    // Stops, applies the format to the current device and asks the host to recreate its buffers.
    void applyIoFormat(const IoFormatRequest* request);
    bool resetPending() const { return mResetPending; }

    // The buffer switch, on the device's audio thread: at most 3 switches for `device`, the device
    // that woke (the current device when it streams).
    void processAvailable(uint32_t available, HVWinDevice* device);
    void runBufferSwitch(HVWinDevice* device);

    HVDeviceManager* deviceManager() const { return mDeviceManager; }
    HVTimestampFilter& timestampFilter() { return mTimestampFilter; }
    AsioRegistry& registry() { return mRegistry; }
    const DeviceSettingsHeader& settings() const { return mSettings; }
    DeviceSettingsHeader& settingsCopy() { return mSettings; }

private:
    bool readDeviceSettings(DeviceSettingsHeader& into);
    void resetFilter();

    DeviceSettingsHeader mSettings{};
    HVDeviceManager* mDeviceManager = nullptr;
    void* mSystemReference = nullptr;
    HVTimestampFilter mTimestampFilter{1};
    HostCallbacks* mCallbacks = nullptr;
    uint64_t mFuture[2] = {0, 0};
    double mLastTimeInfoRate = 0;
    ChannelBufferSet mOutputs{true};
    ChannelBufferSet mInputs{false};
    int32_t mActiveInputs[kMaxChannels] = {};
    int32_t mActiveOutputs[kMaxChannels] = {};
    uint32_t mBufferIndex = 0;
    int32_t mInputLatency = 0;
    int32_t mOutputLatency = 0;
    int32_t mActiveInputCount = 0;
    int32_t mActiveOutputCount = 0;
    bool mInitialised = false;
    std::atomic<bool> mStarted{false};
    bool mHostSupportsTimeInfo = false;
    bool mResetPending = false;
    bool mBuffersUsed = false;
    std::atomic<bool> mOutputsReady{false};
    bool mHostUsesOutputReady = false;
    bool mOutputReadySeen = false;
    char mErrorMessage[124] = {};
    AsioRegistry mRegistry;
    char mLastVendor[256] = {};
    char mLastProduct[256] = {};
};
