// One bulk audio transfer block of a bulk-streaming device: an IRP and 131,200 bytes of contiguous
// memory, the URB in its first 128 bytes and 256 blocks of 512 bytes after it. Seven of eight such
// blocks per direction are in flight while the driver empties (IN) or fills (OUT) the oldest.
//
// IN blocks are marked before submission (0xDEADBEEF at byte 504, 0xBAADF00D at 508); the device
// writes blocks in order, so a block counts as arrived once either marker word changed, and every
// block before it has arrived too. The markers are read with acquire loads: the writer of the
// memory (the host controller) stores the block's data before the words that end it.
// OUT blocks carry a MIDI byte at 480 (0xFD: none) and the control byte ORed with 0x18 at 481.
//
// `inUse` changes only with interlocked operations; `sequence` and the counters belong to the real-time
// thread, except `done`, which the completion sets and the thread reads.
#pragma once

#include "driver/core/ContiguousBuffer.h"
#include "driver/devices/midi/MidiOutPackets.h"
#include "platform/kernel/Io.h"
#include "platform/usb/Urb.h"

#include <atomic>
#include <cstdint>

class AudioBulkIRP {
public:
    static constexpr uint32_t kUrbBytes = 128;
    static constexpr uint32_t kBlocks = 256;
    static constexpr uint32_t kBlockBytes = 512;
    static constexpr uint32_t kTransferBytes = kBlocks * kBlockBytes; // 131,072
    static constexpr uint32_t kMemoryBytes = kUrbBytes + kTransferBytes; // 131,200
    static constexpr uint32_t kMarkerA = 0xDEADBEEF;
    static constexpr uint32_t kMarkerB = 0xBAADF00D;
    static constexpr uint32_t kMidiByte = 480;
    static constexpr uint32_t kControlByte = 481;

    // No pipe, IRP, URB or blocks; every counter 0.
    void init(void* owner);
    // Frees everything (cancelling a transfer in flight first).
    void term();
    // Stores the pipe and allocates the IRP; false without a pipe or when an IRP exists already.
    bool attach(CCHAR irpStackSize, void* pipe);
    // At every bulk start: a block in flight only loses its blocks and stays unusable until the next
    // start; otherwise the memory (allocated once) is zeroed and the URB built for `pipeHandle`.
    void prepare(bool in, USBD_PIPE_HANDLE pipeHandle);
    // Claims the block for transfer `number`: fails when in use, unprepared or not yet processed.
    // IN: marks every block. OUT: byte 480 filler, byte 481 the control byte, which takes the next
    // queued control byte (while there is one) and always carries 0x18.
    bool claimIn(int32_t number);
    bool claimOut(int32_t number, MidiOutQueues& queues);
    void release();
    // Cancels a transfer in flight; a refused cancel pauses 10 ms.
    void cancel();
    // The first block from `from` on that has not arrived (256 when all have).
    uint32_t arrivedUntil(uint32_t from) const;

    PIRP irp() const { return mIrp; }
    _URB_BULK_OR_INTERRUPT_TRANSFER* urb() const { return mUrb; }
    uint8_t* block(uint32_t index) const { return mBlocks ? mBlocks + index * kBlockBytes : nullptr; }
    bool usable() const { return mBlocks != nullptr; }
    bool inFlight() const { return inUse.load() >= 1; }
    void* pipe() const { return mPipe; }
    void* owner() const { return mOwner; }

    std::atomic<int32_t> inUse{0};
    int32_t sequence = 0;
    // Cleared by the OUT completion while the thread may be placing MIDI bytes.
    std::atomic<int32_t> midiSequence{0};
    int32_t mProcessedBlockA = 0;
    int32_t midiCursor = 0;
    int32_t requestNumber = 0;
    std::atomic<bool> done{false};

private:
    bool claim(int32_t number);
    void* mPipe = nullptr;
    void* mOwner = nullptr;
    PIRP mIrp = nullptr;
    _URB_BULK_OR_INTERRUPT_TRANSFER* mUrb = nullptr;
    uint8_t* mBlocks = nullptr;
    bool mIn = false;
    ContiguousBuffer mMemory;
};
