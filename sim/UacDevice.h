// A plain USB audio-class (1.0) device of another maker, the ORVIX_UNITS kind "uac": an audio
// control interface (0) with a feature unit and a selector unit, and isochronous streaming
// interfaces for output (1) and input (2), each with a zero-bandwidth setting 0 and a 24-bit
// setting 1 at 44,100 and 48,000 Hz (16-bit at full speed). The input endpoint may be a high-bandwidth
// one (three 1,024-byte transactions a microframe).
//
// Every control of an entity (feature unit volume and mute, selector, any unit id) answers GET_CUR,
// GET_MIN, GET_MAX, GET_RES and SET_CUR from a value store: volumes start at -6 dB within -96..0 dB
// (steps of 1 dB), mutes at 0, selectors at 1. Endpoint sampling-frequency controls keep the rate
// set. Vendor requests keep the bytes written per (request, index) and answer them back (a single
// 1 before anything was written); vendor IN request 0x81 is the read of a written OUT request 1.
//
// A test may add a HID interface (last) with an interrupt IN endpoint of the packet size it chooses,
// answering every poll with a full packet whose byte i is i + 1 (mod 256).
//
// Options: id=VVVV:PPPP, bcd=, speed=full|high, in=, out= (channels, 0 for none), hbw=1.
#pragma once

#include "sim/OtherDevice.h"

#include <map>
#include <tuple>

namespace sim {

struct UacConfig {
    OtherDeviceConfig device;
    uint8_t inChannels = 2;
    uint8_t outChannels = 2;
    bool highBandwidthIn = false;
    uint16_t hidInterruptPacket = 0; // 0: no HID interface
};

class UacDevice : public OtherDevice {
public:
    static constexpr uint8_t kEndpointOut = 0x01;
    static constexpr uint8_t kEndpointIn = 0x82;
    static constexpr uint8_t kEndpointInterruptIn = 0x83;

    explicit UacDevice(UacConfig config);

    struct Control {
        int32_t cur = 0, min = 0, max = 0, res = 1;
    };
    // The control (selector wValue, entity wIndex) of interface requests; created with its defaults.
    Control control(uint16_t value, uint16_t index);
    void setControl(uint16_t value, uint16_t index, const Control& control);
    // A stalled entity answers nothing.
    void stallEntity(uint16_t index);
    uint32_t endpointRate(uint8_t endpoint) const;

    using OtherDevice::control;

protected:
    std::vector<uint8_t> buildConfiguration(platform::usb::Speed speed) const override;
    platform::usb::ControlResult answer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data) override;

    size_t isochIn(uint8_t endpoint, uint64_t frame, uint32_t microframe, std::span<uint8_t> buf) override;
    std::optional<size_t> packetIn(uint8_t endpoint, std::span<uint8_t> buf) override;

private:
    Control& entry(uint16_t value, uint16_t index); // with m_ held
    platform::usb::ControlResult classRequest(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data);
    platform::usb::ControlResult vendorRequest(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data);

    const UacConfig uac_;
    std::map<std::pair<uint16_t, uint16_t>, Control> controls_;
    std::map<uint16_t, bool> stalled_;
    std::map<uint8_t, uint32_t> rates_;
    std::map<std::pair<uint8_t, uint16_t>, std::vector<uint8_t>> vendorValues_;
    uint64_t inSample_ = 0;
    uint64_t inRemainder_ = 0;
};

} // namespace sim
