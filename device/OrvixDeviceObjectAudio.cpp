// The device object's audio period: the buffer switch (driver client's audio thread) and process
// (host's audio thread) meeting in the converters, the two drift controllers, the latency figures
// and the synchronisation of the unit's time stamps to the audio stream.
//
// Each side owns the read side of the rings it reads and runs their controller: process the input
// converters (unit to host), the buffer switch the output converters (host to unit). What the
// host's thread wants done to the output side (resync and reset, freeze) it asks for, and the next
// buffer switch does it.
#include "device/OrvixDeviceObject.h"

#include "device/HVAsioDriver.h"
#include "device/HVDeviceManager.h"
#include "device/HVWinDevice.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Time.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Unit channel that host output i carries.
constexpr int kUnitChannels = 6;
int unitChannelOfHostOutput(int i) { return (i + 2) % kUnitChannels; }

// The synchronisation's channels of the unit.
constexpr int kSpikeChannelA = 4;
constexpr int kSpikeChannelB = 5;
// Counting down to the reset message restarts from here while the unit is loud.
constexpr int32_t kQuietRestart = 44100;
// Fill limits of a ring below and, as a multiple of the initial delay, above.
constexpr double kLowestFill = 16.0;
constexpr double kHighestFillPerDelay = 2.0;
// A stamped message reaches the unit this many of its periods before the unit writes its sample
// (the unit's own lead, and the growth of a too full ring while its jump waits).
constexpr double kStampLeadPeriods = 4.0;
// Of that lead, what the unit needs itself; the rest is the ring's growth.
constexpr double kUnitLeadPeriods = 2.0;
// A writer whose last period ended more than this many periods ago is late (its thread woke late).
constexpr double kLateWriterPeriods = 2.0;
// How long the read position goes on without a late writer before the rings are resynchronised.
constexpr double kAwaitWriterSeconds = 0.25;
// A held jump waits no further than this fill (a quarter of the ring: it stays well inside).
constexpr double kHeldFillLimit = CSampleRateConverter::kCapacity / 4;
// A host whose call comes this much later than its block's length after the last one stalled.
constexpr double kStallSeconds = 0.01;
// A ring a stalled host left too full holds its jump for the notes in flight up to this fill: a
// stall of some 400 ms at 48 kHz, with room for the wait's own growth before the writer laps.
constexpr double kStallHeldFillLimit = CSampleRateConverter::kCapacity * 3 / 8;
// Below its target by this share of its delay, a ring with notes in flight holds a jump back to it:
// what is left holds several per cent of the notes' time stamp latency, so that they sound first.
constexpr double kDrainedPerDelay = 1.0 / 3.0;
// How long the input rings stay too full before they jump: a host that missed its deadline takes
// the excess back with the calls that catch up, and a host that called no longer ago than this
// counts as one that may still catch up.
constexpr double kTooFullSeconds = 0.1;
// The driver client measures a period's time with the millisecond clock, from frames that arrive
// with the bus's frames: up to this much off.
constexpr int64_t kMeasuredTimeJitterNs = 2 * HVTimestampFilter::kNsPerMs;
// The host outputs the unit's first channels reach without useAllDeviceInputs.
constexpr int kPlainHostOutputs = 4;

bool outside(int32_t sample, int32_t limit) { return sample < -limit || sample > limit; }

} // namespace

// ---- latency ----

int32_t OrvixDeviceObject::latencyHostBlock() const {
    return ioBlockSize > 0 ? ioBlockSize : mVSTBlockSize;
}

int OrvixDeviceObject::getInternalDelay() {
    if (mUSBBlockSize == 0) mUSBBlockSize = std::max(0, oc_getBuffersize(this));
    const double block = latencyHostBlock();
    return static_cast<int>(block * mDeviceRate / mHostRate) + 2 * mUSBBlockSize + 256;
}

int OrvixDeviceObject::getInitialDelay() {
    // The starting stream owns the sizes; others get the delay the host was told at resume.
    if (mStreamStarting.load(std::memory_order_acquire) &&
        mStarterThread.load(std::memory_order_relaxed) != GetCurrentThreadId())
        return mStartingDelay;
    const int d = getInternalDelay();
    // Written only when they change: the plug-in's poll asks from its own thread while blocks run.
    if (initialDelay != d) initialDelay = d;
    if (mTimestampLatency != d + mLuxuryLatencyOffset) mTimestampLatency = d + mLuxuryLatencyOffset;
    if (mLuxuryLatencyOffset == 0) return 2 * mUSBBlockSize;
    return static_cast<int>(static_cast<double>(d + mLuxuryLatencyOffset) * mHostRate / mDeviceRate);
}

int32_t OrvixDeviceObject::outputConverterDelay() const {
    return std::max({6 * mUSBBlockSize + 64, 256, latencyHostBlock() + mUSBBlockSize});
}

// ---- converters ----

void OrvixDeviceObject::createConverters() {
    if (!mRebuildConverters) return;
    mConvertersReady.store(false, std::memory_order_release);
    std::vector<std::unique_ptr<CSampleRateConverter>> inputs, outputs;
    std::unique_ptr<CSampleRateConverter> reference;
    auto make = [this](int32_t delay) {
        auto converter = std::make_unique<CSampleRateConverter>();
        converter->setInterpolate(mUseSampleRateConverter);
        converter->setDelay(delay);
        converter->resync();
        return converter;
    };
    if (requestedOutputs >= 1) {
        for (int i = 0; i < requestedOutputs; ++i) inputs.push_back(make(initialDelay));
        reference = make(initialDelay);
    }
    mInputConverters = std::move(inputs);
    mReferenceConverter = std::move(reference);
    numOutputs = static_cast<int>(mInputConverters.size());
    if (requestedInputs >= 1) {
        const int32_t delay = outputConverterDelay();
        for (int i = 0; i < requestedInputs; ++i) outputs.push_back(make(delay));
    }
    mOutputConverters = std::move(outputs);
    numInputs = static_cast<int>(mOutputConverters.size());

    mInputControl.setFramesPerStep(mVSTBlockSize);
    mOutputControl.setFramesPerStep(mUSBBlockSize);
    mInputControl.reset();
    mOutputControl.reset();
    mOutputResetRequested = false;
    mRebuildConverters = false;
    mConvertersReady.store(!mInputConverters.empty(), std::memory_order_release);
}

void OrvixDeviceObject::freeConverters() {
    mConvertersReady.store(false, std::memory_order_release);
    mInputConverters.clear();
    mReferenceConverter.reset();
    mOutputConverters.clear();
    mRebuildConverters = true;
}

const CSampleRateConverter* OrvixDeviceObject::inputConverter(int i) const {
    return i >= 0 && i < static_cast<int>(mInputConverters.size()) ? mInputConverters[i].get() : nullptr;
}

const CSampleRateConverter* OrvixDeviceObject::outputConverter(int i) const {
    return i >= 0 && i < static_cast<int>(mOutputConverters.size()) ? mOutputConverters[i].get() : nullptr;
}

void OrvixDeviceObject::reinitConverters() {
    mInputControl.reset();
    mLastLimitSide = 0;
    resyncInputRings();
    mOutputLimitSide = 0;
    mOutputSpan = spanFromThisCall();
    mOutputResetRatio.store(0.0, std::memory_order_relaxed);
    mOutputResetRequested = true;
    mPeriodsProcessed = 0;
    mFramesProcessed = 0;
    mHostBlocks = 0;
}

void OrvixDeviceObject::applyOutputRequests() {
    mOutputControl.freeze(mOutputFreeze.load(std::memory_order_relaxed));
    if (!mOutputResetRequested.exchange(false)) return;
    mOutputControl.resetTo(mOutputResetRatio.load(std::memory_order_relaxed));
    resyncOutputRings();
}

// ---- where the writers stand between their blocks ----

int64_t OrvixDeviceObject::nowNs() {
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return count.QuadPart * (1000000000 / win32::kPerformanceFrequency);
}

// The buffer switch runs when the audio thread wakes, up to a bus frame after its period ended; the
// driver client's time-stamp filter has the period's time without that jitter. Its times and the
// performance counter count from the same origin. Its prediction moves towards the measurement by
// at most a 400th of a period per period: after the unit's periods came late by less than its
// 100 ms unlock (a starved bus), it trails them by as much for tens of seconds, and every period
// would be taken as written that much late. Further off than a period and than the measurement's
// own jitter, the measurement counts.
int64_t OrvixDeviceObject::periodEndNs() const {
    if (state && state->driver && mUSBBlockSize > 0) {
        const HVTimestampFilter& filter = state->driver->timestampFilter();
        if (filter.isLocked() && filter.rate() > 0) {
            const int64_t period = int64_t(mUSBBlockSize) * HVTimestampFilter::kNsPerSecond / filter.rate();
            const int64_t predicted = filter.predictedTime();
            const int64_t measured = filter.measuredTime() + int64_t(filter.switches()) * filter.period();
            const bool agree = std::llabs(measured - predicted) <= std::max(period, kMeasuredTimeJitterNs);
            return (agree ? predicted : measured) + period;
        }
    }
    return nowNs();
}

double OrvixDeviceObject::writerAdvance(int64_t writtenAtNs, double writerRate, int32_t writerBlock) {
    if (writtenAtNs <= 0 || writerBlock <= 0) return 0;
    const double frames = double(nowNs() - writtenAtNs) * writerRate * 1e-9;
    // Bounded against a stale or broken time: never more than a block either way of the grid.
    return std::clamp(frames, -double(writerBlock), 2.0 * writerBlock);
}

// Both sides are taken at the middle of their blocks, so that the fill between the blocks swings
// around the target, half a writer block and half a reader block either way.
double OrvixDeviceObject::controlFill(double fillAfterRead, double readerFrames, double ratio,
                                      const std::atomic<int64_t>& writtenAtNs, double writerRate,
                                      int32_t writerBlock) const {
    return fillAfterRead + 0.5 * readerFrames * ratio +
           writerAdvance(writtenAtNs.load(std::memory_order_acquire), writerRate, writerBlock) - 0.5 * writerBlock;
}

double OrvixDeviceObject::resyncShift(const std::atomic<int64_t>& writtenAtNs, double writerRate,
                                      int32_t writerBlock, double readerFrames, double ratio,
                                      bool afterRead) const {
    return writerAdvance(writtenAtNs.load(std::memory_order_acquire), writerRate, writerBlock) -
           0.5 * writerBlock + (afterRead ? 0.5 : -0.5) * readerFrames * ratio;
}

// A ring resynchronised at its delay behind the writer's last block is off its target by where the
// writer stands between its blocks and by half the reader's block (the next one, or, right after a
// read, the one just read); the read position moves by that much, so the first step finds no error.
void OrvixDeviceObject::resyncInputRings(bool afterRead) {
    mHeldJump.store(0.0, std::memory_order_relaxed);
    mHeldJumpsAheadCount = 0;
    mHeldOnTrial = false;
    mPendingRatio = 0.0;
    mTooFullSince = kNotTooFull;
    mAwaitingWriter = false;
    mWriterAwaited.store(false, std::memory_order_release);
    restartInputCount();
    const double advance = resyncShift(mInputWrittenAtNs, mDeviceRate, mUSBBlockSize,
                                       mVSTBlockSize > 0 ? mVSTBlockSize : 0, mInputFactor.ratio, afterRead);
    for (auto& c : mInputConverters) {
        c->setRatio(mInputFactor.ratio);
        c->resync();
        c->advanceRead(advance);
    }
    if (mReferenceConverter) {
        mReferenceConverter->setRatio(mInputFactor.ratio);
        mReferenceConverter->resync();
        mReferenceConverter->advanceRead(advance);
    }
}

void OrvixDeviceObject::resyncOutputRings() {
    const double advance = resyncShift(mOutputWrittenAtNs, mHostRate, mLastHostCallFrames.load(std::memory_order_relaxed),
                                       mUSBBlockSize, mOutputFactor.ratio);
    for (auto& c : mOutputConverters) {
        c->setRatio(mOutputFactor.ratio);
        c->resync();
        c->advanceRead(advance);
    }
}

// Twice the delay, or less where the time stamps need it: a note is stamped for the unit's sample
// at the read position plus the time-stamp latency, and the unit has to get it before it writes
// that sample. With a long host block (2048 frames) a ring running full passed that deadline well
// before twice its delay, and every note came late by the excess.
double OrvixDeviceObject::inputFillLimit() const {
    const double highest = kHighestFillPerDelay * initialDelay;
    if (!mUseTimestamps || !mUseLuxuryLatency || mLuxuryLatencyOffset <= 0) return highest;
    const double deadline = double(mTimestampLatency) - double(latencyHostBlock()) * mInputFactor.ratio -
                            kStampLeadPeriods * double(mUSBBlockSize);
    return std::max(double(initialDelay), std::min(highest, deadline));
}

double OrvixDeviceObject::stampDeadline() const {
    if (!mUseTimestamps || !mUseLuxuryLatency || mLuxuryLatencyOffset <= 0) return kHeldFillLimit;
    const double drift = mInputFactor.nominalRatio > 0 ? mInputFactor.ratio / mInputFactor.nominalRatio : 1.0;
    return double(mTimestampLatency) * drift - kStampLeadPeriods * double(mUSBBlockSize);
}

bool OrvixDeviceObject::inputWriterLate() const {
    const int64_t at = mInputWrittenAtNs.load(std::memory_order_acquire);
    if (at <= 0 || mUSBBlockSize <= 0) return false;
    return double(nowNs() - at) * mDeviceRate * 1e-9 > kLateWriterPeriods * mUSBBlockSize;
}

int32_t OrvixDeviceObject::framesBeforeWriter(int32_t frames) {
    const CSampleRateConverter& c = *mInputConverters[0];
    if (!c.isInterpolating() || c.getRatio() <= 0) return frames;
    // What the ring holds ahead of the read position, less the interpolation's window.
    double held =
        (mAwaitingWriter ? awaitedHeld() : c.fillRelative() + c.getDelay()) - CSampleRateConverter::kTaps;
    if (held >= frames * c.getRatio()) return frames;
    if (!mAwaitingWriter) {
        if (held <= -kHeldFillLimit || !inputWriterLate()) return frames;
        startAwaitingWriter(mInputFramesRead.load(std::memory_order_relaxed));
        held = awaitedHeld() - CSampleRateConverter::kTaps;
    }
    return std::clamp(static_cast<int32_t>(std::floor(held / c.getRatio())), 0, frames);
}

void OrvixDeviceObject::startAwaitingWriter(uint64_t framesRead) {
    const CSampleRateConverter& c = *mInputConverters[0];
    mAwaitingWriter = true;
    mWriterAwaited.store(true, std::memory_order_release);
    mAwaitingWriterSince = framesRead;
    // The ring's fill before the writer's count: a period written in between is counted later,
    // never twice (counted twice, the host would hear the ring's stale samples).
    mAwaitHeld = c.fillRelative() + c.getDelay();
    mAwaitWritten = mInputFramesWritten.load(std::memory_order_acquire);
    mAwaitRead = 0;
}

double OrvixDeviceObject::awaitedHeld() const {
    return mAwaitHeld + double(mInputFramesWritten.load(std::memory_order_acquire) - mAwaitWritten) -
           mAwaitRead;
}

// A reader that went ahead of a late writer (on purpose) leaves the rings' pass counts off once the
// writer has passed it again: they are cleared, the read positions kept.
void OrvixDeviceObject::reanchorInputRings() {
    auto keep = [](CSampleRateConverter& c) {
        const double r = c.getReadPos();
        c.resync();
        double d = r - c.getReadPos();
        if (d > CSampleRateConverter::kCapacity / 2)
            d -= CSampleRateConverter::kCapacity;
        else if (d < -CSampleRateConverter::kCapacity / 2)
            d += CSampleRateConverter::kCapacity;
        c.advanceRead(d);
    };
    for (auto& c : mInputConverters)
        keep(*c);
    if (mReferenceConverter) keep(*mReferenceConverter);
}

bool OrvixDeviceObject::checkInputFills(bool beforeRead) {
    // Before the host's read the ring holds the block it is about to read as well.
    const double highest =
        inputFillLimit() + (beforeRead ? double(latencyHostBlock()) * mInputFactor.ratio : 0.0);
    const uint64_t framesRead = mInputFramesRead.load(std::memory_order_relaxed);
    if (mAwaitingWriter && !mInputConverters.empty()) {
        // However long the writer's thread stays away, the read position goes on at its pace and
        // the notes stamped from it keep their time once the late periods (or their gap) come.
        // A writer back on time for a while that still leaves the rings dry wrote elsewhere (a
        // restarted stream): the rings are resynchronised.
        if (inputWriterLate()) mAwaitingWriterSince = framesRead;
        const double held = awaitedHeld();
        // A writer writing on time again with nothing more of the unit's waiting for it is back for
        // good: what it is short of the host's reads never comes (the unit's clock stood still with
        // a starved bus). The rings resynchronise now, before a block's notes are stamped from a
        // read position that would move back under them.
        const bool backShort = mInputFramesWritten.load(std::memory_order_acquire) > mAwaitWritten &&
                               !inputWriterLate() && pendingInputFrames() < uint32_t(std::max(mUSBBlockSize, 1));
        if (held < kLowestFill && !backShort &&
            framesRead - mAwaitingWriterSince < uint64_t(kAwaitWriterSeconds * mHostRate))
            return false;
        mAwaitingWriter = false;
        mWriterAwaited.store(false, std::memory_order_release);
        // The rings' own distances hold a reader within half a ring of the writer.
        if (std::fabs(held - mInputConverters[0]->getDelay()) < CSampleRateConverter::kCapacity / 2)
            reanchorInputRings();
        if (held < kLowestFill) {
            // The writer is back on time short of what the host read meanwhile: the read position
            // goes back to its delay behind it. The stamps' offset stays: the frames the driver
            // dropped on the way were written as silence, so the unit's samples land where its
            // clock says. A writer short of what the wall clock spanned ran on a unit clock that
            // stood still with it (a starved bus), not one that lost frames.
            record(0x469, 56, "Delta / SRC factor", static_cast<float>(100.0 * held));
            mConverterResets.fetch_add(1, std::memory_order_relaxed);
            restartControl(false);
            mLastLimitSide = -1;
            resyncInputRings(!beforeRead);
            return true;
        }
    } else if (!mInputConverters.empty() && mInputConverters[0]->fill() < kLowestFill && inputWriterLate() &&
               mInputConverters[0]->fill() > -kHeldFillLimit) {
        // Before the read: the block's read waits for the writer instead of a resync.
        startAwaitingWriter(framesRead);
        return false;
    }
    // No note in flight: the read position goes on at the measured pace, and nothing moves.
    if (mPendingRatio > 0 && mHeldJump.load(std::memory_order_relaxed) == 0.0 &&
        framesRead >= mNotesSoundBy.load(std::memory_order_relaxed))
        takeUpPendingRatio();
    const int64_t lastCallNs = mOutputWrittenAtNs.load(std::memory_order_acquire);
    const bool hostStalled = hostStalledSinceLastCall();
    // Before the read, a fill past this leaves the block's notes stamped in the unit's past. A host
    // back from a stall goes by the stamps' deadline. One whose calls each came some ms late, none
    // of them late enough to count as a stall, grows the rings past it within the wait the check
    // after the read gives a ring too full only briefly (at small blocks, from far below it); the
    // growth the deadline leaves room for is then spent, and what the unit needs itself is left.
    const double stampsPastFill =
        stampDeadline() +
        (hostStalled ? 0.0 : (kStampLeadPeriods - kUnitLeadPeriods) * double(mUSBBlockSize));
    if (mHeldJump.load(std::memory_order_relaxed) != 0.0 && !mInputConverters.empty()) {
        const double fill = mInputConverters[0]->fill();
        // A host back from a stall, or one late on end, finds the rings fuller than the held jump
        // takes off: its block's notes would be stamped in the unit's past, and every note after
        // them until the rings had been too full for a while. The jump is measured again below
        // from the rings as they are now.
        const bool outgrown = beforeRead && fill - heldJumpsTotal() > stampsPastFill;
        if (!outgrown) {
            // A ring running dry meanwhile, or one far beyond its limit, cannot wait.
            if (framesRead < nextHeldJumpAt() && fill >= kLowestFill &&
                fill <= (nextHeldJumpAfterStall() ? kStallHeldFillLimit : kHeldFillLimit))
                return false;
            if (heldJumpOutrunsWriter(0)) {
                if (inputWriterLate()) return false;
                // The writer is back short: what the rings lack of the jump is what the stall
                // took back, and the resync puts them where the jump meant to, behind the writer
                // by their delay.
                record(0x469, 56, "Delta / SRC factor", static_cast<float>(100.0 * fill));
                mConverterResets.fetch_add(1, std::memory_order_relaxed);
                restartControl(false);
                resyncInputRings(!beforeRead);
                return true;
            }
            makeHeldJump();
            return true;
        }
    }
    // A host that misses its deadline finds the rings fuller by as much, and its next calls, in a
    // hurry, take it back. A jump there would be followed by a ring running dry once the host
    // caught up, and the resync back would move every note in flight: only rings too full for a
    // while (a host whose clock runs slow) or a host that was away jump.
    if (!beforeRead && !mInputConverters.empty()) {
        if (mInputConverters[0]->fill() <= highest)
            mTooFullSince = kNotTooFull;
        else if (mTooFullSince == kNotTooFull)
            mTooFullSince = framesRead;
    }
    const bool hostAway = lastCallNs <= 0 || double(nowNs() - lastCallNs) * 1e-9 > kTooFullSeconds;
    const bool tooFullBriefly =
        !hostAway &&
        (mTooFullSince == kNotTooFull || double(framesRead - mTooFullSince) < kTooFullSeconds * mHostRate);
    // Messages that waited for a restarted stream's clock go with this block, stamped for places
    // up to their wait before it: their stamps' deadline is earlier by as much.
    const double waited = beforeRead ? waitedFrames() : 0.0;
    for (size_t i = 0; i < mInputConverters.size(); ++i) {
        // Rings no host output reads stand at their delay plus the last resync's shift.
        if (i >= kPlainHostOutputs && !useAllDeviceInputs) break;
        const auto& c = mInputConverters[i];
        const double fill = c->fill();
        // A host catching up on a stall takes back what the rings gained meanwhile itself: a jump
        // would leave them short once it is back on time, and the notes stamped for after it late.
        if (mHostCatchingUp && fill > kLowestFill && fill <= kStallHeldFillLimit) continue;
        const bool stampsInFlight = framesRead < mStampsSoundBy.load(std::memory_order_relaxed);
        // A host whose pace runs ahead of the unit's faster than the controller follows drains the
        // rings. A resync once they are dry would move the notes in flight by a block or so: while
        // the rings still hold what those notes need, the jump back waits for them as a too full
        // ring's does (the host hears the unit's samples meanwhile; rings that run dry all the
        // same jump at once).
        if (!beforeRead && stampsInFlight && fill >= kLowestFill && fill <= highest && !inputWriterLate() &&
            drainedFill(*c, fill) < -kDrainedPerDelay * c->getDelay()) {
            const double shift = resyncShift(mInputWrittenAtNs, mDeviceRate, mUSBBlockSize,
                                             mVSTBlockSize > 0 ? mVSTBlockSize : 0, mInputFactor.ratio, true);
            const double jump = fill - c->getDelay() + shift;
            if (jump < 0) {
                record(0x469, 56, "Delta / SRC factor", static_cast<float>(100.0 * fill));
                mConverterResets.fetch_add(1, std::memory_order_relaxed);
                holdJump(jump, -1);
                return true;
            }
        }
        // Past their deadline they cannot wait either, as long as a resync (the ring back at its
        // delay, half a block of each side on top) gives them their places back.
        const double waitedDeadline = stampDeadline() - waited;
        const bool waitingPast =
            waited > 0 && fill > waitedDeadline &&
            c->getDelay() + 0.5 * double(latencyHostBlock() + mUSBBlockSize) < waitedDeadline;
        // A long host block on top of the limit reaches past the stamps' deadline: a ring within
        // its limits may already leave the block's notes stamped in the unit's past (a host whose
        // pace runs slow, before the controller has followed it).
        const bool pastDeadline = beforeRead && fill > stampsPastFill;
        if (fill >= kLowestFill && fill <= highest && !waitingPast && !pastDeadline) continue;
        // A host about to stamp its block's notes with a ring so full that their stamps are in the
        // unit's past cannot wait, however briefly, or the notes come late by the excess. (A host
        // whose pace runs slow reaches the limit gradually: the check after the read takes that.)
        const bool stampsPast = beforeRead && (fill > stampsPastFill || waitingPast) &&
                                fill <= kStallHeldFillLimit;
        if (stampsPast && stampsInFlight) {
            const double shift = resyncShift(mInputWrittenAtNs, mDeviceRate, mUSBBlockSize,
                                             mVSTBlockSize > 0 ? mVSTBlockSize : 0, mInputFactor.ratio, false);
            const double jump = fill - c->getDelay() + shift;
            if (jump > 0) {
                record(0x469, 56, "Delta / SRC factor", static_cast<float>(100.0 * fill));
                mConverterResets.fetch_add(1, std::memory_order_relaxed);
                holdJump(jump, 1, true, hostStalled);
                return true;
            }
        }
        if (!stampsPast && fill > highest && fill <= kHeldFillLimit && tooFullBriefly) continue;
        // Before the host's read the ring holds a block more than after it: the check after the
        // read decides whether a jump waits.
        if (!stampsPast && beforeRead && stampsInFlight && fill > highest && fill <= kHeldFillLimit) continue;
        record(0x469, 56, "Delta / SRC factor", static_cast<float>(100.0 * fill));
        mConverterResets.fetch_add(1, std::memory_order_relaxed);
        // A jump of the read position moves every stamped note that has not sounded yet by as
        // much: the unit plays it at its stamp, and the host hears it wherever the ring's read
        // position then puts it. A ring too full (the host fell behind) holds its jump back until
        // those notes have sounded (a draining one does so above); the notes stamped meanwhile are
        // stamped for after it.
        if (stampsInFlight && fill > highest && fill <= kHeldFillLimit) {
            const double shift = resyncShift(mInputWrittenAtNs, mDeviceRate, mUSBBlockSize,
                                             mVSTBlockSize > 0 ? mVSTBlockSize : 0, mInputFactor.ratio, true);
            const double jump = fill - c->getDelay() + shift;
            if (jump > 0) {
                holdJump(jump, 1);
                return true;
            }
        }
        // A host whose clock is further off than the controller follows (a few per cent) runs
        // into the same limit again and again from the nominal ratio. The second time, what the
        // unit wrote against what the host read since the first is the clocks' true ratio: the
        // controller starts from it, and the rings stay at their target from then on. A single
        // stall (a unit or a host that stopped for a moment) only resets.
        const int side = fill < kLowestFill ? -1 : 1;
        restartControl(side == mLastLimitSide);
        mLastLimitSide = side;
        resyncInputRings(!beforeRead);
        return true;
    }
    return false;
}

double OrvixDeviceObject::heldJumpsAhead() const {
    double sum = 0;
    for (int i = 0; i < mHeldJumpsAheadCount; ++i)
        sum += mHeldJumpsAhead[i].jump;
    return sum;
}

void OrvixDeviceObject::holdJump(double jump, int side, bool afterStall, bool onTrial) {
    // A held jump that nothing was stamped for after yet is taken into this one.
    const double held = mHeldJump.load(std::memory_order_relaxed);
    if (held != 0.0 && (!mHeldCommitted || mHeldJumpsAheadCount < kHeldJumpsAhead)) {
        const double beyond = jump - (mHeldCommitted ? heldJumpsTotal() : heldJumpsAhead());
        if (beyond <= 0) return;
        if (mHeldCommitted) mHeldJumpsAhead[mHeldJumpsAheadCount++] = {held, mHeldJumpAt, mHeldAfterStall};
        jump = beyond;
    } else {
        mHeldJumpsAheadCount = 0;
    }
    mHeldRepeat = mLastLimitSide == side;
    mLastLimitSide = side;
    mHeldJumpAt = mStampsSoundBy.load(std::memory_order_relaxed);
    mHeldCommitted = false;
    mHeldAfterStall = afterStall;
    // Only a jump of its own can be dropped: one behind jumps ahead has messages stamped for them.
    mHeldOnTrial = onTrial && mHeldJumpsAheadCount == 0;
    mHeldJump.store(jump, std::memory_order_relaxed);
}

// A ring's fill relative to its target in the middle of the host's last block, the writer placed
// between its blocks: the blocks' phases take nothing off it.
double OrvixDeviceObject::drainedFill(const CSampleRateConverter& c, double fill) const {
    return controlFill(fill - c.getDelay(), mLastHostCallFrames.load(std::memory_order_relaxed), c.getRatio(),
                       mInputWrittenAtNs, mDeviceRate, mUSBBlockSize);
}

// While the writer is late the rings drain, and a starved bus takes back their excess itself: the
// unit's clock stands still, and the writer comes back short of what the host read meanwhile. A
// jump forward that the rings no longer hold would take the read position past the writer's last
// period, into the ring's previous lap (the host would hear those samples and the ring read as
// lapped). It waits for a late writer: back in full, the rings hold it again; back short, a resync
// takes its place.
bool OrvixDeviceObject::heldJumpOutrunsWriter(double framesToRead) const {
    const double jump =
        mHeldJumpsAheadCount > 0 ? mHeldJumpsAhead[0].jump : mHeldJump.load(std::memory_order_relaxed);
    if (jump <= 0 || mInputConverters.empty()) return false;
    const CSampleRateConverter& c = *mInputConverters[0];
    return c.fill() - jump < framesToRead * c.getRatio() + kLowestFill;
}

void OrvixDeviceObject::makeHeldJump() {
    double jump;
    if (mHeldJumpsAheadCount > 0) {
        jump = mHeldJumpsAhead[0].jump;
        std::copy(mHeldJumpsAhead + 1, mHeldJumpsAhead + mHeldJumpsAheadCount, mHeldJumpsAhead);
        --mHeldJumpsAheadCount;
    } else {
        jump = mHeldJump.exchange(0.0, std::memory_order_relaxed);
    }
    mTooFullSince = kNotTooFull;
    for (size_t i = 0; i < mInputConverters.size(); ++i) {
        // Rings no host output reads stand still (their fill stays at the delay).
        if (i >= kPlainHostOutputs && !useAllDeviceInputs) break;
        mInputConverters[i]->advanceRead(jump);
    }
    if (mReferenceConverter) mReferenceConverter->advanceRead(jump);
    // Notes stamped for after the jump were stamped at the ratio in force: while one is still to
    // sound the ratio stays.
    if (mInputFramesRead.load(std::memory_order_relaxed) < mNotesSoundBy.load(std::memory_order_relaxed)) {
        // The ratio measured at a repeated limit waits until they have sounded.
        const double measured = mHeldRepeat ? measuredInputRatio() : 0.0;
        mInputControl.resetTo(mInputFactor.ratio);
        mPendingRatio = measured;
    } else {
        restartControl(mHeldRepeat);
    }
    for (auto& c : mInputConverters)
        c->setRatio(mInputFactor.ratio);
    if (mReferenceConverter) mReferenceConverter->setRatio(mInputFactor.ratio);
    restartInputCount();
}

double OrvixDeviceObject::measuredRatioSince(const ClockSpan& from) const {
    const double written = mWrittenAtCall - from.written - (mWrittenInStalls - from.writtenInStalls);
    const uint64_t read = mReadAtCall - from.read;
    return read >= uint64_t(mHostRate / 4) && written > 0 ? written / double(read) : 0.0;
}

bool OrvixDeviceObject::hostStalledSinceLastCall() const {
    const int64_t lastCallNs = mOutputWrittenAtNs.load(std::memory_order_acquire);
    return lastCallNs > 0 &&
           double(nowNs() - lastCallNs) * 1e-9 * mHostRate > latencyHostBlock() + kStallSeconds * mHostRate;
}

void OrvixDeviceObject::countHostCall() {
    // Released after the connect's and the resume's writes of the rates and sizes read below.
    if (!mConvertersReady.load(std::memory_order_acquire) || mSuspended) {
        mCountingHostCalls = false;
        mHostCatchingUp = false;
        return;
    }
    const double written = inputFramesWrittenNow();
    const uint64_t read = mInputFramesRead.load(std::memory_order_relaxed);
    if (!mCountingHostCalls) {
        // Calls before the stream ran measured nothing: no span reaches back to them.
        mCountingHostCalls = true;
        mHostCatchingUp = false;
        mStallsOwed = 0;
        mWrittenAtCall = written;
        mReadAtCall = read;
        mInputSpan = mOutputSpan = spanFromThisCall();
        return;
    }
    // What the call's frames take of the unit's at the pace measured so far (or the ratio in force).
    const double pace = measuredInputRatio();
    const double expected = double(read - mReadAtCall) * (pace > 0 ? pace : mInputFactor.ratio);
    const double excess = written - mWrittenAtCall - expected;
    // The host's events and its block each start a count: the second, with nothing read since, tells
    // nothing of the call's time (it once settled the account of a host still catching up).
    const bool sameCall = read == mReadAtCall;
    if (!sameCall) {
        mHostCatchingUp = -excess >= 0.5 * expected && (mStallsOwed > 0 || mHostCatchingUp);
        // The next call after a stall that held a jump: one that catches up drains the rings
        // itself, and the jump would never be made. No note was stamped for after it: it goes, and
        // the messages from now on keep their own places.
        if (mHostCatchingUp && heldJumpOnTrial()) {
            mHeldJump.store(0.0, std::memory_order_relaxed);
            mLastLimitSide = 0;
        }
        mHeldOnTrial = false;
    }
    if (hostStalledSinceLastCall()) {
        if (excess > 0) {
            mWrittenInStalls += excess;
            mStallsOwed += excess;
        }
    } else if (mStallsOwed > 0 && -excess > kStallSeconds * mDeviceRate) {
        // A call that came early by as much as a stall is late: the host is catching up on it.
        const double back = std::min(mStallsOwed, -excess);
        mWrittenInStalls -= back;
        mStallsOwed -= back;
    } else if (!sameCall) {
        mStallsOwed = 0;
    }
    mWrittenAtCall = written;
    mReadAtCall = read;
}

void OrvixDeviceObject::restartControl(bool repeatedLimit) {
    mPendingRatio = 0.0;
    const double measured = repeatedLimit ? measuredInputRatio() : 0.0;
    if (measured > 0)
        mInputControl.resetTo(measured);
    else
        mInputControl.reset();
}

void OrvixDeviceObject::takeUpPendingRatio() {
    mInputControl.resetTo(std::exchange(mPendingRatio, 0.0));
    for (auto& c : mInputConverters)
        c->setRatio(mInputFactor.ratio);
    if (mReferenceConverter) mReferenceConverter->setRatio(mInputFactor.ratio);
}

void OrvixDeviceObject::restartInputCount() {
    mInputSpan = spanFromThisCall();
}

double OrvixDeviceObject::inputFramesWrittenNow() const {
    return double(mInputFramesWritten.load(std::memory_order_acquire)) +
           writerAdvance(mInputWrittenAtNs.load(std::memory_order_acquire), mDeviceRate, mUSBBlockSize);
}

void OrvixDeviceObject::checkConverterFills() {
    const double highest = kHighestFillPerDelay * initialDelay;
    checkInputFills();
    for (auto& c : mOutputConverters) {
        const double fill = c->fill();
        if (fill >= kLowestFill && fill <= highest) continue;
        mConverterResets.fetch_add(1, std::memory_order_relaxed);
        // As on the input side: at the same limit again, the output controller starts from the
        // clocks' measured ratio (host frames per unit frame), so that a host whose pace is some
        // per cent off does not run the rings dry again and again.
        const int side = fill < kLowestFill ? -1 : 1;
        const double measured = side == mOutputLimitSide ? measuredRatioSince(mOutputSpan) : 0.0;
        mOutputLimitSide = side;
        mOutputSpan = spanFromThisCall();
        mOutputResetRatio.store(measured > 0 ? 1.0 / measured : 0.0, std::memory_order_relaxed);
        mOutputResetRequested = true;
        break;
    }
}

// ---- the driver's period ----

uint32_t OrvixDeviceObject::selectedDeviceCount(uint32_t (HVWinDevice::*count)() const) const {
    if (!state) return 0;
    // Read on the buffer-switch and host threads: a removal may clear the selection meanwhile.
    HVDeviceManager::Reading reading(state->driver ? state->driver->deviceManager() : nullptr);
    HVWinDevice* device = std::atomic_ref<HVWinDevice*>(state->selected).load();
    return device ? (device->*count)() : 0;
}

uint32_t OrvixDeviceObject::droppedInputFrames() const {
    return selectedDeviceCount(&HVWinDevice::droppedInputFrames);
}

uint32_t OrvixDeviceObject::pendingInputFrames() const {
    return selectedDeviceCount(&HVWinDevice::pendingInput);
}

void OrvixDeviceObject::bufferSwitch(int32_t index, uint32_t position) {
    mBufferSwitches.fetch_add(1, std::memory_order_relaxed);
    record(0x402, 9);
    if (!mConvertersReady.load(std::memory_order_acquire)) {
        mPeriodsSkipped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (index < 0 || index > 1 || !mInputBuffers[index][0]) {
        record(0x402, 42, "no pointers");
        return;
    }
    const int32_t frames = mUSBBlockSize;
    if (mResyncPending.load(std::memory_order_acquire)) {
        mExpectedPosition = position;
        mSyncValid = false;
        mResetRegardless = true;
        scheduleTimestampReset(250, 40000);
        mResyncPending = false;
        mSyncSeen = true;
        mDroppedSeen = droppedInputFrames();
    }
    mPeriodsProcessed.fetch_add(1, std::memory_order_relaxed);
    mFramesProcessed.fetch_add(static_cast<uint32_t>(frames), std::memory_order_relaxed);
    applyOutputRequests();

    // Frames the driver client dropped (its ring ran over while this thread stalled) came before
    // this period; its time-stamp filter restarts without them, so they are counted here.
    const uint32_t dropped = droppedInputFrames();
    const uint32_t lost = dropped - mDroppedSeen;
    mDroppedSeen = dropped;
    const bool positionGap = position != mExpectedPosition && position != 0;
    if (positionGap || lost > 0) {
        // Compared modulo 2^32; a position that went back loses nothing in the input rings.
        const int32_t gap = positionGap ? static_cast<int32_t>(position - mExpectedPosition) : 0;
        mDiscontinuities.fetch_add(1, std::memory_order_relaxed);
        const auto skipped =
            static_cast<int32_t>(std::min<int64_t>(int64_t(std::max(gap, 0)) + lost, INT32_MAX));
        if (skipped > 0) {
            for (auto& c : mInputConverters)
                c->skipWrite(skipped);
            if (mReferenceConverter) mReferenceConverter->advanceWrite(skipped);
            // Counted once in the rings: a reader awaiting this writer goes by the count.
            mInputFramesWritten.fetch_add(uint64_t(skipped), std::memory_order_release);
        }
        resyncOutputRings();
        if (mAwaitingSpike) scheduleTimestampReset(1000, 1000);
    }
    mExpectedPosition = position + static_cast<uint32_t>(frames);

    auto unitInput = [&](int channel) { return static_cast<int32_t*>(mInputBuffers[index][channel]); };
    int32_t* spikeA = unitInput(kSpikeChannelA);
    int32_t* spikeB = unitInput(kSpikeChannelB);
    if (spikeA && spikeB) {
        if (mAwaitingSpike)
            findTimestampSpike(spikeA, spikeB, frames);
        else if (mResetUnanswered.load(std::memory_order_acquire) && takeTimestampSpike(spikeA, spikeB, frames))
            mResetScheduled = false;
        else if (mResetScheduled)
            sendTimestampResetWhenQuiet(index);
        else if (outside(spikeA[0], kQuietLimit) || outside(spikeB[0], kQuietLimit))
            scheduleTimestampReset(1000, 3000);
    }

    for (int i = 0; i < numOutputs; ++i) {
        if (i >= kPlainHostOutputs && !useAllDeviceInputs) break;
        if (const int32_t* samples = unitInput(unitChannelOfHostOutput(i)))
            mInputConverters[i]->writeInt(samples, frames);
        else
            mInputConverters[i]->skipWrite(frames);
    }
    if (mReferenceConverter) mReferenceConverter->advanceWrite(frames);
    mInputFramesWritten.fetch_add(uint64_t(frames), std::memory_order_release);
    mInputWrittenAtNs.store(periodEndNs(), std::memory_order_release);

    if (numInputs < 1) {
        record(0x402, 10);
        return;
    }
    double fill = 0;
    for (int i = 0; i < numInputs; ++i) {
        auto* out = i < 8 ? static_cast<int32_t*>(mOutputBuffers[index][i]) : nullptr;
        fill = out ? mOutputConverters[i]->readInt(out, frames) : mOutputConverters[i]->advanceReadBy(frames);
    }
    // Plain delay lines do not step by a ratio, and their reads report no fill to steer by.
    if (mOutputConverters[0]->isInterpolating()) {
        const double r = mOutputControl.step(controlFill(fill, frames, mOutputFactor.ratio, mOutputWrittenAtNs,
                                                         mHostRate, mLastHostCallFrames.load(std::memory_order_relaxed)));
        for (auto& c : mOutputConverters) {
            c->setRatio(r);
            c->advanceRead(0);
        }
    }
    record(0x402, 10);
}

// ---- the host's block ----

void OrvixDeviceObject::prepareProcess(bool freezeRatio) {
    record(0x46a, 1);
    // The thread processing the host's block writes MIDI directly (stamped with its time) from
    // the block's start, whichever thread the host calls on: its first block after idling, or
    // one on another thread than the last, would otherwise defer its events and lose their time.
    mDirectWriter.store(GetCurrentThreadId(), std::memory_order_relaxed);
    countHostCall();
    mInputControl.freeze(freezeRatio);
    mOutputFreeze = freezeRatio;
    if (mSyncSeen.load(std::memory_order_acquire) && mHostBlockCompleted.load(std::memory_order_relaxed)) {
        mSyncSeen = false;
        record(0x46d, 0, nullptr, static_cast<float>(mBufferSwitches.load(std::memory_order_relaxed)));
        if (!mResyncPending.load(std::memory_order_acquire)) reinitConverters();
    }
    // The block's notes are stamped from the rings' read position: a host back from a pause
    // (the unit went on writing) finds the rings at their target before it stamps, not after.
    if (mConvertersReady.load(std::memory_order_acquire) && !mSuspended) {
        checkInputFills(true);
        mReadPositionAtNs.store(std::max<int64_t>(nowNs(), 1), std::memory_order_release);
    }
    record(0x46a, 2);
}

void OrvixDeviceObject::process(const float* const* inputs, float** outputs, int frames, bool, bool) {
    if (frames <= 0) return;
    record(0x403, 9);
    mLastProcessTick.store(GetTickCount(), std::memory_order_relaxed);
    mIdle = false;
    sendPartLatencyMessages();

    // A host that never gave its block size completes a block with every call.
    const int32_t block = mVSTBlockSize > 0 ? mVSTBlockSize : frames;
    int32_t collected = mCollectedHostFrames.load(std::memory_order_relaxed);
    if (collected + frames >= block) {
        midiTick();
        collected -= block;
        mHostBlockCompleted = true;
        record(0x46c, 40, "fire");
    } else {
        mHostBlockCompleted = false;
        record(0x46c, 40, "collecting");
    }
    // Calls longer than the block would otherwise pile up here without end.
    mCollectedHostFrames.store(std::clamp(collected + frames, 0, block - 1), std::memory_order_relaxed);
    // After the tick: what the tick stamped was placed from this call's start.
    mHostFramesSeen.fetch_add(uint64_t(frames), std::memory_order_relaxed);

    if (!mOpen || mSuspended || !mConvertersReady.load(std::memory_order_acquire)) {
        if (outputs)
            // The host's buffers are the ones it asked for; the converters' count belongs to a
            // stream that may be starting on another thread.
            for (int c = 0; c < requestedOutputs; ++c)
                if (outputs[c]) std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));
        record(0x403, 42, "passive");
        return;
    }
    mHostBlocks.fetch_add(1, std::memory_order_relaxed);
    mFramesProcessed.fetch_add(static_cast<uint32_t>(frames), std::memory_order_relaxed);

    for (int i = 0; i < numInputs; ++i) {
        const float* in = sendHostInputs && inputs ? inputs[i] : nullptr;
        if (in)
            mOutputConverters[i]->writeFloat(in, frames);
        else
            mOutputConverters[i]->skipWrite(frames);
    }
    mLastHostCallFrames.store(frames, std::memory_order_relaxed);
    mOutputWrittenAtNs.store(nowNs(), std::memory_order_release);

    // A writer that is late (the driver client's thread woke late) leaves the rings short of this
    // block: the host hears silence for what is missing and the read position goes on at its
    // pace, so that the notes already stamped keep their time once the late periods come.
    const int32_t readable = framesBeforeWriter(frames);
    double fill = 0;
    auto readPiece = [&](int32_t from, int32_t count) {
        for (int i = 0; i < numOutputs; ++i) {
            float* out = outputs ? outputs[i] : nullptr;
            if (i >= kPlainHostOutputs && !useAllDeviceInputs) {
                if (out) std::memset(out + from, 0, sizeof(float) * static_cast<size_t>(count));
                continue;
            }
            if (out) out += from;
            CSampleRateConverter& c = *mInputConverters[i];
            if (i == 0) fill = out ? c.readFloat(out, count) : c.advanceReadBy(count);
            else if (out) c.readFloat(out, count);
            else c.advanceReadBy(count);
        }
        if (mReferenceConverter) mReferenceConverter->advanceReadBy(count);
        mInputFramesRead += uint64_t(count);
    };
    // A jump held after a stall comes at the frame it waits for, so that the notes right after
    // the ones in flight need not wait for the next block: the block is read in pieces.
    for (int32_t done = 0; done < readable;) {
        int32_t piece = readable - done;
        if (mHeldJump.load(std::memory_order_relaxed) != 0.0 && nextHeldJumpAfterStall() &&
            readable == frames && !mAwaitingWriter && !heldJumpOutrunsWriter(readable - done)) {
            const uint64_t at = nextHeldJumpAt(), read = mInputFramesRead.load(std::memory_order_relaxed);
            if (at > read && at < read + uint64_t(piece)) piece = int32_t(at - read);
        }
        readPiece(done, piece);
        done += piece;
        if (done < readable) makeHeldJump();
    }
    if (readable < frames) {
        for (int i = 0; i < numOutputs; ++i) {
            float* out = outputs ? outputs[i] : nullptr;
            if (out) std::memset(out + readable, 0, sizeof(float) * static_cast<size_t>(frames - readable));
            if (i >= kPlainHostOutputs && !useAllDeviceInputs) continue;
            CSampleRateConverter& c = *mInputConverters[i];
            c.advanceRead(double(frames - readable) * c.getRatio());
            if (i == 0) fill = c.fillRelative();
        }
        if (mReferenceConverter)
            mReferenceConverter->advanceRead(double(frames - readable) * mReferenceConverter->getRatio());
        mInputFramesRead += uint64_t(frames - readable);
    }
    if (mAwaitingWriter) mAwaitRead += double(frames) * mInputConverters[0]->getRatio();

    if (mHostBlockCompleted.load(std::memory_order_relaxed)) {
        record(0x46b, 48, "delta");
        // While the writer is late the fill says nothing of the clocks.
        if (mInputConverters[0]->isInterpolating() && !mAwaitingWriter) {
            const double r = mInputControl.step(
                controlFill(fill, block, mInputFactor.ratio, mInputWrittenAtNs, mDeviceRate, mUSBBlockSize));
            for (auto& c : mInputConverters) {
                c->setRatio(r);
                c->advanceRead(0);
            }
            if (mReferenceConverter) mReferenceConverter->setRatio(r);
        }
        checkConverterFills();
    }
    record(0x403, 10);
}

// ---- time-stamp synchronisation ----

void OrvixDeviceObject::scheduleTimestampReset(int ms, int waitMs) {
    mSamplesSinceReset = 0;
    mAwaitingSpike = false;
    mResetCountdown = static_cast<int32_t>(ms * static_cast<double>(mHostRate) * 0.001);
    mSpikeWaitLimit = static_cast<int32_t>(waitMs * static_cast<double>(mHostRate) * 0.001);
    mResetScheduled = true;
}

void OrvixDeviceObject::rescheduleTimestampReset() {
    mSamplesSinceReset = 0;
    mAwaitingSpike = false;
    mResetCountdown = mSpikeWaitLimit = static_cast<int32_t>(static_cast<double>(mHostRate) * 1000 * 0.001);
    mResetScheduled = true;
}

void OrvixDeviceObject::sendTimestampResetWhenQuiet(int32_t index) {
    // Loud spike channels could pass for the spike; after a restart the other channels' music
    // does not hold the reset back.
    const bool clockPending = mClockPending.load(std::memory_order_acquire);
    const int firstChannel =
        mResetRegardless.load(std::memory_order_relaxed) || clockPending ? kSpikeChannelA : 2;
    for (int channel = firstChannel; channel < kUnitChannels; ++channel) {
        const auto* samples = static_cast<const int32_t*>(mInputBuffers[index][channel]);
        if (!samples) continue;
        for (int32_t i = 0; i < mUSBBlockSize; ++i)
            if (outside(samples[i], kQuietLimit)) {
                mResetCountdown = kQuietRestart;
                return;
            }
    }
    // The host's notes wait for the unit's clock: the reset goes now.
    if (clockPending && mWaitingCount.load(std::memory_order_acquire) > 0) mResetCountdown = 0;
    mResetCountdown -= mUSBBlockSize;
    if (mResetCountdown > 0) return;
    mResetScheduled = false;
    mResetRegardless = false;
    mResetMessageSent = false;
    mSamplesSinceReset = 0;
    mAwaitingSpike = true;
    push(kTimestampReset, sizeof kTimestampReset, 0, kCableShort);
}

void OrvixDeviceObject::findTimestampSpike(int32_t* channel4, int32_t* channel5, int32_t count) {
    // Until the host's next tick sends it, the message waits in the deferred ring: a spike cannot
    // answer it yet, and the wait for the answer has not begun.
    if (!mResetMessageSent.load(std::memory_order_acquire)) {
        // It may still answer the reset before, whose wait ran out.
        if (mResetUnanswered.load(std::memory_order_acquire) && takeTimestampSpike(channel4, channel5, count))
            return;
        for (int32_t i = 0; i < count; ++i)
            if (outside(channel4[i], kSpikeLimit) || outside(channel5[i], kSpikeLimit)) {
                rescheduleTimestampReset();
                return;
            }
        return;
    }
    const int32_t before = mSamplesSinceReset.load(std::memory_order_relaxed);
    if (takeTimestampSpike(channel4, channel5, count)) return;
    mSamplesSinceReset = before + count;
    if (mSamplesSinceReset > mSpikeWaitLimit) rescheduleTimestampReset();
}

bool OrvixDeviceObject::takeTimestampSpike(int32_t* channel4, int32_t* channel5, int32_t count) {
    bool found = false;
    const int32_t writePosition = mInputConverters.empty() ? 0 : mInputConverters[0]->getWritePos();
    for (int32_t i = 0; i < count; ++i) {
        if (!outside(channel4[i], kSpikeLimit) && !outside(channel5[i], kSpikeLimit)) continue;
        if (!found) {
            found = true;
            mSamplesSinceReset = count - i;
            mClockOffset.store(static_cast<double>(writePosition) + i, std::memory_order_relaxed);
            mClockOffsetChanged.store(true, std::memory_order_release);
            mAwaitingSpike = false;
            mResetUnanswered.store(false, std::memory_order_release);
            mSyncValid = true;
            mClockPending.store(false, std::memory_order_release);
        }
        channel4[i] = 0;
        channel5[i] = 0;
    }
    return found;
}
