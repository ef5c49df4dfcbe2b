// What the device object asks of the function device that owns it: USB requests through the stack
// below, configuring and unconfiguring, the MIDI child and the audio bridge, the bus interface, and
// the I/O count that removal waits for. The driver's function device implements it; tests put a
// small fake in its place.
#pragma once

#include "driver/core/DriverInterface.h"
#include "driver/core/KernelThreadBank.h"
#include "platform/kernel/Io.h"
#include "platform/kernel/Verifier.h"

#include <cstdint>

class USBEndpoint;
class HVIsocRB;
class USBInterface;
class MidiInClient;

// The completion routine an isochronous request is sent with.
enum class IsocSubmit : uint8_t { In, InElektron, Out, OutPure, OutCallbackBased, KeepAlive, FeedbackIn };
struct DeviceSpecific;

class KernelDevice {
public:
    using IoTag = platform::kernel::ReferenceTag;
    using CallSite = platform::kernel::CallSite;

    virtual ~KernelDevice() = default;

    // A class or vendor control request (direction 0x80 in, 0 out; type 0x20 class or 0x40 vendor;
    // recipient 0..3). `length` in: bytes of `data`; out: bytes transferred (0 on failure).
    // PASSIVE_LEVEL only.
    virtual NTSTATUS deviceRequest(uint8_t direction, uint8_t type, uint8_t recipient, uint8_t request,
                                   uint16_t value, uint16_t index, void* data, uint32_t& length,
                                   bool suspendStreaming, int32_t retries, bool force) = 0;
    // The 18-byte device descriptor, read again.
    virtual NTSTATUS readDeviceDescriptor(uint8_t* descriptor) = 0;
    virtual NTSTATUS configureDevice(bool forDescriptorUpdate) = 0;
    virtual void unconfigureDevice() = 0;
    virtual NTSTATUS resetAndReconfigure() = 0;
    virtual NTSTATUS restartDevice() = 0;
    virtual void suspendMidiChild() = 0;
    virtual void resumeMidiChild() = 0;
    // Sampling-frequency requests to the endpoint (or the fallback, or the clock entity).
    virtual uint32_t xmosGetFrequency(USBEndpoint* endpoint, USBEndpoint* fallback,
                                      const DeviceSpecific& specific) = 0;
    virtual bool xmosSetFrequency(USBEndpoint* endpoint, USBEndpoint* fallback, uint32_t rate,
                                  const DeviceSpecific& specific) = 0;
    virtual bool setPipePacketSize(USBEndpoint* endpoint, uint32_t size) = 0;
    // The bus frame, or 0xFFFFFFFF when it cannot be had.
    virtual uint32_t getCurrentFrame() = 0;
    // A surprise removal or removal of the device is under way.
    virtual bool isRemovalInProgress() const = 0;
    // A driver installation is running (set at the device's creation).
    virtual bool isDriverSetupActive() const = 0;
    // The device's outstanding-I/O count; the tag says what the reference is held for (the driver
    // verifier checks every change).
    virtual int32_t ioIncrement(IoTag tag = {}, CallSite site = CallSite::here()) = 0;
    virtual int32_t ioDecrement(IoTag tag = {}, CallSite site = CallSite::here()) = 0;
    // The device object below, where every USB request goes; null when none.
    virtual PDEVICE_OBJECT lowerDevice() const = 0;
    // Tells the audio child's client that the settings changed.
    virtual void notifyBridgeClient(uint32_t code, uint32_t value) = 0;
    // The device's hardware mixer: build the block from the device, and apply a new block to it
    // (answers whether anything changed; `restartNeeded` whether the device must be restarted).
    virtual void buildDeviceMixer(uint16_t vendorId, uint16_t productId, DeviceMixerInfo& block) = 0;
    virtual bool applyDeviceMixer(uint16_t vendorId, uint16_t productId, DeviceMixerInfo& current,
                                  DeviceMixerInfo& fresh, bool& restartNeeded) = 0;
    // Posts a one-byte work code to the worker thread (any IRQL up to DISPATCH_LEVEL); false when
    // it was not queued.
    virtual bool postWork(uint8_t) { return false; }
    // Wakes the clients whose period of `ring` elapsed; the smallest trigger size seen, at most 1024.
    virtual uint32_t triggerClients(AudioSM*) { return 1024; }
    // The stream-broken handling of the bank's thread: under the dispatch lock, the device's
    // recovery and then the stream-broken notification of every client.
    virtual void dispatchHandleStreamBroken(KernelThreadBank&) {}
    // Sends the block's URB (already built) to the stack below with the completion routine of
    // `kind`; true only when the request is pending. Any level up to DISPATCH_LEVEL.
    virtual bool submitIsoc(IsocSubmit, HVIsocRB*, USBEndpoint*) { return false; }
    // Selects the streaming (or zero-bandwidth) alternate setting of an interface. PASSIVE_LEVEL.
    virtual void setInterfaceActive(bool, USBInterface*, USBEndpoint*) {}
    // Where the MIDI engine's input goes (the registered MIDI client); null: nowhere.
    virtual MidiInClient* midiInClient() { return nullptr; }
};
