// One audio client of the device: a "\IO_ASIO" or "\IO_SINGLE_INSTANCE" open (or the audio bridge).
// It is counted and found here; handing the driver its ring and streaming through it is the
// streaming engine's (attach, detach and the ring's mapping).
#pragma once

#include "driver/core/KeFile.h"
#include "driver/core/RefCountedObject.h"
#include "driver/core/UserBufferMapping.h"

#include <atomic>

class HVDevice;

class HVDeviceFile : public RefCountedObject {
public:
    HVDeviceFile(HVDevice* owner, KeFile* keFile);
    // Unregisters the file's Notify wake-up, detaches and unmaps; the KeFile forgets the file.
    ~HVDeviceFile() override;

    // HVIOCTL_STREAM_CONTROL: attach with the client's ring, or detach (start 0). A start whose ring
    // cannot be mapped, or that finds 64 files attached, fails and leaves the file detached.
    // `systemBuffer`: the ring is the driver's own memory (the audio bridge's).
    NTSTATUS attach(const StreamControlRequest& request, bool systemBuffer = false);
    void detach();
    // Waits for the last use of the ring and unmaps it.
    void releaseBuffer();
    // From the DPC and the input path: when the client's position passed its trigger frames in
    // `ring`, wakes the client's buffer switch and lowers `answer` to the client's trigger size.
    void checkTrigger(const AudioSM& ring, uint32_t& answer);
    bool isReady() const { return m_bIsFileReady.load(std::memory_order_acquire); }
    // The configuration's channels and rate into the file and its ring; trigger base -1.
    void initAudioBuffer();
    // Attaches at the input ring's `inputWriteCount` once the client armed its ring.
    bool rtsAttach(uint32_t inputWriteCount);
    // Reads `frames` of the client's output from `position` (the position is not moved) through
    // `copy`, with the file's own channels and ring size; false without a ring, or when the file's
    // channels are not the `channels` the destination is laid out for. Frames the client has not
    // published yet, or that lie more than half a ring behind what it published, read as silence.
    bool readAudio(int32_t* destination, uint32_t position, uint32_t frames, AudioSMCopyRoutine copy,
                   uint32_t channels);
    // Frames the client has written beyond `position` (negative when behind).
    int32_t framesAvailable(uint32_t position);

    HVDevice* mpOwner;
    uint32_t mOutChannels = 2;
    uint32_t mInChannels = 2;
    uint32_t mProcessId = 0;
    KeFile* mpKeFile;
    UserBufferMapping mBuffer;
    std::atomic<bool> m_bIsFileReady{false};
    uint32_t mMaxFrames = 0; // frames of the client's ring for mOutChannels
};

// A "\CONTROL" open: a slot of the device's four control files, pointing back to its KeFile.
struct ControlFile {
    uint64_t mContext;
    KeFile* mpKeFile;
};
static_assert(sizeof(ControlFile) == 16);
