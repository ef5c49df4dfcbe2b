// The isochronous request chains and the audio work done for each request.
//
// Callback-based processing: each audio completion does its audio work at DISPATCH_LEVEL and submits
// the next request of its chain. Input work is serialised (mInLock: one writer of the input ring); an
// OUT request is built under mOutLock (the output scratch is shared), and its packet sizes come from
// the frame pattern together with its read-and-advance of the output position, under mPatternLock,
// the lock every writer of the pattern takes too. Submission happens outside the locks: the stack may
// complete a request inside the call, and its completion takes them again.
#include "driver/core/Trace.h"
#include "driver/core/WorkQueueThread.h"
#include "driver/stream/HVDevice.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kMaxErrors = 40;
constexpr uint32_t kMaxErrorsSkippingRateDetection = 320;
constexpr uint32_t kElektronHeader = HVFramePatternObserver::kElektronHeader;

class SpinGuard {
public:
    explicit SpinGuard(KSPIN_LOCK& lock) : mLock(lock) { KeAcquireSpinLock(&mLock, &mOld); }
    ~SpinGuard() { KeReleaseSpinLock(&mLock, mOld); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

private:
    KSPIN_LOCK& mLock;
    KIRQL mOld = PASSIVE_LEVEL;
};

void putBigEndian16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void putBigEndian32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

} // namespace

// ---- Request chains ---------------------------------------------------------------------------------

void HVDevice::requestIsocIn() {
    if (mbStreamingSuspended || !m_bStreamingStarted) return;
    if (!m_pcInPipeIsoc) {
        driverTrace("requestIsocIn m_pcInPipeIsoc is NULL\n");
        return;
    }
    HVIsocRB* rb = nullptr;
    {
        SpinGuard guard(mInLock);
        const int32_t frames = mFramesPerRequest;
        const uint32_t packets = static_cast<uint32_t>(frames) * (isUSB2Device() ? 8 : 1);
        const uint32_t sequence = static_cast<uint32_t>(mIsocInRequestCount.fetch_add(1));
        rb = mIsocInRBs.claimAndFill(sequence, mNextTransactionFrameIn, packets, static_cast<uint32_t>(frames));
        if (!rb) driverTrace("HVDevice::requestIsocIn() no free-irp found\n");
        mNextTransactionFrameIn += static_cast<uint32_t>(frames);
    }
    if (!rb) return;
    if (mpOwner->submitIsoc(IsocSubmit::In, rb, m_pcInPipeIsoc)) {
        if (!mbCallbackBasedProcessing) rb->mbDone = false;
    } else {
        rb->release();
    }
}

void HVDevice::requestIsocInElektron() {
    if (mbStreamingSuspended || !m_bStreamingStarted || mbDeviceHardwareFailure) return;
    if (!m_pcInPipeIsoc || !m_pcInPipeIsoc->mPipeHandle) {
        driverTrace("requestIsocInElektron InPipe or Handle is NULL\n");
        return;
    }
    HVIsocRB* rb = nullptr;
    {
        SpinGuard guard(mInLock);
        const int32_t frames = mFramesPerRequest;
        rb = mIsocInRBs.claimAndFill(static_cast<uint32_t>(mIsocInRequestCount.load()), mNextTransactionFrameIn,
                                     static_cast<uint32_t>(frames), static_cast<uint32_t>(frames));
        if (!rb) {
            driverTrace("HVDevice::requestIsocInElektron() no free-irp found\n");
            return;
        }
        mIsocInRequestCount.fetch_add(1);
        mNextTransactionFrameIn += static_cast<uint32_t>(frames);
    }
    if (!mpOwner->submitIsoc(IsocSubmit::InElektron, rb, m_pcInPipeIsoc)) rb->release();
}

// Builds one OUT request at the chain's next frame with packet sizes from the pattern; answers the
// block (claimed, URB built) or null. `position` gets the output position of its first frame. With
// mOutLock held.
HVIsocRB* HVDevice::buildOutRequest(uint32_t frames, bool elektron, uint32_t& position, uint32_t& start,
                                    bool advance) {
    const uint32_t packets = frames * (isUSB2Device() ? 8 : 1);
    const uint32_t sequence = static_cast<uint32_t>(mIsocOutRequestCount.fetch_add(1));
    HVIsocRB* rb = mIsocOutRBs.claim(sequence, mNextTransactionFrameOut, frames);
    if (!rb) return nullptr;
    start = mNextTransactionFrameOut;
    uint32_t lengths[HVIsocRB::kPacketsHighSpeed] = {};
    const uint32_t n = std::min(packets, rb->mCapacity);
    SpinGuard guard(mPatternLock);
    for (uint32_t i = 0; i < n; ++i) {
        OutPacketInfo info{};
        mFramePattern.nextOutPacket(info);
        lengths[i] = info.samples * info.bytesPerFrame + (elektron ? kElektronHeader : 0);
    }
    rb->fillOut(m_pcOutPipe->mPipeHandle, start, n, lengths);
    const uint32_t bytesPerFrame = mDeviceData.mOuts.bytesPerFrame;
    uint32_t total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t audio = rb->mPackets[i].Length - std::min(rb->mPackets[i].Length, elektron ? kElektronHeader : 0);
        total += bytesPerFrame ? audio / bytesPerFrame : 0;
    }
    position = mRtsFramePosOut;
    if (advance) mRtsFramePosOut += total;
    return rb;
}

void HVDevice::fillOutRequest(HVIsocRB* rb, uint32_t position, bool elektron) {
    _URB_ISOCH_TRANSFER* urb = rb->getUrb();
    if (!elektron) {
        rtsProcessIsocOutDirect(rb->getBuffer(), urb->TransferBufferLength, position);
        return;
    }
    const uint32_t bytesPerFrame = std::max<uint32_t>(1, mDeviceData.mOuts.bytesPerFrame);
    for (uint32_t i = 0; i < urb->NumberOfPackets; ++i) {
        USBD_ISO_PACKET_DESCRIPTOR& p = rb->mPackets[i];
        if (p.Length < kElektronHeader) continue;
        uint8_t* packet = rb->getBuffer() + p.Offset;
        const uint32_t samples = (p.Length - kElektronHeader) / bytesPerFrame;
        mElektronSampleCounter += samples;
        putBigEndian16(packet, static_cast<uint16_t>(samples));
        putBigEndian32(packet + 2, mElektronSampleCounter);
        position += rtsProcessIsocOutDirectElektron(packet + kElektronHeader, p.Length - kElektronHeader, position);
    }
}

void HVDevice::requestIsocOut_CallbackBased() {
    if (mbStreamingSuspended || !m_bStreamingStarted) return;
    if (!m_pcOutPipe) {
        driverTrace("requestIsocOut_CallbackBased m_pcOutPipe is NULL\n");
        return;
    }
    const bool elektron = identity().is(0x1935, 0x0004);
    HVIsocRB* rb = nullptr;
    {
        SpinGuard guard(mOutLock);
        const uint32_t frames = static_cast<uint32_t>(mFramesPerRequest.load());
        uint32_t position = 0, start = 0;
        rb = buildOutRequest(frames, elektron, position, start);
        if (!rb) return;
        fillOutRequest(rb, position, elektron);
        mNextTransactionFrameOut += frames;
    }
    if (!mpOwner->submitIsoc(IsocSubmit::OutCallbackBased, rb, m_pcOutPipe)) rb->release();
}

void HVDevice::requestIsocOut_Pure() {
    if (mbStreamingSuspended || !m_bStreamingStarted) return;
    if (!m_pcOutPipe) {
        driverTrace("requestIsocOut_Pure m_pcOutPipe is NULL\n");
        return;
    }
    HVIsocRB* rb = nullptr;
    AudioSM* ring = nullptr;
    uint32_t produced = 0;
    {
        SpinGuard guard(mOutLock);
        const uint32_t frames = static_cast<uint32_t>(mFramesPerRequest.load());
        uint32_t position = 0, start = 0;
        rb = buildOutRequest(frames, false, position, start);
        if (!rb) {
            driverTrace("HVDevice::requestIsocOut_Pure() no free-irp found\n");
            return;
        }
        if (rtsPrepareService(ring, false)) {
            produced = rtsProcessIsocOutDirect(rb->getBuffer(), rb->getUrb()->TransferBufferLength, position);
        } else {
            std::memset(rb->getBuffer(), 0, rb->getUrb()->TransferBufferLength);
        }
        mNextTransactionFrameOut += frames;
    }
    if (ring && produced) {
        {
            SpinGuard guard(mInLock);
            // No input stream: the input ring's count still moves so that client timing runs.
            ring->write(nullptr, produced, 0);
        }
        updateSmallestBufferSize(ring);
    }
    if (!mpOwner->submitIsoc(IsocSubmit::OutPure, rb, m_pcOutPipe)) rb->release();
}

void HVDevice::requestIsocOut() {
    if (mbStreamingSuspended || !m_bStreamingStarted) return;
    if (!m_pcOutPipe) {
        driverTrace("requestIsocOut m_pcOutPipe is NULL\n");
        return;
    }
    HVIsocRB* rb = nullptr;
    {
        SpinGuard guard(mOutLock);
        uint32_t position = 0, start = 0;
        // The real-time service fills the packets and moves the output position as it does.
        rb = buildOutRequest(5, false, position, start, false);
        if (!rb) driverTrace("HVDevice::requestIsocOut() no free-irp found\n");
        mNextTransactionFrameOut += 5;
        // Silence until the service fills them: a packet it could not reach carries no stale audio.
        if (rb) std::memset(rb->getBuffer(), 0, rb->getUrb()->TransferBufferLength);
    }
    if (!rb) return;
    if (mpOwner->submitIsoc(IsocSubmit::Out, rb, m_pcOutPipe))
        rb->mbDone = false;
    else
        rb->release();
}

void HVDevice::requestIOFeedback() {
    if (mbStreamingSuspended || !m_bStreamingStarted || mbDeviceHardwareFailure || !m_pcFeedbackPipe) return;
    HVIsocRB* rb = nullptr;
    {
        SpinGuard guard(mInLock);
        const uint32_t n = static_cast<uint32_t>(mFramesPerRequest.load());
        // A pipe polled every microframe takes eight packets a frame (the stack refuses fewer): one
        // value for each entry of the pattern. Every other pipe sends one a millisecond.
        const uint32_t packets = n * (isUSB2Device() && m_pcFeedbackPipe->bInterval == 1 ? 8 : 1);
        const uint32_t sequence = static_cast<uint32_t>(mFeedbackRequestCount.fetch_add(1));
        rb = mFeedbackRBs.claimAndFill(sequence, mNextTransactionFrameFeedback, packets, n);
        if (!rb) {
            driverTrace("HVDevice::requestIOFeedback() no free-irp found\n");
            return;
        }
        mNextTransactionFrameFeedback += n;
    }
    if (!mpOwner->submitIsoc(IsocSubmit::FeedbackIn, rb, m_pcFeedbackPipe)) {
        driverTrace("HVDevice::requestIOFeedback() pcRB:%p failed\n", static_cast<void*>(rb));
        rb->release();
    }
}

void HVDevice::requestIOKeepAlive() {
    if (mbStreamingSuspended || !m_bStreamingStarted || mbDeviceHardwareFailure || !m_pcOutPipeKeepAlive) return;
    HVIsocRB* rb = nullptr;
    {
        SpinGuard guard(mOutLock);
        const uint32_t frames = static_cast<uint32_t>(mFramesPerRequest.load());
        const uint32_t sequence = static_cast<uint32_t>(mKeepAliveRequestCount.fetch_add(1));
        rb = mKeepAliveRBs.claim(sequence, mNextTransactionFrameKeepAlive, frames);
        if (!rb) {
            driverTrace("HVDevice::requestIOKeepAlive() no free-irp found\n");
            return;
        }
        uint32_t lengths[HVIsocRB::kPacketsHighSpeed];
        std::fill(std::begin(lengths), std::end(lengths), 4u);
        rb->fillOut(m_pcOutPipeKeepAlive->mPipeHandle, mNextTransactionFrameKeepAlive, 8 * frames, lengths);
        mNextTransactionFrameKeepAlive += frames;
    }
    if (!mpOwner->submitIsoc(IsocSubmit::KeepAlive, rb, m_pcOutPipeKeepAlive)) rb->release();
}

// ---- Next transaction and lateness -----------------------------------------------------------------

bool HVDevice::chainMayContinue(uint32_t& current) {
    if (!m_bStreamingStarted || mbStreamingSuspended || mbDeviceHardwareFailure) return false;
    current = mpOwner->getCurrentFrame();
    return current != 0xFFFFFFFFu;
}

// The IN chain goes on unless its next frame has passed: then the stream restarts.
bool HVDevice::inChainOnTime() {
    uint32_t c = 0;
    if (!chainMayContinue(c)) return false;
    SpinGuard guard(mInLock);
    const uint32_t t = mNextTransactionFrameIn;
    if (frameDistance(c, t) > 0) return true;
    const int32_t diff = frameDistance(t, c);
    driverTrace("initNextTransactionIn to late current:%d diff:%d NTF:%d lostFrames:%d\n", c, diff, t, diff + 2);
    mNextTransactionFrameIn = t + 4;
    mpOwner->postWork(WORK_RESTART_STREAM);
    return false;
}

void HVDevice::initNextTransactionIn() {
    if (inChainOnTime()) requestIsocIn();
}

void HVDevice::initNextTransactionInElektron() {
    if (inChainOnTime()) requestIsocInElektron();
}

void HVDevice::initNextTransactionOut() {
    uint32_t c = 0;
    if (!chainMayContinue(c)) return;
    {
        SpinGuard guard(mOutLock);
        const uint32_t t = mNextTransactionFrameOut;
        if (frameDistance(c, t) <= 0) {
            const int32_t diff = frameDistance(t, c);
            driverTrace("initNextTransactionOut to late current:%d diff:%d NTF:%d lostFrames:%d\n", c, diff, t, diff + 2);
            mNextTransactionFrameOut = c + 4;
        }
    }
    requestIsocOut();
}

void HVDevice::initNextTransactionFeedback() {
    uint32_t c = 0;
    if (!chainMayContinue(c)) return;
    {
        SpinGuard guard(mInLock);
        const uint32_t t = mNextTransactionFrameFeedback;
        if (frameDistance(c, t) <= 0) {
            const int32_t diff = frameDistance(t, c);
            driverTrace("ISOC FEEDBACK CALLBACK to late current:%d diff:%d NTF:%d lostFrames:%d\n", c, diff, t, diff + 2);
            mNextTransactionFrameFeedback = c + 4;
            mpOwner->postWork(WORK_RESTART_STREAM);
            return;
        }
    }
    requestIOFeedback();
}

void HVDevice::initNextTransactionKeepAlive() {
    uint32_t c = 0;
    if (!chainMayContinue(c)) return;
    {
        SpinGuard guard(mOutLock);
        const uint32_t t = mNextTransactionFrameKeepAlive;
        if (frameDistance(c, t) <= 0) {
            const int32_t diff = frameDistance(t, c);
            driverTrace("initNextTransactionKeepAlive CALLBACK to late current:%d diff:%d NTF:%d lostFrames:%d\n", c,
                        diff, t, diff + 2);
            mNextTransactionFrameKeepAlive = c + 4;
            mpOwner->postWork(WORK_RESTART_STREAM);
            return;
        }
    }
    requestIOKeepAlive();
}

void HVDevice::serviceTransfer(KernelThreadBank::Counter counter) {
    switch (counter) {
    case KernelThreadBank::kIsocIn:
        // Callback-based processing continues its IN chain from the completion itself.
        if (!mbCallbackBasedProcessing) initNextTransactionIn();
        break;
    case KernelThreadBank::kIsocOut:
        if (!mbCallbackBasedProcessing) initNextTransactionOut();
        break;
    case KernelThreadBank::kFeedback: initNextTransactionFeedback(); break;
    case KernelThreadBank::kKeepAlive: initNextTransactionKeepAlive(); break;
    case KernelThreadBank::kBulkIn: bulkAudioIn(); break;
    case KernelThreadBank::kBulkOut: bulkAudioOut(); break;
    default: break;
    }
}

// ---- Completion work --------------------------------------------------------------------------------

void HVDevice::onIsocReadComplete(HVIsocRB* rb) {
    if (!m_bStreamingStarted || mbDeviceHardwareFailure || mbStreamingSuspended) return;
    if (mbCallbackBasedProcessing && m_pcInPipeIsoc) {
        AudioSM* ring = mpDriverSM ? &mpDriverSM->mInput : nullptr;
        if (ring) {
            rtsProcessIsocInWithRB(ring, rb);
            updateSmallestBufferSize(ring);
            attachPendingFiles();
        }
        initNextTransactionIn();
        return;
    }
    if (m_pcInPipeIsoc) mThreadBank.count(KernelThreadBank::kIsocIn);
    mThreadBank.wakeUp();
}

void HVDevice::onIsocReadCompleteElektron(HVIsocRB* rb) {
    AudioSM* ring = mpDriverSM ? &mpDriverSM->mInput : nullptr;
    if (m_pcInPipeIsoc && ring) {
        rtsProcessIsocInWithRBElektron(ring, rb);
        updateSmallestBufferSize(ring);
        attachPendingFiles();
    }
    initNextTransactionInElektron();
}

void HVDevice::onIsocWriteComplete(HVIsocRB* rb) {
    if (m_bStreamingStarted && !mbDeviceHardwareFailure && m_pcOutPipe) {
        if (mbCallbackBasedProcessing) {
            driverTrace("mbCallbackBasedProcessing - out\n");
            initNextTransactionOut();
            rb->markDone();
        } else {
            mThreadBank.count(KernelThreadBank::kIsocOut);
        }
    }
    rb->release();
}

void HVDevice::onIsocWriteCompletePure(HVIsocRB* rb) {
    if (m_bStreamingStarted && !mbDeviceHardwareFailure) {
        if (m_pcOutPipe) requestIsocOut_Pure();
        rb->markDone();
    }
    rb->release();
}

void HVDevice::onIsocWriteCompleteCallbackBased(HVIsocRB* rb) {
    if (m_bStreamingStarted && !mbDeviceHardwareFailure) {
        if (m_pcOutPipe) requestIsocOut_CallbackBased();
        rb->markDone();
    }
    rb->release();
}

void HVDevice::onKeepAliveWriteComplete(HVIsocRB*) {
    if (m_bStreamingStarted && !mbStreamingSuspended && !mbDeviceHardwareFailure) {
        mThreadBank.count(KernelThreadBank::kKeepAlive);
        mThreadBank.wakeUp();
    }
}

void HVDevice::isocReadCompleteFeedback(HVIsocRB*, FeedbackValueList& values) {
    if (!m_bStreamingStarted || mbStreamingSuspended || mbDeviceHardwareFailure || !m_pcFeedbackPipe) return;
    bool locked;
    {
        SpinGuard guard(mPatternLock);
        locked = m_pcFeedbackPipe->bInterval == 4 ? mFramePattern.feedbackPerMillisecond(values)
                                                   : mFramePattern.feedbackPerPacket(values);
    }
    if (locked) {
        if (m_pcFeedbackPipe->bInterval == 4 && mFeedbackNumErrors > 20 && mbStreamStarting) {
            driverTrace("out of sync during start %d errors\n", static_cast<int>(mFeedbackNumErrors.load()));
            mpOwner->postWork(WORK_RESTART_STREAM);
        }
        mStreamBrokenCount = 0;
        if (m_pcFeedbackPipe->bInterval == 4) mbStreamStarting = false;
        mFeedbackNumErrors = 0;
    }
    if (mFeedbackNumErrors <= kMaxErrors)
        mThreadBank.count(KernelThreadBank::kFeedback);
    else
        irqlOnStreamBroken("isocReadCompleteFeedback-ISOC_FEEDBACK_MAX_ERR");
}

// ---- Input audio ------------------------------------------------------------------------------------

namespace {
// The received packets of a completed request, as the pattern's checks take them.
struct PacketListStore {
    IsocPacket packets[HVIsocRB::kPacketsHighSpeed];
    IsocPacketList list;

    // Packets [first, first + count) of the request, cut to those it has.
    explicit PacketListStore(HVIsocRB* rb, uint32_t first = 0, uint32_t count = HVIsocRB::kPacketsHighSpeed) {
        const _URB_ISOCH_TRANSFER* urb = rb->getUrb();
        const uint32_t all = std::min<uint32_t>({urb->NumberOfPackets, rb->mCapacity, HVIsocRB::kPacketsHighSpeed});
        first = std::min(first, all);
        const uint32_t n = std::min(count, all - first);
        for (uint32_t i = 0; i < n; ++i) {
            const USBD_ISO_PACKET_DESCRIPTOR& p = rb->mPackets[first + i];
            // A packet is read only inside the block's buffer, however its descriptor reads.
            const uint32_t offset = std::min(p.Offset, rb->mBufferSize);
            packets[i] = {std::min(p.Length, rb->mBufferSize - offset), offset};
        }
        list = {rb->getBuffer(), n, rb->mBufferSize, packets};
    }
};
} // namespace

void HVDevice::rtsProcessIsocInWithRB(AudioSM* ring, HVIsocRB* rb) {
    if (!rb->getUrb()) {
        driverTrace("HVDevice::rtsProcessIsocInWithRB: pUrb is NULL\n");
        return;
    }
    PacketListStore store(rb);
    {
        SpinGuard guard(mInLock);
        rtsIsocInput(ring, store.list);
    }
    rb->markDone();
}

void HVDevice::rtsProcessIsocInWithRBElektron(AudioSM* ring, HVIsocRB* rb) {
    if (!rb->getUrb()) {
        driverTrace("HVDevice::rtsProcessIsocInWithRBElektron: pUrb is NULL\n");
        return;
    }
    PacketListStore store(rb);
    {
        SpinGuard guard(mInLock);
        rtsIsocInputElektron(ring, store.list);
    }
    rb->markDone();
}

uint32_t HVDevice::decodeInput(AudioSM* ring, IsocPacketList& packets, uint32_t skip) {
    if (!mIsoInDecoder || !mpDMAAudioInBuffer) return 0;
    auto* destination = static_cast<int32_t*>(mpDMAAudioInBuffer);
    const uint32_t room = kInScratchBytes / sizeof(int32_t);
    uint32_t samples = 0;
    for (uint32_t i = 0; i < packets.packetCount; ++i) {
        const IsocPacket& p = packets.packets[i];
        if (p.length <= skip) continue;
        DecoderCall call{nullptr, packets.data + p.offset + skip, p.length - skip};
        // Decoding stops at the end of the scratch buffer.
        if (samples + mIsoInDecoder(&call) > room) break;
        call.destination = destination + samples;
        samples += mIsoInDecoder(&call);
    }
    const uint32_t channels = ring->mChannelsPerFrame ? ring->mChannelsPerFrame : 2;
    const uint32_t frames = samples / channels;
    postprocessInput(ring, destination, frames);
    return frames;
}

uint32_t HVDevice::rtsIsocInput(AudioSM* ring, IsocPacketList& packets) {
    {
        SpinGuard guard(mPatternLock);
        mIsocInNumErrors = mFramePattern.isocReadComplete(packets, mIsocInNumErrors);
    }
    const uint32_t frames = decodeInput(ring, packets, 0);
    const uint32_t errors = mIsocInNumErrors;
    if (errors <= kMaxErrors) return frames;
    const bool fw6A02 = identity().is(0x0A4A, 0x6A02);
    const bool fwF1A0 = identity().is(0x0A4A, 0xF1A0);
    if (!isVendorProtocolDevice() && !fw6A02 && !fwF1A0) return frames;
    if (skipsDigitalRateDetection() && errors <= kMaxErrorsSkippingRateDetection) return frames;
    stopStreaming(false);
    if ((fw6A02 && mDeviceDescriptor.bcdDevice == 0x0100 && (mFirmwareVersion >> 8) < (0x01050100u >> 8)) || fwF1A0) {
        onHardwareDeviceFailure(static_cast<NTSTATUS>(0xC000009C));
        mpOwner->postWork(WORK_RESET_REQUEST_TO_DEVICE);
    } else {
        irqlOnStreamBroken("HVDevice::rtsIsocInput");
    }
    return frames;
}

void HVDevice::rtsIsocInputElektron(AudioSM* ring, IsocPacketList& packets) {
    uint32_t errors = mIsocInNumErrors;
    {
        SpinGuard guard(mPatternLock);
        mFramePattern.isocReadCompleteElektron(packets, errors);
    }
    mIsocInNumErrors = errors;
    // The audio follows each packet's header; the pattern measured the packet from its start.
    for (uint32_t i = 0; i < packets.packetCount; ++i)
        packets.packets[i].length += kElektronHeader;
    decodeInput(ring, packets, kElektronHeader);
    if (errors > kMaxErrors) {
        driverTrace("rtsIsocInputElektron ISOC mIsocInNumErrors:%d > MAX:%d\n", errors, kMaxErrors);
        stopStreaming(false);
        irqlOnStreamBroken("HVDevice::rtsIsocInputElektron");
    }
}

void HVDevice::postprocessInput(AudioSM* ring, int32_t* samples, uint32_t frames) {
    const uint32_t channels = static_cast<uint32_t>(std::max(mSettings.header.config.inChannels, 0));
    if (mInputMap.mode) {
        mInputMap.channels = channels;
        mInputMap.buffer = samples;
        mInputMap.frames = frames;
        mInputMap.apply();
    }
    // The phono filters of the pairs whose input is switched to phono (their choice is made under
    // mInLock, which every caller holds).
    if (mRiaaFilters.function[0] || mRiaaFilters.function[1]) {
        alignas(16) uint8_t fpState[kFPStateAreaBytes];
        if (DmaCodecTable.saveFPState) DmaCodecTable.saveFPState(fpState);
        runRIAAFilters(mRiaaFilters, samples, frames, channels);
        if (DmaCodecTable.restoreFPState) DmaCodecTable.restoreFPState(fpState);
    }
    if (mLevelInfoExCount > 0)
        updatePeakLevels(samples, channels, frames, mPeakIn);
    ring->write(samples, frames, 0);
}

// ---- Output audio -----------------------------------------------------------------------------------

void HVDevice::findMinAvailableOutput(uint32_t position, int32_t& minimum, int32_t& readyFiles) {
    minimum = INT32_MAX;
    readyFiles = 0;
    StreamingFileList::Reader files(mStreamingFiles);
    for (int32_t i = 0; i < mStreamingFiles.count(); ++i) {
        HVDeviceFile* file = mStreamingFiles.at(i);
        if (!file || !file->isReady() || !file->mBuffer.isMapped()) continue;
        minimum = std::min(minimum, file->framesAvailable(position));
        ++readyFiles;
    }
}

uint32_t HVDevice::rtsProcessIsocOutDirect(uint8_t* destination, uint32_t bytes, uint32_t position) {
    const uint32_t bytesPerFrame = mDeviceData.mOuts.bytesPerFrame;
    if (!bytesPerFrame) {
        driverTrace("HVDevice::rtsProcessIsocOutDirect numAudioFramesProcessed is 0\n");
        return 0;
    }
    const uint32_t frames = bytes / bytesPerFrame;
    StreamingFileList::Reader files(mStreamingFiles);
    bool anyReady = false;
    for (int32_t i = 0; i < mStreamingFiles.count() && !anyReady; ++i)
        anyReady = mStreamingFiles.at(i) && mStreamingFiles.at(i)->isReady();
    if (!anyReady)
        std::memset(destination, 0, bytes);
    else if (us3xxOutputMixerMode())
        rtsProcessIsocOutWithUs366Mixer(destination, frames, position);
    else
        readOutputChunked(destination, frames, position);
    return frames;
}

uint32_t HVDevice::rtsProcessIsocOutDirectElektron(uint8_t* packetAudio, uint32_t bytes, uint32_t position) {
    return rtsProcessIsocOutDirect(packetAudio, bytes, position);
}

void HVDevice::readOutputChunked(uint8_t* destination, uint32_t frames, uint32_t position) {
    const DevIO& out = mDeviceData.mOuts;
    const uint32_t bytesPerFrame = out.bytesPerFrame;
    StreamingFileList::Reader files(mStreamingFiles);
    const int32_t attached = mStreamingFiles.count();
    HVDeviceFile* single = attached >= 1 ? mStreamingFiles.at(0) : nullptr;
    if (attached <= 1 && (!single || !single->isReady())) {
        driverTrace("!pcFile || !pcFile->m_bIsFileReady\n");
        std::memset(destination, 0, static_cast<size_t>(frames) * bytesPerFrame);
        return;
    }
    if (!mIsoOutEncoder || !mpOutScratch[0]) return;
    auto* scratch = static_cast<int32_t*>(mpOutScratch[0]);
    const uint32_t channels = std::max<uint32_t>(1, out.mSWChannels);
    // A chunk fits the scratch buffer whatever the channel count.
    const uint32_t chunkLimit =
        std::max<uint32_t>(1, std::min<uint32_t>(out.framesPerChunk ? out.framesPerChunk : frames,
                                                 kOutScratchBytes / (sizeof(int32_t) * std::max(channels, out.hardwareChannels))));
    while (frames > 0) {
        const uint32_t chunk = std::min(frames, chunkLimit);
        if (attached <= 1) {
            if (!single->readAudio(scratch, position, chunk, shiftSamples24To32, channels))
                std::memset(scratch, 0, static_cast<size_t>(chunk) * channels * sizeof(int32_t));
        } else {
            mixFileOutputs(mStreamingFiles, scratch, position, chunk, channels, mpPreferredOutputFile);
        }
        if (mLevelInfoExCount > 0) updatePeakLevels(scratch, channels, chunk, mPeakOut);
        const EncoderCall call{destination, scratch, static_cast<int32_t>(chunk * out.hardwareChannels)};
        mIsoOutEncoder(&call);
        destination += static_cast<size_t>(chunk) * bytesPerFrame;
        position += chunk;
        frames -= chunk;
    }
}

bool HVDevice::readClientOutput(int32_t* samples, uint32_t position, uint32_t frames) {
    StreamingFileList::Reader files(mStreamingFiles);
    const int32_t attached = mStreamingFiles.count();
    HVDeviceFile* single = attached >= 1 ? mStreamingFiles.at(0) : nullptr;
    if (attached <= 1 && (!single || !single->isReady())) return false;
    const uint32_t channels = std::max<uint32_t>(1, mDeviceData.mOuts.mSWChannels);
    if (attached <= 1) return single->readAudio(samples, position, frames, copySamples, channels);
    // The gain matrix saturates; the sum is not clipped before it.
    mixFileOutputsUnclipped(mStreamingFiles, samples, position, frames, channels, mpPreferredOutputFile);
    return true;
}

// ---- Shared with the client side --------------------------------------------------------------------

void HVDevice::attachPendingFiles() {
    if (!mbFilesChanged.exchange(false)) return;
    if (!mpDriverSM) return;
    const uint32_t inputWriteCount = mpDriverSM->mInput.writeCount;
    StreamingFileList::Reader files(mStreamingFiles);
    for (int32_t i = mStreamingFiles.count() - 1; i >= 0; --i) {
        HVDeviceFile* file = mStreamingFiles.at(i);
        if (!file || file->isReady()) continue;
        if (file->rtsAttach(inputWriteCount)) {
            driverTrace("Found File to attach\n");
            file->m_bIsFileReady = true;
        } else {
            mbFilesChanged = true;
        }
    }
}

// A file attached but not yet armed counts already: requests sized for a larger trigger until its
// arming would read its output further ahead than the latency it writes at, and lose its first periods.
void HVDevice::updateSmallestBufferSize(AudioSM* ring) {
    const uint32_t triggered = mpOwner->triggerClients(ring);
    const uint32_t smallest = smallestWaitingTrigger(triggered);
    if (smallest == mSmallestTriggerFrames) return;
    sizeRequestsFor(smallest);
}

uint32_t HVDevice::smallestWaitingTrigger(uint32_t limit) {
    uint32_t smallest = limit;
    StreamingFileList::Reader files(mStreamingFiles);
    for (int32_t i = 0; i < mStreamingFiles.count(); ++i) {
        HVDeviceFile* file = mStreamingFiles.at(i);
        if (!file || file->isReady()) continue;
        if (auto* ring = static_cast<ClientAudioBuffer*>(file->mBuffer.acquire())) {
            smallest = std::min(smallest, std::atomic_ref<uint32_t>(ring->mTriggerFrames).load(std::memory_order_acquire));
            file->mBuffer.release();
        }
    }
    return smallest;
}

void HVDevice::sizeRequestsFor(uint32_t smallest) {
    mSmallestTriggerFrames = smallest;
    const uint32_t rate = mSettings.header.config.rate > 0 ? static_cast<uint32_t>(mSettings.header.config.rate) : 44100;
    const uint32_t ms = std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t{smallest} * 1000 / rate));
    int32_t frames = ms < 6 ? static_cast<int32_t>(ms) : 5;
    if (m_pcInPipeBulk) frames = 2;
    mFramesPerRequest = frames;
    mOutLeadFrames = frames == 1 ? 3 : frames > 4 ? frames + 5 : frames + 3;
    driverTrace("SMALLEST BUFFERSIZZE CHANGED TO :%d MS:%d\n", smallest, frames);
}

bool HVDevice::rtsPrepareService(AudioSM*& ring, bool force) {
    if (!m_bStreamingStarted || mbStreamingSuspended) {
        driverTrace("HVDevice::rtsPrepareService streaming not started or suspended\n");
        return false;
    }
    if (mbDeviceHardwareFailure) {
        driverTrace("HVDevice::rtsPrepareService mbDeviceHardwareFailure\n");
        mThreadBank.setRtsFunc(nullptr);
        return false;
    }
    mRtsCurrentFrame = static_cast<int32_t>(mpOwner->getCurrentFrame());
    if (mRtsCurrentFrame == -1) {
        driverTrace("HVDevice::rtsPrepareService mRtsCurrentFrame is -1\n");
        return false;
    }
    if (mRtsCurrentFrame == mLastRtsFrame && !force) return false;
    mLastRtsFrame = mRtsCurrentFrame;
    ring = mpDriverSM ? &mpDriverSM->mInput : nullptr;
    if (!ring) return false;
    attachPendingFiles();
    return true;
}

// ---- Thread mode ------------------------------------------------------------------------------------
//
// The thread bank's thread runs these, one pass per bus frame at most; it alone renews the audio
// chains and marks their blocks done, so a block's progress (mProcessed) has one writer.

namespace {
constexpr int32_t kMaxOutStepsAhead = 15;
} // namespace

int32_t HVDevice::rtsProcessIsocIn(AudioSM* ring, uint32_t& frames) {
    const uint32_t step = isUSB2Device() ? 8 : 1; // packets per bus frame
    int32_t steps = 0;
    for (;;) {
        HVIsocRB* rb = mIsocInRBs.oldestUnprocessed();
        if (!rb) {
            driverTrace("HVDevice::rtsProcessIsocIn: no isoc to process\n");
            break;
        }
        const _URB_ISOCH_TRANSFER* urb = rb->getUrb();
        if (!urb) {
            driverTrace("HVDevice::rtsProcessIsocIn: pUrb is NULL\n");
            break;
        }
        const uint32_t packets = std::min<uint32_t>({urb->NumberOfPackets, rb->mCapacity, HVIsocRB::kPacketsHighSpeed});
        const uint32_t next = rb->mStartFrame + rb->mProcessed / step;
        // A request in flight is read up to the frame before the last one begun (its packets are
        // written); a completed one up to the current frame.
        const bool completed = !rb->isPending();
        const int32_t possible = frameDistance(next, static_cast<uint32_t>(mRtsCurrentFrame) - (completed ? 0 : 1));
        const uint32_t left = rb->mProcessed < packets ? (packets - rb->mProcessed + step - 1) / step : 0;
        if (left > 0 && possible <= 0) {
            if (completed)
                driverTrace("rtsProcessIsocIn iPossibleFrames is 0 while completed cur:%d start:%d proc:%d fullf:%d\n",
                            mRtsCurrentFrame, rb->mStartFrame, rb->mProcessed, packets / step);
            break;
        }
        const uint32_t take = std::min<uint32_t>(left, static_cast<uint32_t>(std::max(possible, 0)));
        const uint32_t n = std::min(take * step, packets - std::min(rb->mProcessed, packets));
        if (n > 0) {
            PacketListStore store(rb, rb->mProcessed, n);
            SpinGuard guard(mInLock);
            frames += rtsIsocInput(ring, store.list);
        }
        rb->mProcessed += n;
        steps += static_cast<int32_t>(take);
        if (rb->mProcessed < packets) break;
        rb->markDone();
    }
    return steps;
}

int32_t HVDevice::rtsProcessIsocOut(uint32_t& frames) {
    const uint32_t step = isUSB2Device() ? 8 : 1;
    const uint32_t bytesPerFrame = mDeviceData.mOuts.bytesPerFrame;
    SpinGuard guard(mOutLock);
    int32_t steps = 0;
    bool finished = true;
    while (steps < kMaxOutStepsAhead && finished) {
        HVIsocRB* rb = mIsocOutRBs.oldestUnprocessed();
        if (!rb || !rb->getUrb()) break;
        finished = false;
        int32_t available = 0, ready = 0;
        findMinAvailableOutput(mRtsFramePosOut, available, ready);
        const _URB_ISOCH_TRANSFER* urb = rb->getUrb();
        const uint32_t packets = std::min<uint32_t>(
            {std::min<uint32_t>(rb->mRequestedFrames, 5) * step, urb->NumberOfPackets, rb->mCapacity});
        const uint32_t next = rb->mStartFrame + rb->mProcessed / step;
        int32_t due = frameDistance(next, static_cast<uint32_t>(mRtsCurrentFrame) + static_cast<uint32_t>(mOutLeadFrames));
        while (!rb->isDone() && (steps < kMaxOutStepsAhead || due > 0)) {
            const uint32_t first = rb->mProcessed;
            const uint32_t n = first < packets ? std::min(step, packets - first) : 0;
            uint32_t bytes = 0;
            for (uint32_t i = first; i < first + n; ++i)
                bytes += rb->mPackets[i].Length;
            // A packet's bytes stay inside the block's buffer, whatever its descriptor reads.
            const uint32_t offset = n ? std::min(rb->mPackets[first].Offset, rb->mBufferSize) : 0;
            bytes = std::min(bytes, rb->mBufferSize - offset);
            const uint32_t count = bytesPerFrame ? bytes / bytesPerFrame : 0;
            if (!count) driverTrace("HVDevice::rtsProcessIsocOut numSamples is 0\n");
            // Packets not yet due wait while a client has not written their frames.
            if (due <= 0 && static_cast<int64_t>(count) > available) break;
            uint8_t* packet = rb->getBuffer() + offset;
            if (ready <= 0)
                std::memset(packet, 0, bytes);
            else if (count)
                rtsProcessIsocOutDirect(packet, count * bytesPerFrame, mRtsFramePosOut);
            available -= static_cast<int32_t>(count);
            mRtsFramePosOut += count;
            frames += count;
            rb->mProcessed += n;
            ++steps;
            if (rb->mProcessed >= packets) {
                rb->markDone();
                finished = true;
            }
            --due;
        }
    }
    return steps;
}

void HVDevice::rtsServiceIsocInOut(void* owner) {
    auto* device = static_cast<HVDevice*>(owner);
    AudioSM* ring = nullptr;
    if (!device->rtsPrepareService(ring, false)) return;
    uint32_t out = 0, in = 0;
    device->rtsProcessIsocOut(out);
    if (device->rtsProcessIsocIn(ring, in) > 0) device->updateSmallestBufferSize(ring);
}

void HVDevice::rtsServiceIsocIn(void* owner) {
    auto* device = static_cast<HVDevice*>(owner);
    AudioSM* ring = nullptr;
    if (!device->rtsPrepareService(ring, false)) return;
    uint32_t in = 0;
    if (device->rtsProcessIsocIn(ring, in) > 0) device->updateSmallestBufferSize(ring);
}
