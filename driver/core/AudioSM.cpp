/*
 * Keeps interleaved 32-bit samples in a ring addressed by running frame positions, and converts
 * such positions to times. init fixes the channel count and the ring length in frames. write
 * advances the shared writeCount, while each reader brings its own position, which read advances;
 * the slot in the ring is the position modulo mMaxFrames.
 */
#include "driver/core/DriverInterface.h"
#include "driver/core/Trace.h"

#include <cstring>

void AudioSM::init(uint32_t channels, uint32_t rate) {
    sampleRate = rate;
    sampleRateQuarter = rate / 4;
    std::memset(timing, 0, sizeof timing);
    timingSelector = 1;
    if (channels == 0) {
        driverTrace("AudioSM::init nChannels is 0\n");
        channels = 2;
    } else if (channels > 32) {
        driverTrace("AudioSM::init nChannels is %u\n", channels);
        channels = 4;
    }
    mChannelsPerFrame = channels;
    writeCount = 0;
    writeOffset = 0;
    reserved0[0] = reserved0[1] = reserved0[2] = 0;
    // Whole frames only: when the channel count does not divide the sample area evenly, the
    // samples left over at its end stay unused, and this is traced.
    mMaxFrames = kAudioSMMaxSamples / mChannelsPerFrame;
    if (mMaxFrames * mChannelsPerFrame != kAudioSMMaxSamples) {
        driverTrace("AudioSM::init nUsedSamples != nMaxSamples %u - %u\n", mMaxFrames * mChannelsPerFrame,
                    kAudioSMMaxSamples);
    }
}

void AudioSM::clearSamples() {
    std::memset(samples, 0, sizeof samples);
}

void AudioSM::write(const int32_t* source, uint32_t frames, uint32_t offset) {
    writeOffset = offset;
    const uint32_t channels = mChannelsPerFrame;
    const uint32_t maxFrames = mMaxFrames;
    // The header sits in memory a client can write: never copy outside the sample area.
    if (source && channels >= 1 && channels <= 32 && maxFrames >= 1 &&
        maxFrames * channels <= kAudioSMMaxSamples) {
        // A longer write keeps its first maxFrames frames, and writeCount then advances by the
        // shortened number.
        if (frames > maxFrames) frames = maxFrames;
        // With maxFrames 100, writeCount 90 and offset 5, start is 95 and run is 5: of 10 frames,
        // 5 go to the end of the ring and 5 to its beginning.
        const uint32_t start = (writeCount + offset) % maxFrames;
        const uint32_t run = maxFrames - start;
        const size_t frameBytes = channels * sizeof(int32_t);
        if (run < frames) {
            std::memcpy(&samples[start * channels], source, run * frameBytes);
            std::memcpy(&samples[0], source + run * channels, (frames - run) * frameBytes);
        } else {
            std::memcpy(&samples[start * channels], source, frames * frameBytes);
        }
    }
    // Advances even when nothing was copied because the source is null or the header is out of
    // range.
    writeCount += frames;
}

void AudioSM::read(uint32_t& position, int32_t* destination, uint32_t frames, uint64_t* time,
                   AudioSMCopyRoutine copy) const {
    const uint32_t channels = mChannelsPerFrame;
    const uint32_t maxFrames = mMaxFrames;
    // A request longer than the ring copies nothing, whereas write shortens it; the position moves
    // on in both cases. The copy routine is given a number of samples, not bytes or frames.
    if (destination && copy && channels >= 1 && channels <= 32 && maxFrames >= 1 &&
        maxFrames * channels <= kAudioSMMaxSamples && frames <= maxFrames) {
        const uint32_t start = position % maxFrames;
        const uint32_t run = maxFrames - start;
        if (run < frames) {
            copy(destination, &samples[start * channels], run * channels);
            copy(destination + run * channels, &samples[0], (frames - run) * channels);
        } else {
            copy(destination, &samples[start * channels], frames * channels);
        }
    }
    // Taken before the position moves, so it is the time of the first frame of this read.
    if (time) *time = timeOfPosition(position);
    position += frames;
}

uint64_t AudioSM::timeOfPosition(uint32_t position) const {
    const AudioSMTiming& record = timingSelector != 0 ? timing[0] : timing[1];
    // A span of zero frames would divide by zero; 0 stands for no known time.
    if (record.frameSpan == 0) return 0;
    // Signed, so that a position before the reference gives an earlier time. With referenceFrame
    // 1000, frameSpan 480 and timeSpan 100000, position 1240 gives referenceTime + 50000 and
    // position 760 gives referenceTime - 50000.
    const int64_t delta = static_cast<int64_t>(position) - static_cast<int64_t>(record.referenceFrame);
    // Wide intermediate: the product of two 64-bit spans must not overflow.
    const __int128 scaled = static_cast<__int128>(delta) * record.timeSpan / record.frameSpan;
    return record.referenceTime + static_cast<uint64_t>(static_cast<int64_t>(scaled));
}
