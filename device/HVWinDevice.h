// One device the kernel driver exposes, reached through two files on its interface path: the main
// file (identity, settings, MIDI, the shared block, notifications) and the single-instance file (the
// stream; the driver allows one per device). Open, close and the start and stop of the stream are
// serialised by the named mutex "HVDeviceMutex_<id>" across every client of the login.
//
// While the main file is open a status thread turns the driver's notifications into messages for
// the device manager's window; while the stream runs an audio thread, woken by the driver whenever a
// buffer of input is waiting, runs the streaming driver's buffer switches over the shared rings.
// Stopping either thread waits for its end (unless the thread stops itself), so nothing it uses is
// freed under it.
#pragma once

#include "device/HVDeviceProxy.h"
#include "device/Mutex.h"
#include "device/TimingProbe.h"
#include "model/ZeroedPages.h"

#include <atomic>
#include <cstdint>

class ChannelBufferSet;

class HVWinDevice : public HVDeviceProxy {
public:
    static constexpr uint32_t kWmStreamNotice = 0x0400 + 1; // stream broken or performance mode
    static constexpr uint32_t kWmRateNotice = 0x0400 + 2;   // wParam: the new rate
    static constexpr uint32_t kWmFormatNotice = 0x0400 + 3;

    HVWinDevice(void* managerWindow, const char* devicePath, uint32_t deviceId);
    ~HVWinDevice() override;

    int32_t getHubLatency(int32_t rate, int32_t direction) override;
    bool getMixer(DeviceMixerInfo& mixer) override;
    bool setMixer(const DeviceMixerInfo& mixer) override;
    bool StartDevice(const char* text, AsioRegistry& registry) override;
    uint32_t getMidiInPacketSize() override;
    uint32_t getMidiOutPacketSize() override;
    bool writeMidi(const void* bytes, uint32_t length) override;
    bool attachMidiReader(DataPipeReaderRing* ring, uint32_t length) override;
    bool rearmMidiRead() override;
    bool resumeMidiRead() override;
    bool detachMidiReader() override;
    bool getMidiFifoStatus(int32_t& queued, int32_t& free) override;
    bool resetMidiFifo() override;
    bool open(bool withStream) override;
    bool isOpen(bool withStream) const override;
    void* getHandle() const override { return mMainHandle; }
    uint32_t countProcessClients() override;
    uint32_t getClientCount() override;
    int32_t readInterruptIn(uint8_t* data) override;
    uint32_t getHubCount() const override { return mHubCount; }
    void close(bool keepMain) override;
    bool setStreaming(HVAsioDriver* driver, const DeviceSettingsHeader* settings, bool clearNotifications) override;
    bool getStreamSettings(DeviceSettingsHeader& settings) override;

    bool propertyCommand(PropertyCommand& record);
    bool filePropertyCommand(PropertyCommand& record);
    uint32_t getPerformanceMode();
    uint32_t setPerformanceMode(uint32_t mode);
    int32_t isInputOwner();
    bool setInputOwner(bool claim);
    int32_t isOutputOwner();
    bool setOutputOwner(bool claim);
    bool canInputMonitor();
    bool setInputMonitor(int32_t channel, bool on);
    // One control transfer; for direction 0x80 the answered bytes come back in `data` and their
    // count in `answered`, when given.
    bool vendorRequest(uint8_t direction, uint8_t type, uint8_t recipient, uint8_t request, uint16_t value,
                       uint16_t index, uint16_t length, void* data, uint32_t* answered = nullptr);
    // Applies a new stream configuration: false without both files; an equal one sends nothing.
    bool applyStreamConfig(const CurrentConfig& config, AsioRegistry& registry, DeviceSettingsHeader& settings);
    bool isStreaming() const { return mStreaming.load(std::memory_order_acquire) != 0; }
    const char* devicePath() const { return mDevicePath.text(); }

    // The audio path, run by the audio thread (and by tests).
    void pumpAudio();
    // Frames the ring holds for the client; beyond the ring's size the oldest are dropped (and
    // counted).
    uint32_t availableInput();
    // Input frames dropped so far, wrapping (the audio thread's; its periods read it).
    uint32_t droppedInputFrames() const { return mDroppedInputFrames.load(std::memory_order_relaxed); }
    // Frames the ring still held for the client when the audio thread last finished its periods.
    uint32_t pendingInput() const { return mPendingInput.load(std::memory_order_acquire); }
    void readInputs(ChannelBufferSet& set, uint32_t index);
    void writeOutputs(ChannelBufferSet& set, uint32_t index, uint32_t latency);
    void pollStatus();
    // Posts one of the notices above to the manager's window, naming this device by its address.
    // It stays counted until the manager has taken it, and the manager frees no device a notice
    // still names: its address cannot name a device made after it meanwhile.
    void postNotice(uint32_t message, uintptr_t wParam);
    void noticeTaken() { mNoticesInFlight.fetch_sub(1, std::memory_order_acq_rel); }
    uint32_t noticesInFlight() const { return mNoticesInFlight.load(std::memory_order_acquire); }
    void resetClientBuffer(uint32_t triggerSize);
    ClientAudioBuffer& clientBuffer() { return mClientBuffer[0]; }
    // A driver block mapped by other means and the driver to pump for (tests and benchmarks run the
    // audio path over a block of their own this way).
    void useDriverBlock(const HvDriverSMClientView* block, HVAsioDriver* streamingDriver) {
        mDriverShared = block;
        mStreamingDriver = streamingDriver;
    }
    const HvDriverSMClientView* sharedBlock() const { return mDriverShared; }
    // Threads still running (tests check that stops end them).
    bool audioThreadRunning() const { return mAudioThread != nullptr; }
    // The thread that pumps the driver's periods (null while not streaming).
    void* audioThreadHandle() const { return mAudioThread; }
    bool statusThreadRunning() const { return mStatusThread != nullptr; }

private:
    bool request(void* handle, uint32_t code, void* record, uint32_t length, uint32_t* returned = nullptr);
    bool mainRequest(uint32_t code, void* record, uint32_t length, uint32_t* returned = nullptr);
    bool singleRequest(uint32_t code, void* record, uint32_t length, uint32_t* returned = nullptr);
    uint32_t readWord(void* handle, uint32_t code, uint32_t failure);
    bool readNotification(uint32_t& bits, uint32_t& value);
    bool registerWakeup(void* handle, uint32_t code, void* thread, void* event);
    // Takes the device mutex; the status thread gives up when it is told to stop meanwhile.
    bool lockDevice();

    void startAudioThread();
    void stopAudioThread();
    void startStatusThread();
    void stopStatusThread();
    static uint32_t audioThreadMain(void* self);
    static uint32_t statusThreadMain(void* self);

    HVAsioDriver* mStreamingDriver = nullptr;
    std::atomic<bool> mAudioStop{false};
    std::atomic<bool> mStatusStop{false};
    void* mAudioWake = nullptr;
    void* mAudioStarted = nullptr;
    void* mAudioThread = nullptr;
    void* mStatusThread = nullptr;
    void* mStatusWake = nullptr;
    void* mStatusStarted = nullptr;
    std::atomic<uint32_t> mAudioThreadId{0};
    std::atomic<uint32_t> mDroppedInputFrames{0};
    std::atomic<uint32_t> mPendingInput{0};
    std::atomic<uint32_t> mStatusThreadId{0};
    std::atomic<uint32_t> mNoticesInFlight{0};
    const HvDriverSMClientView* mDriverShared = nullptr;
    // Read without the device mutex by the client's requests (the host's audio thread among them),
    // which a close under the mutex may meet: a request that read a closed handle just fails.
    std::atomic<void*> mMainHandle;
    std::atomic<void*> mSingleHandle;
    std::atomic<uint8_t> mStreaming{0};
    uint32_t mHubCount = 0;
    TimingProbe mPumpProbe;
    // Half a megabyte that only a streaming unit touches: every client of the process makes one per
    // unit it lists, so it takes pages of its own, zero until first written.
    ZeroedPages<ClientAudioBuffer> mClientBuffer{1};
    Mutex mDeviceMutex;
    HVString mDevicePath;
    void* mManagerWindow;
};
