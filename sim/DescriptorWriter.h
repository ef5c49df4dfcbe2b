// Builds USB descriptor bytes for the virtual devices: interfaces, endpoints, the audio-class
// control and streaming descriptors, and the configuration header with its total length.
#pragma once

#include "platform/usb/UsbDescriptors.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace sim {

class DescriptorWriter {
public:
    void u8(uint8_t v) { b_.push_back(v); }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u24(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u8(static_cast<uint8_t>(v >> 16));
    }
    void bytes(std::initializer_list<uint8_t> list) {
        for (uint8_t v : list)
            u8(v);
    }

    // The 9-byte configuration header; its total length and interface count are set by finish().
    void configuration(uint8_t value) { bytes({9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 0, value, 0, 0x80, 50}); }
    void interface(uint8_t number, uint8_t alternate, uint8_t endpoints, uint8_t cls, uint8_t subclass) {
        bytes({9, USB_INTERFACE_DESCRIPTOR_TYPE, number, alternate, endpoints, cls, subclass, 0, 0});
    }
    // Audio endpoints carry the two extra bytes (bRefresh, bSynchAddress).
    void endpoint(uint8_t address, uint8_t attributes, uint16_t maxPacket, uint8_t interval, bool audio) {
        u8(audio ? 9 : 7);
        u8(USB_ENDPOINT_DESCRIPTOR_TYPE);
        u8(address);
        u8(attributes);
        u16(maxPacket);
        u8(interval);
        if (audio) bytes({0, 0});
    }
    // FORMAT_TYPE_I with discrete rates.
    void formatTypeI(uint8_t channels, uint8_t bits, std::initializer_list<uint32_t> rates) {
        u8(static_cast<uint8_t>(8 + 3 * rates.size()));
        u8(USB_AUDIO_CS_INTERFACE);
        u8(usbaudio::AS_FORMAT_TYPE);
        u8(usbaudio::FORMAT_TYPE_I);
        u8(channels);
        u8(static_cast<uint8_t>((bits + 7) / 8));
        u8(bits);
        u8(static_cast<uint8_t>(rates.size()));
        for (uint32_t r : rates)
            u24(r);
    }
    void asGeneral(uint8_t terminalLink) {
        bytes({7, USB_AUDIO_CS_INTERFACE, usbaudio::AS_GENERAL, terminalLink, 1});
        u16(usbaudio::FORMAT_PCM);
    }
    void isoEndpointGeneral() { bytes({7, 0x25, usbaudio::EP_GENERAL, 0x01, 0, 0, 0}); }

    // Fills in the total length and the interface count of the configuration at the start.
    std::vector<uint8_t> finish(uint8_t interfaces) {
        b_[2] = static_cast<uint8_t>(b_.size());
        b_[3] = static_cast<uint8_t>(b_.size() >> 8);
        b_[4] = interfaces;
        return std::move(b_);
    }

private:
    std::vector<uint8_t> b_;
};

} // namespace sim
