// The plug-in's connection to one synthesizer: a driver client (OrvixClient) and the hardware
// interface that the synth model and the plug-in object drive.
//
// Connection: the model's timer polls isConnected with the unit it claimed; the poll opens that unit
// (stream, rate, BIOS check, stream-ownership properties), closes it when it went, drains the MIDI
// received from it and, while the host does not process, keeps MIDI moving on its own thread.
// resume (re)starts audio and MIDI when the rate or a block size changed; suspend only marks.
//
// Audio: the driver's buffer switch (its audio thread, once per driver period) and the host's
// process (the host's audio thread) meet in per-channel sample-rate converters; each side steers
// the read step of the rings it reads so that their fill stays at the target although the two
// clocks drift. The unit's MIDI time stamps are tied to the audio stream by asking the unit to
// restart its sample counter and finding the spike it then puts on its channels 4 and 5.
//
// MIDI out: a message pushed by the direct writer (the host's audio thread while it processes, the
// poll while idle) is encoded into 4-byte USB-MIDI packets at once, into the packet buffer (fast
// path) or the slow queue (long system-exclusive data and what queues behind it); a message from
// any other thread waits in the deferred ring until the next MIDI tick replays it. Once per host
// block the pump meters packets out to the driver within a byte budget. The three stages are fixed
// 128 KB regions: nothing on the audio path allocates.
//
// MIDI in: the driver client's MIDI thread stores received packets in a word ring (single producer);
// the poll drains it (single consumer) into parseMidiPacket, which assembles system-exclusive
// messages per cable and hands every message to the model's queue; cable 7 is the unit's debug text.
//
// Sample positions are 32-bit and compared modulo 2^32, so a stream may run past 2^32 samples.
#pragma once

#include "base/Lock.h"
#include "device/CSampleRateConversionFactor.h"
#include "device/CSampleRateConverter.h"
#include "device/ClientFlashChannel.h"
#include "device/DriftController.h"
#include "device/OrvixClient.h"
#include "device/OrvixDeviceObjectFlash.h"
#include "model/DeviceObjectInterface.h"
#include "model/ZeroedPages.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CIssueRecorder;
class OrvixDeviceManager;
class CRemoteDevice;
class HVDeviceProxy;

// The device-to-host word ring: indices, capacity and entries fill exactly 128 KB. Entries are
// stored byte-swapped; one slot always stays empty.
struct MidiWordRing {
    static constexpr uint32_t kCapacity = 32765;
    std::atomic<uint32_t> read;
    std::atomic<uint32_t> write;
    uint32_t capacity;
    uint32_t entries[kCapacity];
};
static_assert(sizeof(MidiWordRing) == 131072);
static_assert(offsetof(MidiWordRing, entries) == 12);

class RingBuffer {
public:
    explicit RingBuffer(MidiWordRing* record) : record(record) {}
    virtual ~RingBuffer() = default;
    // False (the word dropped) when the ring is full.
    bool put(uint32_t word);
    // False when empty.
    bool take(uint32_t& word);
    // Both indices 0.
    void clear();
    MidiWordRing* record;
};

class OrvixDeviceObject : public OrvixClient, public CDeviceObjectInterface {
public:
    // Sizes of the MIDI stages.
    static constexpr uint32_t kStageBytes = 131072;
    static constexpr uint32_t kBacklogMarkStart = 65536;
    static constexpr int kReceiveCables = 8;
    static constexpr uint64_t kReceiveResetAbove = 131068;
    static constexpr int kDebugTextBytes = 1028;
    static constexpr int kDebugTextFlushAbove = 1000;
    // The deferred ring's wrap marker: the next record starts at the ring's beginning.
    static constexpr uint32_t kWrapMarker = 0xFFFFFFFF;
    // Statuses seen by the time-stamp state.
    static constexpr int kStatusKeys = 256;
    static constexpr int32_t kNoTimestamp = -100000;
    // Cables towards the unit.
    static constexpr int kCableShort = 2;
    static constexpr int kCableLong = 3;
    static constexpr int kCableTimestamp = 5;
    static constexpr int kCableDebugText = 7;
    // Idle: no process for this long.
    static constexpr uint32_t kIdleAfterMs = 40;
    static constexpr uint32_t kActiveSensingMs = 300;
    // A unit whose status block says it is in its boot loader.
    static constexpr int kBootLoaderStatus = 27;
    // Sample value bounds of the synchronisation (left-justified 32-bit samples).
    static constexpr int32_t kQuietLimit = 0x80000;
    static constexpr int32_t kSpikeLimit = 0x300000;
    // Asks the unit to restart its time-stamp counter.
    static constexpr uint8_t kTimestampReset[11] = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10,
                                                    0x73, 0x00, 0x22, 0x00, 0xF7};

    // The plug-in's build, or the device manager program's: that one opens units in their boot
    // loader without streaming, takes no process-wide lock and owns the flash operations.
    enum class Build { PlugIn, DeviceManager };

    OrvixDeviceObject();
    explicit OrvixDeviceObject(Build build);
    ~OrvixDeviceObject() override;
    OrvixDeviceObject(const OrvixDeviceObject&) = delete;
    OrvixDeviceObject& operator=(const OrvixDeviceObject&) = delete;

    // --- OrvixClient ---
    void orvixAttached(HVDeviceProxy* device) override;
    void orvixDetached(HVDeviceProxy* device) override;
    // The driver's audio period (audio thread).
    void bufferSwitch(int32_t index, uint32_t position) override;
    // Received packets (MIDI thread): whole words into the word ring; counts below 4 are ignored,
    // words that do not fit are dropped.
    void midiReceived(const uint32_t* words, int32_t bytes) override;
    // Returns value and does nothing else.
    int deviceNotification(HVDeviceProxy* device, int32_t kind, int32_t value, int32_t extra) override;
    // Sets the unit's rate when open (the driver's rate when that fails), then both conversion
    // factors; the device rate.
    virtual uint32_t updateSampleRate();
    // Replays deferred messages and pumps; only while MIDI runs. The calling thread becomes the
    // direct writer.
    virtual void midiTick();
    // One packet from the unit, in wire order (header byte first in memory).
    virtual void parseMidiPacket(uint32_t packet);
    // Appends one packet to the packet buffer, wrapping at its end.
    virtual void queueUsbMidiPacket(uint32_t packet);
    // Meters queued packets out to the driver within this period's budget.
    virtual void pumpMidiOutput();

    // --- CMidiQueue ---
    // Queues one message for the unit; false, queueing nothing, for a port other than 2 or 5, an
    // empty message, or one whose packets (or deferred record) do not all fit.
    bool push(const uint8_t* data, uint32_t length, int time, int port) override;

    // --- CHardwareInterface ---
    bool initialize() override;
    void terminate() override;
    void setBlockSize(int frames) override;
    int getUSBBlockSize() override;
    void setSampleRate(float hz) override;
    void setUseTimeStamps(bool use) override;
    void setUseLuxuryLatency(bool use) override;
    void setLuxuryLatencyOffset(int samples) override;
    void setUseSampleRateConverter(bool use) override;
    void setReportHub(bool report) override;
    bool isMidiBacklogPending() override;
    void markMidiOutput() override;
    bool hasHostBlockCompleted() override;
    bool sendIndex32Byte00() override;
    bool sendIndex32ByteC0() override;
    void resume() override;
    void resumeInBackground() override;
    void setStartsStreamInBackground(bool on) override { mStartsInBackground = on; }
    void suspend() override;
    int getInitialDelay() override;
    int getInternalDelay() override;
    void prepareProcess(bool freezeRatio) override;
    void process(const float* const* inputs, float** outputs, int frames, bool replacing,
                 bool offline) override;
    void sequencerTransportMessage(bool playing) override;
    void setRealtimeNotesWhenStopped(bool realtime) override;
    void resetMidiOutput() override;
    void flushMidiQueue() override;
    int getBufferFill() override;
    int getSlowQueueFill() override { return static_cast<int>(slowQueueBytes() * 3 / 4); }
    bool getConnectionState(int kind) override;

    // --- the model's side ---
    bool isConnected(const DeviceListEntry* wanted) override;
    void closeDevice() override;
    bool isOpen() override { return mOpen; }
    bool isSuspended() override { return mSuspended; }
    void setIOBlockSize(int frames) override;
    DriverVersionTexts getVersionStrings() override;
    uint32_t getHostCallThread() override { return mDirectWriter.load(std::memory_order_relaxed); }
    bool setDeviceProperty(int property, int value) override;
    uint32_t getLostTransfers() override { return mDiscontinuities.load(std::memory_order_relaxed); }
    bool midiSend(const uint8_t* packets, int length) override;

    // --- connection ---
    bool openDevice(const DeviceListEntry* entry);
    // Asks the unit's boot loader; 27 when the unit is in it, else the status block's byte 15
    // (0 when the unit does not answer).
    int requestBiosVersion();
    bool readLastConfigResult(uint32_t* value, uint32_t* usbValue);
    // The synth model that asks for more output when the queues run dry; when none is set, the
    // first listener that is a synth model.
    void setOwner(CRemoteDevice* owner) { mOwner.store(owner); }
    void releaseFromModel() override;
    // The thread allowed to encode directly (0: none).
    void setDirectWriterThread(uint32_t thread) { mDirectWriter.store(thread, std::memory_order_relaxed); }

    // --- the device manager program's build ---
    Build build() const { return mBuild; }
    // The flash operations; null in the plug-in's build.
    OrvixDeviceObjectFlash* flash() { return mFlash.get(); }
    void setProgressListener(OrvixDeviceObjectProgressListener* listener);
    // The manager whose list the poll refreshes; none: the list is left to the owner.
    void setDeviceManager(OrvixDeviceManager* manager) { mListOwner = manager; }

    // --- state for tests and diagnostics ---
    uint32_t getDeviceRate() const { return mDeviceRate; }
    float getHostRate() const { return mHostRate; }
    int getBiosVersion() const { return mBiosVersion; }
    bool isInBootLoader() const { return mBootLoader; }
    bool isUnitInUpdateMode() const { return mUnitInUpdateMode; }
    bool isAudioRunning() const { return mAudioRunning; }
    // A stream start for the host's resume is running on its thread.
    bool isStreamStarting() const override { return mStreamStarting.load(std::memory_order_acquire); }
    bool isMidiRunning() const { return mMidiRunning; }
    bool isPluginMaster() const { return mPluginMaster; }
    bool isSyncValid() const { return mSyncValid.load(std::memory_order_relaxed); }
    bool isIdle() const { return mIdle; }
    // Host messages waiting for a restarted stream's clock.
    int getWaitingMessages() const { return mWaitingCount.load(std::memory_order_acquire); }
    uint32_t getBufferSwitchCount() const { return mBufferSwitches.load(std::memory_order_relaxed); }
    uint32_t getPeriodsProcessed() const { return mPeriodsProcessed.load(std::memory_order_relaxed); }
    uint32_t getMidiOutPacketSize() const { return mMidiOutPacketSize; }
    uint32_t getMidiInPacketSize() const { return mMidiInPacketSize; }
    const CSampleRateConversionFactor& inputFactor() const { return mInputFactor; }
    const CSampleRateConversionFactor& outputFactor() const { return mOutputFactor; }
    // Bytes waiting in each output stage.
    uint32_t packetBufferBytes() const;
    uint32_t slowQueueBytes() const;
    uint32_t deferredBytes() const;
    // The packets of each stage, oldest first.
    std::vector<uint32_t> packetBufferContents() const;
    std::vector<uint32_t> slowQueueContents() const;

protected:
    // --- MIDI (internal) ---
    // False, queueing nothing, when the message's packets do not all fit where they go.
    bool encodeMidi(const uint8_t* data, uint32_t length, int port);
    // `keptPlace`: a message that waited for the unit's clock, `time` counted back from now to
    // its place; it is stamped for that place unless the place has passed.
    void emitTimestamp(const uint8_t* data, uint32_t length, int time, bool keptPlace = false);
    // How a message is stamped: from the host's block (push), for the place it waited with, or not
    // at all (the unit plays it as it arrives).
    enum class Stamp { Host, KeptPlace, None };
    // push without the wait for the unit's clock.
    bool queueMessage(const uint8_t* data, uint32_t length, int time, int port, Stamp how);
    // A message that must wait until the unit's clock is known again is kept with its place;
    // true when kept.
    bool waitForClock(const uint8_t* data, uint32_t length, int time);
    // Stamps and queues the messages that waited, once the clock is known and a host block stood
    // the read position; `atOnce`, or once the first one's place passed without the clock:
    // unstamped.
    void sendWaitingMessages(bool atOnce = false);
    void sendPartLatencyMessages();
    // All three output stages and the receive counts back to empty; the backlog pending again.
    void resetOutputStages();
    // Writes one record into the deferred ring; false when it does not fit (the ring always keeps
    // room for the wrap marker and never lets the writer reach the reader).
    bool deferMessage(const uint8_t* data, uint32_t length);
    // Appends one packet to the slow queue; false when it is full.
    bool queueSlowPacket(uint32_t packet);
    // Sends up to `count` bytes from a stage starting at `read`, in at most two pieces; the bytes
    // the driver took.
    uint32_t sendFromStage(const uint8_t* stage, std::atomic<uint32_t>& read, uint32_t count);
    void deliverReceived(const uint8_t* data, uint32_t length, int cable);
    void appendDebugText(const char* text);
    void flushDebugText();
    void drainReceivedWords();
    // The part count of the wanted unit's model (16 without one).
    int partCount() const;
    // The model, or null once it let go; only while an OwnerUse lives.
    CRemoteDevice* owner();
    struct OwnerUse {
        explicit OwnerUse(OrvixDeviceObject& d) : d(d) { d.mOwnerUses.fetch_add(1); }
        ~OwnerUse() { d.mOwnerUses.fetch_sub(1); }
        OrvixDeviceObject& d;
    };
    void record(uint32_t id, int32_t code, const char* text = nullptr, float value = 0.0f);

    // --- the device manager program's build (internal) ---
    bool isConnectedInBootLoaderBuild(const DeviceListEntry* wanted);
    bool openDeviceInBootLoaderBuild(const DeviceListEntry* entry);
    void closeDeviceInBootLoaderBuild();

    // --- connection (internal) ---
    // The driver client's device whose info id equals the entry's, or null.
    HVDeviceProxy* findDevice(const DeviceListEntry* entry);
    // The body of resume, also run by the poll when it opens the unit. `background`: the part
    // that waits on the unit runs on a thread of its own.
    void resumeBody(bool background = false);
    // The part of resume that waits on the unit: its rate, its buffers, the stream's and MIDI's start.
    void startStream();
    // Waits for a stream start running in the background; later changes must not race it.
    void finishStreamStart();
    // A close's: the start under way gives up its waits for the unit, and is waited for.
    void abandonStreamStart();
    bool startAbandoned() const { return mAbandonStart.load(std::memory_order_acquire); }
    static uint32_t streamStarterMain(void* self);
    // suspend then resume when not suspended.
    void restart();

    // --- audio (internal; the audio period builds these) ---
    void createConverters();
    void reinitConverters();
    void checkConverterFills();
    // The fullest an input ring may be after the host's read.
    double inputFillLimit() const;
    // The fullest an input ring may be before the host's read for a note at the block's start to
    // reach the unit before its stamp passes; past it, stamps are in the unit's past.
    double stampDeadline() const;
    // The driver client's thread has not written the unit's periods for a while.
    bool inputWriterLate() const;
    // How many of the host's `frames` the input rings hold; fewer only while a late writer is
    // awaited (the rest is heard as silence, the read position going on).
    int32_t framesBeforeWriter(int32_t frames);
    void startAwaitingWriter(uint64_t framesRead);
    // What the input rings hold ahead of the read position while the writer is awaited.
    double awaitedHeld() const;
    void reanchorInputRings();
    // The input side of the check; true when it resynchronised the rings.
    bool checkInputFills(bool beforeRead = false);
    // Where the input rings' frames were counted from: their last resynchronisation.
    void restartInputCount();
    void scheduleTimestampReset(int ms, int waitMs);
    void sendTimestampResetWhenQuiet(int32_t index);
    void findTimestampSpike(int32_t* channel4, int32_t* channel5, int32_t count);
    // The first spike of the period, as the unit's counter 0 (the spike removed from the audio);
    // false when there is none.
    bool takeTimestampSpike(int32_t* channel4, int32_t* channel5, int32_t count);
    // Both factors from the host and device rates, controller memory cleared.
    void setConversionFactors();
    void freeConverters();

    // --- device manager build fields ---
    Build mBuild = Build::PlugIn;
    std::unique_ptr<ClientFlashChannel> mFlashChannel;
    std::unique_ptr<OrvixDeviceObjectFlash> mFlash;
    OrvixDeviceManager* mListOwner = nullptr;

    // --- connection fields ---
    HVDeviceProxy* mCurrentDevice = nullptr;
    int mBiosVersion = 0;
    bool mBootLoader = false;
    bool mUnitInUpdateMode = false;
    // Written by the poll and the host's set-up calls, read on the audio and MIDI threads.
    std::atomic<bool> mOpen{false};
    std::atomic<bool> mAudioRunning{false};
    bool mPluginMaster = false;
    std::atomic<bool> mMidiRunning{false};
    std::atomic<uint32_t> mDirectWriter{0};
    // The model, read by the stream's and MIDI's threads: a model letting go waits for the uses
    // under way (each counted in mOwnerUses) and none starts after.
    std::atomic<CRemoteDevice*> mOwner{nullptr};
    std::atomic<bool> mOwnerReleased{false};
    std::atomic<int> mOwnerUses{0};
    std::atomic<bool> mIdle{false};
    std::atomic<uint32_t> mLastProcessTick{0};
    uint32_t mLastSensingTick = 0;
    Ardent::Threading::Lock mObjectLock;
    const DeviceListEntry* mWanted = nullptr;
    std::atomic<bool> mSuspended{true};
    // Written under mStarterLock: a start running in the background reads it as it ends.
    std::atomic<bool> mHostSuspended{false};
    // The thread starting the stream for the host's resume, and the delay told while it runs.
    // mStarterLock guards the handle and the start's end for a few instructions; mStarterJoinLock is
    // held by whoever waits for the thread, so that two waiters do not race it.
    std::mutex mStarterLock;
    std::mutex mStarterJoinLock;
    void* mStreamStarter = nullptr;
    std::atomic<bool> mStreamStarting{false};
    std::atomic<uint32_t> mStarterThread{0};
    // A close that finds a start under way: the start stops waiting for the unit and ends.
    std::atomic<bool> mAbandonStart{false};
    // The poll's open starts the stream on a thread of its own (the plug-in's poll holds the lock
    // its host calls take).
    std::atomic<bool> mStartsInBackground{false};
    int mStartingDelay = 0;
    bool mRebuildConverters = true;
    bool mReportHub = true;

    // --- audio fields ---
    int32_t mUSBBlockSize = 0;
    std::atomic<uint32_t> mDeviceRate{44100};
    void* mInputBuffers[2][8] = {};
    void* mOutputBuffers[2][8] = {};
    std::atomic<bool> mResyncPending{true};
    std::atomic<bool> mSyncSeen{false};
    std::atomic<uint32_t> mBufferSwitches{0};
    std::atomic<uint32_t> mPeriodsProcessed{0};
    std::atomic<uint32_t> mPeriodsSkipped{0};
    std::atomic<uint32_t> mHostBlocks{0};
    std::atomic<uint32_t> mFramesProcessed{0};
    std::atomic<uint32_t> mDiscontinuities{0};
    uint32_t mExpectedPosition = 0;
    // The driver client's count of input frames it dropped, as the last period saw it.
    uint32_t mDroppedSeen = 0;
    int32_t mVSTBlockSize = 0;
    // Set by the host on its thread, read by the buffer switch on the audio thread.
    std::atomic<float> mHostRate{44100.0f};
    std::vector<std::unique_ptr<CSampleRateConverter>> mInputConverters;
    std::unique_ptr<CSampleRateConverter> mReferenceConverter;
    std::vector<std::unique_ptr<CSampleRateConverter>> mOutputConverters;
    // Published by createConverters for the other thread's paths.
    std::atomic<bool> mConvertersReady{false};
    CSampleRateConversionFactor mInputFactor;
    CSampleRateConversionFactor mOutputFactor;
    std::atomic<bool> mUseSampleRateConverter{false}; // the poll writes it while a start reads it
    // Set by the model's thread (connect, live mode) while the host's thread stamps and limits fills.
    std::atomic<int32_t> mLuxuryLatencyOffset{0};
    std::atomic<int32_t> mTimestampLatency{0};
    std::atomic<bool> mUseLuxuryLatency{false};
    std::atomic<bool> mUseTimestamps{false};
    // The host's thread counts; a resume on the model's thread starts the count again.
    std::atomic<int32_t> mCollectedHostFrames{0};
    std::atomic<bool> mHostBlockCompleted{false};
    // Set by the buffer switch, read by the encoder on the host's thread.
    std::atomic<double> mClockOffset{0.0};
    // A new offset makes the last stamp meaningless: the encoder forgets it before the next one.
    std::atomic<bool> mClockOffsetChanged{false};
    // The reset message has left the deferred ring for the unit: only a spike after that answers it.
    std::atomic<bool> mResetMessageSent{false};
    // A reset left for the unit and its spike has not been seen. The unit answers behind the
    // messages it holds, and the host's tick sends the message late when the host is late: an
    // answer after the wait for it ran out still marks the unit's counter 0 (left alone, the clock
    // offset stayed that far off and the spike reached the host).
    std::atomic<bool> mResetUnanswered{false};
    std::atomic<bool> mSyncValid{false};
    std::atomic<bool> mAwaitingSpike{false};
    std::atomic<bool> mResetScheduled{false};
    // The stream started anew: the unit's counter and the rings begin again, so nothing stamped
    // waits on the old offset and the reset goes out without waiting for quiet or for the music.
    std::atomic<bool> mResetRegardless{false};
    std::atomic<int32_t> mResetCountdown{0};
    int32_t mSpikeWaitLimit = 0;
    std::atomic<int32_t> mSamplesSinceReset{0};

    // --- MIDI fields ---
    // The deferred ring: its writers (threads other than the direct writer) take the lock among
    // themselves; its one reader, the tick, takes none. Each index is stored by one side, releasing
    // the bytes it covers.
    std::mutex mDeferredLock;
    std::atomic<uint32_t> mDeferredRead{0};
    std::atomic<uint32_t> mDeferredWrite{0};
    // The stages' positions and the backlog state: written by the direct writer (the host's audio
    // thread while it processes, the poll's thread while idle; the role moves between them) and
    // read by the model's timer. Stores release what they cover, loads acquire it.
    std::atomic<uint32_t> mPacketRead{0};
    std::atomic<uint32_t> mPacketWrite{0};
    std::atomic<uint32_t> mSlowWrite{0};
    std::atomic<uint32_t> mSlowRead{0};
    std::atomic<bool> mBacklogPending{true};
    std::atomic<uint32_t> mBacklogMark{kBacklogMarkStart};
    uint64_t mReceiveCount[kReceiveCables] = {};
    int32_t mDebugTextPosition = 0;
    char mDebugText[kDebugTextBytes] = {};
    uint32_t mMidiOutPacketSize = 0;
    // What the pump may give a driver that keeps up, this period (0: the block's share only);
    // at most a quarter of the driver's queue.
    int32_t mPumpPace = 0;
    static constexpr int32_t kMaxPumpPace = 8192;
    uint32_t mMidiInPacketSize = 0;
    int32_t mKeyDelay[kStatusKeys] = {};
    uint8_t mKeyRealtime[kStatusKeys] = {};
    int32_t mLastTimestamp = kNoTimestamp;
    double mLastReadPosition = 0.0;
    int32_t mLastTime = 0;
    bool mTransportPlaying = false;
    bool mRealtimeWhenStopped = false;
    // The 128 KB regions, allocated once at construction; pages of their own, so an instance that
    // never talks to a unit holds none of their 1.5 MB.
    ZeroedPages<uint8_t> mDeferred{kStageBytes};
    // The encoder fills these on the host's audio thread: made resident when a unit opens.
    ZeroedPages<uint8_t> mPackets{kStageBytes};
    ZeroedPages<uint8_t> mSlowQueue{kStageBytes};
    ZeroedPages<uint8_t> mReceive{size_t{kReceiveCables} * kStageBytes};
    ZeroedPages<uint8_t> mWordPages{sizeof(MidiWordRing)};
    MidiWordRing* mWordRecord;
    RingBuffer mWordRing;
    // A stream (re)started: the unit's counter and the rings begin again, and a stamp cannot be
    // made until the unit's spike is found. The host's timed messages meanwhile wait here, each with
    // the host frame its block started at (direct writer only; the count is read by the buffer
    // switch, which brings the counter's reset forward while any waits).
    struct WaitingMessage {
        uint64_t hostFrame;
        int32_t time;
        uint8_t length;
        uint8_t bytes[3];
    };
    static constexpr int kWaitingMessages = 256;
    std::atomic<bool> mClockPending{false};
    // When a host block last stood the rings' read position where the host reads (0: none since
    // the stream started). Stamps count from that position; with the host away it stands still
    // while the unit plays on.
    std::atomic<int64_t> mReadPositionAtNs{0};
    // A host block stood the read position within the idle time.
    bool readPositionCurrent() const;
    // How far before the host's current frame, in unit frames, the first message waiting for the
    // clock has its place, once the clock is known (0 otherwise, or when its place is still ahead).
    double waitedFrames() const;
    // The time without host blocks after which the poll writes the MIDI output itself.
    uint32_t idleAfterMs() const;
    WaitingMessage mWaiting[kWaitingMessages] = {};
    std::atomic<int> mWaitingCount{0};
    // Deferred messages being replayed: they never wait for the clock (the reset is one of them).
    bool mReplaying = false;
    // Every frame the host passed through process, passive blocks included.
    std::atomic<uint64_t> mHostFramesSeen{0};

    // --- audio period: drift control and the reader-side requests ---
public:
    // The delay of the output converters: max(6 x driver period + 64, 256), and at least one host
    // block plus the driver period, so that the unit never reads ahead of what the host wrote.
    int32_t outputConverterDelay() const;
    uint32_t getPeriodsSkipped() const { return mPeriodsSkipped.load(std::memory_order_relaxed); }
    uint32_t getHostBlocks() const { return mHostBlocks.load(std::memory_order_relaxed); }
    uint32_t getFramesProcessed() const { return mFramesProcessed.load(std::memory_order_relaxed); }
    uint32_t getConverterResets() const { return mConverterResets.load(std::memory_order_relaxed); }
    double getClockOffset() const { return mClockOffset.load(std::memory_order_relaxed); }
    bool isAwaitingSpike() const { return mAwaitingSpike.load(std::memory_order_relaxed); }
    bool isResetScheduled() const { return mResetScheduled.load(std::memory_order_relaxed); }
    const CSampleRateConverter* inputConverter(int i) const;
    const CSampleRateConverter* outputConverter(int i) const;

protected:
    // The host block the latency and the output delay are built on: the IO block when given.
    int32_t latencyHostBlock() const;
    // No spike in time, or one too early: try again in a second.
    void rescheduleTimestampReset();
    // The output side's resync, reset and freeze, asked for on the host's thread and carried out
    // by the next buffer switch, which owns the output rings' read side.
    void applyOutputRequests();

    // The fill a controller steps on: a ring's fill relative to its target in the middle of the
    // reader's block (`readerFrames` read since), the writer placed between its blocks by the
    // clock. Blocks land at once, so the fill a reader sees right after its read jumps by a whole
    // writer block whenever the two block grids beat; the writer's position between its blocks
    // takes the jump out.
    double controlFill(double fillAfterRead, double readerFrames, double ratio,
                       const std::atomic<int64_t>& writtenAtNs, double writerRate, int32_t writerBlock) const;
    // How far a freshly resynchronised ring's read position moves so that it starts on its target:
    // before the reader's next block or, `afterRead`, right after its last one.
    double resyncShift(const std::atomic<int64_t>& writtenAtNs, double writerRate, int32_t writerBlock,
                       double readerFrames, double ratio, bool afterRead = false) const;
    // The writer's frames since `writtenAtNs` at `writerRate`, bounded to a block either way.
    static double writerAdvance(int64_t writtenAtNs, double writerRate, int32_t writerBlock);
    static int64_t nowNs();
    // When the unit's current period ended, on nowNs' time line.
    int64_t periodEndNs() const;
    // Input side: resync every input ring and the reference ring so that the first control step
    // finds its target.
    void resyncInputRings(bool afterRead = false);
    // Output side, the same (buffer switch's thread).
    void resyncOutputRings();
    // The selected device's count of input frames dropped (0 without one).
    uint32_t droppedInputFrames() const;
    // The unit's frames the selected device still held for the buffer switch (0 without one).
    uint32_t pendingInputFrames() const;
    // One of the selected device's counts (0 without one).
    uint32_t selectedDeviceCount(uint32_t (HVWinDevice::*count)() const) const;

    DriftController mInputControl{mInputFactor};
    // When each side's writer last wrote its block: the buffer switch the input rings, process the
    // output rings.
    std::atomic<int64_t> mInputWrittenAtNs{0};
    std::atomic<int64_t> mOutputWrittenAtNs{0};
    // Frames of the host's last process call: the output rings' writer block.
    std::atomic<int32_t> mLastHostCallFrames{0};
    DriftController mOutputControl{mOutputFactor};
    std::atomic<bool> mOutputResetRequested{false};
    std::atomic<bool> mOutputFreeze{false};
    std::atomic<uint32_t> mConverterResets{0};
    // Frames the unit wrote into the input rings and the host read from them (its thread): their
    // quotient over a span without host stalls is the clocks' true ratio.
    std::atomic<uint64_t> mInputFramesWritten{0};
    std::atomic<uint64_t> mInputFramesRead{0};
    // Both counts at the start of the host's current call: wherever in a call the rings are
    // resynchronised (before the read, at a held jump within it, after it), a span runs from a
    // call's start to a call's start.
    double mWrittenAtCall = 0;
    uint64_t mReadAtCall = 0;
    // What the unit wrote while the host stalled, beyond what the host read meanwhile at the pace
    // measured so far, in all: left out of a span's count, so that its ratio is the host's pace, not its
    // stalls. A host that catches up with calls that come early by as much gives it back, up to
    // what it still owes; its first call on time again settles the account.
    double mWrittenInStalls = 0;
    double mStallsOwed = 0;
    // The counts are taken only while the stream runs (the poll's connect writes the rates and
    // sizes they read until then); the first call after that starts them afresh.
    bool mCountingHostCalls = false;
    // Where a measure of the clocks' ratio starts: the counts at a host call's start.
    struct ClockSpan {
        double written = 0;
        uint64_t read = 0;
        double writtenInStalls = 0;
    };
    // The input rings' span runs from their last resynchronisation, the output rings' from their
    // last reset the host's thread asked for.
    ClockSpan mInputSpan;
    ClockSpan mOutputSpan;
    ClockSpan spanFromThisCall() const { return {mWrittenAtCall, mReadAtCall, mWrittenInStalls}; }
    // Unit frames written per host frame read since `from`, the host's stalls left out; 0 when the
    // host has read too little to tell.
    double measuredRatioSince(const ClockSpan& from) const;
    // The side (-1 dry, 1 too full, 0 none) of the output rings' last limit, and the ratio their
    // next reset starts the output controller from (0: the nominal one).
    int mOutputLimitSide = 0;
    std::atomic<double> mOutputResetRatio{0.0};
    // The side (-1 low, 1 high, 0 none) of the input rings' last limit.
    int mLastLimitSide = 0;
    // Host frames read by the time every stamped message (the clock's too: the unit plays in
    // arrival order), and every stamped note, sent so far has sounded.
    std::atomic<uint64_t> mStampsSoundBy{0};
    std::atomic<uint64_t> mNotesSoundBy{0};
    // A too full or draining input ring's jump of the read position, held back until the host has
    // read mHeldJumpAt frames (the messages stamped before it have sounded); the messages stamped
    // meanwhile are stamped for after it. 0: none. mHeldRepeat: the rings met the same limit the
    // last time already.
    std::atomic<double> mHeldJump{0.0};
    uint64_t mHeldJumpAt = 0;
    bool mHeldRepeat = false;
    // A message was stamped for after the held jump: it can no longer be held back further.
    bool mHeldCommitted = false;
    // The held jump takes back what a stalled host left: it may wait in a fuller ring, and it comes
    // at its frame within the host's block.
    bool mHeldAfterStall = false;
    // The held jump was made by a stalled call: until the host's next call shows whether it catches
    // up (and the rings drain by themselves), only notes are stamped for after it, and the other
    // messages go at once. A host that catches up drops it; one that does not keeps it.
    bool mHeldOnTrial = false;
    bool heldJumpOnTrial() const {
        return mHeldOnTrial && !mHeldCommitted && mHeldJump.load(std::memory_order_relaxed) != 0.0;
    }
    // This call of the host's came early by half its block or more, after a stall or another
    // such call: the host is catching up on time it lost.
    bool mHostCatchingUp = false;
    // Held jumps that come before mHeldJump, the first one next. A stall that finds messages
    // stamped for after the held jump leaves it as it is (they sound where it puts them only if it
    // comes by that much, before their onsets): what the rings gained since is held as a jump of
    // its own after it.
    struct HeldJumpAhead {
        double jump;
        uint64_t at;
        bool afterStall;
    };
    static constexpr int kHeldJumpsAhead = 3;
    HeldJumpAhead mHeldJumpsAhead[kHeldJumpsAhead] = {};
    int mHeldJumpsAheadCount = 0;
    // The held jumps ahead of mHeldJump in all; every held jump in all.
    double heldJumpsAhead() const;
    double heldJumpsTotal() const { return heldJumpsAhead() + mHeldJump.load(std::memory_order_relaxed); }
    // The frame the next held jump comes at, and whether it takes back a stall.
    uint64_t nextHeldJumpAt() const { return mHeldJumpsAheadCount > 0 ? mHeldJumpsAhead[0].at : mHeldJumpAt; }
    bool nextHeldJumpAfterStall() const {
        return mHeldJumpsAheadCount > 0 ? mHeldJumpsAhead[0].afterStall : mHeldAfterStall;
    }
    // Host frames read by the time every stamped message has started to sound (its onset), and
    // every stamped note-on's attack has been heard.
    uint64_t mStampsStartBy = 0;
    uint64_t mAttacksHeardBy = 0;
    // Host frames read when the input rings were first found too full after a read, every check
    // after a read since finding them so; kNotTooFull: the last one found them within their limit.
    static constexpr uint64_t kNotTooFull = ~uint64_t{0};
    uint64_t mTooFullSince = kNotTooFull;
    // The host reads on past a late writer (host thread only); the writer was last found late
    // when the host had read mAwaitingWriterSince frames. What the rings held ahead of the read
    // position, and the frames written, when the wait began, and what the reader took since: a
    // writer away longer than a quarter of the ring leaves a distance the ring cannot tell from a
    // lap.
    bool mAwaitingWriter = false;
    // The same, for the thread that writes the host's MIDI.
    std::atomic<bool> mWriterAwaited{false};
    uint64_t mAwaitingWriterSince = 0;
    double mAwaitHeld = 0;
    uint64_t mAwaitWritten = 0;
    double mAwaitRead = 0;
    // Moves the input rings' read positions by the next held jump.
    void makeHeldJump();
    // The next held jump, `framesToRead` host frames before the block's end, would take the read
    // position past what the writer has written.
    bool heldJumpOutrunsWriter(double framesToRead) const;
    // Holds a jump of the input rings' read positions back until the stamps in flight have
    // sounded; `side`: the limit it comes from (-1 dry, 1 too full); `afterStall`: it takes back
    // what a stalled host left. Where messages were stamped for after a jump held already, that
    // one stays and what `jump` needs beyond it is held after it (with every slot taken, `jump`
    // replaces them all).
    // `onTrial`: held by a stalled call, dropped if the host's next call catches up.
    void holdJump(double jump, int side, bool afterStall = false, bool onTrial = false);
    // `fill` (ring `c`'s, after the host's read) relative to its target in the middle of the blocks.
    double drainedFill(const CSampleRateConverter& c, double fill) const;
    // The input controller after a limit: from the measured ratio when the rings met the same
    // limit before, else from the nominal one.
    void restartControl(bool repeatedLimit);
    // What the unit wrote per frame the host read since the rings' last resynchronisation, the
    // host's stalls left out; 0 when the host has read too little to tell.
    double measuredInputRatio() const { return measuredRatioSince(mInputSpan); }
    // The host's call comes later after its last one than its block's length and a little more.
    bool hostStalledSinceLastCall() const;
    // Takes the counts at the start of a host call, the stall before it left out; none while the
    // converters are not ready or the stream is suspended.
    void countHostCall();
    // A ratio measured while notes were in flight (they were stamped at the ratio in force), taken
    // up once they have sounded; 0: none.
    double mPendingRatio = 0.0;
    void takeUpPendingRatio();
    // Frames written into the input rings by now, to a fraction: where the writer stands between
    // its blocks counts.
    double inputFramesWrittenNow() const;
};

// Makes a device object for every synth model of the plug-in.
class OrvixDeviceObjectFactory : public CDeviceObjectFactory {
public:
    CDeviceObjectInterface* createDeviceObject() override;
    bool retiresOffThread() const override { return true; }
};
