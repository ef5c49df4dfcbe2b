// The common part of the virtual devices of other makers: identity (vendor and product id, release
// number, speed, strings), the log of every class and vendor request they get (with the data moved
// and whether it stalled), the configuration and alternate settings the host selected, and the bytes
// their isochronous OUT endpoints received. A kind of device supplies its descriptors and answers
// its requests; the bus calls it one request at a time (UsbDevice.h).
#pragma once

#include "platform/usb/UsbDevice.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace sim {

struct OtherDeviceConfig {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0x0100;
    platform::usb::Speed speed = platform::usb::Speed::High;
    std::string manufacturer; // empty: the device has no manufacturer string
    std::string product;      // empty: no product string
    std::string serial;       // empty: no serial number
};

struct ControlRequestRecord {
    uint8_t requestType; // bmRequestType
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
    std::vector<uint8_t> data; // sent (OUT) or answered (IN)
    bool stalled;

    bool in() const { return (requestType & 0x80) != 0; }
    uint8_t type() const { return requestType & 0x60; } // 0x20 class, 0x40 vendor
    uint8_t recipient() const { return requestType & 0x1F; }
};

class OtherDevice : public platform::usb::UsbDevice {
public:
    explicit OtherDevice(OtherDeviceConfig config);

    const OtherDeviceConfig& config() const { return config_; }
    std::vector<ControlRequestRecord> requests() const;
    void clearRequests();
    uint8_t configurationValue() const;
    uint8_t alternateSetting(uint8_t interfaceNumber) const;
    // Bytes received on an isochronous OUT endpoint, oldest first (at most kCaptureLimit kept).
    std::vector<uint8_t> capturedOut(uint8_t endpoint) const;
    void clearCapturedOut();
    static constexpr size_t kCaptureLimit = 4 << 20;

    // UsbDevice
    platform::usb::Speed speed() const override { return config_.speed; }
    USB_DEVICE_DESCRIPTOR deviceDescriptor() const override;
    std::vector<uint8_t> configurationDescriptor(uint8_t index) const override;
    std::vector<uint8_t> stringDescriptor(uint8_t index, uint16_t languageId) const override;
    platform::usb::ControlResult control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup,
                                         std::span<uint8_t> data) override;
    void configurationSelected(uint8_t configurationValue) override;
    void alternateSelected(uint8_t interfaceNumber, uint8_t alternateSetting, uint64_t frame) override;
    void isochOut(uint8_t endpoint, uint64_t frame, uint32_t microframe,
                  std::span<const uint8_t> data) override;
    void attached(platform::usb::DeviceHost* host) override;

protected:
    // The speed the port gives the device.
    platform::usb::Speed runningSpeed() const { return hostSpeed_.load(); }
    // The configuration descriptor at the running speed (index 0 only).
    virtual std::vector<uint8_t> buildConfiguration(platform::usb::Speed speed) const = 0;
    // The alternate setting the host selected for an interface, with m_ held.
    uint8_t alternateLocked(uint8_t interfaceNumber) const {
        auto it = alternates_.find(interfaceNumber);
        return it == alternates_.end() ? 0 : it->second;
    }
    // Answers one class or vendor request, with m_ held.
    virtual platform::usb::ControlResult answer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup,
                                                std::span<uint8_t> data) = 0;

    const OtherDeviceConfig config_;
    mutable std::mutex m_;

private:
    std::atomic<platform::usb::Speed> hostSpeed_;
    std::vector<ControlRequestRecord> log_;
    uint8_t configValue_ = 0;
    std::map<uint8_t, uint8_t> alternates_;
    // The latest bytes of one endpoint: grows to kCaptureLimit, then wraps over the oldest (a byte
    // queue cost more per received packet than the rest of the device put together).
    struct Capture {
        std::vector<uint8_t> bytes;
        size_t oldest = 0; // where the oldest byte is once `bytes` is full
        void append(std::span<const uint8_t> data);
        std::vector<uint8_t> inOrder() const;
    };
    std::map<uint8_t, Capture> captured_;
};

// "VVVV:PPPP" in hexadecimal (with or without 0x); false for anything else.
bool parseDeviceId(const std::string& text, uint16_t& vendorId, uint16_t& productId);

} // namespace sim
