/*
 * Manages one reusable USB bulk request: an IRP plus a single allocation that holds the URB
 * followed by the transfer blocks. After init, both attach and prepare must succeed before a claim
 * can. The claimIn and claimOut methods ready the blocks for their direction, and arrivedUntil
 * reads the progress of an IN transfer from the blocks themselves. A claim needs a zero use count
 * and cleared sequence numbers, so release alone does not make a request claimable again.
 */
#include "driver/devices/midi/AudioBulkIRP.h"

#include "driver/core/KernelWait.h"

#include <cstring>

namespace {
constexpr uint64_t kBelow4G = 0xFFFFFFFFull;

uint32_t loadWord(const uint8_t* at) {
    // The word must be 4-byte aligned for atomic_ref. Acquire keeps later reads of the block from
    // moving ahead of the marker check.
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(at)))
        .load(std::memory_order_acquire);
}
void storeWord(uint8_t* at, uint32_t value) {
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(at)).store(value, std::memory_order_relaxed);
}
} // namespace

void AudioBulkIRP::init(void* owner) {
    mOwner = owner;
    mPipe = nullptr;
    mIrp = nullptr;
    mUrb = nullptr;
    mBlocks = nullptr;
    inUse = 0;
    sequence = midiSequence = mProcessedBlockA = midiCursor = requestNumber = 0;
    done = false;
}

void AudioBulkIRP::term() {
    cancel();
    if (mIrp) IoFreeIrp(mIrp);
    mIrp = nullptr;
    // Both point into mMemory, so they are cleared before it is freed.
    mUrb = nullptr;
    mBlocks = nullptr;
    mPipe = nullptr;
    mMemory.free();
}

bool AudioBulkIRP::attach(CCHAR irpStackSize, void* pipe) {
    if (!pipe || mIrp) return false;
    mPipe = pipe;
    mIrp = IoAllocateIrp(irpStackSize, FALSE);
    return mIrp != nullptr;
}

void AudioBulkIRP::prepare(bool in, USBD_PIPE_HANDLE pipeHandle) {
    mIn = in;
    if (inUse.load() >= 1) {
        // A claimed request keeps its memory, but without mBlocks further claims fail until a
        // later prepare succeeds.
        mBlocks = nullptr;
        return;
    }
    sequence = 0;
    midiSequence = 0;
    auto* memory = static_cast<uint8_t*>(mMemory.allocate(kBelow4G, kMemoryBytes));
    if (!memory) {
        mBlocks = nullptr;
        return;
    }
    std::memset(memory, 0, kMemoryBytes);
    mUrb = reinterpret_cast<_URB_BULK_OR_INTERRUPT_TRANSFER*>(memory);
    mBlocks = memory + kUrbBytes;
    mUrb->TransferBuffer = mBlocks;
    if (!pipeHandle) return;
    mUrb->Hdr.Length = static_cast<USHORT>(kUrbBytes);
    mUrb->Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    mUrb->PipeHandle = pipeHandle;
}

bool AudioBulkIRP::claim(int32_t number) {
    // Only the caller that raises the count from 0 can win; a refused one takes its increment
    // back.
    if (inUse.fetch_add(1) != 0 || !mBlocks || !mIrp || sequence != 0 || (!mIn && midiSequence != 0)) {
        inUse.fetch_sub(1);
        return false;
    }
    done = false;
    requestNumber = number;
    mProcessedBlockA = 0;
    // Must come before the stack location is filled, because it reinitialises the IRP.
    IoReuseIrp(mIrp, STATUS_SUCCESS);
    mUrb->TransferFlags = mIn ? USBD_TRANSFER_DIRECTION_IN : 0;
    // Set anew for each claim, since the USB stack overwrites the length with the bytes
    // transferred.
    mUrb->TransferBufferLength = kTransferBytes;
    mUrb->TransferBuffer = mBlocks;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(mIrp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = mUrb;
    return true;
}

bool AudioBulkIRP::claimIn(int32_t number) {
    // The blocks, checked here where the markers go in (claim checks them too).
    uint8_t* const blocks = mBlocks;
    // The blocks are tested before claim, so a refusal leaves no use count behind.
    if (!mIn || !blocks || !claim(number)) return false;
    for (uint32_t b = 0; b < kBlocks; ++b) {
        storeWord(blocks + b * kBlockBytes + 504, kMarkerA);
        storeWord(blocks + b * kBlockBytes + 508, kMarkerB);
    }
    sequence = number;
    return true;
}

bool AudioBulkIRP::claimOut(int32_t number, MidiOutQueues& queues) {
    if (mIn || !claim(number)) return false;
    midiCursor = 0;
    bool fifoEmpty = false;
    for (uint32_t b = 0; b < kBlocks; ++b) {
        uint8_t* p = block(b);
        p[kMidiByte] = MidiOutQueues::kFiller;
        // Takes at most one control byte per block. After the first empty read the last byte
        // repeats, and bytes queued meanwhile wait for the next claim.
        if (!fifoEmpty) {
            uint8_t c = 0;
            if (queues.controlFifo.read(&c, 1) == 1)
                queues.controlByte = c;
            else
                fifoEmpty = true;
        }
        // The fetch_or returns the old value, so the bits are set again in the copy: 0x01 is sent
        // as 0x19.
        p[kControlByte] = static_cast<uint8_t>(queues.controlByte.fetch_or(0x18) | 0x18);
    }
    sequence = midiSequence = number;
    return true;
}

void AudioBulkIRP::release() {
    int32_t n = inUse.load();
    // A failed exchange reloads n, and the count never drops below zero.
    while (n > 0 && !inUse.compare_exchange_weak(n, n - 1)) {
    }
}

void AudioBulkIRP::cancel() {
    if (inFlight() && mIrp && !IoCancelIrp(mIrp)) KeSleep(10);
}

uint32_t AudioBulkIRP::arrivedUntil(uint32_t from) const {
    if (!mBlocks) return from;
    // Blocks arrive in order: the highest one whose markers changed ends the arrived run.
    for (uint32_t b = kBlocks; b > from; --b) {
        const uint8_t* p = block(b - 1);
        // One changed marker is enough. The result is one past that block: if block 1 is the
        // highest changed, it is 2.
        if (loadWord(p + 504) != kMarkerA || loadWord(p + 508) != kMarkerB) return b;
    }
    return from;
}
