// MIDI in and out of the device object: the deferred ring, the encoder with its two output
// stages, the time stamps, the pump, and the decoder of what the unit sends.
#include "device/OrvixDeviceObject.h"

#include "device/HVDeviceProxy.h"
#include "model/RemoteDevice.h"
#include "platform/win32/Debug.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr uint32_t kStage = OrvixDeviceObject::kStageBytes;

uint32_t used(uint32_t read, uint32_t write) {
    return (write + kStage - read) % kStage;
}

// One packet slot always stays empty, so that read == write means empty.
uint32_t room(uint32_t read, uint32_t write) {
    return kStage - 4 - used(read, write);
}

uint32_t packetOf(uint8_t header, uint8_t b1, uint8_t b2, uint8_t b3) {
    const uint8_t bytes[4] = {header, b1, b2, b3};
    uint32_t packet;
    std::memcpy(&packet, bytes, 4);
    return packet;
}

uint32_t byteSwap(uint32_t v) {
    return __builtin_bswap32(v);
}

// The code index of a message of at most three bytes.
uint8_t shortCin(uint8_t status) {
    switch (status) {
    case 0xF1:
    case 0xF3:
    case 0xF6:
        return 2;
    case 0xF2:
    case 0xF4:
    case 0xF5:
        return 3;
    default:
        return status >> 4;
    }
}

int32_t toInt(double v) {
    if (!(v == v)) return 0;
    return static_cast<int32_t>(std::clamp(v, double(std::numeric_limits<int32_t>::min()),
                                           double(std::numeric_limits<int32_t>::max())));
}

const char kHex[] = "0123456789ABCDEF";

// A note's attack, in host frames, that a jump of the read position must not cut.
constexpr uint64_t kAttackFrames = 528;
// The converter's taps past a message's sample.
constexpr uint64_t kTapFrames = 16;
// The longest the host's messages wait for the unit's clock after a stream start.
constexpr double kClockWaitSeconds = 0.5;
// How far ahead of the unit's clock a waiting message is stamped at most: the unit reads a stamp's
// 14 bits as ahead up to half their range; the rest is room for a held jump and the fill's error.
constexpr double kStampReach = 8192 - 1024;

constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelease = std::memory_order_release;

} // namespace

// ---- push ----

bool OrvixDeviceObject::push(const uint8_t* data, uint32_t length, int time, int port) {
    record(0x406, 5);
    // Only these two ports reach the unit; the caller learns that nothing was queued.
    if (!data || length == 0 || (port != kCableShort && port != kCableTimestamp)) return false;
    if (GetCurrentThreadId() != mDirectWriter.load(std::memory_order_relaxed))
        return deferMessage(data, length);
    if (waitForClock(data, length, time)) return true;
    return queueMessage(data, length, time, port, Stamp::Host);
}

bool OrvixDeviceObject::queueMessage(const uint8_t* data, uint32_t length, int time, int port, Stamp how) {
    uint8_t status = data[0];
    if (status < 0xF0) status &= 0xF0;
    if (status == 0x90 || mTransportPlaying) {
        if (!mResetRegardless.load(std::memory_order_relaxed))
            mResetCountdown.store(44100, std::memory_order_relaxed);
        if (mAwaitingSpike.load(std::memory_order_relaxed) &&
            mSamplesSinceReset.load(std::memory_order_relaxed) < mTimestampLatency && time <= 0)
            time = 1;
    }
    // Room for the message (and its stamp) first: a stamp without its message would shift the
    // next one. Until a restarted stream's clock is found a stamp would count from the stopped
    // stream's offset, and while no host block reads (none yet since the start, or the host idles)
    // from a read position that stands still while the unit plays on: the unit may read it as one
    // far ahead and hold everything behind it, its counter reset and the start-up dumps included,
    // so that the notes waiting for the clock lose their place. What goes meanwhile goes
    // unstamped, at once. So do the unit's clock messages while the writer is late, from its
    // first missed period on: the read position, and a jump held for after it, may then run ahead
    // of where the unit's samples will land (a unit whose clock stood still with a starved bus,
    // the rings draining what they held), and one stamped from it would hold back the notes after
    // the resync that follows (the unit plays in arrival order).
    // So do the clock, the song position and the clock phase while a jump held by a stalled host
    // call waits for its next call (notes stamped for after it commit it): a host that catches up
    // drains the rings itself and the jump is dropped, and one stamped for after it would hold back
    // every message after it by the jump; one stamped for its own place may lie so far back that the
    // unit reads it as far ahead.
    const bool stamping =
        mUseTimestamps && mConvertersReady.load(std::memory_order_acquire) && how != Stamp::None &&
        !mClockPending.load(std::memory_order_acquire) && readPositionCurrent() &&
        !(status > 0xF0 && (mWriterAwaited.load(std::memory_order_acquire) || inputWriterLate())) &&
        !((status & 0xE0) != 0x80 && heldJumpOnTrial());
    if (stamping && room(mPacketRead.load(kAcquire), mPacketWrite.load(kAcquire)) < 4) return false;
    const uint32_t packetWriteBefore = mPacketWrite.load(kAcquire);
    if (stamping) emitTimestamp(data, length, time, how == Stamp::KeptPlace);
    if (!encodeMidi(data, length, port)) {
        mPacketWrite.store(packetWriteBefore, kRelease);
        return false;
    }
    // Queued on the direct path, it goes out with this tick's pump.
    if (length == sizeof kTimestampReset && std::memcmp(data, kTimestampReset, length) == 0) {
        mResetUnanswered.store(true, std::memory_order_release);
        mResetMessageSent.store(true, std::memory_order_release);
    }
    record(0x406, 46);
    return true;
}

bool OrvixDeviceObject::readPositionCurrent() const {
    const int64_t at = mReadPositionAtNs.load(std::memory_order_acquire);
    return at > 0 && nowNs() - at <= int64_t(idleAfterMs()) * 1000000;
}

bool OrvixDeviceObject::waitForClock(const uint8_t* data, uint32_t length, int time) {
    if (mReplaying) return false;
    const int count = mWaitingCount.load(std::memory_order_relaxed);
    if (count == 0) {
        // Only a note that would be stamped for the latency starts the wait: one the host wants
        // at once (a realtime event, a stopped transport's note) goes at once as ever.
        const uint8_t kind = data[0] & 0xF0;
        if (!mClockPending.load(std::memory_order_acquire) || !mOpen || (kind != 0x80 && kind != 0x90) ||
            length < 3 || time < 0 || !mUseTimestamps || !mUseLuxuryLatency || mLuxuryLatencyOffset <= 0 ||
            (mRealtimeWhenStopped && !mTransportPlaying))
            return false;
    }
    // What follows a waiting note waits behind it, so that the unit gets the host's order; a
    // long message cannot wait and overtakes. What waits goes ahead of it if it can: the unit
    // plays in arrival order, and one stamped for the host's block (the clock phase after a stall)
    // held the notes that waited back to its own time. With the list full, what waits goes at once.
    if (length > sizeof WaitingMessage::bytes) {
        sendWaitingMessages();
        return false;
    }
    if (count >= kWaitingMessages) {
        sendWaitingMessages(true);
        return waitForClock(data, length, time);
    }
    WaitingMessage& m = mWaiting[count];
    m.hostFrame = mHostFramesSeen.load(std::memory_order_relaxed);
    m.time = time;
    m.length = static_cast<uint8_t>(length);
    std::memcpy(m.bytes, data, length);
    mWaitingCount.store(count + 1, std::memory_order_release);
    return true;
}

void OrvixDeviceObject::sendWaitingMessages(bool atOnce) {
    const int count = mWaitingCount.load(std::memory_order_relaxed);
    if (count == 0) return;
    const uint64_t now = mHostFramesSeen.load(std::memory_order_relaxed);
    // Only a host block stamps them: the poll writing in a stalled host's place would stamp them
    // from a read position that stands still while the unit plays on, or send them unstamped.
    const bool hostReads =
        !mSuspended && mConvertersReady.load(std::memory_order_acquire) && readPositionCurrent();
    if (mClockPending.load(std::memory_order_acquire) && !atOnce) {
        // A unit whose clock does not come back (its reset unanswered): after half a second what
        // waits goes at once, unstamped, in order.
        if (!hostReads || double(now - mWaiting[0].hostFrame) < kClockWaitSeconds * mHostRate) return;
        atOnce = true;
    }
    if (!atOnce && !hostReads) return;
    // The rings' read position stands at the host's current frame: each message is stamped for
    // its place counted back from here. When the first one's place passed while the clock was
    // unknown (the unit has played beyond it), it is struck at once and what waited behind it
    // keeps its distance from it: a note's release that also passed would otherwise go with it
    // and the note would never be heard.
    int64_t behind = 0;
    const bool stamped = !atOnce && !mInputConverters.empty();
    const double drift = mInputFactor.nominalRatio > 0 ? mInputFactor.ratio / mInputFactor.nominalRatio : 1.0;
    const double fill = stamped ? mInputConverters[0]->fill() : 0.0;
    if (stamped) {
        const int64_t first = int64_t(mWaiting[0].time) - int64_t(now - mWaiting[0].hostFrame);
        const double played = fill / drift - double(mTimestampLatency);
        if (double(first) < played) behind = int64_t(std::floor(played)) - first;
    }
    int sent = 0;
    for (; sent < count; ++sent) {
        const WaitingMessage& m = mWaiting[sent];
        const int64_t time = int64_t(m.time) - int64_t(now - m.hostFrame) + behind;
        const int t = int(std::max<int64_t>(time, std::numeric_limits<int>::min() / 2));
        // A stamp reaches less than half its 14 bits ahead of the unit's clock: one further is read
        // as past and goes at once, behind the last one in reach (a release that waited with its
        // note cut the note short). What lies beyond goes with a later block, at its place.
        if (stamped && (double(t) * mDeviceRate / double(mHostRate) + double(mTimestampLatency)) * drift - fill >=
                           kStampReach)
            break;
        if (!queueMessage(m.bytes, m.length, t, kCableShort, atOnce ? Stamp::None : Stamp::KeptPlace)) break;
    }
    // What did not fit or is out of reach goes first at the next tick, at the same distance.
    for (int i = sent; i < count; ++i)
        mWaiting[i].time =
            int(std::clamp<int64_t>(int64_t(mWaiting[i].time) + behind, std::numeric_limits<int>::min() / 2,
                                    std::numeric_limits<int>::max() / 2));
    std::memmove(&mWaiting[0], &mWaiting[sent], sizeof(WaitingMessage) * size_t(count - sent));
    mWaitingCount.store(count - sent, std::memory_order_release);
}

double OrvixDeviceObject::waitedFrames() const {
    if (mWaitingCount.load(std::memory_order_acquire) == 0 || mClockPending.load(std::memory_order_acquire))
        return 0.0;
    const int64_t first = int64_t(mWaiting[0].time) -
                          int64_t(mHostFramesSeen.load(std::memory_order_relaxed) - mWaiting[0].hostFrame);
    const double drift = mInputFactor.nominalRatio > 0 ? mInputFactor.ratio / mInputFactor.nominalRatio : 1.0;
    return first < 0 ? double(-first) * drift : 0.0;
}

bool OrvixDeviceObject::deferMessage(const uint8_t* data, uint32_t length) {
    if (length > kStageBytes - 12) return false;
    std::lock_guard<std::mutex> guard(mDeferredLock);
    const uint32_t need = 4 + length;
    uint32_t w = mDeferredWrite.load(std::memory_order_relaxed);
    const uint32_t r = mDeferredRead.load(kAcquire);
    // The writer never ends within 4 bytes of the ring's end (room for the wrap marker) and never
    // reaches the reader (the ring would look empty).
    if (w >= r) {
        if (w + need > kStageBytes - 4) {
            if (need >= r) return false;
            const uint32_t marker = kWrapMarker;
            std::memcpy(&mDeferred[w], &marker, 4);
            w = 0;
        }
    } else if (w + need >= r) {
        return false;
    }
    std::memcpy(&mDeferred[w], &length, 4);
    std::memcpy(&mDeferred[w + 4], data, length);
    mDeferredWrite.store(w + need, kRelease);
    return true;
}

// ---- encoder ----

bool OrvixDeviceObject::queueSlowPacket(uint32_t packet) {
    if (room(mSlowRead.load(kAcquire), mSlowWrite.load(kAcquire)) < 4) return false;
    const uint32_t at = mSlowWrite.load(kAcquire);
    std::memcpy(&mSlowQueue[at], &packet, 4);
    mSlowWrite.store((at + 4) % kStageBytes, kRelease);
    return true;
}

void OrvixDeviceObject::queueUsbMidiPacket(uint32_t packet) {
    const uint32_t at = mPacketWrite.load(kAcquire);
    std::memcpy(&mPackets[at], &packet, 4);
    mPacketWrite.store((at + 4) % kStageBytes, kRelease);
}

bool OrvixDeviceObject::encodeMidi(const uint8_t* data, uint32_t length, int port) {
    if (port != kCableShort && port != kCableTimestamp) return false;
    bool slow = length > 13 || mSlowRead.load(kAcquire) != mSlowWrite.load(kAcquire);
    uint8_t cable = static_cast<uint8_t>(port);

    if (length >= 4) {
        if (slow && length >= 13) cable = kCableLong;
        if (mBacklogPending.load(kAcquire)) {
            cable = kCableShort;
            slow = false;
        }
        const uint32_t packets = (length + 2) / 3;
        const uint32_t free = slow ? room(mSlowRead.load(kAcquire), mSlowWrite.load(kAcquire))
                                   : room(mPacketRead.load(kAcquire), mPacketWrite.load(kAcquire));
        if (free < packets * 4) return false;
        for (uint32_t at = 0; at < length; at += 3) {
            const uint32_t n = std::min<uint32_t>(3, length - at);
            const uint8_t cin = at + 3 < length ? 0x4 : n == 3 ? 0x7 : n == 2 ? 0x6 : 0x5;
            const uint32_t packet = packetOf(static_cast<uint8_t>(cable << 4 | cin), data[at],
                                             n > 1 ? data[at + 1] : 0, n > 2 ? data[at + 2] : 0);
            if (slow)
                queueSlowPacket(packet);
            else
                queueUsbMidiPacket(packet);
        }
        return true;
    }

    const uint8_t status = data[0];
    const uint32_t packet0 = packetOf(0, status, length >= 2 ? data[1] : 0, length >= 3 ? data[2] : 0);
    const uint8_t cin = shortCin(status);
    const uint8_t kind = status >> 4;
    uint32_t packet = packet0;
    if (slow && (kind == 0xA || kind == 0xB || kind == 0xD)) {
        reinterpret_cast<uint8_t*>(&packet)[0] = static_cast<uint8_t>(cable << 4 | cin);
        return queueSlowPacket(packet);
    }
    // Everything else goes ahead of the queued data; behind a slow queue on cable 5.
    if (slow) cable = kCableTimestamp;
    if (room(mPacketRead.load(kAcquire), mPacketWrite.load(kAcquire)) < 4) return false;
    reinterpret_cast<uint8_t*>(&packet)[0] = static_cast<uint8_t>(cable << 4 | cin);
    queueUsbMidiPacket(packet);
    return true;
}

// ---- time stamps ----

void OrvixDeviceObject::emitTimestamp(const uint8_t* data, uint32_t length, int time, bool keptPlace) {
    const uint8_t status = data[0];
    const bool ownCommand = length == 11 && data[6] == 0x73 && data[8] == 0x23;
    if (status >= 0xA0 && status <= 0xF0 && !ownCommand) return;
    if (!mUseTimestamps || !mConvertersReady.load(std::memory_order_acquire) || mInputConverters.empty())
        return;

    int key = status;
    if ((status & 0xF0) == 0x90 && length >= 3 && data[2] == 0) key = 0x80 | (status & 0x0F);

    const double position = mInputConverters[0]->getReadPos();
    const int32_t t = toInt(double(time) * mDeviceRate / double(mHostRate));
    // Unit samples pass at the rate the host reads them, not at the nominal one: a stamp that is
    // to sound a given number of host frames from now is scaled by the unit's drift.
    const double drift = mInputFactor.nominalRatio > 0 ? mInputFactor.ratio / mInputFactor.nominalRatio : 1.0;
    if (mClockOffsetChanged.exchange(false, std::memory_order_acquire)) mLastTimestamp = kNoTimestamp;
    // Where the host hears it, in the frames it has read; when that is.
    const uint64_t onset =
        mInputFramesRead.load(std::memory_order_relaxed) +
        uint64_t(std::max(0.0, double(time) + double(mTimestampLatency) * mHostRate / mDeviceRate));
    const bool note = (status & 0xE0) == 0x80;
    // While a jump of the read position is held back, a message is stamped for after it. One that
    // sounds before the jump can come (between two host blocks, or after a stall at its frame
    // within the block) is not; a note of those holds the jump back further, as long as no message
    // was stamped for after it (the unit plays in arrival order).
    double held = mHeldJump.load(std::memory_order_relaxed);
    if (held != 0.0) {
        const uint64_t block = mHeldAfterStall ? 0 : uint64_t(std::max(mVSTBlockSize, 1));
        // After a stall, a message the unit would get after its stamp passed (the ring is far too
        // full for it) cannot sound before the jump: the jump comes at its onset instead, once
        // every message stamped before has started to sound, but not within the attack of a note
        // stamped before (the jump would move its onset; the message then sounds at the jump).
        // Stamped far in the unit's past, it would read as one far ahead and hold back everything
        // after it.
        const bool pastBeforeJump =
            mHeldAfterStall &&
            (double(t) * drift + stampDeadline()) < mInputConverters[0]->fill() - heldJumpsAhead() &&
            onset >= mStampsStartBy;
        if (!mHeldCommitted && onset < mHeldJumpAt && pastBeforeJump) {
            mHeldJumpAt = std::min(mHeldJumpAt, std::max(onset, mAttacksHeardBy));
            mHeldCommitted = true;
        } else if (!mHeldCommitted && note && onset < mHeldJumpAt + block) {
            mHeldJumpAt = std::max(mHeldJumpAt, onset + kAttackFrames);
            held = 0.0;
        } else if (!mHeldCommitted && onset + kTapFrames <= mHeldJumpAt) {
            held = 0.0;
        } else {
            mHeldCommitted = true;
        }
        // The jumps held ahead of it come before it, and before this message (the unit plays in
        // arrival order, and messages were stamped for after them before this one).
        held += heldJumpsAhead();
    }
    // The host hears the ring's sample at the interpolation's centre tap, not at the read position:
    // stamped from the read position alone, a note sounded that many frames before the latency.
    const double heard = mInputConverters[0]->isInterpolating() ? CSampleRateConverter::kCentreTap : 0.0;
    const double exact =
        position + heard - mClockOffset.load(std::memory_order_relaxed) + double(t) * drift + held;
    int32_t stamp = toInt(exact);

    if (mLastTimestamp != kNoTimestamp) {
        const bool backward = stamp >= 0 ? mLastTimestamp > stamp : int64_t(mLastTimestamp) - 65536 > stamp;
        if (backward && !mTransportPlaying) scheduleTimestampReset(50, 1000);
    }
    mLastTimestamp = stamp;

    bool late;
    if (keptPlace) {
        // Its place still ahead of what the unit has played (the ring's fill): stamped for it.
        // One whose place passed while the stream started is struck at once.
        late = (double(t) + double(mTimestampLatency)) * drift < mInputConverters[0]->fill();
        mKeyRealtime[key] = 0;
        mKeyDelay[key] = late ? 0 : std::max(t, 1);
    } else {
        if (t < 0) mKeyDelay[key] = 0;
        // Only a stopped transport plays at once: the first note at a start's first frame (its
        // key's delay cleared by the start) keeps the latency like every note after it, and so
        // does a release whose key the stop's releases made realtime (a start clears note-ons').
        if (mRealtimeWhenStopped && !mTransportPlaying) {
            mKeyRealtime[key] = t <= 0 && mKeyDelay[key] <= 0 ? 1 : 0;
            late = false;
        } else {
            mKeyRealtime[key] = 0;
            late = t < 0;
        }
        mKeyDelay[key] = t;
    }

    // The same place as the message before: this one goes behind it on its stamp, and is in
    // flight as much (a note counted out would let a jump of the read position move it).
    const bool sameStamp = position == mLastReadPosition && t == mLastTime;

    // In the past, at once: counted back from the read position, never from the message's own
    // place. A place that passed long ago (a note that waited for the clock) lies further back than
    // half the stamp's 14 bits, and the unit reads that as far ahead and holds everything after it.
    if (mKeyRealtime[key] || mLuxuryLatencyOffset == 0 || late)
        stamp = int32_t(uint32_t(toInt(exact - double(t) * drift)) - 1024u);
    else if (mUseLuxuryLatency) {
        stamp = toInt(std::round(exact + double(mTimestampLatency) * drift));
        // Until the host has read past a note's attack (the first 10 ms or so, by which the ear
        // times it), a jump of the input rings' read position would move it. A release has no
        // attack to keep.
        const bool attack = note && key >= 0x90;
        const uint64_t soundsBy = onset + (attack ? kAttackFrames : kTapFrames);
        mStampsStartBy = std::max(mStampsStartBy, onset + kTapFrames);
        if (attack) mAttacksHeardBy = std::max(mAttacksHeardBy, soundsBy);
        if (soundsBy > mStampsSoundBy.load(std::memory_order_relaxed))
            mStampsSoundBy.store(soundsBy, std::memory_order_relaxed);
        if (attack && soundsBy > mNotesSoundBy.load(std::memory_order_relaxed))
            mNotesSoundBy.store(soundsBy, std::memory_order_relaxed);
    }
    if (sameStamp) return;
    const uint32_t low = uint32_t(stamp) & 0xFFFF;
    if (mLuxuryLatencyOffset > 0 && mUseLuxuryLatency)
        queueUsbMidiPacket(packetOf(0x53, 0xF5, low & 0x7F, (low >> 7) & 0x7F));
    mLastReadPosition = position;
    mLastTime = t;
}

void OrvixDeviceObject::sequencerTransportMessage(bool playing) {
    if (playing == mTransportPlaying) return;
    mTransportPlaying = playing;
    if (playing) {
        for (int s = 0x90; s <= 0x9F; ++s) {
            mKeyDelay[s] = 0;
            mKeyRealtime[s] = 0;
        }
        return;
    }
    if (mRealtimeWhenStopped)
        for (int s = 0x90; s <= 0x9F; ++s) {
            mKeyDelay[s] = 0;
            mKeyRealtime[s] = 1;
        }
    scheduleTimestampReset(250, 50);
}

void OrvixDeviceObject::setRealtimeNotesWhenStopped(bool realtime) {
    mRealtimeWhenStopped = realtime;
}

// ---- tick and pump ----

void OrvixDeviceObject::midiTick() {
    if (!mMidiRunning) return;
    mDirectWriter.store(GetCurrentThreadId(), std::memory_order_relaxed);

    const uint32_t end = mDeferredWrite.load(kAcquire);
    uint32_t pos = mDeferredRead.load(std::memory_order_relaxed);
    sendWaitingMessages();
    mReplaying = true;
    while (pos != end) {
        uint32_t length;
        std::memcpy(&length, &mDeferred[pos], 4);
        if (length == kWrapMarker) {
            std::memset(&mDeferred[pos], 0, 4);
            pos = 0;
            mDeferredRead.store(pos, kRelease);
            continue;
        }
        if (length == 0 || length > kStageBytes - pos - 4) break;
        // A message that does not fit now stays first in the ring for the next tick.
        if (!push(&mDeferred[pos + 4], length, 0, kCableShort)) break;
        std::memset(&mDeferred[pos], 0, 4 + size_t{length});
        pos += 4 + length;
        mDeferredRead.store(pos, kRelease);
    }
    mReplaying = false;
    pumpMidiOutput();
}

uint32_t OrvixDeviceObject::sendFromStage(const uint8_t* stage, std::atomic<uint32_t>& read, uint32_t count) {
    uint32_t sent = 0;
    while (count > 0) {
        const uint32_t at = read.load(kAcquire);
        // A catch-up of several packets' worth goes in records, not as one write from the heap.
        const uint32_t piece = std::min({count, kStageBytes - at, HVDeviceProxy::kMidiWriteRecord});
        if (!oc_midiSend(this, stage + at, piece)) break;
        read.store((at + piece) % kStageBytes, kRelease);
        sent += piece;
        count -= piece;
    }
    return sent;
}

void OrvixDeviceObject::pumpMidiOutput() {
    record(0x409, 45);
    if (!mMidiRunning) {
        record(0x409, 38, "midi not running");
        return;
    }
    int32_t budget = mVSTBlockSize / 4;
    if (mIdle)
        budget = 16 * static_cast<int32_t>(mMidiOutPacketSize);
    else if (budget < 64)
        budget = 2 * static_cast<int32_t>(mMidiOutPacketSize);

    int32_t queued = 0, freeBytes = 0;
    oc_midiGetFill(this, &queued, &freeBytes);
    record(0x46e, queued);
    // A driver that took everything of the last period keeps up: what waits (the connect's
    // parameters, a loaded sound) goes at the unit's pace, not a quarter block per period, or it
    // holds the notes behind it for seconds at any block size. Each period the driver has emptied
    // its queue it may take twice the last one's, so that the unit is never given more than two
    // periods of its own pace; one it has not emptied starts again from the block's share.
    const uint32_t waitingHere = mBacklogPending.load(kAcquire)
                                     ? used(mPacketRead.load(kAcquire), mPacketWrite.load(kAcquire))
                                     : used(mPacketRead.load(kAcquire), mPacketWrite.load(kAcquire)) +
                                           used(mSlowRead.load(kAcquire), mSlowWrite.load(kAcquire));
    if (queued <= 0 && !mIdle && waitingHere > uint32_t(budget)) {
        const int32_t first = std::max(2 * budget, 16 * static_cast<int32_t>(mMidiOutPacketSize));
        mPumpPace = std::min(mPumpPace > 0 ? 2 * mPumpPace : first, kMaxPumpPace);
        budget = std::max(budget, std::min(mPumpPace, freeBytes));
    } else if (queued > 0 || waitingHere == 0) {
        mPumpPace = 0;
    }
    if (queued > 0) {
        budget -= queued;
        if (budget < 0) {
            record(0x409, 46, "skipping MIDI (long = fill)", float(queued));
            budget = 0;
        }
    }
    budget = (budget + 3) & ~3;
    if (queued > budget) {
        record(0x409, 46, "driver is filled (long = fill)", float(queued));
        return;
    }

    const uint32_t available = used(mPacketRead.load(kAcquire), mPacketWrite.load(kAcquire));
    const uint32_t toMark =
        (mBacklogMark.load(kAcquire) + kStageBytes - mPacketRead.load(kAcquire)) % kStageBytes;
    const uint32_t sent =
        sendFromStage(mPackets.get(), mPacketRead, std::min<uint32_t>(available, uint32_t(budget)));
    uint32_t left = uint32_t(budget) - sent;

    if (mBacklogPending.load(kAcquire)) {
        if (sent >= toMark) mBacklogPending.store(false, kRelease);
    } else {
        const uint32_t waiting = used(mSlowRead.load(kAcquire), mSlowWrite.load(kAcquire));
        if (waiting > 0 && left > 0) {
            uint32_t n = std::min(left, waiting) & ~3u;
            // A cable-2 system-exclusive message leaves only with its last packet.
            while (n > 0 && mSlowQueue[(mSlowRead.load(kAcquire) + n - 4) % kStageBytes] == 0x24)
                n -= 4;
            left -= sendFromStage(mSlowQueue.get(), mSlowRead, n);
        }
        if (mSlowRead.load(kAcquire) == mSlowWrite.load(kAcquire) && left > 0 &&
            freeBytes > 2 * int32_t(left)) {
            OwnerUse use(*this);
            if (CRemoteDevice* model = owner()) model->collectMidiForDevice(int(left));
        }
    }
    record(0x409, 46);
}

void OrvixDeviceObject::sendPartLatencyMessages() {
    if (!mOpen) return;
    PartLatencyState& latency = getPartLatency();
    const int parts = partCount();
    for (int part = 0; part < parts; ++part) {
        if (!latency.pending[part].load(std::memory_order_relaxed)) continue;
        // The value byte is a MIDI data byte: a latency above 127 ms is sent as 127.
        const int32_t ms = latency.value.load(std::memory_order_relaxed);
        const uint8_t v =
            latency.enabled[part].load(std::memory_order_relaxed) ? uint8_t(std::clamp(ms, 0, 127)) : 0;
        const uint8_t message[11] = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x6F, uint8_t(part), 0x7F, v, 0xF7};
        if (push(message, sizeof message, 0, kCableShort))
            latency.pending[part].store(0, std::memory_order_relaxed);
    }
}

// ---- backlog, reset, flush, fill ----

bool OrvixDeviceObject::isMidiBacklogPending() {
    return mBacklogPending.load(kAcquire);
}

void OrvixDeviceObject::markMidiOutput() {
    mBacklogMark.store(mPacketWrite.load(kAcquire), kRelease);
}

void OrvixDeviceObject::resetOutputStages() {
    {
        std::lock_guard<std::mutex> guard(mDeferredLock);
        std::memset(mDeferred.get(), 0, kStageBytes);
        mDeferredRead.store(0, kRelease);
        mDeferredWrite.store(0, kRelease);
    }
    mSlowRead.store(0, kRelease);
    mSlowWrite.store(0, kRelease);
    mPacketRead.store(0, kRelease);
    mPacketWrite.store(0, kRelease);
    mBacklogPending.store(true, kRelease);
    mBacklogMark.store(kBacklogMarkStart, kRelease);
    mPumpPace = 0;
    mWaitingCount.store(0, kRelease);
    std::fill(std::begin(mReceiveCount), std::end(mReceiveCount), 0);
}

void OrvixDeviceObject::resetMidiOutput() {
    mSlowRead.store(mSlowWrite.load(kAcquire), kRelease);
    mBacklogPending.store(true, kRelease);
    mPacketRead.store(0, kRelease);
    mPacketWrite.store(0, kRelease);
    mBacklogMark.store(kBacklogMarkStart, kRelease);
    oc_midiReset(this);
}

void OrvixDeviceObject::flushMidiQueue() {
    const bool wasSuspended = mSuspended;
    if (wasSuspended) resume();
    mDirectWriter.store(GetCurrentThreadId(), std::memory_order_relaxed);
    midiTick();
    mDirectWriter.store(0, std::memory_order_relaxed);
    for (int i = 0; i < 100 && mPacketRead.load(kAcquire) != mPacketWrite.load(kAcquire); ++i) {
        pumpMidiOutput();
        Sleep(10);
    }
    for (int i = 0; i < 100; ++i) {
        int32_t queued = 0, freeBytes = 0;
        oc_midiGetFill(this, &queued, &freeBytes);
        if (queued <= 0) break;
        Sleep(10);
    }
    if (wasSuspended) suspend();
}

uint32_t OrvixDeviceObject::packetBufferBytes() const {
    return used(mPacketRead.load(kAcquire), mPacketWrite.load(kAcquire));
}

uint32_t OrvixDeviceObject::slowQueueBytes() const {
    return used(mSlowRead.load(kAcquire), mSlowWrite.load(kAcquire));
}

uint32_t OrvixDeviceObject::deferredBytes() const {
    return used(mDeferredRead.load(kAcquire), mDeferredWrite.load(kAcquire));
}

int OrvixDeviceObject::getBufferFill() {
    const uint32_t bytes = packetBufferBytes() + slowQueueBytes() + deferredBytes();
    return static_cast<int>(bytes * 3 / 4);
}

std::vector<uint32_t> OrvixDeviceObject::packetBufferContents() const {
    std::vector<uint32_t> packets;
    for (uint32_t at = mPacketRead.load(kAcquire); at != mPacketWrite.load(kAcquire);
         at = (at + 4) % kStageBytes) {
        uint32_t p;
        std::memcpy(&p, &mPackets[at], 4);
        packets.push_back(p);
    }
    return packets;
}

std::vector<uint32_t> OrvixDeviceObject::slowQueueContents() const {
    std::vector<uint32_t> packets;
    for (uint32_t at = mSlowRead.load(kAcquire); at != mSlowWrite.load(kAcquire);
         at = (at + 4) % kStageBytes) {
        uint32_t p;
        std::memcpy(&p, &mSlowQueue[at], 4);
        packets.push_back(p);
    }
    return packets;
}

// ---- MIDI in ----

void OrvixDeviceObject::midiReceived(const uint32_t* words, int32_t bytes) {
    record(0x405, 44);
    if (!words || bytes < 4) return;
    for (int32_t i = 0; i < bytes / 4; ++i)
        mWordRing.put(byteSwap(words[i]));
}

void OrvixDeviceObject::drainReceivedWords() {
    uint32_t word;
    while (mWordRing.take(word))
        parseMidiPacket(byteSwap(word));
}

void OrvixDeviceObject::deliverReceived(const uint8_t* data, uint32_t length, int cable) {
    if (deviceMidiQueue && length > 0) deviceMidiQueue->push(data, length, 0, cable);
}

void OrvixDeviceObject::appendDebugText(const char* text) {
    const size_t n = std::strlen(text);
    if (mDebugTextPosition + n + 3 > sizeof mDebugText) flushDebugText();
    std::memcpy(mDebugText + mDebugTextPosition, text, n);
    mDebugTextPosition += static_cast<int32_t>(n);
    mDebugText[mDebugTextPosition] = 0;
}

void OrvixDeviceObject::flushDebugText() {
    mDebugText[mDebugTextPosition++] = '\r';
    mDebugText[mDebugTextPosition++] = '\n';
    mDebugText[mDebugTextPosition] = 0;
    OutputDebugStringA(mDebugText);
    mDebugTextPosition = 0;
    mDebugText[0] = 0;
}

void OrvixDeviceObject::parseMidiPacket(uint32_t packet) {
    uint8_t p[4];
    std::memcpy(p, &packet, 4);
    const int cable = (p[0] >> 4) & 7;
    const uint8_t cin = p[0] & 0x0F;
    uint64_t& count = mReceiveCount[cable];
    if (count > kReceiveResetAbove) count = 0;
    uint8_t* buffer = &mReceive[size_t(cable) * kStageBytes];

    if (cable == kCableDebugText) {
        if (mDebugTextPosition > kDebugTextFlushAbove) flushDebugText();
        char text[16] = {};
        char* out = text;
        auto hex = [&](uint8_t b) {
            *out++ = kHex[b >> 4];
            *out++ = kHex[b & 0xF];
            *out++ = ' ';
        };
        switch (cin) {
        case 0:
            flushDebugText();
            return;
        case 1:
        case 2:
        case 3:
            for (int i = 1; i <= cin; ++i)
                hex(p[i]);
            break;
        case 4:
        case 5:
        case 6:
            for (int i = 1; i <= cin - 3; ++i)
                *out++ = static_cast<char>(p[i]);
            break;
        default:
            return;
        }
        *out = 0;
        // A character 0 ends nothing: the text keeps what came before it.
        for (char* c = text; c < out; ++c)
            if (*c == 0) *c = ' ';
        appendDebugText(text);
        return;
    }

    auto append = [&](int n) {
        // A message's first packet begins the buffer afresh: one whose end was lost (the word ring
        // drops what does not fit) would otherwise take this one with it.
        if (p[1] == 0xF0) count = 0;
        for (int i = 1; i <= n; ++i)
            buffer[count++] = p[i];
    };
    switch (cin) {
    case 0x0:
    case 0x1:
        break;
    case 0x2:
    case 0x3:
        deliverReceived(p + 1, cin, cable);
        break;
    case 0x4:
        append(3);
        break;
    case 0x5:
        if (p[1] == 0xF7) {
            append(1);
            deliverReceived(buffer, static_cast<uint32_t>(count), cable);
            count = 0;
        } else {
            deliverReceived(p + 1, 1, cable);
        }
        break;
    case 0x6:
    case 0x7:
        append(cin - 4);
        deliverReceived(buffer, static_cast<uint32_t>(count), cable);
        count = 0;
        break;
    case 0xC:
    case 0xD:
        count = 0;
        deliverReceived(p + 1, 2, cable);
        break;
    case 0xF:
        deliverReceived(p + 1, 1, cable);
        break;
    default: // 0x8-0xB, 0xE
        count = 0;
        deliverReceived(p + 1, 3, cable);
        break;
    }
}
