// A high-speed device of another maker that carries its audio over bulk pipes, the ORVIX_UNITS kind
// "bulk" (by default 0x0A4A:0xFFDB, 8 inputs and 8 outputs). Built on the vendor device, so the
// control requests (channel counts, register 0x49 with the mode byte, sampling frequency) and the
// interrupt MIDI IN are that device's; the interfaces are its own:
//   0: setting 1 with the audio bulk OUT 0x01, the 4-byte isochronous keep-alive OUT 0x03 and the
//      interrupt MIDI IN 0x83 (no MIDI OUT pipe: MIDI travels inside the audio OUT blocks);
//   1: setting 1 with the audio bulk IN 0x82.
//
// Audio moves in 512-byte blocks at the device's own pace on the bus clock: every frame the device
// owes rate/1000 frames more in each direction. The IN endpoint NAKs until a block is due and then
// sends it (8 frames of 64 bytes in the 16-channel format, 4 of 128 in the 32-channel one, as the
// mode byte's bit 0x20 says), a ramp per channel (TestSignal). Blocks the host does not fetch within
// a few milliseconds are dropped and counted, so a host that falls behind shows as a jump in the
// signal. The OUT endpoint takes a block when one is due (10 frames of 48 bytes, then byte 480 the
// MIDI byte and byte 481 the control byte) and decodes it with its own codec; a host that does not
// deliver in time is counted too.
//
// The last 8 bytes of an IN block (filler of the format, where the host put its arrival markers) are
// written last, with release stores, after the block's audio: whoever sees them changed sees the
// block.
#pragma once

#include "sim/VendorDevice.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace sim {

class BulkAudioDevice : public VendorDevice {
public:
    static constexpr uint8_t kEndpointAudioOut = 0x01;
    static constexpr uint8_t kEndpointKeepAlive = 0x03;
    static constexpr uint8_t kEndpointMidiIn = 0x83;
    static constexpr uint8_t kEndpointAudioIn = 0x82;
    static constexpr uint32_t kOutFramesPerBlock = 10;
    // Blocks a direction may fall behind before the device drops (IN) or misses (OUT) one.
    static constexpr uint32_t kBacklogBlocks = 24;

    // `config.inChannels`/`outChannels` are the stream's channels (and what request 0x56 reports).
    explicit BulkAudioDevice(VendorConfig config);

    // OUT: decoded samples (host format, top 24 bits), interleaved frames of the output channels.
    std::vector<int32_t> outSamples() const;
    uint64_t outBlocks() const;
    // Byte 480 of every OUT block, filler 0xFD dropped, in order.
    std::vector<uint8_t> midiBytes() const;
    // Byte 481: the value of the first OUT block and every change after it (block number, value).
    std::vector<std::pair<uint64_t, uint8_t>> controlByteChanges() const;
    // IN: blocks sent and frames of the signal produced (sent or dropped).
    uint64_t inBlocks() const;
    uint64_t overruns() const;  // IN blocks dropped because the host did not fetch them
    uint64_t underruns() const; // OUT blocks due that the host had not sent
    uint64_t keepAlivePackets() const;
    // The IN frame format the mode byte selects: 16 or 32 channels.
    uint32_t inFormat() const;
    uint8_t modeByte() const { return selector(); }
    // Forgets what was received (OUT samples, MIDI and control bytes, counters).
    void clearReceived();

    bool packetOut(uint8_t endpoint, std::span<const uint8_t> data) override;
    std::optional<size_t> packetIn(uint8_t endpoint, std::span<uint8_t> buf) override;
    void frameStarted(uint64_t frame) override;
    void isochOut(uint8_t endpoint, uint64_t frame, uint32_t microframe, std::span<const uint8_t> data) override;

protected:
    std::vector<uint8_t> buildConfiguration(platform::usb::Speed speed) const override;

private:
    uint32_t inFormatLocked() const;
    void encodeInBlock(uint8_t* block, uint32_t format);
    void decodeOutBlock(const uint8_t* block);

    uint32_t inChannels_;
    uint32_t outChannels_;
    uint64_t inAcc_ = 0, outAcc_ = 0; // frames x 1000 owed
    uint32_t inDue_ = 0, outDue_ = 0; // blocks due
    uint64_t inFrame_ = 0;            // next frame of the signal
    uint64_t inBlocks_ = 0, outBlocks_ = 0;
    uint64_t overruns_ = 0, underruns_ = 0, keepAlive_ = 0;
    std::vector<int32_t> outSamples_;
    std::vector<uint8_t> midiBytes_;
    std::vector<std::pair<uint64_t, uint8_t>> controlChanges_;
};

} // namespace sim
