// The Elektron Analog Four (1935:0004), a full-speed device, test equipment for the driver's
// Elektron streaming: two configurations, of which the driver wipes the first and selects the
// second (value 2). There, interface 0 is the input and interface 1 the output, each with a
// zero-bandwidth setting 0 and settings 1-7 at 48,000 Hz (16-bit: 0, 2, -, 4, 6, 8, - channels;
// 24-bit: -, -, 2, -, 4, -, 6; setting 5 carries both). The isochronous IN endpoint 0x81 sends one
// packet a millisecond: a 54-byte header (big-endian 16-bit sample count, big-endian 32-bit running
// sample counter, zeros) and that many frames of silence in the format of the setting and of the
// width the host set with vendor request 0. The OUT endpoint 0x02 is a sink (OtherDevice).
//
// Vendor requests: IN 0 answers the 8-byte unit id; OUT 0 (wValue the width, wIndex the interface)
// and OUT 1 (the 8-byte channel map of interface wIndex) are kept.
#pragma once

#include "sim/OtherDevice.h"

#include <array>
#include <map>

namespace sim {

class ElektronDevice : public OtherDevice {
public:
    static constexpr uint8_t kEndpointIn = 0x81;
    static constexpr uint8_t kEndpointOut = 0x02;
    static constexpr uint16_t kHeaderBytes = 54;
    static constexpr uint64_t kUnitId = 0x0123456789ABCDEFull;

    ElektronDevice();

    // The channel map the host wrote for an interface (all ones before any).
    uint64_t channelMap(uint8_t interfaceNumber) const;
    // The width the host set for an interface (16 before any).
    uint8_t width(uint8_t interfaceNumber) const;

    USB_DEVICE_DESCRIPTOR deviceDescriptor() const override;
    std::vector<uint8_t> configurationDescriptor(uint8_t index) const override;
    size_t isochIn(uint8_t endpoint, uint64_t frame, uint32_t microframe, std::span<uint8_t> buf) override;

protected:
    std::vector<uint8_t> buildConfiguration(platform::usb::Speed speed) const override;
    platform::usb::ControlResult answer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup,
                                        std::span<uint8_t> data) override;

private:
    // Bytes of one frame of the input in its current setting and width; 0 while it sends nothing.
    uint32_t inFrameBytesLocked() const;

    std::map<uint8_t, uint64_t> maps_;
    std::map<uint8_t, uint8_t> widths_;
    uint32_t sampleCounter_ = 0;
};

} // namespace sim
