/*
 * Derives the frame and chunk sizes of one stream direction from its channels and sample width.
 */
#include "driver/stream/DevIO.h"

#include "driver/stream/USBDescriptors.h"

void DevIO::initHardware(uint32_t hardware, uint32_t software, uint32_t bits) {
    // Must be set first, because setHardwareChannels multiplies by it.
    bytesPerSample = bitsToBytes(bits);
    mSWChannels = software;
    setHardwareChannels(hardware);
}

void DevIO::setHardwareChannels(uint32_t hardware) {
    hardwareChannels = hardware;
    bytesPerFrame = bytesPerSample * hardware;
    framesPerChunk = 65536 / (hardware ? hardware : 1);
}
