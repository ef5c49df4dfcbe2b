// The data pipe: the raw bulk channel (interface 4) that carries the synthesizer's MIDI and
// system-exclusive bytes as 4-byte USB-MIDI packets, which the driver moves without reading.
//
// Output: the client's bytes are queued in a 32 KB ring and leave in bulk OUT transfers of at most
// 1,024 bytes, chained from completion to completion (two blocks, so at most two in flight).
// Input: bulk IN transfers (two blocks) deliver whole multiples of 4 bytes into the client's
// DataPipeReaderRing, which the client lends the driver with its event. The ring's capacity and
// write index are the driver's own; its read index and fill, which the client changes, are checked
// at every delivery, and the fill is raised with an atomic add (the client lowers it the same way).
// A transfer that does not fit is held and no further read is issued, so the unit keeps the rest
// until the client has made room and asks to resume; a damaged header drops the transfer. Every use of the
// client's ring from a completion is bracketed by the mapping's acquire and release, so a detach never unmaps
// it under a completion.
//
// Requests run at PASSIVE_LEVEL under the device's dispatch lock, except the write and the fill
// query, which the host's audio thread sends: they pass the lock by, through a gate that is open
// only while a reader is attached, and whatever changes the blocks or endpoints closes the gate and
// waits for the writers inside to leave. One sender at a time takes bytes from the ring and submits
// them, so transfers leave in the ring's order whichever thread sends; completions run at
// DISPATCH_LEVEL.
//
// The output ring takes no lock: its counts of bytes written and taken only grow, the writer owns
// the first and the sender the second, and each publishes its own with a release store. A holder
// of a spin lock that the scheduler took off its core would keep the audio thread spinning for as
// long as it is away. One writer at a time: a write that finds another under way is refused as one
// without room, and the caller keeps its bytes for its next block. A reset marks how far the
// queued bytes go; the sender skips them at its next turn, which the reset asks for.
#pragma once

#include "driver/core/BulkRB.h"
#include "driver/core/DriverInterface.h"
#include "driver/core/EntryGate.h"
#include "driver/core/InterlockedCounter.h"
#include "driver/core/UserBufferMapping.h"
#include "platform/kernel/Ke.h"

#include <atomic>
#include <cstdint>

// One endpoint of the pipe as the stack selected it.
struct DataPipeEndpoint {
    USBD_PIPE_HANDLE pipe = nullptr;
    uint16_t maxPacketSize = 0;
};

class DataPipe {
public:
    static constexpr uint32_t kRingCapacity = 32768;
    static constexpr uint16_t kBlockPacketSize = 1024;
    enum Block { kOut1, kOut2, kIn1, kIn2, kBlockCount };

    // No reader, no blocks, output ring empty, transfers refused.
    void init();
    // The endpoints the current configuration selected (cleared: none).
    void setEndpoints(const DataPipeEndpoint& in, const DataPipeEndpoint& out, PDEVICE_OBJECT lowerDevice);
    void clearEndpoints();
    // Creates each missing block (at every configuration).
    void createRequestBlocks(CCHAR stackSize);
    // Detaches the reader and lets the blocks go (a block still in flight dies at its release).
    void destroyRequestBlocks();

    // HVIOCTL_DATAPIPE_WRITE: all of `n` bytes or nothing (STATUS_DEVICE_BUSY when they do not fit,
    // another write is under way or no reader is attached; STATUS_DEVICE_CONFIGURATION_ERROR without
    // OUT endpoint); bytes queued are a success, even when a stop that came meanwhile holds them back.
    // Takes no lock and never waits.
    NTSTATUS write(const uint8_t* bytes, uint32_t n);
    // HVIOCTL_DATAPIPE_ATTACH_READER with the client's 32,800-byte ring.
    NTSTATUS attach(void* userRing, uint32_t length, PFILE_OBJECT file);
    // HVIOCTL_DATAPIPE_REARM_READ: only the attaching file (else STATUS_INVALID_DEVICE_STATE).
    NTSTATUS rearmRead(PFILE_OBJECT file);
    // HVIOCTL_DATAPIPE_RESUME_READ: the held transfer goes into the ring if it fits now, and reading
    // goes on (nothing held: success, nothing done). Only the attaching file.
    NTSTATUS resumeRead(PFILE_OBJECT file);
    // HVIOCTL_DATAPIPE_DETACH_READER: only the attaching file's reader (another file's:
    // STATUS_INVALID_DEVICE_STATE; none: success).
    NTSTATUS detachFrom(PFILE_OBJECT file);
    // Detaches whatever reader is attached (close of its file, reconfiguration, destruction).
    // Above PASSIVE_LEVEL only the stop flags are set (STATUS_DEVICE_CONFIGURATION_ERROR).
    NTSTATUS detach();
    // HVIOCTL_DATAPIPE_RESET: the queued output is dropped; transfers in flight go on.
    void reset();
    // HVIOCTL_DATAPIPE_GET_FIFO_STATUS: the bytes queued, and the room a write finds. Takes no lock.
    void getFifoStatus(int32_t& queued, int32_t& free);
    uint32_t getInPacketSize() const { return mInPacketSize.load(); }
    uint32_t getOutPacketSize() const { return mOutPacketSize.load(); }
    void onFileClose(PFILE_OBJECT file);

    PFILE_OBJECT readerFile() const { return mReaderFile; }
    bool hasBlocks() const;
    int32_t ioCount() const { return mIoCount.value(); }

private:
    NTSTATUS sendNext();
    NTSTATUS sendOnce();
    // The sender's: what a reset dropped is no longer queued.
    void dropReset();
    // Shuts the writers out: at PASSIVE_LEVEL, once the last one inside has left. True when open.
    bool closeWriters();
    NTSTATUS startRead();
    enum class Delivery { Done, Full, Dropped };
    Delivery deliver(const uint8_t* data, uint32_t n);
    void releaseReader();
    void ioIncrement() { mIoCount.increment(); }
    void ioDecrement();
    bool stopped() const { return mStopOut.load() || mStopIn.load(); }
    static NTSTATUS onWriteComplete(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static NTSTATUS onReadComplete(PDEVICE_OBJECT device, PIRP irp, PVOID context);

    EntryGate mWriters; // writes from outside the dispatch lock
    // Calls to send: the caller that raises it from 0 sends until the count it saw is served.
    std::atomic<uint32_t> mSendRequests{0};
    // The output ring: byte i of the stream lies at mOut[i % kRingCapacity].
    std::atomic<bool> mWriting{false};      // a writer is copying in
    std::atomic<uint64_t> mOutWritten{0};   // the writer's
    std::atomic<uint64_t> mOutTaken{0};     // the sender's
    std::atomic<uint64_t> mOutResetMark{0}; // a reset's: what lies before it is dropped
    uint8_t mOut[kRingCapacity] = {};
    BulkRB* mBlocks[kBlockCount] = {};
    KEVENT mIdle{}; // signalled when the count of transfers and reader falls to 0
    InterlockedCounter mIoCount;
    std::atomic<bool> mStopOut{true};
    std::atomic<bool> mStopIn{true};
    // The reader.
    UserBufferMapping mReader;
    PKEVENT mReaderEvent = nullptr;
    PFILE_OBJECT mReaderFile = nullptr;
    KSPIN_LOCK mInLock = 0; // deliveries and the ring's re-initialisation
    uint32_t mReaderWrite = 0;
    // A transfer the ring had no room for (under mInLock); reading stops while one is held.
    uint8_t mHeld[kBlockPacketSize] = {};
    uint32_t mHeldLength = 0;
    // The endpoints.
    std::atomic<USBD_PIPE_HANDLE> mInPipe{nullptr};
    std::atomic<USBD_PIPE_HANDLE> mOutPipe{nullptr};
    std::atomic<uint32_t> mInPacketSize{0};
    std::atomic<uint32_t> mOutPacketSize{0};
    PDEVICE_OBJECT mLowerDevice = nullptr;
};
