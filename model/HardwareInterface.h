// The boundary between the model of the synthesizer and the device object that talks to the
// driver client: MIDI output, audio processing, rates, preferences, latency and connection state.
// The defaults here are what a model without a device sees.
#pragma once

#include "model/MidiQueue.h"

#include <list>

class CHardwareInterface;

// The callbacks have empty bodies, so a listener overrides just the events it cares about.
class CHardwareInterfaceListener {
public:
    virtual void deviceAttached(CHardwareInterface* hardware) {}
    virtual void deviceDetached(CHardwareInterface* hardware) {}
    // Never sent by the device object.
    virtual void deviceNotification(CHardwareInterface* hardware) {}
    virtual ~CHardwareInterfaceListener() = default;
};

// Nearly everything has a harmless default, so a device object overrides what it supports;
// process() is left pure, which keeps this class from being instantiated by itself.
class CHardwareInterface : public CMidiQueue {
public:
    CHardwareInterface() = default;
    ~CHardwareInterface() override = default;
    // A copy would hold the same listener and queue pointers as the original, though those
    // listeners were added to one object alone.
    CHardwareInterface(const CHardwareInterface&) = delete;
    CHardwareInterface& operator=(const CHardwareInterface&) = delete;

    virtual bool initialize() { return false; }
    virtual void terminate() {}
    virtual void setBlockSize(int frames) {}
    virtual int getUSBBlockSize() { return 0; }
    virtual void setSampleRate(float hz) {}
    virtual void setUseTimeStamps(bool use) {}
    virtual void setUseLuxuryLatency(bool use) {}
    virtual void setLuxuryLatencyOffset(int samples) {}
    virtual void setUseSampleRateConverter(bool use) {}
    virtual void setReportHub(bool report) {}
    // Defaults to true, unlike the other yes-or-no queries here: a caller that waits for the
    // backlog to clear never sees that happen without an override.
    virtual bool isMidiBacklogPending() { return true; }
    virtual void markMidiOutput() {}
    virtual bool hasHostBlockCompleted() { return false; }
    virtual bool sendIndex32Byte00() { return false; }
    virtual bool sendIndex32ByteC0() { return false; }
    virtual void resume() {}
    virtual void suspend() {}
    virtual int getInitialDelay() { return initialDelay; }
    virtual int getInternalDelay() { return 0; }
    virtual int getNumInputs() { return numInputs; }
    virtual int getNumOutputs() { return numOutputs; }
    // Records the wish and leaves numInputs alone. On a plain default object setNumInputs(2) makes
    // getRequestedInputs() return 2 while getNumInputs() still returns 0; a derived class decides
    // what it grants.
    virtual void setNumInputs(int count) { requestedInputs = count; }
    virtual void setNumOutputs(int count) { requestedOutputs = count; }
    virtual void prepareProcess(bool freezeRatio) {}
    virtual void process(const float* const* inputs, float** outputs, int frames, bool replacing,
                         bool offline) = 0;
    virtual void sequencerTransportMessage(bool playing) {}
    virtual void setRealtimeNotesWhenStopped(bool realtime) {}
    virtual void resetMidiOutput() {}
    // Keeps the pointer without taking ownership: the destructor here does not delete it, and it
    // is null until set.
    virtual void setDeviceMidiQueue(CMidiQueue* queue) { deviceMidiQueue = queue; }
    virtual void flushMidiQueue() {}
    virtual int getBufferFill() { return 0; }
    virtual bool getConnectionState(int kind) { return false; }

    // Changed only during set-up, before audio starts.
    void addListener(CHardwareInterfaceListener* listener);
    void removeListener(CHardwareInterfaceListener* listener);
    // Refers to the live list, not a copy. A listener that removes itself while a caller walks the
    // list invalidates the iterator standing on it, so such a walk must step on before it calls.
    const std::list<CHardwareInterfaceListener*>& getListeners() const { return listeners; }
    CMidiQueue* getDeviceMidiQueue() const { return deviceMidiQueue; }
    int getRequestedInputs() const { return requestedInputs; }
    int getRequestedOutputs() const { return requestedOutputs; }

protected:
    // Not owned, in the order added; a listener that is destroyed while still listed leaves a
    // dangling pointer behind.
    std::list<CHardwareInterfaceListener*> listeners;
    int numInputs = 0;
    int numOutputs = 0;
    int requestedInputs = 0;
    int requestedOutputs = 0;
    int initialDelay = 0;
    CMidiQueue* deviceMidiQueue = nullptr;
};
