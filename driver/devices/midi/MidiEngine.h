// The driver's own MIDI transport for other makers' devices: vendor packets (9 bytes, two cables
// and a control byte) or USB-MIDI event packets on a bulk or interrupt pipe pair. One engine lives in
// every device object and only talks to the device when its identity selects it.
//
// OUT: three queues (control bytes, cable 1, cable 2) filled from outside; a writer chosen at
// configuration turns them into packets, at most one packet per call and two in flight. The writer
// runs after every queued write and from every OUT completion, so the device's acceptance rate
// clocks the packets. Writer calls are serialised: a call that finds the writer busy leaves it to the
// running one, which goes round again.
// IN: five requests always pending while started; each completion hands its bytes to the parser
// chosen at start and issues the next request.
// `pending` counts the start plus every request in flight; stop waits (at most 1000 ms) for it to
// drain. Completions run at DISPATCH_LEVEL; write, start, stop, configure and term at PASSIVE_LEVEL.
#pragma once

#include "driver/core/BulkRB.h"
#include "driver/core/DeviceIdentity.h"
#include "driver/core/DriverInterface.h"
#include "driver/devices/midi/MidiInput.h"
#include "driver/devices/midi/MidiOutPackets.h"
#include "driver/devices/midi/USBMidiPattern.h"
#include "platform/kernel/Ke.h"

#include <atomic>
#include <cstdint>

// What the engine needs of the device object that embeds it. Pipes are the device object's own
// endpoint objects, opaque here.
class MidiEngineHost : public MidiInClient, public Us3xxPanel {
public:
    virtual DeviceIdentity identity() const = 0;
    virtual bool hasUsbMidiInterface() const = 0;
    virtual bool usesMidiEngine() const = 0;
    virtual bool isBulkStreamingDevice() const = 0;
    virtual uint32_t currentRate() const = 0;
    virtual int32_t bulkOutFramesPerBlock() const = 0;
    virtual USBD_PIPE_HANDLE pipeHandle(void* pipe) const = 0;
    virtual uint32_t pipePacketSize(void* pipe) const = 0;
    // Abort, then reset with the stall cleared.
    virtual NTSTATUS resetPipe(void* pipe) = 0;
    // An IN completion found the pipe halted (any IRQL).
    virtual void onMidiInPipeHalted() = 0;
    // The driver's service key ("...\SERVICES\ORVIXUSB"), or null: no serial-volume settings in the
    // registry.
    virtual const char16_t* serviceKey() const = 0;
};

class MidiEngine {
public:
    static constexpr uint32_t kOutRequests = 2;
    static constexpr uint32_t kInRequests = 5;
    static constexpr uint32_t kRequestBytes = 512;
    static constexpr int32_t kWritePasses = 10;
    static constexpr int32_t kWritePauseMs = 20;
    static constexpr int32_t kStopWaitMs = 1000;
    static constexpr uint8_t kBulkControlByte = 0xFF;
    static const char16_t* const kUs366Key;

    MidiEngine();
    ~MidiEngine();
    MidiEngine(const MidiEngine&) = delete;
    MidiEngine& operator=(const MidiEngine&) = delete;

    // Constructor state: empty queues, no pipes or requests, control byte 0xE0, the two-cable writer,
    // the two-cable parser, footswitches idle with mapping 0, 0.
    void init(MidiEngineHost* host);
    // Stops, frees the requests (one still in flight frees itself when it comes back), writes the
    // footswitch mapping and a serial-volume record to the registry, frees the record.
    void term();
    // `interfacePresent`: the device has a MIDI interface for the engine; the pipes may be null.
    void attachPipes(PDEVICE_OBJECT lowerDevice, bool interfacePresent, void* inPipe, void* outPipe);
    void detachPipes();
    void configure(CCHAR irpStackSize, bool highSpeed);
    void start();
    void stop();

    // Control bytes for the OUT packets (HVIOCTL_MIDI_WRITE). Not started: nothing written, success.
    // STATUS_INVALID_DEVICE_STATE when bytes are left after 10 passes of 20 ms.
    NTSTATUS write(const uint8_t* bytes, uint32_t count);
    // Cable writes from the MIDI client: the bytes accepted (none without a MIDI interface).
    uint32_t writePort1(const uint8_t* bytes, uint32_t count);
    uint32_t writePort2(const uint8_t* bytes, uint32_t count);
    // A halted IN pipe: reset it and, with `reissue`, issue the five reads again.
    void rearmInput(bool reissue);
    // The 44-byte record; STATUS_INVALID_DEVICE_STATE without one, STATUS_INVALID_PARAMETER for a
    // wrong length, size or type (nothing changes).
    NTSTATUS getSerialVolumeParameters(void* record, uint32_t length) const;
    NTSTATUS setSerialVolumeParameters(const void* record, uint32_t length);
    // Property commands 42 (get) and 43 (set): FootSwitchMode x 65536 + FootSwitchFunction.
    uint32_t footSwitchValue() const;
    void setFootSwitchValue(uint32_t value);
    static bool serialVolumeSink(void* engine, const uint8_t* bytes, uint32_t count);

    // State the bulk audio path and the device object read.
    bool isStarted() const { return mStarted.load(std::memory_order_acquire); }
    bool hasOutPipe() const { return mOutPipe != nullptr; }
    bool hasInterface() const { return mInterfacePresent; }
    MidiOutWriter outWriter() const { return mOutWriter; }
    MidiInParser inParser() const { return mInParser; }
    int32_t inLength() const { return mInLength; }
    bool inHalted() const { return mInHalted.load(); }
    int32_t pending() const { return mPending.load(); }
    MidiOutQueues& queues() { return mQueues; }
    USBMidiPattern& pattern() { return mPattern; }
    MidiInput& input() { return mInput; }
    const SerialVolumeSettings* serialVolume() const { return mSerialVolume; }
    uint64_t openCplPressTime = 0;

private:
    static NTSTATUS onOutComplete(PDEVICE_OBJECT, PIRP irp, PVOID context);
    static NTSTATUS onInComplete(PDEVICE_OBJECT, PIRP irp, PVOID context);
    void runWriter();
    void writeOnce();
    bool submit(BulkRB* rb, PIRP irp, PIO_COMPLETION_ROUTINE routine);
    void issueInRequest();
    // Waits (passive level, at most kStopWaitMs) until no IN block is held by a read.
    void waitForInBlocks();
    void dropPending();
    void freeRequests();
    void readSerialVolume();
    void writeRegistry();
    void serialVolumeKey(char16_t* path, uint32_t capacity) const;

    MidiEngineHost* mHost = nullptr;
    MidiInput mInput;
    MidiInParser mInParser = MidiInParser::TwoCable;
    std::atomic<bool> mInHalted{false};
    KEVENT mIdleEvent{};
    std::atomic<int32_t> mPending{0};
    MidiOutQueues mQueues;
    BulkRB* mOutRequests[kOutRequests] = {};
    int32_t mInLength = 9;
    BulkRB* mInRequests[kInRequests] = {};
    USBMidiPattern mPattern;
    PDEVICE_OBJECT mLowerDevice = nullptr;
    SerialVolumeSettings* mSerialVolume = nullptr;
    MidiOutWriter mOutWriter = MidiOutWriter::TwoCable;
    bool mInterfacePresent = false;
    void* mInPipe = nullptr;
    void* mOutPipe = nullptr;
    std::atomic<bool> mStarted{false};
    // Writer serialisation.
    std::atomic<bool> mWriterBusy{false};
    std::atomic<bool> mWriterWanted{false};
};
