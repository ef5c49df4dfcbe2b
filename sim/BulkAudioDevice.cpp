/*
 * Simulates the device's end of the block audio stream, paced by the bus clock instead of by the
 * host. frameStarted() turns the sampling rate into blocks due in each direction; packetIn() and
 * packetOut() each spend one due block, or hold the host off when none is due. IN blocks are
 * encoded from the test signal when fetched, while OUT blocks are decoded into samples, MIDI bytes
 * and control byte changes for later inspection. The mutex m_ guards all this state, and functions
 * ending in Locked expect it to be held.
 */
#include "sim/BulkAudioDevice.h"

#include "sim/DescriptorWriter.h"
#include "sim/KeepLatest.h"
#include "sim/TestSignal.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace sim {

using platform::usb::Speed;

namespace {
constexpr uint8_t kVendorClass = 0xFF;
constexpr size_t kBlockBytes = 512;
// Bounds the memory of a long run: 16,777,216 samples, which for 8 channels at 48 kHz is about 43
// seconds.
constexpr size_t kOutSampleLimit = size_t{16} << 20;

// std::atomic_ref needs the address aligned for a uint32_t, so the block buffer must start on a
// 4-byte boundary; the offsets 504 and 508 keep that alignment.
void storeRelease(uint8_t* at, uint32_t value) {
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(at)).store(value, std::memory_order_release);
}
} // namespace

BulkAudioDevice::BulkAudioDevice(VendorConfig config)
    : VendorDevice(config), inChannels_(config.inChannels), outChannels_(config.outChannels) {}

std::vector<uint8_t> BulkAudioDevice::buildConfiguration(Speed speed) const {
    DescriptorWriter w;
    const uint16_t bulk = speed == Speed::High ? 512 : 64;
    w.configuration(1);
    w.interface(0, 0, 0, kVendorClass, 0);
    w.interface(0, 1, 3, kVendorClass, 0);
    w.endpoint(kEndpointAudioOut, 0x02, bulk, 0, false);
    w.endpoint(kEndpointKeepAlive, 0x05, 4, 1, false);
    // Both values mean one millisecond: at high speed 4 stands for 2^3 = 8 microframes, at full
    // speed 1 is one frame.
    w.endpoint(kEndpointMidiIn, 0x03, 64, speed == Speed::High ? 4 : 1, false);
    w.interface(1, 0, 0, kVendorClass, usbaudio::SUBCLASS_AUDIOSTREAMING);
    w.interface(1, 1, 1, kVendorClass, usbaudio::SUBCLASS_AUDIOSTREAMING);
    w.endpoint(kEndpointAudioIn, 0x02, bulk, 0, false);
    return w.finish(2);
}

uint32_t BulkAudioDevice::inFormatLocked() const {
    return (selectorLocked() & 0x20) ? 16 : 32;
}

uint32_t BulkAudioDevice::inFormat() const {
    std::lock_guard<std::mutex> lk(m_);
    return inFormatLocked();
}

void BulkAudioDevice::frameStarted(uint64_t frame) {
    {
        std::lock_guard<std::mutex> lk(m_);
        const uint64_t rate = rateLocked();
        // Both sides are scaled by 1000 so that rates such as 44100 need no fractions. With
        // 8-frame blocks, the first frame adds 44100, yields 5 blocks of 8000 and carries 4100
        // over; the next reaches 48200 and yields 6. Keeping the remainder prevents drift.
        const uint64_t inBlock = uint64_t{inFormatLocked() == 16 ? 8u : 4u} * 1000;
        for (inAcc_ += rate; inAcc_ >= inBlock; inAcc_ -= inBlock) {
            if (inDue_ < kBacklogBlocks) {
                ++inDue_;
            } else {
                // The host did not fetch it in time: the block is gone, and its frames with it.
                ++overruns_;
                // Blocks are encoded only when fetched, so the jump appears in the next block
                // sent, ahead of the 24 still waiting.
                inFrame_ += inBlock / 1000;
            }
        }
        const uint64_t outBlock = uint64_t{kOutFramesPerBlock} * 1000;
        for (outAcc_ += rate; outAcc_ >= outBlock; outAcc_ -= outBlock) {
            if (outDue_ < kBacklogBlocks)
                ++outDue_;
            else
                ++underruns_;
        }
    }
    // Called after the lock's scope has ended, because m_ is shared with the base class and a
    // std::mutex must not be locked twice by one thread.
    VendorDevice::frameStarted(frame);
}

// Spreads each sample over 24 words, top bit first, each word holding one bit of several channels.
// Even channels use the first half of a frame and odd ones the second. In the 16-channel format
// channel 5 starts at frame byte 32 and uses mask 0x04 in 24 successive bytes. Channels beyond the
// format are left out. The caller holds m_.
void BulkAudioDevice::encodeInBlock(uint8_t* block, uint32_t format) {
    const uint32_t frames = format == 16 ? 8 : 4;
    const uint32_t frameBytes = kBlockBytes / frames;
    const uint32_t wordBytes = format == 16 ? 1 : 2;
    const uint32_t channels = std::min(inChannels_, format);
    uint8_t image[kBlockBytes] = {};
    for (uint32_t f = 0; f < frames; ++f, ++inFrame_) {
        uint8_t* frame = image + f * frameBytes;
        for (uint32_t c = 0; c < channels; ++c) {
            const uint32_t v = static_cast<uint32_t>(TestSignal::sample24(c, inFrame_)) & 0xFFFFFF;
            uint8_t* group = frame + (c & 1) * (frameBytes / 2);
            const uint32_t bit = c >> 1;
            for (uint32_t j = 0; j < 24; ++j)
                if ((v >> (23 - j)) & 1) group[j * wordBytes + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        }
    }
    // No audio is lost by stopping here: in the 16-channel format the last group ends exactly at
    // byte 504, in the 32-channel one at 496.
    std::memcpy(block, image, kBlockBytes - 8);
    storeRelease(block + 504, 0);
    storeRelease(block + 508, 0);
}

// Reverses the same bit spreading for 48-byte frames: channel 3 is bit 1 of bytes 24 to 47, and
// byte 24 supplies bit 31 of the sample. Channels from 16 on are stored as zero, which keeps the
// interleaving at outChannels_ per frame.
void BulkAudioDevice::decodeOutBlock(const uint8_t* block) {
    const uint32_t channels = std::min<uint32_t>(outChannels_, 16);
    for (uint32_t f = 0; f < kOutFramesPerBlock; ++f) {
        const uint8_t* frame = block + f * 48;
        for (uint32_t c = 0; c < outChannels_; ++c) {
            uint32_t v = 0;
            if (c < channels) {
                const uint8_t* group = frame + (c & 1) * 24;
                for (uint32_t j = 0; j < 24; ++j)
                    v |= static_cast<uint32_t>((group[j] >> (c >> 1)) & 1) << (31 - j);
            }
            if (outSamples_.size() < kOutSampleLimit) outSamples_.push_back(static_cast<int32_t>(v));
        }
    }
    const uint8_t midi = block[480];
    if (midi != 0xFD) {
        midiBytes_.push_back(midi);
        keepLatest(midiBytes_);
    }
    const uint8_t control = block[481];
    // The number recorded is that of the current block, counted from 0, since outBlocks_ goes up
    // only at the end.
    if (controlChanges_.empty() || controlChanges_.back().second != control) {
        controlChanges_.emplace_back(outBlocks_, control);
        keepLatest(controlChanges_);
    }
    ++outBlocks_;
}

bool BulkAudioDevice::packetOut(uint8_t endpoint, std::span<const uint8_t> data) {
    if (endpoint != kEndpointAudioOut) return VendorDevice::packetOut(endpoint, data);
    std::lock_guard<std::mutex> lk(m_);
    if (outDue_ == 0) return false; // not due yet: NAK
    --outDue_;
    // A packet of another size is still acknowledged and uses up a due block, but is neither
    // decoded nor counted in outBlocks_.
    if (data.size() == kBlockBytes) decodeOutBlock(data.data());
    return true;
}

std::optional<size_t> BulkAudioDevice::packetIn(uint8_t endpoint, std::span<uint8_t> buf) {
    if (endpoint != kEndpointAudioIn) return VendorDevice::packetIn(endpoint, buf);
    std::lock_guard<std::mutex> lk(m_);
    // A buffer too small for a block leaves the block due, so it can still be fetched later.
    if (inDue_ == 0 || buf.size() < kBlockBytes) return std::nullopt;
    --inDue_;
    encodeInBlock(buf.data(), inFormatLocked());
    ++inBlocks_;
    return kBlockBytes;
}

void BulkAudioDevice::isochOut(uint8_t endpoint, uint64_t frame, uint32_t microframe, std::span<const uint8_t> data) {
    if (endpoint != kEndpointKeepAlive) return VendorDevice::isochOut(endpoint, frame, microframe, data);
    std::lock_guard<std::mutex> lk(m_);
    ++keepAlive_;
}

std::vector<int32_t> BulkAudioDevice::outSamples() const {
    std::lock_guard<std::mutex> lk(m_);
    return outSamples_;
}

uint64_t BulkAudioDevice::outBlocks() const {
    std::lock_guard<std::mutex> lk(m_);
    return outBlocks_;
}

std::vector<uint8_t> BulkAudioDevice::midiBytes() const {
    std::lock_guard<std::mutex> lk(m_);
    return midiBytes_;
}

std::vector<std::pair<uint64_t, uint8_t>> BulkAudioDevice::controlByteChanges() const {
    std::lock_guard<std::mutex> lk(m_);
    return controlChanges_;
}

uint64_t BulkAudioDevice::inBlocks() const {
    std::lock_guard<std::mutex> lk(m_);
    return inBlocks_;
}

uint64_t BulkAudioDevice::overruns() const {
    std::lock_guard<std::mutex> lk(m_);
    return overruns_;
}

uint64_t BulkAudioDevice::underruns() const {
    std::lock_guard<std::mutex> lk(m_);
    return underruns_;
}

uint64_t BulkAudioDevice::keepAlivePackets() const {
    std::lock_guard<std::mutex> lk(m_);
    return keepAlive_;
}

// Leaves the signal position and the blocks due alone, so the stream runs on without a jump. Block
// numbers restart at 0, and the next OUT block records its control byte even if unchanged.
void BulkAudioDevice::clearReceived() {
    std::lock_guard<std::mutex> lk(m_);
    outSamples_.clear();
    midiBytes_.clear();
    controlChanges_.clear();
    outBlocks_ = inBlocks_ = overruns_ = underruns_ = keepAlive_ = 0;
}

} // namespace sim
