// The client's readers of shared rings over headers from anywhere: the driver's input ring (its
// channel count, maximum frames, write count and offset, input owner, and the client's own read
// position, all in memory the driver writes) and the data pipe's reader ring. Nothing may be read or
// written outside the rings and the host's buffers, whatever the headers say.
//
// Input: byte 0 selects the ring (even: input ring, odd: reader ring). Input ring: channels, maximum
// frames, write count, write offset, read position, owner file (6 x 32-bit), then a buffer shape
// byte (channels 1..8) and the frames per buffer (16-bit). Reader ring: size, read index, write index,
// held (4 x 32-bit), then read sizes (one byte each) until the input ends.
#include "device/ChannelBufferSet.h"
#include "device/ClientAudioRing.h"
#include "device/DataPipeReader.h"
#include "device/HVWinDevice.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

struct Input {
    const uint8_t* data;
    size_t size, pos = 0;
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4 && pos < size; ++i)
            v |= uint32_t{data[pos++]} << (8 * i);
        return v;
    }
    uint8_t u8() { return pos < size ? data[pos++] : 0; }
    bool done() const { return pos >= size; }
};

void inputRing(Input& in) {
    static auto* block = new HvDriverSMClientView();
    static auto* device = new HVWinDevice(nullptr, "", 1);
    std::memset(&block->input.writeCount, 0, 8);
    block->input.mChannelsPerFrame = in.u32();
    block->input.mMaxFrames = in.u32();
    block->input.writeCount = in.u32();
    block->input.writeOffset = in.u32();
    device->clientBuffer().triggerBase = in.u32();
    const uint64_t owner = in.u32();
    std::memcpy(reinterpret_cast<uint8_t*>(&block->input) + kAudioSMInputOwnerFile, &owner, 8);
    ChannelBufferSet set(false);
    const uint32_t channels = 1 + in.u8() % 8;
    const uint32_t frames = 1 + (in.u32() & 0x1FFF);
    set.configureBuffers(channels, frames, true);
    device->useDriverBlock(block, nullptr);
    ClientAudioSM::init(device->clientBuffer().ring, channels, 48000);
    for (int i = 0; i < 3; ++i) {
        device->availableInput();
        device->readInputs(set, static_cast<uint32_t>(i));
        device->writeOutputs(set, static_cast<uint32_t>(i), block->input.writeOffset);
    }
    device->useDriverBlock(nullptr, nullptr);
}

void readerRing(Input& in) {
    static auto* ring = new DataPipeReaderRing();
    ring->header.capacity = in.u32();
    ring->header.readIndex = in.u32();
    ring->header.writeIndex = in.u32();
    ring->header.fill = in.u32();
    uint8_t out[256];
    while (!in.done()) {
        const uint32_t n = in.u8();
        const uint32_t taken = readReaderRing(*ring, out, n);
        if (taken > n) __builtin_trap();
        uint32_t held = 0, free = 0;
        readerRingFill(*ring, held, free);
        if (held + free != 0 && held + free != ring->header.capacity) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Input in{data + 1, size - 1};
    if (data[0] % 2 == 0)
        inputRing(in);
    else
        readerRing(in);
    return 0;
}
