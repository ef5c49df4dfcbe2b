// A client file's streaming: its ring mapped and attached, initialised at every stream start,
// attached at the input position once armed, triggered, read and mixed.
//
// The ring lies in memory the client writes at any time: the driver reads it with the channels and
// ring size it set itself at initialisation, never with the ring's header, and takes the write count
// and offset in one 64-bit acquire load.
#include "driver/core/Trace.h"
#include "driver/stream/HVDevice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

NTSTATUS HVDeviceFile::attach(const StreamControlRequest& request, bool systemBuffer) {
    const bool start = (request.start & 0xFF) != 0;
    if (!start) {
        addRef();
        mpOwner->detachStreamingFile(this);
    }
    releaseBuffer();
    NTSTATUS status = STATUS_SUCCESS;
    if (request.buffer) {
        void* address = reinterpret_cast<void*>(static_cast<uintptr_t>(request.buffer));
        const void* mapped = systemBuffer ? mBuffer.mapSystem(address) : mBuffer.map(address, sizeof(ClientAudioBuffer));
        if (!mapped) status = STATUS_INSUFFICIENT_RESOURCES;
    }
    m_bIsFileReady = false;
    if (!start) {
        mpOwner->detachStreamingFile(this);
        release();
        return status;
    }
    // A start that cannot map its ring, or that finds every slot taken, leaves the file detached.
    if (!NT_SUCCESS(status)) {
        mpOwner->detachStreamingFile(this);
        return status;
    }
    initAudioBuffer();
    mpOwner->attachStreamingFile(this);
    if (!mpOwner->mStreamingFiles.contains(this)) {
        releaseBuffer();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

void HVDeviceFile::detach() {
    if (mpOwner && mpOwner->mStreamingFiles.contains(this)) mpOwner->detachStreamingFile(this);
    m_bIsFileReady = false;
}

void HVDeviceFile::initAudioBuffer() {
    auto* ring = static_cast<ClientAudioBuffer*>(mBuffer.acquire());
    if (!ring) return;
    const CurrentConfig& cfg = *mpOwner->getCurrentConfig();
    mOutChannels = static_cast<uint32_t>(std::max(cfg.outChannels, 0));
    mInChannels = static_cast<uint32_t>(std::max(cfg.inChannels, 0));
    std::atomic_ref<uint32_t>(ring->triggerBase).store(0xFFFFFFFFu);
    ring->ring.init(mOutChannels, static_cast<uint32_t>(cfg.rate));
    // The same rules as the ring's own: 0 channels become 2, more than 32 become 4.
    if (mOutChannels == 0) mOutChannels = 2;
    if (mOutChannels > 32) mOutChannels = 4;
    mMaxFrames = kAudioSMMaxSamples / mOutChannels;
    mBuffer.release();
}

bool HVDeviceFile::rtsAttach(uint32_t inputWriteCount) {
    auto* ring = static_cast<ClientAudioBuffer*>(mBuffer.acquire());
    if (!ring) return false;
    bool attached = false;
    if (std::atomic_ref<uint32_t>(ring->armed).load(std::memory_order_acquire) != 0) {
        driverTrace("HVDeviceFile::rtsAttach rtsFramePosIn:%d mTriggerFrames:%d\n", inputWriteCount,
                    std::atomic_ref<uint32_t>(ring->mTriggerFrames).load());
        std::atomic_ref<uint32_t>(ring->ring.writeCount).store(inputWriteCount, std::memory_order_release);
        std::atomic_ref<uint32_t>(ring->triggerBase).store(inputWriteCount, std::memory_order_release);
        attached = true;
    }
    mBuffer.release();
    return attached;
}

void HVDeviceFile::checkTrigger(const AudioSM& input, uint32_t& answer) {
    auto* ring = static_cast<ClientAudioBuffer*>(mBuffer.acquire());
    if (!ring) return;
    const uint32_t trigger = std::atomic_ref<uint32_t>(ring->mTriggerFrames).load(std::memory_order_acquire);
    answer = std::min(answer, trigger);
    const uint32_t base = std::atomic_ref<uint32_t>(ring->triggerBase).load(std::memory_order_acquire);
    const int32_t waiting = static_cast<int32_t>(input.writeCount + input.writeOffset - base);
    if (waiting >= static_cast<int32_t>(trigger)) {
        std::atomic_ref<uint64_t> stamp(ring->stamp);
        if (stamp.load(std::memory_order_acquire) == 0)
            stamp.store(static_cast<uint64_t>(KeQueryPerformanceCounter(nullptr).QuadPart), std::memory_order_release);
        KeFile::triggerBS(mpKeFile);
    }
    mBuffer.release();
}

namespace {
// `samples` of silence through `copy`: zeros where it copies, nothing added where it accumulates.
void copySilence(AudioSMCopyRoutine copy, int32_t* destination, uint32_t samples) {
    static constexpr int32_t kSilence[256] = {};
    for (uint32_t done = 0; done < samples;) {
        const uint32_t n = std::min<uint32_t>(samples - done, std::size(kSilence));
        copy(destination + done, kSilence, n);
        done += n;
    }
}
} // namespace

bool HVDeviceFile::readAudio(int32_t* destination, uint32_t position, uint32_t frames, AudioSMCopyRoutine copy,
                             uint32_t channels) {
    // A ring laid out for other channels than the destination would be read past its room.
    if (channels != mOutChannels) return false;
    auto* ring = static_cast<ClientAudioBuffer*>(mBuffer.acquire());
    if (!ring) return false;
    const uint32_t maxFrames = mMaxFrames;
    if (channels >= 1 && maxFrames >= 1 && frames <= maxFrames) {
        // Only frames the client has published are read, and only those less than half a ring behind
        // its write position: the frames beyond are silence, not samples its next write may be
        // storing at this moment (at a start, before its first period, or when it fell behind).
        uint32_t count = 0, offset = 0;
        loadWritePosition(ring->ring, count, offset);
        const int64_t published = static_cast<int32_t>(count + offset - position);
        const uint32_t heardFrom = static_cast<uint32_t>(std::clamp<int64_t>(published - maxFrames / 2, 0, frames));
        const uint32_t heardTo = static_cast<uint32_t>(std::clamp<int64_t>(published, 0, frames));
        const int32_t* samples = ring->ring.samples;
        copySilence(copy, destination, heardFrom * channels);
        for (uint32_t f = heardFrom; f < heardTo;) {
            const uint32_t start = (position + f) % maxFrames;
            const uint32_t run = std::min(heardTo - f, maxFrames - start);
            copy(destination + f * channels, samples + start * channels, run * channels);
            f += run;
        }
        copySilence(copy, destination + heardTo * channels, (frames - heardTo) * channels);
    }
    mBuffer.release();
    return true;
}

int32_t HVDeviceFile::framesAvailable(uint32_t position) {
    auto* ring = static_cast<ClientAudioBuffer*>(mBuffer.acquire());
    if (!ring) return 0;
    uint32_t count = 0, offset = 0;
    loadWritePosition(ring->ring, count, offset);
    mBuffer.release();
    return static_cast<int32_t>(count + offset - position);
}

void mixFileOutputsUnclipped(TypedObjectList<HVDeviceFile>& files, int32_t* destination, uint32_t position,
                             uint32_t frames, uint32_t channels, HVDeviceFile* onlyFile) {
    if (!frames || !destination) return;
    const int32_t count = files.count();
    HVDeviceFile* first = count > 0 ? files.at(0) : nullptr;
    const bool firstHeard = first && first->isReady() && (!onlyFile || onlyFile == first) &&
                            first->readAudio(destination, position, frames, copySamples, channels);
    if (!firstHeard) std::memset(destination, 0, static_cast<size_t>(frames) * channels * sizeof(int32_t));
    for (int32_t i = 1; i < count; ++i) {
        HVDeviceFile* file = files.at(i);
        if (file && file->isReady() && (!onlyFile || onlyFile == file))
            file->readAudio(destination, position, frames, accumulateSamples, channels);
    }
}

void mixFileOutputs(TypedObjectList<HVDeviceFile>& files, int32_t* destination, uint32_t position, uint32_t frames,
                    uint32_t channels, HVDeviceFile* onlyFile) {
    if (!frames || !destination) return;
    mixFileOutputsUnclipped(files, destination, position, frames, channels, onlyFile);
    clampAndShiftSamples24(destination, frames * channels);
}

void updatePeakLevels(const int32_t* samples, uint32_t channels, uint32_t frames, uint32_t* peaks) {
    channels = std::min<uint32_t>(channels, 32);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c) {
            const int64_t v = samples[static_cast<size_t>(f) * channels + c];
            const uint32_t magnitude = static_cast<uint32_t>(std::min<int64_t>(v < 0 ? -v : v, UINT32_MAX));
            peaks[c] = std::max(peaks[c], magnitude);
        }
}
