/*
 * Copies interleaved frames into and out of a circular buffer addressed by running frame counters,
 * which are reduced modulo the ring's frame count at each access. init() must fill the header
 * first, since write() and read() copy only when usableRing() accepts it. The counters move on
 * even when nothing is copied, so a side without data keeps its place in time.
 */
#include "device/ClientAudioRing.h"

#include "device/DebugPrintf.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

namespace ClientAudioSM {

namespace {
// atomic_ref needs a non-const object, hence the cast; the word is only loaded.
uint32_t load(const uint32_t& word) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(word)).load(std::memory_order_acquire);
}
} // namespace

void init(AudioSM& ring, uint32_t channels, uint32_t rate) {
    ring.sampleRate = rate;
    ring.sampleRateQuarter = rate / 4;
    std::memset(ring.timing, 0, sizeof ring.timing);
    ring.timingSelector = 1;
    if (channels == 0) {
        debugPrintf("AudioSM::init nChannels is 0\n");
        channels = 2;
    } else if (channels > 32) {
        debugPrintf("AudioSM::init nChannels is %u\n", channels);
        channels = 4;
    }
    ring.mChannelsPerFrame = channels;
    publishWritePosition(ring, 0, 0);
    std::memset(ring.reserved0, 0, sizeof ring.reserved0);
    // Rounded down: 6 channels give 21845 frames and leave 2 of the 131072 samples unused.
    ring.mMaxFrames = kAudioSMMaxSamples / channels;
    if (ring.mMaxFrames * channels != kAudioSMMaxSamples)
        debugPrintf("AudioSM::init nUsedSamples != nMaxSamples %u - %u\n", ring.mMaxFrames * channels,
                    kAudioSMMaxSamples);
}

// Comparing against the quotient avoids a product that could overflow, and the channel test comes
// first so that the division never sees 0.
bool usableRing(const AudioSM& ring) {
    const uint32_t channels = ring.mChannelsPerFrame;
    const uint32_t frames = ring.mMaxFrames;
    return channels >= 1 && channels <= 32 && frames >= 1 && frames <= kAudioSMMaxSamples / channels;
}

void write(AudioSM& ring, const int32_t* samples, uint32_t frames, uint32_t offset) {
    const uint32_t count = load(ring.writeCount);
    if (samples && usableRing(ring)) {
        const uint32_t channels = ring.mChannelsPerFrame, maxFrames = ring.mMaxFrames;
        // More than a ring at once: only the last ring's worth survives.
        const uint32_t skip = frames > maxFrames ? frames - maxFrames : 0;
        // In a ring of 100 frames at count 90 and offset 0, writing 30 puts 10 at the end and 20
        // at the start; writing 250 skips 150 and starts at 40.
        const uint32_t n = frames - skip;
        samples += size_t{skip} * channels;
        const uint32_t p = (count + offset + skip) % maxFrames;
        const uint32_t first = std::min(n, maxFrames - p);
        std::memcpy(&ring.samples[p * channels], samples, size_t{first} * channels * 4);
        if (first < n)
            std::memcpy(&ring.samples[0], samples + size_t{first} * channels, size_t{n - first} * channels * 4);
    }
    publishWritePosition(ring, count + frames, offset);
}

void read(const AudioSM& ring, uint32_t& position, int32_t* destination, uint32_t frames, uint32_t room,
          int64_t* time) {
    if (destination && usableRing(ring)) {
        const uint32_t channels = ring.mChannelsPerFrame, maxFrames = ring.mMaxFrames;
        uint32_t samples = std::min(std::min(frames, maxFrames) * channels, room);
        const uint32_t r = position % maxFrames;
        const uint32_t first = std::min(samples, (maxFrames - r) * channels);
        std::memcpy(destination, &ring.samples[r * channels], size_t{first} * 4);
        if (first < samples) std::memcpy(destination + first, &ring.samples[0], size_t{samples - first} * 4);
    }
    // The time belongs to the first frame read, so it is taken before the position moves.
    if (time) *time = timeAtPosition(ring, position);
    position += frames;
}

int64_t timeAtPosition(const AudioSM& ring, uint32_t position) {
    const AudioSMTiming& t = ring.timingSelector ? ring.timing[0] : ring.timing[1];
    if (t.frameSpan == 0) return 0;
    // The signed difference survives a counter wrap: position 5 with reference 0xFFFFFFFB is 10
    // frames later.
    const int64_t delta = static_cast<int32_t>(position - t.referenceFrame);
    return static_cast<int64_t>(t.referenceTime) + delta * t.timeSpan / t.frameSpan;
}

} // namespace ClientAudioSM
