/*
 * Turns a device's identity, channel counts and sample rate into the settings of a bulk stream.
 * bulkStreamMode comes first, because the dmaFormat it yields feeds both the block frame counts
 * and the decoder choice. Device 0x0A4A:0xD064 leaves the common path in every function.
 */
#include "driver/devices/dsp/BulkCodecChoice.h"

#include "driver/core/Trace.h"
#include "driver/devices/dsp/DmaCodecs.h"

namespace {
bool isD064(const DeviceIdentity& device) {
    return device.is(0x0A4A, 0xD064);
}
} // namespace

BulkStreamMode bulkStreamMode(uint8_t current, int32_t inChannels, const DeviceIdentity& device) {
    BulkStreamMode mode{current, 16};
    if (inChannels > 16) {
        mode.modeByte &= static_cast<uint8_t>(~0x20);
        mode.dmaFormat = 32;
    } else {
        mode.modeByte |= 0x20;
    }
    // Has to follow the branch above: with 32 inputs that branch cleared the bit, so a current
    // byte of 0 ends as 0x30 while dmaFormat stays 32.
    if (isD064(device)) mode.modeByte |= 0x20;
    mode.modeByte |= 0x10;
    return mode;
}

BulkBlockFrames bulkBlockFrames(const DeviceIdentity& device, uint32_t dmaFormat, uint32_t rate) {
    BulkBlockFrames frames{dmaFormat == 16 ? 8 : 4, 10};
    if (!isD064(device)) return frames;
    // The three pairs equal the block layouts of the 8-, 32- and 16-channel D064 codecs, in this
    // order. Those codecs are chosen by channel count alone, so rate and count have to correspond.
    if (rate >= 176400) return {16, 20};
    if (rate < 88200) return {4, 5};
    return {8, 10};
}

int32_t chooseDmaDecoderEntry(const DeviceIdentity& device, int32_t inChannels, uint32_t dmaFormat) {
    if (isD064(device)) {
        switch (inChannels) {
        case 8: return kDmaDecodeD064x8;
        case 16: return kDmaDecodeD064x16;
        case 32: return kDmaDecodeD064x32;
        default: driverTrace("chooseDMADecoder %d channels not supported\n", inChannels); return kNoDmaCodec;
        }
    }
    if (inChannels < 2 || inChannels > 32 || inChannels % 2) return kNoDmaCodec;
    if (dmaFormat != (inChannels <= 16 ? 16u : 32u)) return kNoDmaCodec;
    // 16 channels give 6 + 8 - 1 = 13, and 18 give 14 + 0 = 14.
    return static_cast<int32_t>(dmaDecodeEntry(static_cast<uint32_t>(inChannels)));
}

int32_t chooseDmaEncoderEntry(const DeviceIdentity& device, int32_t outChannels, uint32_t& digitalOutSelector) {
    if (isD064(device)) {
        switch (outChannels) {
        case 8: return kDmaEncodeD064x8;
        case 16: return kDmaEncodeD064x16;
        case 32: return kDmaEncodeD064x32;
        default: driverTrace("chooseDMAEncoder %d channels not supported\n", outChannels); return kNoDmaCodec;
        }
    }
    switch (outChannels) {
    case 2:
    case 4:
    case 6:
    case 12:
    case 14:
    case 16: return static_cast<int32_t>(dmaEncodeEntry(static_cast<uint32_t>(outChannels)));
    case 8:
        if (device.is(0x0A92, 0x0111)) {
            // The reset reaches the caller through the reference. It also bounds the sum below to
            // 30..33; a selector of 4 would reach entry 34, the ten-channel carry encoder.
            if (digitalOutSelector > 3) digitalOutSelector = 0;
            return static_cast<int32_t>(kDmaEncode8Mode0 + digitalOutSelector);
        }
        return static_cast<int32_t>(dmaEncodeEntry(8));
    case 10:
        if (device.is(0x0A4A, 0xFF01) || device.is(0x0A4A, 0xFF4D)) return kDmaEncode10Carry;
        return static_cast<int32_t>(dmaEncodeEntry(10));
    default: return kNoDmaCodec;
    }
}
