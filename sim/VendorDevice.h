// A device of another maker that speaks the vendor control protocol, the ORVIX_UNITS kind
// "vendor". Its interfaces are vendor-class, laid out as the driver's descriptor rules expect for
// both families of such devices:
//   0: setting 1 with the isochronous OUT endpoint 0x01 and the MIDI pair (bulk OUT 0x02,
//      interrupt IN 0x83);
//   1: setting 1 with the isochronous IN endpoint 0x81 (audio, or explicit feedback) and a MIDI pair of bulk IN 0x84 and bulk OUT
//      0x08 (the MIDI of devices whose streaming interface this is); settings 2 and 3 with
//      the isochronous OUT endpoint 0x05 (two-interface devices: output);
//   2: settings 1 and 2 with the isochronous IN endpoint 0x86 (two-interface devices: input);
//   3: MIDI streaming subclass, bulk OUT 0x07 and IN 0x87.
// No setting carries class descriptors: the driver's rules supply the formats.
//
// Vendor requests: 0x56 firmware version and channel counts, 0x49 input selector (index 0, bit 2 is
// the device's digital lock), switch byte (index 1) and further registers, 0x4D mixer block (64
// bytes), 0x42 effect block (256 bytes, both ways), 0x54 stereo-mix register, 0x55 user flash pages
// (512 bytes), 0x41 codec control words and the digital status, 0x52/0x72 reset. Endpoint
// sampling-frequency requests set and read the device rate. The OUT endpoints are sinks (OtherDevice);
// the isochronous IN endpoints send silence at the device rate, whole frames of the reported input
// channels at 3 bytes a sample.
//
// MIDI: the bulk OUTs 0x02 and 0x08 are one 9-byte packet sink that takes one packet a frame, logging the MIDI
// bytes of both cables (bytes 0-3 and 4-7, filler 0xFD dropped) and byte 8, the control byte; the
// control bytes are also read as serial words (data bit 6 taken at each rise of clock bit 7 while
// latch bit 5 is low; a rising latch ends the word). The INs 0x83 and 0x84 send what a test queued
// (9-byte packets, or whole 4-byte controller groups), NAKing while nothing is queued. Interface 3's
// USB-MIDI pipes log what they get (0x07) and send what was queued (0x87). A halted pipe is the
// bus's fault injection (Fault::Kind::Stall).
//
// Options: id=VVVV:PPPP, bcd=, speed=full|high, in=, out= (the channel counts 0x56 reports),
// switches= (the switch byte), lock=0|1, rate= (the rate the device reports).
#pragma once

#include "sim/OtherDevice.h"

#include <array>
#include <deque>
#include <map>
#include <optional>

namespace sim {

struct VendorConfig {
    OtherDeviceConfig device;
    uint8_t inChannels = 6;
    uint8_t outChannels = 4;
    uint8_t switches = 0x02; // button released
    bool locked = false;
    std::optional<uint32_t> reportedRate; // the digital input's rate; none: the rate last set
    // Bytes of one frame on the isochronous IN endpoints (silence at the rate set); 0: three for each
    // of the input channels.
    uint32_t inFrameBytes = 0;
    // Non-zero: 0x81 is an explicit feedback endpoint of this bInterval instead, as the driver takes
    // the isochronous IN endpoint of interface 1 of its vendor-isochronous devices: short packets of
    // 3 bytes, the first two each the samples of a millisecond (bInterval 4) or of a microframe (any
    // other) at the rate set.
    uint8_t feedbackInterval = 0;
};

class VendorDevice : public OtherDevice {
public:
    static constexpr uint8_t kEndpointOut = 0x01;
    static constexpr uint8_t kEndpointPairOut = 0x05;
    static constexpr uint8_t kEndpointMidiOut = 0x08;

    explicit VendorDevice(VendorConfig config);

    void setSwitches(uint8_t value);
    void setLocked(bool locked);
    // The rate the device reports from now on; 0: the rate last set by the host.
    void setReportedRate(uint32_t rate);
    uint8_t selector() const;
    uint32_t rate() const;
    std::array<uint8_t, 64> mixerData() const;
    std::array<uint8_t, 256> effectData() const;
    void setEffectData(const std::array<uint8_t, 256>& data);
    std::pair<uint16_t, uint16_t> stereoMixRegister() const;
    std::array<uint8_t, 512> flashPage(uint16_t page) const;
    void setFlashPage(uint16_t page, const std::array<uint8_t, 512>& data);
    // Codec control words received, per codec address (wIndex), in order (the latest kept:
    // sim/KeepLatest.h, as for the MIDI records below).
    std::vector<uint16_t> codecWords(uint16_t address) const;

    // MIDI.
    std::vector<uint8_t> midiCable(int cable) const; // 1 or 2: bytes received, filler dropped
    std::vector<uint8_t> controlBytes() const;       // byte 8 of every packet received
    std::vector<uint16_t> serialWords() const;       // decoded from the control bytes
    std::vector<uint8_t> usbMidiOut() const;         // bytes received on the USB-MIDI OUT pipe
    size_t midiPacketsReceived() const;
    void clearMidi();
    // Bytes for the interrupt IN pipe: `packet` bytes a transfer (0: as many 4-byte groups as fit
    // a short packet).
    void queueMidiIn(const std::vector<uint8_t>& bytes, size_t packet = 0);
    void queueUsbMidiIn(const std::vector<uint8_t>& bytes);

    bool packetOut(uint8_t endpoint, std::span<const uint8_t> data) override;
    std::optional<size_t> packetIn(uint8_t endpoint, std::span<uint8_t> buf) override;
    void frameStarted(uint64_t frame) override;
    size_t isochIn(uint8_t endpoint, uint64_t frame, uint32_t microframe, std::span<uint8_t> buf) override;

protected:
    std::vector<uint8_t> buildConfiguration(platform::usb::Speed speed) const override;
    // For kinds built on this one, with m_ held: the rate the host set, the register 0x49 index 0.
    uint32_t rateLocked() const { return rate_; }
    uint8_t selectorLocked() const { return selector_; }
    platform::usb::ControlResult answer(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data) override;

private:
    platform::usb::ControlResult vendorRequest(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data);

    VendorConfig vendor_;
    uint8_t selector_ = 0x02;
    std::map<uint16_t, uint8_t> registers_; // request 0x49 OUT by index, beyond the selector
    uint32_t rate_ = 44100;
    std::array<uint8_t, 64> mixer_{};
    std::array<uint8_t, 256> effect_{};
    std::pair<uint16_t, uint16_t> stereoMix_{0, 0};
    std::map<uint16_t, std::array<uint8_t, 512>> flash_;
    std::map<uint16_t, std::vector<uint16_t>> codecWords_;
    // MIDI.
    void takeControlByte(uint8_t byte);
    std::vector<uint8_t> cables_[2];
    std::vector<uint8_t> controlBytes_;
    std::vector<uint16_t> serialWords_;
    std::vector<uint8_t> usbMidiOut_;
    size_t midiPackets_ = 0;
    bool tookPacketThisFrame_ = false;
    uint8_t lastControl_ = 0xE0;
    uint32_t word_ = 0;
    int wordBits_ = 0;
    std::deque<std::vector<uint8_t>> midiIn_;
    std::deque<uint8_t> usbMidiIn_;
    uint64_t inRemainder_ = 0;
    uint64_t feedbackRemainder_ = 0;
};

} // namespace sim
