// The driver's model of one attached USB audio and MIDI device: its identity and descriptor tree,
// the configuration, interfaces, endpoints and stream format chosen for it and the converters for
// that format, its persistent settings, its client and control files, and the property commands.
// Its function device (reached through KernelDevice) creates it when the device is added and
// deletes it at removal; every USB request goes through that owner.
//
// Everything runs at PASSIVE_LEVEL under the owner's dispatch lock, except onHardwareDeviceFailure
// and stcNotify, which completion routines may call at DISPATCH_LEVEL.
//
// The data pipe (its requests, set up at every configuration and detached when the interfaces go)
// and the real-time thread bank (started with the object, stopped with it or its real-time thread)
// live here too. The streaming engine and other makers' device features fill the members grouped
// at the end of the class; until then they do what they do for the synthesizer, which needs none of
// them to be configured.
#pragma once

#include "driver/core/ChannelMap.h"
#include "driver/core/DataPipe.h"
#include "driver/core/DeviceSettings.h"
#include "driver/core/HvDriverSM.h"
#include "driver/core/InterlockedCounter.h"
#include "driver/core/KernelThreadBank.h"
#include "driver/devices/DeviceRequestPort.h"
#include "driver/devices/DeviceRow.h"
#include "driver/devices/DeviceSpecific.h"
#include "driver/devices/Us3xxData.h"
#include "driver/devices/Us3xxMixer.h"
#include "driver/devices/WM8776Cache.h"
#include "driver/devices/dsp/DmaCodecs.h"
#include "driver/devices/dsp/HnQuadPoleFilter.h"
#include "driver/devices/midi/AudioBulkIRP.h"
#include "driver/devices/midi/MidiEngine.h"
#include "driver/stream/DescriptorModel.h"
#include "driver/stream/DevIO.h"
#include "driver/stream/FramePattern.h"
#include "driver/stream/HVDeviceFile.h"
#include "driver/stream/HVIsocRB.h"
#include "driver/stream/KernelDevice.h"
#include "driver/stream/SampleConverters.h"
#include "driver/stream/StreamingFileList.h"

#include <atomic>

class HVDevice : public DescriptorModel,
                 public PoolObject,
                 public KernelThreadBank::Client,
                 public DeviceRequestPort,
                 public Us3xxSwitchEvents {
public:
    static constexpr uint32_t kControlFileSlots = 4;
    static constexpr uint32_t kStringCapacity = 256;
    static constexpr uint32_t kInScratchBytes = 65536;
    static constexpr uint32_t kOutScratchBytes = 262144;

    // `serviceKeyPath`: the driver's service key (the "EsuCPLDByte" value lives there, the device
    // settings under its "Parameters" key); null keeps everything out of the registry.
    // `noRegistrySettings`: the device settings are not loaded from the registry (installation).
    HVDevice(HvDriverSM* driverSM, KernelDevice* owner, const char16_t* serviceKeyPath,
             bool noRegistrySettings);
    ~HVDevice() override;

    // ---- Identity ----
    // The device descriptor's ids; bcdDevice -1 (0xFFFF) matches any.
    bool isDevice(uint16_t vendorId, uint16_t productId, int32_t bcdDevice) const;
    // The device is a row of the list.
    bool inList(DeviceList list) const;
    bool skipsDigitalRateDetection() const;
    bool keepsStreamingDuringRequests() const;
    bool isVendorProtocolDevice() const override;
    bool usesMidiEngine() const;
    bool hasUsbMidiInterface() const;
    bool isBulkStreamingDevice() const;
    bool isVendorIsocDevice() const;

    // Device start: parses the 18-byte descriptor; at the first start fills DeviceSpecific; at
    // every start resets the settings to defaults and loads them (unless noRegistrySettings).
    void initDeviceSpecific(ByteReader& reader);
    void setUSB2Device();
    bool isUSB2Device() const { return mDeviceSpecific.highSpeed != 0; }
    const DeviceSpecific& deviceSpecific() const { return mDeviceSpecific; }
    NTSTATUS scanFirmwareVersion();

    // ---- Settings and stream format ----
    CurrentConfig* getCurrentConfig() { return &mSettings.header.config; }
    ClockSettings* getClockSettings() { return &mSettings.header.clock; }
    DeviceDescriptorInfo* getDescriptorInfo() const { return mpDescriptorInfo; }
    DeviceSettings& settings() { return mSettings; }
    DeviceSettingsTraits settingsTraits() const { return mDeviceSpecific.traits(); }
    void getStreamConfig(DeviceSettingsHeader& record);
    // STATUS_INVALID_PARAMETER when a direction with channels has bits of no byte width (the
    // request is then ignored); otherwise success whatever the reconfiguration did.
    NTSTATUS setCurrentConfig(const CurrentConfig& request);
    void saveSettings();
    void settingsChanged();
    NTSTATUS setPerformanceMode(uint32_t mode);
    void getMixerInfo(DeviceMixerInfo& block) const;
    void setMixerInfo(DeviceMixerInfo& block);

    // ---- Interface and format selection, configuration ----
    bool findInterfacesInConfig();
    bool findStreamingFormat(USBInterface*& inSetting, USBInterface*& outSetting, int32_t& rate,
                             int32_t& inChannels, int32_t& outChannels, int32_t& inBits, int32_t& outBits);
    void findDataPipe(USBConfiguration* configuration);
    void releaseInterfaces();
    void configurationDone(CCHAR stackSize);
    void chooseIsoOutEncoder();
    void chooseIsoInDecoder();
    void chooseInputPostprocessor();
    void startStreaming();
    void setSampleRateMbox();
    bool setPacketSize(USBEndpoint* endpoint, uint32_t rate);
    void changeSampleRate(uint32_t rate);
    void initFramePattern();

    // ---- Property commands ----
    NTSTATUS handleEptCommand(PropertyCommand& command);
    NTSTATUS handleEptFileCommand(HVDeviceFile* file, PropertyCommand& command);

    // ---- Small device operations ----
    void sleep(int32_t milliseconds);
    void onHardwareDeviceFailure(NTSTATUS status);
    void checkDeviceConnected();
    bool hasHardwareFailure() const { return mbDeviceHardwareFailure; }
    NTSTATUS failureStatus() const { return mFailureStatus.load(std::memory_order_relaxed); }
    uint8_t getCpldByte() const { return mEsuCPLDByte; }
    uint32_t setCpldByte(uint8_t value);
    bool writeRateRegister(uint8_t code);
    void readInterruptIn(InterruptInReply* reply);
    uint32_t reportHubPort();
    uint32_t getDigitalOutSelector() const { return mSettings.header.clock.DigitalOutSelector; }
    void setDigitalOutSelector(uint32_t value);
    uint32_t getClockSource() const { return mSettings.header.clock.ClockSource; }
    uint32_t setClockSource(uint32_t value);
    uint32_t getUSB1Mode() const { return mSettings.header.clock.USB1Mode; }
    uint32_t setUSB1Mode(uint32_t value);
    uint32_t getDigitalOutMode() const { return mSettings.header.clock.DigitalOutMode; }
    uint32_t setDigitalOutMode(uint32_t value);
    NTSTATUS writeDigitalOutSelector();
    NTSTATUS writeDigitalOutStatus();
    void stcNotify(uint32_t what, uint32_t value);
    bool isHalted() const { return mbHalted; }
    void setHalted() { mbHalted = true; }

    // ---- Files ----
    ControlFile* createControlFile();
    void deleteControlFile(ControlFile* file);
    uint32_t controlFileCount() const;
    // Null for a second single-instance file.
    HVDeviceFile* createFile(KeFile* keFile, bool singleInstance);
    void deleteFile(HVDeviceFile* file);
    bool isDeviceFile(const HVDeviceFile* file) const;
    uint32_t countFilesOfProcess(const HVDeviceFile* file) const;
    uint32_t getFileCount() const;
    uint32_t getAttachedFileCount() const;
    void detachFilesExcept(HVDeviceFile* file);
    void getLevels(LevelsReply& reply);
    void onLevelinfoExAttach(int32_t n);
    void onLevelinfoExDetach(int32_t n);
    void getLevelInfoEx(LevelInfoEx& reply);
    void getLevelInfoExRecord(uint8_t (&record)[64]) const;
    int32_t levelInfoExCount() const { return mLevelInfoExCount; }

    // ---- Real-time thread bank ----
    KernelThreadBank& threadBank() { return mThreadBank; }
    // The stream-broken handling, run by the bank's thread through the owner's dispatch lock.
    void handleStreamBroken(KernelThreadBank& bank) override;

    // ---- Data pipe ----
    DataPipe& dataPipe() { return mDataPipe; }
    void destroyDataPipeRequestBlocks();
    void detachDataPipe();
    // At every configuration: the blocks that are missing and the endpoints just selected.
    void createDataPipeRequestBlocks(CCHAR stackSize, bool highSpeed);
    void dataPipeFileClosing(PFILE_OBJECT file);
    NTSTATUS dataPipeInPacketSize(uint32_t& size);
    NTSTATUS dataPipeOutPacketSize(uint32_t& size);
    NTSTATUS dataPipeWrite(const void* data, uint32_t length);
    NTSTATUS dataPipeAttachReader(PFILE_OBJECT file, void* ring, uint32_t length);
    NTSTATUS dataPipeRearm(PFILE_OBJECT file);
    NTSTATUS dataPipeResume(PFILE_OBJECT file);
    NTSTATUS dataPipeDetachReader(PFILE_OBJECT file);
    NTSTATUS dataPipeFifoStatus(DataPipeFifoStatus& status);
    NTSTATUS dataPipeReset(PFILE_OBJECT file);

    // ---- Stream control ----
    void stopStreaming(bool withMidiAndRequests);
    // Answers whether the stream was running.
    bool suspendStreaming();
    void startStream();
    // A completion found the stream broken (any IRQL): streaming stops and the worker restarts it.
    void irqlOnStreamBroken(const char* origin);
    void stopRtsThread();
    void onDeviceRemoved();
    void allocateIsocRBs(CCHAR stackSize);
    void initIsocPools();
    void selectZeroBandwidthAlternates();
    void selectStreamingAlternates();
    void attachStreamingFile(HVDeviceFile* file);
    void detachStreamingFile(HVDeviceFile* file);
    // The thread bank's service of one counted completion (the next transfer of that kind).
    void serviceTransfer(KernelThreadBank::Counter counter) override;
    NTSTATUS readInterruptInProperty(PropertyCommand& command);
    NTSTATUS propertyZero(PropertyCommand& command);
    void stopAudioRequests();
    // A completion gave its block back: wakes a stop waiting for the requests.
    void onIsocRequestFinished();
    bool requestStart(bool pure);
    void startMidi();
    void stopMidi();
    void onMidiInPipeHalted();
    bool isStreaming() const { return m_bStreamingStarted.load(std::memory_order_acquire); }

    // ---- Isochronous request chains (any level up to DISPATCH_LEVEL) ----
    void requestIsocIn();
    void requestIsocInElektron();
    void requestIsocOut();
    void requestIsocOut_Pure();
    void requestIsocOut_CallbackBased();
    void requestIOFeedback();
    void requestIOKeepAlive();
    void initNextTransactionIn();
    void initNextTransactionInElektron();
    void initNextTransactionOut();
    void initNextTransactionFeedback();
    void initNextTransactionKeepAlive();
    // Completion-side work; each ends with the block released.
    void onIsocReadComplete(HVIsocRB* rb);
    void onIsocReadCompleteElektron(HVIsocRB* rb);
    void onIsocWriteComplete(HVIsocRB* rb);
    void onIsocWriteCompletePure(HVIsocRB* rb);
    void onIsocWriteCompleteCallbackBased(HVIsocRB* rb);
    void onKeepAliveWriteComplete(HVIsocRB* rb);
    void isocReadCompleteFeedback(HVIsocRB* rb, FeedbackValueList& values);

    // ---- Audio work ----
    void rtsProcessIsocInWithRB(AudioSM* ring, HVIsocRB* rb);
    void rtsProcessIsocInWithRBElektron(AudioSM* ring, HVIsocRB* rb);
    uint32_t rtsIsocInput(AudioSM* ring, IsocPacketList& packets);
    void rtsIsocInputElektron(AudioSM* ring, IsocPacketList& packets);
    void postprocessInput(AudioSM* ring, int32_t* samples, uint32_t frames);
    // Fills `bytes` of `destination` with the clients' output at `position`; answers the frames.
    uint32_t rtsProcessIsocOutDirect(uint8_t* destination, uint32_t bytes, uint32_t position);
    uint32_t rtsProcessIsocOutDirectElektron(uint8_t* packetAudio, uint32_t bytes, uint32_t position);
    void readOutputChunked(uint8_t* destination, uint32_t frames, uint32_t position);
    void findMinAvailableOutput(uint32_t position, int32_t& minimum, int32_t& readyFiles);
    void attachPendingFiles();
    void updateSmallestBufferSize(AudioSM* ring);
    // The smallest trigger of the files attached but not yet armed (`limit` when none is smaller).
    uint32_t smallestWaitingTrigger(uint32_t limit);
    // Frames per request and OUT lead for a smallest client trigger of `smallest` frames.
    void sizeRequestsFor(uint32_t smallest);
    // The real-time service's gate: at most once per bus frame (unless forced), the input ring.
    bool rtsPrepareService(AudioSM*& ring, bool force);
    // Thread mode: decodes the IN packets received so far, oldest block first; answers the packet
    // steps taken and adds the decoded frames to `frames`.
    int32_t rtsProcessIsocIn(AudioSM* ring, uint32_t& frames);
    // Thread mode: fills OUT packets of submitted requests: every due one (silence without a ready
    // client), and up to 15 steps ahead while every ready client has the output; answers the steps.
    int32_t rtsProcessIsocOut(uint32_t& frames);
    // The thread bank's service functions of thread mode (owner: the HVDevice).
    static void rtsServiceIsocInOut(void* owner);
    static void rtsServiceIsocIn(void* owner);

    // ---- Other makers' devices ----
    // The input selector register and digital lock of vendor-protocol devices; answers whether the
    // last device request succeeded; `selector` (optional) receives the register (0 on failure).
    // Without `force` nothing is sent while the stream runs unsuspended.
    bool updateInputSelector(int32_t* selector, bool force);
    // TEAC: reads the switch byte and runs the switch machine; false only when the device is gone.
    bool us3xxReadSwitches();
    void us3xxUpdateSwitches(uint8_t switchByte, bool fromStream);
    void WM8776LoadRegisters();
    void WM8776Write(int32_t codec, int32_t reg, int32_t value, bool rechoose);
    void WM8776SetDefault(int32_t codec, int32_t reg, int32_t value);
    NTSTATUS WM8776Get(PropertyCommand& command);
    NTSTATUS WM8776Set(PropertyCommand& command);
    const WM8776Cache& wm8776Cache() const { return mWM8776; }
    // US-1200 and UH-7000: the stereo-mix register pair (wValue low half, wIndex high half); answers
    // whether stereo mix and multitrack changed places.
    bool setStereoMixMode(uint32_t pair, bool force);
    void applyStereoMixMode(uint16_t value, bool force);
    bool us3xxStereoMixMode() const;
    bool us3xx6ChannelOutMode() const;
    void us3xxInitState();
    void us3xxBringMixerToDevice();
    NTSTATUS us3xxMixerEff_READ(void* block);
    // Applies the block and leaves the state in force in it.
    NTSTATUS us3xxMixerEff_WRITE(void* block);
    void saveMixerBinaries();
    // UH-7000 user flash, 4,100-byte blocks.
    NTSTATUS readUC3UserFlash(void* block);
    NTSTATUS writeUC3UserFlash(void* block);
    NTSTATUS us3xxPanelState(PropertyCommand& command);
    // The TEAC output mixer for one OUT packet of `frames` frames from output position `position` (the
    // client output is mixed through the gain matrix, then encoded).
    void rtsProcessIsocOutWithUs366Mixer(uint8_t* packet, uint32_t frames, uint32_t position);
    // The four TEAC devices outside stereo-mix mode send their output through that mixer.
    bool us3xxOutputMixerMode() const;
    void us366Mixer_2CH(const int32_t* samples, uint32_t frames, int32_t* mix);
    void us366Mixer_4CH(const int32_t* samples, uint32_t frames, int32_t* mix);
    void us366Mixer_6CH(const int32_t* samples, uint32_t frames, int32_t* mix);
    Us3xxData& us3xxData() { return mUs3xxData; }
    Us3xxMixer& us3xxMixer() { return mUs3xx; }

    // DeviceRequestPort: requests of the device support through the function device.
    NTSTATUS controlRequest(uint8_t direction, uint8_t type, uint8_t recipient, uint8_t request, uint16_t value,
                            uint16_t index, void* data, uint32_t& length, bool suspendStreaming,
                            int32_t retries) override;
    bool deviceGone() const override;
    void pause(int32_t milliseconds) override { sleep(milliseconds); }
    // Us3xxSwitchEvents.
    void notify(uint32_t what, uint32_t value) override { stcNotify(what, value); }
    void declareStreamBroken(const char* source) override { irqlOnStreamBroken(source); }
    uint64_t systemTime() override;
    uint64_t& openCplPressTime() override { return mMidiEngine.openCplPressTime; }
    void createRIAAFilters();

    // ---- Bulk audio streaming (HVDeviceBulk.cpp) ----
    static constexpr uint32_t kBulkBlocks = 8;
    void initBulkBlocks();
    void termBulkBlocks();
    // At every configuration: each block of a direction with a bulk pipe gets its IRP.
    bool allocateBulkIrps(CCHAR stackSize);
    // The sequence counters and the last OUT completion, at every stream start.
    void resetBulkCounters();
    // Tells the device its IN frame format (request 0x49); answers 16 or 32 channels.
    uint32_t setBulkStreamMode(int32_t inChannels);
    // Both codecs, then the stream counts as started and seven transfers a direction are submitted;
    // false (nothing submitted, not started) when a direction's channel count has no codec.
    bool startBulkStream();
    void requestBulkStart();
    bool chooseDMADecoder();
    bool chooseDMAEncoder();
    // One more transfer (start and the thread's pass per counted completion).
    void bulkAudioIn();
    void bulkAudioOut();
    void bulkInpEvent(AudioBulkIRP& block, NTSTATUS status);
    void bulkOutEvent(AudioBulkIRP& block, NTSTATUS status);
    // Cancels every transfer; with `wait` (at PASSIVE_LEVEL) until none is in flight, at most 1 s.
    void stopBulkRequests(bool wait);
    // The thread's work: blocks decoded / filled.
    int32_t rtsProcessBulkIn(AudioSM* ring);
    int32_t rtsProcessBulkOut();
    void rtsProcessBulkOutMIDI();
    static void rtsServiceBulkOutBulkIn(void* owner);
    static void rtsServiceIsocOutBulkIn(void* owner);
    void midiEngineAttachPipes();
    void midiEngineDetachPipes();
    void midiEngineConfigure(CCHAR stackSize, bool highSpeed);
    void midiEngineTerminate();
    void midiEngineStart();
    void midiEngineStop();
    // The engine's host, made with the engine's first use.
    MidiEngineHost* midiHost();
    // Resets the MIDI IN pipe and issues its reads again (WORK_RESET_MIDI_IN_PIPE).
    void midiEngineRearmInput();
    NTSTATUS midiEngineFootSwitch(PropertyCommand& command, bool set);
    NTSTATUS midiEngineWrite(const void* data, uint32_t length);
    // MIDI from the registered outside MIDI driver, for cable 1 or 2: the bytes accepted.
    uint32_t midiEngineWritePort(uint32_t cable, const uint8_t* bytes, uint32_t count);
    NTSTATUS setSerialVolumeParameters(const void* data, uint32_t length);
    NTSTATUS getSerialVolumeParameters(void* data, uint32_t length);

    // ---- Members (in the device's own order where it matters to nobody else) ----
    HvDriverSM* mpDriverSM;
    DeviceData mDeviceData = {};
    DeviceSpecific mDeviceSpecific = {};
    KernelThreadBank mThreadBank;
    UsbEncoder mIsoOutEncoder = nullptr;
    UsbDecoder mIsoInDecoder = nullptr;
    void* mpOutScratch[2] = {};
    USBEndpoint* m_pcInPipeBulk = nullptr;
    USBEndpoint* m_pcOutPipeBulk = nullptr;
    USBEndpoint* m_pcInPipeIsoc = nullptr;
    USBEndpoint* m_pcFeedbackPipe = nullptr;
    USBEndpoint* m_pcOutPipeKeepAlive = nullptr;
    USBEndpoint* m_pcOutPipe = nullptr;
    USBEndpoint* m_pcInterruptInPipe = nullptr;
    uint32_t mNextTransactionFrameIn = 0;
    uint32_t mNextTransactionFrameOut = 0;
    uint32_t mNextTransactionFrameFeedback = 0;
    uint32_t mNextTransactionFrameKeepAlive = 0;
    std::atomic<int32_t> mFramesPerRequest{5};
    // Flags and counters the completion routines share are atomic.
    std::atomic<bool> m_bStreamingStarted{false};
    std::atomic<bool> mbStreamingSuspended{false};
    std::atomic<bool> mbCallbackBasedProcessing{false};
    // Stream breaks of a device that still answers; cleared by the reset request and when the
    // feedback pattern locks.
    std::atomic<int32_t> mStreamBrokenCount{0};
    USBInterface* m_pcControlInterface = nullptr;
    USBInterface* m_pcInInterface = nullptr;
    USBInterface* m_pcOutInterface = nullptr;
    USBInterface* m_pcHidInterface = nullptr;
    USBInterface* m_pcMidiInterface = nullptr;
    bool mbRateApplied = false;
    // Set by a configuration request; the next interface search keeps that format if it is carried.
    bool mbFormatAsked = false;
    bool mbFirstStart = true;
    bool mbHubPortReported = false;
    HVFramePatternObserver mFramePattern;
    KernelDevice* mpOwner;
    bool mbHalted = false;
    uint32_t mFirmwareVersion = 0;
    char mFirmwareText[16] = {};
    uint64_t mElektronUID = 0;
    std::atomic<bool> mbDeviceHardwareFailure{false};
    // Completions on several threads report failures; "not connected" stays once seen.
    std::atomic<NTSTATUS> mFailureStatus{STATUS_SUCCESS};
    DeviceDescriptorInfo* mpDescriptorInfo = nullptr;
    bool mbFirstConfiguration = true;
    USBInterface* mpDataPipeInterface = nullptr;
    USBEndpoint* mpDataPipeIn = nullptr;
    USBEndpoint* mpDataPipeOut = nullptr;
    char mManufacturer[kStringCapacity] = {};
    char mProduct[kStringCapacity] = {};
    char mSerialNumber[kStringCapacity] = {};
    DataPipe mDataPipe;
    DeviceSettings mSettings = {};
    TypedObjectList<HVDeviceFile>* mFiles = nullptr;
    StreamingFileList mStreamingFiles;
    InterlockedCounter mAttachCount;
    std::atomic<HVDeviceFile*> mpPreferredOutputFile{nullptr};
    HVDeviceFile* mSingleInstanceFile = nullptr;
    uint32_t mBulkChannelMode = 16;
    ChannelMap mInputMap = {};
    ChannelMap mOutputMap = {};
    uint8_t mEsuCPLDByte = 0;
    bool mbCpldBusy = false;
    bool mbVendorIsoc = false;
    ControlFile* mControlFiles[kControlFileSlots] = {};
    void* mpDMAAudioInBuffer = nullptr;
    bool mbNoRegistrySettings;
    const char16_t* mServiceKeyPath;
    char16_t mSettingsKeyPath[1040] = {}; // <service key>\Parameters
    // Levels.
    int32_t mLevelInfoExCount = 0;
    uint32_t mPeakIn[32] = {};
    uint32_t mPeakOut[32] = {};
    uint8_t mLevelInfoExRecords[2][64] = {};
    int32_t mLevelInfoExActive = 0;
    // Input filter functions (phono filters of other makers' devices); null when off.
    void* mInputFilters[2] = {};
    // Isochronous engine.
    HVIsocRBPool mIsocInRBs;
    HVIsocRBPool mIsocOutRBs;
    HVIsocRBPool mFeedbackRBs;
    HVIsocRBPool mKeepAliveRBs;
    std::atomic<int32_t> mIsocInRequestCount{1};
    std::atomic<int32_t> mIsocOutRequestCount{1};
    std::atomic<int32_t> mFeedbackRequestCount{1};
    std::atomic<int32_t> mKeepAliveRequestCount{1};
    int32_t mOutLeadFrames = 10;
    std::atomic<uint32_t> mFeedbackNumErrors{0};
    std::atomic<uint32_t> mIsocInNumErrors{0};
    std::atomic<bool> mbStreamStarting{false};
    std::atomic<bool> mbFilesChanged{false};
    uint32_t mSmallestTriggerFrames = 1024;
    uint32_t mRtsFramePosOut = 0;
    int32_t mRtsCurrentFrame = 0;
    int32_t mLastRtsFrame = 0;
    uint32_t mElektronSampleCounter = 0;
    // The frame pattern's writers (IN and feedback completions, its initialisation) and the OUT
    // path's read of it with its read-and-advance of mRtsFramePosOut.
    KSPIN_LOCK mPatternLock = 0;
    // Set by the completions while a stop waits for the pools to drain.
    KEVENT mRequestsDrained{};
    // One OUT fill at a time: the output scratch is shared.
    KSPIN_LOCK mOutLock = 0;
    // Input work serialised: one writer of the input ring.
    KSPIN_LOCK mInLock = 0;
    RIAAFilterPair mRiaaFilters = {};
    // TEAC US-3xx: front panel, mixer and effects, output gains.
    Us3xxData mUs3xxData;
    // The MIDI engine of other makers' devices, and the TEAC level record its input parser fills.
    MidiEngine mMidiEngine;
    MidiEngineHost* mpMidiHost = nullptr;
    Us3xxLevelRecord mUs3xxLevels;
    // Frames per bulk OUT block (the MIDI engine's bulk pacing reads it).
    int32_t mRtsBulkOutFramesPerBlock = 10;
    Us3xxMixer mUs3xx;
    WM8776Cache mWM8776;
    // Bulk audio streaming.
    AudioBulkIRP mBulkInBlocks[kBulkBlocks];
    AudioBulkIRP mBulkOutBlocks[kBulkBlocks];
    int32_t mNextBulkInSequence = 1;
    int32_t mNextBulkOutSequence = 1;
    uint32_t mDmaInFormat = 16;
    DmaCodec mDmaDecoder = nullptr;
    DmaCodec mDmaEncoder = nullptr;
    int32_t mDmaEncoderCarry = 0;
    int32_t mDmaInFramesPerBlock = 8;
    uint32_t mBulkOutBlocksPerSecond = 4410;
    // Written by the OUT completion, read by the MIDI insertion.
    std::atomic<int32_t> mLastBulkOutSequence{0};
    std::atomic<int32_t> mLastBulkOutFrame{0};

protected:
    bool isHighSpeed() const override { return mDeviceSpecific.highSpeed != 0; }
    bool hasMonoInput() const override { return mDeviceSpecific.monoInput != 0; }
    bool isBulkStreamingDeviceAtHighSpeed() const override { return isBulkStreamingDevice(); }
    void buildDummyDescriptor() override;
    void setDefaultDeviceStrings() override;
    CurrentConfig* currentConfig() override { return &mSettings.header.config; }

private:
    // The device settings key, or null without a service key.
    const char16_t* settingsKey() const { return mSettingsKeyPath[0] ? mSettingsKeyPath : nullptr; }
    NTSTATUS vendorIn(uint8_t request, uint16_t value, uint16_t index, void* data, uint32_t& length,
                      int32_t retries);
    NTSTATUS vendorOut(uint8_t request, uint16_t value, uint16_t index, void* data, uint32_t length,
                       int32_t retries);
    NTSTATUS classOutToInterface(uint8_t request, uint16_t value, uint16_t index, void* data,
                                 uint32_t length);
    void applyFormatPresets(int32_t& inChannels, int32_t& outChannels, int32_t& inBits, int32_t& outBits);
    // The alternate settings that carry exactly this format (a direction without channels needs none).
    bool carriesFormat(USBInterface*& inSetting, USBInterface*& outSetting, int32_t rate, int32_t in, int32_t out,
                       int32_t inBits, int32_t outBits);
    void setHardwareChannelsForMode();
    void applyJamboxSettings();
    static NTSTATUS bulkInComplete(PDEVICE_OBJECT, PIRP irp, PVOID context);
    static NTSTATUS bulkOutComplete(PDEVICE_OBJECT, PIRP irp, PVOID context);
    static NTSTATUS bulkComplete(PIRP irp, AudioBulkIRP* block, bool in);
    bool submitBulk(AudioBulkIRP& block, PIO_COMPLETION_ROUTINE routine);
    // Runs `work` with the stream suspended, and starts it again when it was running.
    template <class Work> void whileSuspended(Work work) {
        const bool wasRunning = suspendStreaming();
        work();
        if (wasRunning) startStream();
    }
    void traceInterface(const char* label, const USBInterface* interface);
    // Isochronous engine helpers.
    // `advance`: the request's frames are read now (callback-based), so the output position moves.
    HVIsocRB* buildOutRequest(uint32_t frames, bool elektron, uint32_t& position, uint32_t& start, bool advance = true);
    void fillOutRequest(HVIsocRB* rb, uint32_t position, bool elektron);
    bool chainMayContinue(uint32_t& current);
    bool inChainOnTime();
    int32_t waitForRequests(int32_t rounds, bool traced);
    uint32_t decodeInput(AudioSM* ring, IsocPacketList& packets, uint32_t skip);
    // The client output of one chunk of the OUT path from output position `position`, in the host
    // sample format (24-bit, right-justified; several clients summed, unclipped); false when no
    // client file is ready.
    bool readClientOutput(int32_t* samples, uint32_t position, uint32_t frames);
    // The sample rate the device's endpoint reports, or 0 when the request failed.
    uint32_t readDeviceRate();
    bool readSelectorRegister(uint8_t& value);
};

// Several clients' output at `position` into `destination` (frames x channels engine words): the
// first list entry copied (or silence), every further ready one added, only `onlyFile` when set;
// then clipped to 24 bits and left-justified. The unclipped form stops before the clip.
void mixFileOutputs(TypedObjectList<HVDeviceFile>& files, int32_t* destination, uint32_t position, uint32_t frames,
                    uint32_t channels, HVDeviceFile* onlyFile);
void mixFileOutputsUnclipped(TypedObjectList<HVDeviceFile>& files, int32_t* destination, uint32_t position,
                             uint32_t frames, uint32_t channels, HVDeviceFile* onlyFile);
// peaks[c] = max(peaks[c], |sample|) over the block.
void updatePeakLevels(const int32_t* samples, uint32_t channels, uint32_t frames, uint32_t* peaks);
