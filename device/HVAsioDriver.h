// The driver client's audio engine: one per client. It owns the device manager that finds the
// devices, the ASIO settings key, the timestamp filter and the two channel buffer sets, answers the
// ASIO operations with ASIO's error numbers, creates the stream buffers and runs the buffer switch
// on the streaming device's audio thread. Without a device it reports the remembered channel counts
// and 44.1 kHz.
//
// It is an IASIO object: the client API and the plug-in's device object call it through the
// interface's slots. The stream buffers come from createStreamBuffers, which takes the client's own
// callbacks; the interface's createBuffers always answers ASE_InvalidMode. Two private future()
// selectors apply a stream format and carry a ControlRecord (device list, selection, performance
// mode). Made with new: the last Release deletes it; the client API deletes its own directly.
#pragma once

#include "device/AsioRegistry.h"
#include "device/ChannelBufferSet.h"
#include "device/HVTimestampFilter.h"
#include "device/HostCallbacks.h"
#include "driver/core/DriverInterface.h"
#include "platform/vst/Asio.h"
#include "platform/vst/IASIO.h"

#include <atomic>
#include <cstdint>
#include <string>

class HVDeviceManager;
class HVDeviceProxy;
class HVWinDevice;

class HVAsioDriver : public IASIO {
public:
    static constexpr int32_t kMaxChannels = 32;
    static constexpr uint32_t kDriverVersion = 0x02094200;
    static constexpr int32_t kInterfaceVersion = 4; // control record command 7

    HVAsioDriver();
    virtual ~HVAsioDriver();
    HVAsioDriver(const HVAsioDriver&) = delete;
    HVAsioDriver& operator=(const HVAsioDriver&) = delete;

    // The name in the file's name field, or "Orvix USB ASIO driver" while it holds dashes.
    static const char* asioDriverName();
    // The name a 32-byte field gives: its first 31 bytes up to a NUL, the default while all dashes.
    static std::string nameFromField(const char* field32);
    // "SOFTWARE\ASIO\<name>\Settings".
    static const char* asioSettingsKeyPath();

    // ---- IASIO ----
    // Hands out no interface (-1); the counts never report below 1, the last Release deletes.
    HRESULT QueryInterface(const GUID& riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // Makes the device manager and scans once; reads the current device's settings. Always 1.
    ASIOBool init(void* systemReference) override;
    // The ASIO name, NUL-terminated, the rest of the 32 bytes zero.
    void getDriverName(char* name) override;
    ASIOLong getDriverVersion() override { return static_cast<ASIOLong>(kDriverVersion); }
    // At most 123 characters and a NUL.
    void getErrorMessage(char* text) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(ASIOLong* inputs, ASIOLong* outputs) override;
    ASIOError getLatencies(ASIOLong* input, ASIOLong* output) override;
    ASIOError getBufferSize(ASIOLong* minimum, ASIOLong* maximum, ASIOLong* preferred, ASIOLong* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate rate) override;
    ASIOError getSampleRate(ASIOSampleRate* rate) override;
    ASIOError setSampleRate(ASIOSampleRate rate) override;
    // One source, "Hardware"; it is written only when the host's array has room (*count >= 1).
    ASIOError getClockSources(ASIOClockSource* clocks, ASIOLong* count) override;
    // 0 for reference 0, else ASE_NotPresent.
    ASIOError setClockSource(ASIOLong reference) override;
    // The timestamp filter's position and time; the rate change a time record would flag is kept
    // for the buffer switch.
    ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* time) override;
    // "In n"/"Out n", 32-bit little-endian integers, active when created; -998 outside the counts.
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    // ASE_InvalidMode always: buffers come from createStreamBuffers.
    ASIOError createBuffers(ASIOBufferInfo* infos, ASIOLong count, ASIOLong bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override { return ASE_OK; }
    // Time-code, input-monitor and time-info selectors, kAsioApplyIoFormat and kAsioControlRecord;
    // ASE_SUCCESS for what is done, ASE_NotPresent for the rest.
    ASIOError future(ASIOLong selector, void* opt) override;
    // The first call answers ASE_NotPresent; a later one while the switch waits turns on the mode
    // in which the switch writes the outputs only once the host said they are ready.
    ASIOError outputReady() override;

    // ---- the same operations with references, for the client API ----
    ASIOError getChannels(int32_t& inputs, int32_t& outputs);
    ASIOError getLatencies(int32_t& input, int32_t& output);
    ASIOError getBufferSize(int32_t& minimum, int32_t& maximum, int32_t& preferred, int32_t& granularity);
    ASIOError getSampleRate(double& rate);

    ASIOError createStreamBuffers(ASIOBufferInfo* infos, int32_t count, int32_t bufferSize, HostCallbacks* callbacks);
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
    // A client's control record: -998 for none or a size other than 816, else by its command.
    ASIOError HandleControlRecord(ControlRecord* record);
    bool resetPending() const { return mResetPending; }
    bool usesOutputReady() const { return mHostUsesOutputReady.load(); }
    // The two values control record command 5 keeps (index 0 or 1).
    uint64_t storedValue(int index) const { return mFuture[index & 1]; }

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
    bool isActiveChannel(bool input, int32_t channel) const;
    int32_t bufferSizeOfMode(int32_t mode) const;
    void changePerformanceMode(uint32_t mode);

    std::atomic<int32_t> mReferences{0};
    DeviceSettingsHeader mSettings{};
    HVDeviceManager* mDeviceManager = nullptr;
    void* mSystemReference = nullptr;
    HVTimestampFilter mTimestampFilter{1};
    HostCallbacks* mCallbacks = nullptr;
    uint64_t mFuture[2] = {0, 0};
    std::atomic<double> mLastTimeInfoRate{0}; // the audio thread's; the host's thread reads it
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
    std::atomic<bool> mHostUsesOutputReady{false};
    std::atomic<bool> mOutputReadySeen{false};
    char mErrorMessage[124] = {};
    AsioRegistry mRegistry;
    char mLastVendor[256] = {};
    char mLastProduct[256] = {};
};
