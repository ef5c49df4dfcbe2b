// The device object as the synth model drives it: the hardware interface plus the connection poll
// for a claimed unit, closing it, the I/O block size, its version texts, the thread inside the
// host's processing call, the stream-ownership wishes, the per-part latency messages, the lost
// transfers and the raw packet output to the driver. The device object lives above the model; a
// factory handed in by the model's creator makes one for every connection. The default factory
// makes none, so a model without one runs as if every hardware start failed.
#pragma once

#include "model/DeviceListEntry.h"
#include "model/HardwareInterface.h"

#include <atomic>
#include <cstdint>
#include <string>

// What the device object sends per part as F0 00 20 33 01 10 6F p 7F v F7 from its audio
// processing; the synth model writes it, the audio thread reads it without a lock.
struct PartLatencyState {
    static constexpr int kParts = 16;
    std::atomic<int32_t> value{0}; // milliseconds
    std::atomic<uint8_t> enabled[kParts] = {};
    std::atomic<uint8_t> pending[kParts] = {};
};

// The four version texts of the driver chain.
struct DriverVersionTexts {
    std::string kernelDriver;
    std::string clientLibrary;
    std::string asioLibrary;
    std::string midiDriver;
};

class CDeviceObjectInterface : public CHardwareInterface {
public:
    // Properties the device object passes to the driver.
    static constexpr int kPropertyUseAllDeviceInputs = 1;
    static constexpr int kPropertySendHostInputs = 2;

    ~CDeviceObjectInterface() override = default;

    // The poll of the timer: opens the wanted unit when it is reachable, closes it when it went;
    // true while open.
    virtual bool isConnected(const DeviceListEntry* wanted) { return false; }
    // Gives the claimed device back; the object may be deleted afterwards.
    virtual void closeDevice() {}
    // The host's resume: a stream that must start again may start after this returns; until then
    // the object stays suspended and processing outputs silence.
    virtual void resumeInBackground() { resume(); }
    // The poll's open of a unit for a resumed host starts its stream as resumeInBackground does.
    virtual void setStartsStreamInBackground(bool) {}
    // A stream start for the host's resume is running on its own thread.
    virtual bool isStreamStarting() const { return false; }
    virtual bool isOpen() { return false; }
    virtual bool isSuspended() { return true; }
    virtual int getIOBlockSize() { return ioBlockSize; }
    // Stores the size; the device object restarts its stream with it when it is not busy.
    virtual void setIOBlockSize(int frames) { ioBlockSize = frames; }
    virtual DriverVersionTexts getVersionStrings() { return {}; }
    // The thread currently inside the host's processing or event call (0: none).
    virtual uint32_t getHostCallThread() { return 0; }
    // One driver property of the open unit; false when it could not be set.
    virtual bool setDeviceProperty(int property, int value) { return false; }
    // Periods lost since the stream started.
    virtual uint32_t getLostTransfers() { return 0; }
    // Hands USB-MIDI packets to the driver whole; false when the driver did not take them.
    virtual bool midiSend(const uint8_t* packets, int length) { return false; }
    // MIDI bytes queued behind long system-exclusive data; a short note goes ahead of them, a
    // controller waits behind them.
    virtual int getSlowQueueFill() { return 0; }
    // The model that drove it lets go: once this returns, nothing of the model's is used.
    virtual void releaseFromModel() {}

    // Stream-ownership wishes, passed to the driver as the unit opens.
    bool getUseAllDeviceInputs() const { return useAllDeviceInputs; }
    void setUseAllDeviceInputs(bool flag) { useAllDeviceInputs = flag; }
    bool getSendHostInputs() const { return sendHostInputs; }
    void setSendHostInputs(bool flag) { sendHostInputs = flag; }
    PartLatencyState& getPartLatency() { return partLatency; }

protected:
    int ioBlockSize = 0;
    bool useAllDeviceInputs = false;
    bool sendHostInputs = false;
    PartLatencyState partLatency;
};

class CDeviceObjectFactory {
public:
    virtual ~CDeviceObjectFactory() = default;
    // A new device object, not yet initialised; the caller owns it. Null when none can be made.
    virtual CDeviceObjectInterface* createDeviceObject() { return nullptr; }
    // Whether a device object it made may be finished on the retirement thread once its model let
    // go of it (it refers to nothing of the model's or the factory's); otherwise the model's thread
    // finishes it and waits for the unit.
    virtual bool retiresOffThread() const { return false; }
};
