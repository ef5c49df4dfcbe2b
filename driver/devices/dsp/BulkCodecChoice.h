// What a bulk-streaming start decides from the device and its channel counts before anything is
// submitted: the channel-format mode byte the device is told (and the IN frame format it gives),
// the frames of audio in each 512-byte block, and the codec entries of DmaCodecTable for each
// direction. A count no codec carries gives no entry, and the start must then fail as a whole.
#pragma once

#include "driver/core/DeviceIdentity.h"

#include <cstdint>

constexpr int32_t kNoDmaCodec = -1;

struct BulkStreamMode {
    uint8_t modeByte;   // to write back with vendor request 0x49
    uint32_t dmaFormat; // 16 or 32 channels in the IN frame format
};

// From the mode byte read (0 when the read failed): above 16 input channels bit 0x20 clear and
// format 32, else bit 0x20 set and format 16; device 0x0A4A:0xD064 keeps bit 0x20 set whatever the
// format; bit 0x10 always set.
BulkStreamMode bulkStreamMode(uint8_t current, int32_t inChannels, const DeviceIdentity& device);

struct BulkBlockFrames {
    int32_t in;  // frames per IN block
    int32_t out; // frames per OUT block
};
// 8 (format 16) or 4 (format 32) IN frames and 10 OUT frames a block; device 0x0A4A:0xD064 by rate:
// from 176,400 Hz 16 and 20, below 88,200 Hz 4 and 5, else 8 and 10.
BulkBlockFrames bulkBlockFrames(const DeviceIdentity& device, uint32_t dmaFormat, uint32_t rate);

// The decoder entry for the input channels, or kNoDmaCodec: D064 8/16/32 channels; otherwise 2..16
// (even) in format 16 and 18..32 (even) in format 32.
int32_t chooseDmaDecoderEntry(const DeviceIdentity& device, int32_t inChannels, uint32_t dmaFormat);
// The encoder entry for the output channels, or kNoDmaCodec. 0x0A92:0x0111 with 8 channels takes the
// mode variant of `digitalOutSelector` (a value above 3 is reset to 0 here); 0x0A4A:0xFF01 and
// 0xFF4D with 10 channels take the carry variant.
int32_t chooseDmaEncoderEntry(const DeviceIdentity& device, int32_t outChannels, uint32_t& digitalOutSelector);
