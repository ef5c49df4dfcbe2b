// USB-MIDI 1.0 event packets: 4 bytes, the cable number in the high nibble of the first byte and
// the code index number (CIN) in its low nibble, then up to three MIDI bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

using UsbMidiPacket = std::array<uint8_t, 4>;

// MIDI bytes a packet carries (0 for the reserved code indexes 0 and 1).
size_t usbMidiPayloadLength(uint8_t cin);

// Splits a MIDI byte stream for one cable into packets. Keeps running status and an unfinished
// system-exclusive message between calls.
class UsbMidiEncoder {
public:
    explicit UsbMidiEncoder(uint8_t cable) : cable_(cable & 0x0F) {}
    void encode(std::span<const uint8_t> bytes, std::vector<UsbMidiPacket>& out);

private:
    void emit(uint8_t cin, const uint8_t* b, size_t n, std::vector<UsbMidiPacket>& out);
    uint8_t cable_;
    uint8_t runningStatus_ = 0;
    uint8_t message_[3] = {};
    size_t have_ = 0;
    size_t need_ = 0;
    bool sysex_ = false;
};

}  // namespace sim
