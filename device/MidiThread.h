// MIDI from the unit: the client lends the driver a reader ring in its own memory; the driver writes
// the data pipe's bytes into it and signals the data event. One thread waits on that event and hands
// the bytes on in 4-byte USB-MIDI packets, in order. When the driver lets the ring go (the device was
// reconfigured) the thread attaches it again to the driver's current device.
#pragma once

#include "driver/core/DriverInterface.h"

#include <atomic>
#include <cstdint>
#include <memory>

class HVAsioDriver;
class HVWinDevice;

// What receives the packets, on the MIDI thread.
class MidiReceiver {
public:
    virtual void midiReceived(const uint32_t* words, int32_t bytes) = 0;

protected:
    ~MidiReceiver() = default;
};

class MidiThread {
public:
    MidiThread(MidiReceiver* receiver, HVAsioDriver* driver);
    ~MidiThread();
    MidiThread(const MidiThread&) = delete;
    MidiThread& operator=(const MidiThread&) = delete;

    // Both sizes 0 first; false when running already, without a current device, or when the ring
    // cannot be attached.
    bool start(uint32_t& inPacketSize, uint32_t& outPacketSize);
    // Detaches the reader and waits for the thread's end (at once on the thread itself).
    void stop();
    bool isRunning() const { return mRunning.load(); }

private:
    static uint32_t PollMidiInput(void* self);
    // The driver's current device with a reference for the caller to release, or null.
    HVWinDevice* holdCurrentDevice() const;
    bool attach(HVWinDevice* device);
    bool startWith(HVWinDevice* device, uint32_t& inPacketSize, uint32_t& outPacketSize);

    uint8_t mPacket[4] = {};
    void* mStoppedEvent;
    void* mDataEvent;
    void* mThread = nullptr;
    std::atomic<uint32_t> mThreadId{0};
    std::atomic<bool> mRunning{false};
    std::unique_ptr<DataPipeReaderRing> mRing; // from the first start
    MidiReceiver* mReceiver;
    HVAsioDriver* mDriver;
};
