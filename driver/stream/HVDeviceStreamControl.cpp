// Stream control: start in the mode the pipes give, stop, suspend, the attached client files, the
// alternates, removal, MIDI start and stop, and the two small property commands.
//
// Start, stop and suspend run at PASSIVE_LEVEL under the dispatch lock; completions see the flags.
// Clearing m_bStreamingStarted before waiting makes every chain end at its next completion. A request
// the stack never completes is cancelled after the bounded wait, and awaited again, so that no pool
// is reset or freed under a pending request.
#include "driver/core/KernelWait.h"
#include "driver/core/Registry.h"
#include "driver/core/Trace.h"
#include "driver/core/WorkQueueThread.h"
#include "driver/devices/DeviceTables.h"
#include "driver/stream/HVDevice.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int32_t kStopWaitRounds = 100;
constexpr int32_t kStopWaitMs = 10;
constexpr uint32_t kInterruptInRoom = 248;

// An Elektron Analog Four channel map: `channels` below 8, 6, 4, 2 blank bytes 7-6, 5-4, 3-2, 1-0.
uint64_t blankUnusedChannels(uint64_t map, int32_t channels) {
    // With 5 channels, pairs 3 and 2 become FFFF, since 5 is below 8 and 6, and the low four bytes
    // stay; an odd count thus keeps the whole of its last pair.
    for (int32_t pair = 3; pair >= 0; --pair)
        if (channels < 2 * (pair + 1)) map |= 0xFFFFull << (16 * pair);
    return map;
}
} // namespace

void HVDevice::initIsocPools() {
    // Passing null matters as much as passing a pipe: it drops the endpoint of an earlier
    // configuration, so that the pool builds no more transfers for it. The blocks keep the buffers
    // they already have.
    mIsocInRBs.initForStream(m_pcInPipeIsoc && m_pcInPipeIsoc->isIsocAudioIn() ? m_pcInPipeIsoc : nullptr);
    mIsocOutRBs.initForStream(m_pcOutPipe && m_pcOutPipe->isIsocAudioOut() ? m_pcOutPipe : nullptr);
    mFeedbackRBs.initForStream(m_pcFeedbackPipe);
    mKeepAliveRBs.initForStream(m_pcOutPipeKeepAlive);
}

void HVDevice::allocateIsocRBs(CCHAR stackSize) {
    const bool highSpeed = mDeviceSpecific.highSpeed != 0;
    for (HVIsocRBPool* pool : {&mIsocInRBs, &mIsocOutRBs, &mFeedbackRBs, &mKeepAliveRBs}) {
        // Allocating a pool first frees the IRP, URB and buffer of its blocks, which must not
        // happen while the stack still holds one. Such a pool is left as it was, and the others
        // are still served.
        if (pool->hasPending()) {
            driverTrace("HVDevice::allocateIsocRBs pending request\n");
            continue;
        }
        if (!pool->allocate(highSpeed, stackSize)) driverTrace("HVDevice::allocateIsocRBs failed\n");
    }
}

// Brings the stream to a known state, then picks one of six pipe combinations and issues the first
// requests. There is no result to check: an early return issues none, and m_bStreamingStarted is
// raised in requestStart(), not here.
void HVDevice::startStream() {
    driverTrace("USB: start stream\n");
    if (!mpDriverSM) return;
    AudioSM& input = mpDriverSM->mInput;
    input.clearSamples();
    std::memset(mPeakIn, 0, sizeof mPeakIn);
    std::memset(mPeakOut, 0, sizeof mPeakOut);
    std::memset(mLevelInfoExRecords, 0, sizeof mLevelInfoExRecords);
    mLevelInfoExActive = 0;
    mbStreamingSuspended = false;
    if (!mpDMAAudioInBuffer) {
        driverTrace("mpDMAAudioInBuffer is NULL\n");
        return;
    }
    const CurrentConfig& cfg = mSettings.header.config;
    const uint32_t rate = static_cast<uint32_t>(cfg.rate);
    if (isVendorProtocolDevice()) {
        mpOwner->xmosSetFrequency(m_pcInPipeIsoc, m_pcInPipeBulk, rate, mDeviceSpecific);
        mpOwner->xmosSetFrequency(m_pcOutPipe, m_pcOutPipeBulk, rate, mDeviceSpecific);
    }
    {
        StreamingFileList::Reader files(mStreamingFiles);
        for (int32_t i = 0; i < mStreamingFiles.count(); ++i) {
            HVDeviceFile* file = mStreamingFiles.at(i);
            if (!file->isReady()) continue;
            file->m_bIsFileReady = false;
            if (auto* ring = static_cast<ClientAudioBuffer*>(file->mBuffer.acquire())) {
                std::atomic_ref<uint32_t>(ring->triggerBase).store(0xFFFFFFFFu);
                file->mBuffer.release();
            }
        }
    }
    // Nothing may still be in flight when the blocks are reset: a start after a stop that could not
    // get every request back gives up here.
    for (HVIsocRBPool* pool : {&mIsocInRBs, &mIsocOutRBs, &mFeedbackRBs, &mKeepAliveRBs}) {
        if (pool->hasPending()) {
            driverTrace("HVDevice::startStream request still pending\n");
            return;
        }
    }
    // sizeRequestsFor() runs only when smallestWaitingTrigger() answers something other than the
    // 1024 it was given; otherwise these defaults stand. Two of the branches further down set
    // mFramesPerRequest to 2 afterwards, whatever was chosen here.
    mSmallestTriggerFrames = 1024;
    mFramesPerRequest = 5;
    mOutLeadFrames = 10;
    // The first requests already fit the clients that are about to arm.
    if (const uint32_t smallest = smallestWaitingTrigger(mSmallestTriggerFrames); smallest != mSmallestTriggerFrames)
        sizeRequestsFor(smallest);
    mLastRtsFrame = 0;
    mRtsFramePosOut = 0;
    // The TEAC output mixer fades in from silence at every start.
    mUs3xx.actual.clear();
    input.init(static_cast<uint32_t>(cfg.inChannels), rate);
    mbFilesChanged = true;
    mIsocInRequestCount = mIsocOutRequestCount = mFeedbackRequestCount = mKeepAliveRequestCount = 1;
    mElektronSampleCounter = 0;
    resetBulkCounters();
    mIsocInNumErrors = 0;
    stcNotify(1, rate);
    deviceSettingsUpdateLatency(mSettings, settingsTraits());
    {
        StreamingFileList::Reader files(mStreamingFiles);
        for (int32_t i = 0; i < mStreamingFiles.count(); ++i)
            mStreamingFiles.at(i)->initAudioBuffer();
    }
    mbStreamStarting = true;
    // resetAll() zeroes the claim counts without looking at them, so it depends on the pending
    // check above: a block reset under a live request could be claimed again while the stack still
    // uses it.
    for (HVIsocRBPool* pool : {&mIsocInRBs, &mIsocOutRBs, &mFeedbackRBs, &mKeepAliveRBs})
        pool->resetAll();

    const bool elektron = identity().is(0x1935, 0x0004);
    // requestStart() reads this flag to choose the kind of OUT request, so it has to be settled
    // before the first requests go out.
    mbCallbackBasedProcessing = false;
    if (elektron) {
        mbCallbackBasedProcessing = true;
        driverTrace("Analog4: config:%d freq:%d in:%d/%d out:%d/%d\n", cfg.configuration, cfg.rate, cfg.inChannels,
                    cfg.inBits, cfg.outChannels, cfg.outBits);
        const char16_t* key = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\ORVIXUSB";
        // All ones is both the default and the sign that no map is configured, so a registry value
        // of all ones also ends in the fallback below.
        const uint64_t mapIn = registryGetQWord(key, u"ANALOG4_CHANNEL_MAP_IN", ~0ull);
        driverTrace("ReadRegistry Analog4 ChannelMapIn:%16llX\n", static_cast<unsigned long long>(mapIn));
        const uint64_t mapOut = registryGetQWord(key, u"ANALOG4_CHANNEL_MAP_OUT", ~0ull);
        driverTrace("ReadRegistry Analog4 ChannelMapOut:%16llX\n", static_cast<unsigned long long>(mapOut));
        struct Side {
            USBInterface* interface;
            int32_t bits, channels;
            uint64_t map, fallback;
            const char* text;
        };
        const Side sides[] = {
            {m_pcInInterface, cfg.inBits, cfg.inChannels, mapIn, 0xA1A0A1A0A1A0C1C0ull,
             "Write Analog4 ChannelMapIn:%16llX length:%d bytes\n"},
            {m_pcOutInterface, cfg.outBits, cfg.outChannels, mapOut, 0x2120212021202120ull,
             "Write Analog4 ChannelMapOut:%16llX length:%d bytes\n"},
        };
        for (const Side& side : sides) {
            if (!side.interface) continue;
            const uint16_t number = side.interface->bInterfaceNumber;
            vendorOut(0, static_cast<uint16_t>(side.bits), number, nullptr, 0, 2);
            uint64_t map = side.map == ~0ull ? side.fallback : side.map;
            // The cut applies to a configured map as well as to the fallback. For 4 OUT channels
            // the fallback 2120212021202120 becomes FFFFFFFF21202120.
            map = blankUnusedChannels(map, side.channels);
            driverTrace(side.text, static_cast<unsigned long long>(map), 8);
            uint8_t bytes[8];
            std::memcpy(bytes, &map, 8);
            vendorOut(1, 0, number, bytes, 8, 2);
        }
    }

    const bool in = m_pcInPipeIsoc != nullptr, out = m_pcOutPipe != nullptr;
    const bool bulkIn = m_pcInPipeBulk != nullptr, bulkOut = m_pcOutPipeBulk != nullptr;
    // The order of these tests matters. Bulk OUT beats isochronous OUT when both exist beside an
    // isochronous IN, and the plain IN and OUT cases are reached only once the pairs have been
    // ruled out.
    if (in && bulkOut) {
        mFramesPerRequest = 2;
        startBulkStream();
        requestStart(false);
        startMidi();
    } else if (in && out) {
        driverTrace("PROCESSING ISOC IN + ISOC OUT\n");
        // For a device below high speed, the Elektron or a listed device, the thread function is
        // disabled and the flag raised before requestStart(), which would otherwise issue
        // requestIsocOut().
        const bool callbackBased = mDeviceSpecific.highSpeed == 0 || elektron || inList(DeviceTables::callbackBased());
        if (callbackBased) {
            mbCallbackBasedProcessing = true;
            mThreadBank.disableThreadFunc();
        }
        requestStart(false);
        startMidi();
        if (callbackBased) {
            driverTrace("switch to callback based processing\n");
            mThreadBank.setRtsFunc(nullptr);
        } else {
            mThreadBank.setRtsFunc(&HVDevice::rtsServiceIsocInOut);
        }
    } else if (in) {
        driverTrace("PROCESSING ISOC IN\n");
        requestStart(false);
        startMidi();
        mThreadBank.setRtsFunc(&HVDevice::rtsServiceIsocIn);
    } else if (out && bulkIn) {
        driverTrace("MIXED PROCESSING ISOC OUT and BULK IN\n");
        startBulkStream();
        requestStart(false);
        startMidi();
        mThreadBank.setRtsFunc(&HVDevice::rtsServiceIsocOutBulkIn);
    } else if (out) {
        driverTrace("PROCESSING ISOC OUT\n");
        requestStart(true);
        startMidi();
    } else if (bulkIn || bulkOut) {
        driverTrace("PROCESSING rtsServiceBulkOutBulkIn\n");
        mFramesPerRequest = 2;
        const bool started = startBulkStream();
        startMidi();
        if (started) mThreadBank.setRtsFunc(&HVDevice::rtsServiceBulkOutBulkIn);
    }
    // What the MIDI insertion reckons the device takes a second.
    mBulkOutBlocksPerSecond = rate / static_cast<uint32_t>(mRtsBulkOutFramesPerBlock > 0 ? mRtsBulkOutFramesPerBlock : 10);
}

// Sets the first frame of each chain, raises m_bStreamingStarted and issues the first requests;
// `pure` selects the OUT request for a stream without IN. False means that none were issued:
// getCurrentFrame() answered all ones, or no isochronous pipe exists.
bool HVDevice::requestStart(bool pure) {
    const uint32_t c = mpOwner->getCurrentFrame();
    if (c == 0xFFFFFFFFu) return false;
    {
        KIRQL old;
        KeAcquireSpinLock(&mInLock, &old);
        // The chains share one start four frames ahead, which leaves time to queue the first
        // requests: at frame 1000 they all begin at 1004. The two locks are taken one after the
        // other, not nested.
        mNextTransactionFrameIn = c + 4;
        mNextTransactionFrameFeedback = c + 4;
        KeReleaseSpinLock(&mInLock, old);
        KeAcquireSpinLock(&mOutLock, &old);
        mNextTransactionFrameOut = c + 4;
        KeReleaseSpinLock(&mOutLock, old);
    }
    // Only a device with no isochronous pipe at all has nothing to start: an OUT-only chain runs too.
    if (!m_pcInPipeIsoc && !m_pcOutPipe) return false;
    // Raised before the first request, because a completion that finds it false ends its chain.
    m_bStreamingStarted = true;
    mFeedbackNumErrors = 0;
    mIsocInNumErrors = 0;
    for (int i = 0; i < 9; ++i)
        requestIOFeedback();
    if (m_pcInPipeIsoc) {
        const bool elektron = identity().is(0x1935, 0x0004);
        for (int i = 0; i < 9; ++i)
            elektron ? requestIsocInElektron() : requestIsocIn();
    }
    if (m_pcOutPipe) {
        for (int i = 0; i < 3; ++i) {
            if (pure)
                requestIsocOut_Pure();
            else if (mbCallbackBasedProcessing)
                requestIsocOut_CallbackBased();
            else
                requestIsocOut();
        }
    }
    return true;
}

// With `full` false this only drops the service function and the flag, and returns while requests
// may still be pending. A full stop above PASSIVE_LEVEL ends at the same point, because the waits
// that follow may block.
void HVDevice::stopStreaming(bool full) {
    mThreadBank.setRtsFunc(nullptr);
    m_bStreamingStarted = false;
    if (!full) return;
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        driverTrace("HVDevice::stopStreaming() - invalid IRQ Level %d", static_cast<int>(KeGetCurrentIrql()));
        return;
    }
    if (usesMidiEngine()) midiEngineStop();
    stopAudioRequests();
    stopMidi();
}

namespace {
int32_t pendingOf(HVIsocRBPool* const (&pools)[4]) {
    int32_t n = 0;
    for (HVIsocRBPool* pool : pools)
        n += pool->countPending();
    return n;
}
} // namespace

void HVDevice::onIsocRequestFinished() {
    // This is only a wake-up, as the waiter counts the pools itself. The block has to be released
    // before this call, or the waiter still counts it and sleeps for another round.
    KeSetEvent(&mRequestsDrained, 0, FALSE);
}

// Waits (in rounds of at most 10 ms) until no block is pending; answers what is still pending. The
// completions wake it, so that a removal, when nobody moves the clock, never waits for time.
int32_t HVDevice::waitForRequests(int32_t rounds, bool traced) {
    HVIsocRBPool* const pools[4] = {&mIsocInRBs, &mIsocOutRBs, &mFeedbackRBs, &mKeepAliveRBs};
    int32_t used = 0;
    for (int32_t round = 0; round < rounds; ++round) {
        // Clearing before counting closes a gap: a request that finishes after the count sets the
        // event again, and the wait returns at once. Cleared after the count, that signal would be
        // lost and the round could last its full 10 ms.
        KeClearEvent(&mRequestsDrained);
        used = pendingOf(pools);
        if (traced) driverTrace("HVDevice::stopAudioRequests countUsed:%d\n", used);
        if (used <= 0) return 0;
        if (traced) driverTrace("...pending isoc countUsed:%d\n", used);
        KeWaitForEvent(&mRequestsDrained, kStopWaitMs, 17);
    }
    return pendingOf(pools);
}

void HVDevice::stopAudioRequests() {
    stopBulkRequests(true);
    m_bStreamingStarted = false;
    if (waitForRequests(kStopWaitRounds, true) == 0) return;
    // Requests the stack did not give back within the wait: cancel them and wait for their
    // completions, so that no block is reused or freed under the stack.
    for (HVIsocRBPool* pool : {&mIsocInRBs, &mIsocOutRBs, &mFeedbackRBs, &mKeepAliveRBs})
        for (int32_t i = 0; i < pool->count(); ++i)
            if (pool->at(i).isPending() && pool->at(i).getIrp()) IoCancelIrp(pool->at(i).getIrp());
    // IoCancelIrp only asks for the cancel. The block stays pending until its completion releases
    // it, so nothing is released here and the wait is repeated. What is still left is only traced;
    // startStream() then gives up, and allocateIsocRBs() passes over the pool.
    if (const int32_t left = waitForRequests(kStopWaitRounds, false))
        driverTrace("HVDevice::stopAudioRequests still pending:%d\n", left);
}

// False means that this call suspended nothing: no stream was running, it was already suspended,
// or the IRQ level was too high. startStream() clears mbStreamingSuspended again.
bool HVDevice::suspendStreaming() {
    if (!m_bStreamingStarted || mbStreamingSuspended) return false;
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        driverTrace("HVDevice::suspendStreaming() - invalid IRQ Level %d", static_cast<int>(KeGetCurrentIrql()));
        return false;
    }
    mbStreamingSuspended = true;
    m_bStreamingStarted = false;
    mThreadBank.setRtsFunc(nullptr);
    // The same bounded wait (and cancel) as a stop.
    stopAudioRequests();
    for (HVIsocRBPool* pool : {&mIsocInRBs, &mIsocOutRBs, &mFeedbackRBs, &mKeepAliveRBs})
        if (pool->hasPending()) driverTrace("...found pending HVIsocRB\n");
    stopMidi();
    sleep(50);
    return true;
}

void HVDevice::attachStreamingFile(HVDeviceFile* file) {
    if (!file) return;
    mbFilesChanged = true;
    if (mStreamingFiles.contains(file)) return;
    if (!mStreamingFiles.add(file)) return;
    // Only a file that was really added is counted, so the first one starts the stream, while a
    // second, or the same file attached again, does not.
    if (mAttachCount.increment() == 1) startStreaming();
}

void HVDevice::detachStreamingFile(HVDeviceFile* file) {
    // The count drops only when the file was in the list, which keeps it in step with
    // attachStreamingFile(). Reaching zero does not stop the stream here.
    if (file && mStreamingFiles.remove(file)) mAttachCount.decrement();
}

void HVDevice::selectStreamingAlternates() {
    mpOwner->setInterfaceActive(true, m_pcInInterface, m_pcInPipeIsoc);
    mpOwner->setInterfaceActive(true, m_pcOutInterface, m_pcOutPipe);
    if (identity().is(0x0CCD, 0x0014)) {
        uint8_t three = 3;
        vendorOut(1, 0, 6, &three, 1, 5);
    }
}

void HVDevice::selectZeroBandwidthAlternates() {
    mpOwner->setInterfaceActive(false, m_pcInInterface, m_pcInPipeIsoc);
    mpOwner->setInterfaceActive(false, m_pcOutInterface, m_pcOutPipe);
    if (identity().is(0x0CCD, 0x0014)) {
        uint8_t zero = 0;
        vendorOut(1, 0, 6, &zero, 1, 5);
    }
}

void HVDevice::onDeviceRemoved() {
    destroyDataPipeRequestBlocks();
    stopStreaming(true);
    if (!mFiles) return;
    // The buffers are released after the stop, not before it, and for the files in mFiles rather
    // than for those in the streaming list.
    for (int32_t i = 0; i < mFiles->count(); ++i)
        mFiles->at(i)->releaseBuffer();
}

void HVDevice::startMidi() {
    if (identity().is(0x041E, 0x3020) && m_pcControlInterface) {
        uint8_t mode = mSettings.header.config.outChannels == 8 ? 2 : 1;
        classOutToInterface(1, 0, 0x1F00, &mode, 1);
    }
    midiEngineStart();
}

void HVDevice::stopMidi() {
    midiEngineStop();
}

void HVDevice::onMidiInPipeHalted() {
    if (m_bStreamingStarted && !mbDeviceHardwareFailure)
        mpOwner->postWork(WORK_RESET_MIDI_IN_PIPE);
    else
        driverTrace("HVDevice::onMidiInPipeHalted streaming:%d failure:%d\n", static_cast<int>(m_bStreamingStarted.load()),
                    static_cast<int>(mbDeviceHardwareFailure.load()));
}

// Reads one packet from the interrupt IN pipe and waits for it. The whole reply, status included,
// is copied into the payload on every path, and the same status is returned; without a usable pipe
// the length and data stay zero.
NTSTATUS HVDevice::readInterruptInProperty(PropertyCommand& command) {
    struct Reply {
        uint32_t status;
        uint32_t length;
        uint8_t data[kInterruptInRoom];
    };
    static_assert(sizeof(Reply) <= sizeof(command.payload));
    Reply reply{};
    USBEndpoint* pipe = m_pcInterruptInPipe;
    if (!pipe || !pipe->mPipeHandle || mbDeviceHardwareFailure) {
        reply.status = static_cast<uint32_t>(STATUS_INVALID_DEVICE_STATE);
    } else {
        // The reply has room for 248 bytes whatever the endpoint's packet size.
        uint32_t length = std::min<uint32_t>(pipe->mMaxPacketSize, kInterruptInRoom);
        URB urb{};
        auto& transfer = urb.UrbBulkOrInterruptTransfer;
        transfer.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
        transfer.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
        transfer.PipeHandle = pipe->mPipeHandle;
        transfer.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
        transfer.TransferBufferLength = length;
        transfer.TransferBuffer = reply.data;
        const NTSTATUS status = USB::sendAndWait(&urb, mpOwner->lowerDevice());
        // The bus driver replaces the requested length with the number of bytes that arrived: a
        // 64-byte endpoint that sends 16 gives 16. The second cut keeps the length inside the
        // reply.
        length = std::min<uint32_t>(transfer.TransferBufferLength, kInterruptInRoom);
        reply.status = static_cast<uint32_t>(status);
        if (NT_SUCCESS(status)) reply.length = length;
    }
    std::memcpy(command.payload, &reply, sizeof reply);
    return static_cast<NTSTATUS>(reply.status);
}

NTSTATUS HVDevice::propertyZero(PropertyCommand& command) {
    std::memset(command.payload, 0, 4);
    return STATUS_SUCCESS;
}
