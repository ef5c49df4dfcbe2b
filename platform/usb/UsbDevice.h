// The interface a virtual device implements to sit on the simulated bus. The bus calls it with the
// bus lock held, one call at a time per device, on the thread that runs the transfer: control
// requests on the submitting thread, bulk, interrupt and isochronous traffic on the frame thread.
// A device therefore never calls back into the bus directly; it asks through its DeviceHost, whose
// requests the bus carries out between frames.
#pragma once

#include "platform/usb/UsbDescriptors.h"
#include "platform/usb/Urb.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace platform::usb {

enum class Speed { Full, High };

class UsbDevice;

// What a plugged device may ask of its port. Safe to call from inside any UsbDevice call.
class DeviceHost {
public:
    virtual ~DeviceHost() = default;
    // The speed the device runs at on this port (a high-speed device behind a full-speed hub runs
    // at full speed).
    virtual Speed speed() const = 0;
    // Leave the bus after `after` and come back as `replacement` after `gap` more (a reboot that
    // changes the device's identity, or the same device again when `replacement` is this one).
    virtual void requestReenumeration(std::shared_ptr<UsbDevice> replacement, std::chrono::nanoseconds after,
                                      std::chrono::nanoseconds gap) = 0;
    // Leave the bus for good after `after`.
    virtual void requestDisconnect(std::chrono::nanoseconds after) = 0;
};

// Result of a control request: the USBD status (USBD_STATUS_SUCCESS, or USBD_STATUS_HALTED for
// a stall) and the bytes moved in the data stage.
struct ControlResult {
    USBD_STATUS status = USBD_STATUS_SUCCESS;
    uint32_t length = 0;
    static ControlResult ok(uint32_t n) { return {USBD_STATUS_SUCCESS, n}; }
    static ControlResult stall() { return {USBD_STATUS_HALTED, 0}; }
};

class UsbDevice {
public:
    virtual ~UsbDevice() = default;

    virtual Speed speed() const = 0;
    virtual USB_DEVICE_DESCRIPTOR deviceDescriptor() const = 0;
    // The whole configuration descriptor (wTotalLength bytes) at `index`; empty when none.
    virtual std::vector<uint8_t> configurationDescriptor(uint8_t index) const = 0;
    // The string descriptor with its 2-byte header; empty for an unknown index (the request stalls).
    virtual std::vector<uint8_t> stringDescriptor(uint8_t index, uint16_t languageId) const = 0;

    // Class and vendor requests (standard ones are answered by the bus from the descriptors).
    // `data` holds wLength bytes: the data to send for OUT, room for the answer for IN.
    virtual ControlResult control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data) = 0;

    // The configuration (0 = unconfigured) and alternate settings the host selected.
    virtual void configurationSelected(uint8_t configurationValue) {}
    virtual void alternateSelected(uint8_t interfaceNumber, uint8_t alternateSetting, uint64_t frame) {}

    // Bulk and interrupt traffic, one packet at a time. OUT: the packet's bytes; false NAKs it (the
    // host retries in a later frame). IN: fill up to buf.size() bytes and return the count, or
    // nullopt to NAK; a count below the endpoint's packet size ends the transfer.
    virtual bool packetOut(uint8_t endpoint, std::span<const uint8_t> data) { return true; }
    virtual std::optional<size_t> packetIn(uint8_t endpoint, std::span<uint8_t> buf) { return std::nullopt; }

    // Isochronous traffic: one packet per (micro)frame slot. `microframe` is 0..7 at high speed with
    // packets every microframe, else 0.
    virtual size_t isochIn(uint8_t endpoint, uint64_t frame, uint32_t microframe, std::span<uint8_t> buf) { return 0; }
    virtual void isochOut(uint8_t endpoint, uint64_t frame, uint32_t microframe, std::span<const uint8_t> data) {}

    // Start of every bus frame while the device is attached.
    virtual void frameStarted(uint64_t frame) {}

    // Attachment to a port; the host lives until detached() returns.
    virtual void attached(DeviceHost* host) {}
    virtual void detached() {}
};

}  // namespace platform::usb
