// One audio client of the device: a "\IO_ASIO" or "\IO_SINGLE_INSTANCE" open (or the audio bridge).
// It is counted and found here; handing the driver its ring and streaming through it is the
// streaming engine's (attach, detach and the ring's mapping).
#pragma once

#include "driver/core/KeFile.h"
#include "driver/core/RefCountedObject.h"
#include "driver/core/UserBufferMapping.h"

class HVDevice;

class HVDeviceFile : public RefCountedObject {
public:
    HVDeviceFile(HVDevice* owner, KeFile* keFile);
    // Unregisters the file's Notify wake-up, detaches and unmaps; the KeFile forgets the file.
    ~HVDeviceFile() override;

    // HVIOCTL_STREAM_CONTROL: attach with the client's ring, or detach (start 0).
    NTSTATUS attach(const StreamControlRequest& request);
    void detach();
    // Waits for the last use of the ring and unmaps it.
    void releaseBuffer();
    // From the DPC and the input path: when the client's position passed its trigger frames in
    // `ring`, wakes the client's buffer switch and lowers `answer` to the client's trigger size.
    void checkTrigger(const AudioSM& ring, uint32_t& answer);
    bool isReady() const { return m_bIsFileReady; }

    HVDevice* mpOwner;
    uint32_t mOutChannels = 2;
    uint32_t mInChannels = 2;
    uint32_t mProcessId = 0;
    KeFile* mpKeFile;
    UserBufferMapping mBuffer;
    bool m_bIsFileReady = false;
};

// A "\CONTROL" open: a slot of the device's four control files, pointing back to its KeFile.
struct ControlFile {
    uint64_t mContext;
    KeFile* mpKeFile;
};
static_assert(sizeof(ControlFile) == 16);
