// Bulk audio streaming of other makers' high-speed devices that carry their audio over bulk pipes.
//
// Each direction keeps seven 128 KB transfers in flight out of eight AudioBulkIRP blocks. The real-
// time thread works on the oldest transfer while the bus is still moving it: IN blocks are decoded
// as soon as their arrival markers changed, OUT blocks are encoded as far as the clients' output
// reaches, and MIDI bytes are written a few milliseconds ahead of where the device is estimated to
// read. Completions only count, mark the block done, note the last OUT completion and give the
// claim back; the thread's next pass (woken by the keep-alive chain) submits one transfer for each
// counted completion, after its service function has finished the oldest ones.
//
// A start chooses both codecs before the stream counts as started: a channel count no codec
// carries leaves the stream stopped instead of counted as running while nothing moves.
#include "driver/core/KernelWait.h"
#include "driver/core/Trace.h"
#include "driver/devices/dsp/BulkCodecChoice.h"
#include "driver/devices/midi/BulkMidiInsertion.h"
#include "driver/stream/HVDevice.h"

#include <algorithm>

namespace {

// Both counts are submitted once in requestBulkStart. With seven of eight blocks claimed, one
// block stays free, so the thread can submit again before it has finished the oldest transfer.
constexpr int32_t kTransfersAtStart = 7;
constexpr int32_t kKeepAliveAtStart = 9;
constexpr uint32_t kBlocks = AudioBulkIRP::kBlocks;
constexpr uint32_t kDecodeBatch = 8;
constexpr int32_t kStopRounds = 1000;

// The block of the oldest transfer not yet fully processed, or null.
AudioBulkIRP* oldestTransfer(AudioBulkIRP (&blocks)[HVDevice::kBulkBlocks]) {
    // A sequence of 0 marks a block with nothing left to process, and live transfers are numbered
    // from 1 upward, so the smallest non-zero number is the oldest. With sequences 0, 9, 8 and 10,
    // the block holding 8 is returned.
    AudioBulkIRP* oldest = nullptr;
    for (AudioBulkIRP& b : blocks)
        if (b.sequence != 0 && b.usable() && (!oldest || b.sequence < oldest->sequence)) oldest = &b;
    return oldest;
}

// The floating-point state around a run of codecs, saved once per pass.
class FPStateGuard {
public:
    // Restores only what save() stored, so a pass that ran no codec leaves the floating-point
    // registers alone.
    ~FPStateGuard() {
        if (mSaved && DmaCodecTable.restoreFPState) DmaCodecTable.restoreFPState(mArea);
    }
    void save() {
        // Callers may call this once per transfer in a loop. Only the first call saves, since a
        // second one would overwrite the interrupted state with the codecs' own.
        if (mSaved) return;
        mSaved = true;
        if (DmaCodecTable.saveFPState) DmaCodecTable.saveFPState(mArea);
    }

private:
    alignas(16) uint8_t mArea[kFPStateAreaBytes];
    bool mSaved = false;
};

} // namespace

// ---- Blocks ----------------------------------------------------------------------------------------

void HVDevice::initBulkBlocks() {
    // The owner stored here is how bulkComplete finds its way back to the device from the block
    // alone.
    for (AudioBulkIRP& b : mBulkInBlocks)
        b.init(this);
    for (AudioBulkIRP& b : mBulkOutBlocks)
        b.init(this);
}

void HVDevice::termBulkBlocks() {
    for (AudioBulkIRP& b : mBulkInBlocks)
        b.term();
    for (AudioBulkIRP& b : mBulkOutBlocks)
        b.term();
}

bool HVDevice::allocateBulkIrps(CCHAR stackSize) {
    // The attach call stands before "&& all", so it still runs for the remaining blocks after one
    // has failed. An absent pipe counts as success.
    bool all = true;
    // A block attached at an earlier configuration keeps its IRP; the pipe handle is taken at every start.
    if (m_pcInPipeBulk)
        for (AudioBulkIRP& b : mBulkInBlocks)
            all = (b.attach(stackSize, m_pcInPipeBulk) || b.irp()) && all;
    if (m_pcOutPipeBulk)
        for (AudioBulkIRP& b : mBulkOutBlocks)
            all = (b.attach(stackSize, m_pcOutPipeBulk) || b.irp()) && all;
    return all;
}

void HVDevice::resetBulkCounters() {
    // Numbering starts at 1 because oldestTransfer reads a sequence of 0 as nothing to process.
    mNextBulkInSequence = 1;
    mNextBulkOutSequence = 1;
    mLastBulkOutSequence = 0;
    mLastBulkOutFrame = 0;
}

// ---- Start -----------------------------------------------------------------------------------------

uint32_t HVDevice::setBulkStreamMode(int32_t inChannels) {
    // A failed or empty read does not stop the start: the mode is then worked out from a current
    // value of 0. The returned format feeds both the decoder choice and the frames per block, so
    // this has to run before either.
    uint8_t current = 0;
    uint32_t length = 1;
    if (!NT_SUCCESS(vendorIn(0x49, 0, 0, &current, length, 5)) || length < 1) current = 0;
    const BulkStreamMode mode = bulkStreamMode(current, inChannels, identity());
    vendorOut(0x49, mode.modeByte, 0, nullptr, 0, 5);
    return mode.dmaFormat;
}

bool HVDevice::chooseDMADecoder() {
    if (!m_pcInPipeBulk) return true;
    const int32_t entry = chooseDmaDecoderEntry(identity(), mSettings.header.config.inChannels, mDmaInFormat);
    // The marker is tested before the entry is used as a table index. An empty table slot also
    // counts as no codec.
    if (entry == kNoDmaCodec) return false;
    mDmaDecoder = DmaCodecTable.codecs[entry];
    return mDmaDecoder != nullptr;
}

bool HVDevice::chooseDMAEncoder() {
    if (!m_pcOutPipeBulk) return true;
    uint32_t selector = mSettings.header.clock.DigitalOutSelector;
    const int32_t entry = chooseDmaEncoderEntry(identity(), mSettings.header.config.outChannels, selector);
    // The selector is stored back before the result is checked, so whatever the choice left in it
    // is kept even when no codec is found.
    mSettings.header.clock.DigitalOutSelector = selector;
    if (entry == kNoDmaCodec) return false;
    mDmaEncoder = DmaCodecTable.codecs[entry];
    return mDmaEncoder != nullptr;
}

// Order matters here: the mode gives the input format, the format gives the block size and the
// decoder, and only with both codecs settled is the stream marked as started and the first
// transfers sent. Returning false leaves m_bStreamingStarted untouched.
bool HVDevice::startBulkStream() {
    const CurrentConfig& cfg = mSettings.header.config;
    const uint32_t rate = static_cast<uint32_t>(std::max(cfg.rate, 0));
    if (m_pcInPipeBulk) {
        mpOwner->xmosSetFrequency(m_pcInPipeBulk, nullptr, rate, mDeviceSpecific);
        mpOwner->xmosGetFrequency(m_pcInPipeBulk, nullptr, mDeviceSpecific);
    }
    // The encoder receives this carry with each block and may continue from it, so a new stream
    // must not inherit what the previous one left.
    mDmaEncoderCarry = 0;
    // Without a bulk pipe there is nothing to start here. This counts as success, and the started
    // flag is not set.
    if (!m_pcInPipeBulk && !m_pcOutPipeBulk) return true;
    mDmaInFormat = setBulkStreamMode(cfg.inChannels);
    const BulkBlockFrames frames = bulkBlockFrames(identity(), mDmaInFormat, rate);
    mDmaInFramesPerBlock = frames.in;
    mRtsBulkOutFramesPerBlock = frames.out;
    // Cleared first so that a failed choice cannot leave a codec from the previous configuration
    // in place.
    mDmaDecoder = nullptr;
    mDmaEncoder = nullptr;
    if (!chooseDMADecoder() || !chooseDMAEncoder()) {
        driverTrace("HVDevice::startBulkStream no codec for in:%d out:%d\n", cfg.inChannels, cfg.outChannels);
        return false;
    }
    // Must be set before requestBulkStart, because bulkAudioIn and bulkAudioOut refuse to submit
    // while it is false.
    m_bStreamingStarted = true;
    for (AudioBulkIRP& b : mBulkInBlocks)
        if (m_pcInPipeBulk) b.prepare(true, static_cast<USBD_PIPE_HANDLE>(m_pcInPipeBulk->mPipeHandle));
    for (AudioBulkIRP& b : mBulkOutBlocks)
        if (m_pcOutPipeBulk) b.prepare(false, static_cast<USBD_PIPE_HANDLE>(m_pcOutPipeBulk->mPipeHandle));
    requestBulkStart();
    return true;
}

void HVDevice::requestBulkStart() {
    PDEVICE_OBJECT lower = mpOwner->lowerDevice();
    if (m_pcInPipeBulk && m_pcInPipeBulk->mPipeHandle) m_pcInPipeBulk->resetPipe(lower);
    if (m_pcOutPipeBulk && m_pcOutPipeBulk->mPipeHandle) m_pcOutPipeBulk->resetPipe(lower);
    driverTrace("m_pcOutPipeKeepAlive is %p\n", static_cast<void*>(m_pcOutPipeKeepAlive));
    if (m_pcOutPipeKeepAlive) {
        driverTrace("m_pcOutPipeKeepAlive->Handle is %p\n", m_pcOutPipeKeepAlive->mPipeHandle);
        if (m_pcOutPipeKeepAlive->mPipeHandle) {
            const uint32_t c = mpOwner->getCurrentFrame();
            // 0xFFFFFFFF means the frame number could not be read, and the previous schedule is
            // then kept. Otherwise the first keep-alive is placed four frames ahead: read at frame
            // 1000, it is set to 1004.
            if (c != 0xFFFFFFFFu) {
                KIRQL old;
                KeAcquireSpinLock(&mOutLock, &old);
                mNextTransactionFrameKeepAlive = c + 4;
                KeReleaseSpinLock(&mOutLock, old);
            }
            for (int32_t i = 0; i < kKeepAliveAtStart; ++i)
                requestIOKeepAlive();
        }
    }
    // Each call claims one block and gives it the next sequence number, so the seven transfers are
    // numbered in the order they are queued on the pipe.
    for (int32_t i = 0; i < kTransfersAtStart; ++i)
        bulkAudioIn();
    for (int32_t i = 0; i < kTransfersAtStart; ++i)
        bulkAudioOut();
}

// ---- Request cycle ---------------------------------------------------------------------------------

NTSTATUS HVDevice::bulkInComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    return bulkComplete(irp, static_cast<AudioBulkIRP*>(context), true);
}

NTSTATUS HVDevice::bulkOutComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    return bulkComplete(irp, static_cast<AudioBulkIRP*>(context), false);
}

NTSTATUS HVDevice::bulkComplete(PIRP irp, AudioBulkIRP* block, bool in) {
    auto* self = block ? static_cast<HVDevice*>(block->owner()) : nullptr;
    // STATUS_MORE_PROCESSING_REQUIRED keeps the I/O manager from finishing the IRP, which belongs
    // to its block and is used again for later transfers.
    if (!self) return STATUS_MORE_PROCESSING_REQUIRED;
    const NTSTATUS status = irp->IoStatus.Status;
    // Cancelled requests and a disconnected device skip the event handlers. Nothing is counted, so
    // no replacement is submitted, and a normal stop is not reported as a broken stream.
    if (!irp->Cancel && block->urb() && status != STATUS_DEVICE_NOT_CONNECTED && status != STATUS_CANCELLED)
        in ? self->bulkInpEvent(*block, status) : self->bulkOutEvent(*block, status);
    // The claim is returned only after the event handler has finished with the block. The I/O
    // count taken in submitBulk is dropped last, so it covers every use of the device in this
    // routine.
    block->release();
    self->onIsocRequestFinished();
    self->mpOwner->ioDecrement({"bulk", block});
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void HVDevice::bulkInpEvent(AudioBulkIRP& block, NTSTATUS status) {
    if (status == STATUS_SUCCESS) {
        // The flag is published before the completion is counted. It pairs with the acquire load
        // in rtsProcessBulkIn, which then takes all remaining blocks without looking at their
        // arrival markers.
        block.done.store(true, std::memory_order_release);
        mThreadBank.count(KernelThreadBank::kBulkIn);
    } else if (m_bStreamingStarted) {
        irqlOnStreamBroken("HVDevice::bulkInpEvent");
    }
}

void HVDevice::bulkOutEvent(AudioBulkIRP& block, NTSTATUS status) {
    if (status == STATUS_SUCCESS) {
        // The frame is stored before the sequence is released. A reader that acquires the new
        // sequence therefore sees this completion's frame or a later one, never an older one.
        mLastBulkOutFrame.store(static_cast<int32_t>(mpOwner->getCurrentFrame()), std::memory_order_relaxed);
        mLastBulkOutSequence.store(block.requestNumber, std::memory_order_release);
        block.midiSequence = 0;
        block.done.store(true, std::memory_order_release);
        mThreadBank.count(KernelThreadBank::kBulkOut);
    } else if (m_bStreamingStarted) {
        irqlOnStreamBroken("HVDevice::bulkOutEvent");
    }
}

bool HVDevice::submitBulk(AudioBulkIRP& block, PIO_COMPLETION_ROUTINE routine) {
    PDEVICE_OBJECT lower = mpOwner->lowerDevice();
    if (!lower) {
        // No completion routine will run for this block, so the claim has to be given back here.
        block.release();
        return false;
    }
    // The three TRUE values make the routine run on success, error and cancellation alike, so the
    // claim and the I/O count are returned in each case.
    IoSetCompletionRoutine(block.irp(), routine, &block, TRUE, TRUE, TRUE);
    // Counted before the call, because the completion may run, and decrement, before IoCallDriver
    // returns. For the same reason the block is not touched after the call.
    mpOwner->ioIncrement({"bulk", &block});
    // A request the stack refuses is completed through the routine, which gives the claim back.
    const NTSTATUS status = IoCallDriver(lower, block.irp());
    if (status == STATUS_SUCCESS || status == STATUS_PENDING) return true;
    driverTrace("HVDevice::submitBulk status:%08X\n", static_cast<unsigned>(status));
    return false;
}

void HVDevice::bulkAudioIn() {
    USBEndpoint* pipe = m_pcInPipeBulk;
    // These conditions are tested before a block is claimed, so an early return has nothing to
    // give back.
    if (mbStreamingSuspended || !m_bStreamingStarted || !pipe || !pipe->mPipeHandle || mbDeviceHardwareFailure) {
        driverTrace("HVDevice::bulkAudioIn() StreamingSuspended:%d bStreamingStarted:%d pipe:%p handle:%p "
                    "DeviceHardwareFailure:%d\n",
                    static_cast<int>(mbStreamingSuspended.load()), static_cast<int>(m_bStreamingStarted.load()),
                    static_cast<void*>(pipe), pipe ? pipe->mPipeHandle : nullptr,
                    static_cast<int>(mbDeviceHardwareFailure.load()));
        return;
    }
    for (AudioBulkIRP& b : mBulkInBlocks) {
        // The number is used up only when a claim succeeds. If no block is free, the next
        // successful call takes the same number and the sequence has no gap.
        if (!b.claimIn(mNextBulkInSequence)) continue;
        ++mNextBulkInSequence;
        submitBulk(b, &HVDevice::bulkInComplete);
        return;
    }
    driverTrace("HVDevice::bulkAudioIn() no free-irp found\n");
}

void HVDevice::bulkAudioOut() {
    USBEndpoint* pipe = m_pcOutPipeBulk;
    if (mbStreamingSuspended || !m_bStreamingStarted || !pipe || !pipe->mPipeHandle || mbDeviceHardwareFailure) {
        driverTrace("HVDevice::bulkAudioOut() StreamingSuspended:%d bStreamingStarted:%d pipe:%p handle:%p "
                    "DeviceHardwareFailure:%d\n",
                    static_cast<int>(mbStreamingSuspended.load()), static_cast<int>(m_bStreamingStarted.load()),
                    static_cast<void*>(pipe), pipe ? pipe->mPipeHandle : nullptr,
                    static_cast<int>(mbDeviceHardwareFailure.load()));
        return;
    }
    for (AudioBulkIRP& b : mBulkOutBlocks) {
        // Works like the IN side, except that the claim is also handed the MIDI queues.
        if (!b.claimOut(mNextBulkOutSequence, mMidiEngine.queues())) continue;
        ++mNextBulkOutSequence;
        submitBulk(b, &HVDevice::bulkOutComplete);
        return;
    }
    driverTrace("HVDevice::bulkAudioOut() no free-irp found\n");
}

void HVDevice::stopBulkRequests(bool wait) {
    auto anyInUse = [this] {
        for (AudioBulkIRP* blocks : {mBulkInBlocks, mBulkOutBlocks})
            for (uint32_t i = 0; i < kBulkBlocks; ++i)
                if (blocks[i].inFlight()) return true;
        return false;
    };
    auto cancelAll = [this] {
        for (AudioBulkIRP* blocks : {mBulkInBlocks, mBulkOutBlocks})
            for (uint32_t i = 0; i < kBulkBlocks; ++i)
                blocks[i].cancel();
    };
    cancelAll();
    // Waiting is possible only at PASSIVE_LEVEL. A caller that does not wait, or runs above that
    // level, gets the cancellation alone and must expect blocks to be in flight still on return.
    if (!wait || KeGetCurrentIrql() > PASSIVE_LEVEL) return;
    // A submission that raced with the stop is cancelled in a later round; the completions wake the
    // wait, so a removal never waits for time nobody moves.
    for (int32_t round = 0; round < kStopRounds; ++round) {
        // The event is cleared before the blocks are checked. A completion that lands between the
        // check and the wait then leaves it set and the wait ends at once; clearing after the
        // check would lose that wake-up.
        KeClearEvent(&mRequestsDrained);
        if (!anyInUse()) return;
        KeWaitForEvent(&mRequestsDrained, 1, 17);
        cancelAll();
    }
    driverTrace("HVDevice::stopBulkRequests blocks still in use\n");
}

// ---- Real-time processing --------------------------------------------------------------------------

int32_t HVDevice::rtsProcessBulkIn(AudioSM* ring) {
    // Saves nothing yet. The state is stored when the first block is about to be decoded and
    // restored on return.
    FPStateGuard fp;
    int32_t decoded = 0;
    auto* buffer = static_cast<int32_t*>(mpDMAAudioInBuffer);
    for (;;) {
        AudioBulkIRP* t = oldestTransfer(mBulkInBlocks);
        if (!t) {
            driverTrace("HVDevice::rtsProcessBulkIn() pAudioBulkIRP is NULL\n");
            break;
        }
        const uint32_t from = static_cast<uint32_t>(t->mProcessedBlockA);
        // A finished transfer is taken to its end. One still in flight is taken only as far as its
        // data has arrived, counting on from the first unprocessed block.
        const uint32_t until = t->done.load(std::memory_order_acquire) ? kBlocks : t->arrivedUntil(from);
        const bool full = until == kBlocks;
        // The whole transfer arrived before any of it was processed, so the thread is running
        // about a full transfer late.
        if (full && from == 0)
            driverTrace("*************** rtsProcessBulkIn iProcessBlockUntil == BULK_AUDIO_PACKETS && "
                        "pAudioBulkIRP->mProcessedBlockA == 0\n");
        if (from < until && buffer && ring) {
            fp.save();
            int32_t* destination = buffer;
            uint32_t frames = 0, batch = 0;
            // Decoded blocks are gathered at the start of the buffer and handed on in batches,
            // which limits each hold of the input lock to eight blocks. From 3 until 14, blocks 3
            // to 10 are posted together, then 11 to 13, and 11 is added to the result.
            for (uint32_t b = from; b < until; ++b) {
                if (mDmaDecoder) {
                    DmaCodecArgs args{t->block(b), destination, nullptr, {}};
                    // The decoder returns how many 32-bit values it wrote, and the next block is
                    // decoded right behind them.
                    destination += mDmaDecoder(&args);
                }
                frames += static_cast<uint32_t>(mDmaInFramesPerBlock);
                if (++batch == kDecodeBatch || b + 1 == until) {
                    KIRQL old;
                    KeAcquireSpinLock(&mInLock, &old);
                    postprocessInput(ring, buffer, frames);
                    KeReleaseSpinLock(&mInLock, old);
                    destination = buffer;
                    frames = batch = 0;
                }
            }
            decoded += static_cast<int32_t>(until - from);
        }
        // Progress is recorded even when there was no buffer or ring to decode into, so transfers
        // keep cycling while their data is dropped.
        if (until > from) t->mProcessedBlockA = static_cast<int32_t>(until);
        // Takes the transfer out of oldestTransfer's view, so the next turn of the loop moves on
        // to its successor. A partly arrived transfer ends the loop instead, since later ones
        // cannot be ahead of it.
        if (t->mProcessedBlockA >= static_cast<int32_t>(kBlocks)) t->sequence = 0;
        if (!full) break;
    }
    return decoded;
}

int32_t HVDevice::rtsProcessBulkOut() {
    // The frame count is a divisor below, so it must not be zero.
    if (mRtsBulkOutFramesPerBlock == 0) {
        driverTrace("ALERT mRtsBulkOutFramesPerBlock==0\n");
        mRtsBulkOutFramesPerBlock = 10;
    }
    // Without a MIDI pipe of its own, the device gets its MIDI bytes inside the bulk blocks. They
    // are written before mOutLock is taken.
    if (!mMidiEngine.hasOutPipe()) rtsProcessBulkOutMIDI();
    const uint32_t perBlock = static_cast<uint32_t>(mRtsBulkOutFramesPerBlock);
    const uint32_t channels = static_cast<uint32_t>(std::max(mSettings.header.config.outChannels, 1));
    auto* scratch = static_cast<int32_t*>(mpOutScratch[0]);
    FPStateGuard fp;
    KIRQL old;
    KeAcquireSpinLock(&mOutLock, &old);
    int32_t filled = 0;
    for (;;) {
        AudioBulkIRP* t = oldestTransfer(mBulkOutBlocks);
        if (!t) {
            driverTrace("HVDevice::rtsProcessBulkOut() pAudioBulkIRP is NULL\n");
            break;
        }
        int32_t available = 0, ready = 0;
        // Asked again for each transfer, because encoding the previous one has moved
        // mRtsFramePosOut.
        findMinAvailableOutput(mRtsFramePosOut, available, ready);
        if (ready <= 0 || available < 0) available = 0;
        const uint32_t from = static_cast<uint32_t>(t->mProcessedBlockA);
        // Only whole blocks are encoded. With 95 frames available, 20 per block and 10 blocks
        // done, this stops at block 14 and leaves 15 frames for a later pass. A completed transfer
        // is run to its end whatever is available, so the output position keeps up with what the
        // device has consumed.
        const uint32_t until = t->done.load(std::memory_order_acquire)
                                   ? kBlocks
                                   : std::min<uint32_t>(kBlocks, from + static_cast<uint32_t>(available) / perBlock);
        const bool full = until == kBlocks;
        if (full && from == 0)
            driverTrace("*************** rtsProcessBulkOut: iProcessBlockUntil == BULK_AUDIO_PACKETS && "
                        "pAudioBulkIRP->mProcessedBlockA == 0\n");
        if (from < until && scratch) {
            fp.save();
            // Keeps the file list open for reading across the whole run of blocks, not once per
            // block.
            StreamingFileList::Reader files(mStreamingFiles);
            for (uint32_t b = from; b < until; ++b) {
                mixFileOutputs(mStreamingFiles, scratch, mRtsFramePosOut, perBlock, channels, mpPreferredOutputFile);
                // Peaks are taken from the mixed samples before encoding, and only while someone
                // has asked for levels.
                if (mLevelInfoExCount > 0) updatePeakLevels(scratch, channels, perBlock, mPeakOut);
                if (mDmaEncoder) {
                    DmaCodecArgs args{scratch, t->block(b), &mDmaEncoderCarry, {}};
                    mDmaEncoder(&args);
                }
                mRtsFramePosOut += perBlock;
            }
            filled += static_cast<int32_t>(until - from);
        }
        if (until > from) t->mProcessedBlockA = static_cast<int32_t>(until);
        if (t->mProcessedBlockA >= static_cast<int32_t>(kBlocks)) t->sequence = 0;
        if (!full) break;
    }
    // The guard was declared before the lock was taken, so the floating-point state is restored
    // after this release.
    KeReleaseSpinLock(&mOutLock, old);
    return filled;
}

void HVDevice::rtsProcessBulkOutMIDI() {
    // Braced initialisers are evaluated left to right, so the sequence is acquired before the
    // frame is read, the reverse of the store order in bulkOutEvent. Swapping them could pair a
    // new sequence with an old frame.
    const BulkOutMidiClock clock{mLastBulkOutSequence.load(std::memory_order_acquire),
                                 mLastBulkOutFrame.load(std::memory_order_relaxed), mRtsCurrentFrame,
                                 mBulkOutBlocksPerSecond};
    insertBulkOutMidi(mBulkOutBlocks, kBulkBlocks, clock, mMidiEngine.pattern(), mMidiEngine.queues().mcPort1);
}

void HVDevice::rtsServiceBulkOutBulkIn(void* owner) {
    auto* device = static_cast<HVDevice*>(owner);
    if (!device) {
        driverTrace("rtsServiceBulkOutBulkIn - pContext is NULL\n");
        return;
    }
    AudioSM* ring = nullptr;
    // Forced: the bulk path works on every wake-up, not once a bus frame.
    if (!device->rtsPrepareService(ring, true)) {
        driverTrace("rtsServiceBulkOutBulkIn - self->rtsPrepareService(&pAudioSMIn) failed\n");
        return;
    }
    // Output is served first, so encoding for blocks the bus is about to reach does not wait for
    // the input decoding.
    const int32_t out = device->rtsProcessBulkOut();
    const int32_t in = device->rtsProcessBulkIn(ring);
    if (out > 0 || in > 0) device->updateSmallestBufferSize(ring);
}

void HVDevice::rtsServiceIsocOutBulkIn(void* owner) {
    auto* device = static_cast<HVDevice*>(owner);
    AudioSM* ring = nullptr;
    // Not forced, unlike the service above, so rtsPrepareService may turn a wake-up down and this
    // pass then does nothing.
    if (!device || !device->rtsPrepareService(ring, false)) return;
    uint32_t frames = 0;
    const int32_t out = device->rtsProcessIsocOut(frames);
    const int32_t in = device->rtsProcessBulkIn(ring);
    // The smallest buffer size is updated only after a pass that moved audio in at least one
    // direction.
    if (out > 0 || in > 0) device->updateSmallestBufferSize(ring);
}
