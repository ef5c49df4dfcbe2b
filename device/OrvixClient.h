// The flat interface through which the device object, the boot-loader protocol and the device
// manager reach the driver client. Each caller is an OrvixClient: five callbacks and the state that
// oc_init creates and oc_term destroys. The driver object's host callbacks are turned into the
// client's callbacks by trampolines that find the client through the callback record.
//
// No lock of its own: arrivals and removals arrive on the thread that made the client's driver
// object (the one that ran oc_init, or the window thread below; it must take messages), buffer
// switches on the audio thread, MIDI on the MIDI thread; callers serialise the rest.
#pragma once

#include "device/HVDeviceManager.h"
#include "device/HostCallbacks.h"
#include "device/MidiThread.h"
#include "platform/vst/Asio.h"

#include <cstdint>

class HVAsioDriver;
class HVDeviceProxy;
class HVWinDevice;
struct DeviceConnectionState;

class OrvixClient : public MidiReceiver {
public:
    virtual void orvixAttached(HVDeviceProxy* device) = 0;
    virtual void orvixDetached(HVDeviceProxy* device) = 0;
    virtual void bufferSwitch(int32_t index, uint32_t position) = 0;
    void midiReceived(const uint32_t* words, int32_t bytes) override = 0;
    virtual int deviceNotification(HVDeviceProxy* device, int32_t kind, int32_t value, int32_t extra) = 0;

    DeviceConnectionState* state = nullptr;

protected:
    ~OrvixClient() = default;
};

class OrvixDeviceManagerClient : public DeviceManagerClient {
public:
    explicit OrvixDeviceManagerClient(OrvixClient* owner) : mOwner(owner) {}
    void deviceArrived(HVDeviceProxy* device) override;
    void deviceRemoved(HVDeviceProxy* device) override;
    void deviceChanged(HVDeviceProxy* device) override;

private:
    OrvixClient* mOwner;
};

struct DeviceConnectionState {
    OrvixDeviceManagerClient* managerClient;
    MidiThread* midiThread;
    int32_t inputChannels;
    int32_t outputChannels;
    int32_t bufferSize;
    int32_t latencyMode;
    HVWinDevice* selected;
    HVAsioDriver* driver;
    ASIOBufferInfo buffers[32];
    HostCallbacks callbacks;
    uint32_t kernelDriverVersion;
    uint32_t asioDriverVersion;
    bool attached;
};

struct DeviceInfoRecord {
    uint16_t bcdUSB;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
    int32_t deviceId;
    char manufacturer[256];
    char product[256];
};

// Where the driver objects of later oc_init calls are made, and so whose messages their managers'
// windows wait for: `run(work, context)` runs work(context) on a thread that takes its messages and
// returns once it has. Null (the default): on the thread that calls oc_init. For a process whose
// threads take no messages (a plug-in library in a Linux host), which would never hear a unit
// arrive or leave. A work item must neither wait for the caller nor take a lock it may hold.
using OrvixWindowThreadRun = void (*)(void (*work)(void*), void* context);
void oc_setWindowThread(OrvixWindowThreadRun run);

bool oc_init(OrvixClient* client);
void oc_term(OrvixClient* client);
int32_t oc_getDeviceCount(OrvixClient* client);
HVDeviceProxy* oc_getDevice(OrvixClient* client, int32_t index);
bool oc_getDeviceInfo(OrvixClient* client, int32_t index, DeviceInfoRecord* record);
bool oc_isOpen(OrvixClient* client);
bool oc_isStreamOpen(OrvixClient* client);
bool oc_open(OrvixClient* client, HVDeviceProxy* device);
bool oc_openStream(OrvixClient* client);
HVDeviceProxy* oc_getCurrentDevice(OrvixClient* client);
void oc_close(OrvixClient* client);
// The tables are two groups (buffer 0, 1) of 8 channel pointers each.
int32_t oc_setBuffersize(OrvixClient* client, int32_t requested, void** inputs, void** outputs);
int32_t oc_getBuffersize(OrvixClient* client);
bool oc_isPluginMaster(OrvixClient* client);
bool oc_start(OrvixClient* client);
void oc_stop(OrvixClient* client);
int32_t oc_getSampleRate(OrvixClient* client);
bool oc_setSampleRate(OrvixClient* client, int32_t rate);
bool oc_getLatencies(OrvixClient* client, int32_t* input, int32_t* output);
bool oc_midiStart(OrvixClient* client, uint32_t* outPacketSize, uint32_t* inPacketSize);
void oc_midiStop(OrvixClient* client);
bool oc_midiSend(OrvixClient* client, const void* bytes, uint32_t count);
void oc_midiReset(OrvixClient* client);
void oc_midiGetFill(OrvixClient* client, int32_t* queued, int32_t* free);
int32_t oc_getDeviceProperty(OrvixClient* client, int32_t kind);
int32_t oc_setDeviceProperty(OrvixClient* client, int32_t kind, int32_t value);
// `answered`, when given, gets how many bytes an IN request's answer held.
bool oc_vendorRequest(OrvixClient* client, uint8_t direction, uint8_t type, uint8_t recipient, uint8_t request,
                      uint32_t value, uint32_t index, void* data, uint32_t length, uint32_t* answered = nullptr);
uint32_t oc_getDriverVersion(OrvixClient* client);
uint32_t oc_getAsioDriverVersion(OrvixClient* client);
// The mode a requested buffer size asks for, given the mode in force.
int32_t oc_wantedLatencyMode(int32_t requested, int32_t current);
