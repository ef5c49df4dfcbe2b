// How one stream direction is laid out: bytes per frame and sample, the channels on the wire and on
// the client side, and how many frames one pass of the audio work covers.
#pragma once

#include <cstdint>

struct DevIO {
    uint32_t bytesPerFrame;
    uint32_t bytesPerSample;
    uint32_t hardwareChannels;
    uint32_t mSWChannels;    // channels on the client side
    uint32_t framesPerChunk; // 65,536 / hardware channels

    // bits -> bytes per sample as the wire formats count them (0 for widths no format has).
    void initHardware(uint32_t hardware, uint32_t software, uint32_t bits);
    // New hardware channels, the client side kept.
    void setHardwareChannels(uint32_t hardware);
};

// Input (device to host) and output (host to device).
struct DeviceData {
    DevIO mIns;
    DevIO mOuts;
};
