// Bounds-checked walks over a configuration descriptor: its interface settings and their endpoints.
#pragma once

#include "platform/usb/UsbDescriptors.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::usb {

struct EndpointView {
    uint8_t address = 0;
    uint8_t attributes = 0;
    uint16_t wMaxPacketSize = 0;
    uint8_t interval = 0;

    uint8_t type() const { return attributes & USB_ENDPOINT_TYPE_MASK; }
    bool isIn() const { return (address & USB_ENDPOINT_DIRECTION_MASK) != 0; }
    uint16_t maxPacket() const { return wMaxPacketSize & 0x7FF; }
    // Transactions per microframe of a high-speed periodic endpoint (1..3).
    uint8_t mult() const {
        const int m = 1 + ((wMaxPacketSize >> 11) & 3);
        return static_cast<uint8_t>(m > 3 ? 3 : m);
    }
};

struct InterfaceView {
    USB_INTERFACE_DESCRIPTOR descriptor{};
    std::vector<EndpointView> endpoints;
};

class ConfigDescriptorView {
public:
    // Reads at most wTotalLength bytes of `bytes`; a malformed descriptor gives an empty view.
    explicit ConfigDescriptorView(std::span<const uint8_t> bytes);

    bool valid() const { return valid_; }
    const USB_CONFIGURATION_DESCRIPTOR& header() const { return header_; }
    const std::vector<InterfaceView>& settings() const { return settings_; }
    const InterfaceView* find(uint8_t interfaceNumber, uint8_t alternateSetting) const;

private:
    bool valid_ = false;
    USB_CONFIGURATION_DESCRIPTOR header_{};
    std::vector<InterfaceView> settings_;
};

}  // namespace platform::usb
