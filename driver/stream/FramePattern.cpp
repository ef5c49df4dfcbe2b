/*
 * Keeps a ring of frame counts, one per packet, that sets how many samples each output packet
 * carries. InitFramePattern fills it with a reference pattern for the rate. Completed input
 * packets or feedback values then overwrite it at mPatternPos, while nextOutPacket reads it at
 * mOutPos, so output follows the device's own pace. A count out of range is replaced from the
 * reference and drops the lock, which returns after a full turn of the ring without another. The
 * limits and frame sizes are set in InitFramePattern, so it must run again when rate, layout or
 * speed changes.
 */
#include "driver/stream/FramePattern.h"

#include "driver/core/Trace.h"

#include <cstring>

// Fills the entries with nominal, then spreads the difference to total by changing every step-th
// entry by 1. With n 8, nominal 5 and total 44 the difference is 4 and the step 2, so entries 0,
// 2, 4 and 6 become 6. Returns total once the sum is exact, and 0 if it gives up.
int32_t distributeSamples(uint32_t n, uint32_t* values, uint32_t nominal, int32_t total) {
    if (total < 0) total = 0;
    if (n == 0) return 0;
    for (uint32_t i = 0; i < n; ++i)
        values[i] = nominal;
    // Each pass at least halves the difference; the bound only guards against looping forever.
    for (int pass = 0; pass < 64; ++pass) {
        int64_t sum = 0;
        for (uint32_t i = 0; i < n; ++i)
            sum += values[i];
        const int64_t d = total - sum;
        if (d == 0) return total;
        const int64_t magnitude = d < 0 ? -d : d;
        // A difference larger than n gives step 0 and ends the attempt. An uneven one overshoots
        // and is corrected by the next pass: for 43 instead of 40 over 8 entries, step 2 adds 4,
        // then step 8 takes 1 back.
        const uint32_t step = magnitude > n ? 0 : static_cast<uint32_t>(n / magnitude);
        if (step == 0) return 0;
        for (uint32_t i = 0; i < n; i += step) {
            // An entry already at 0 stays there: below it the count would wrap.
            if (d > 0) {
                ++values[i];
            } else if (values[i] > 0) {
                --values[i];
            }
        }
    }
    return 0;
}

// Starts with a stereo pattern at 44100 and 2 bytes per sample, so the ring holds usable counts
// before a device is set up.
HVFramePatternObserver::HVFramePatternObserver() {
    InitFramePattern(44100, 2, 2, 2, 2, false, nullptr);
}

void HVFramePatternObserver::initForDevice(uint32_t rate, const DeviceData& data, bool highSpeed,
                                           const DeviceIdentity* device) {
    InitFramePattern(rate, data.mIns.bytesPerSample, data.mIns.hardwareChannels, data.mOuts.bytesPerSample,
                     data.mOuts.hardwareChannels, highSpeed, device);
}

void HVFramePatternObserver::InitFramePattern(uint32_t rate, uint32_t inBytesPerSample, uint32_t inChannels,
                                              uint32_t outBytesPerSample, uint32_t outChannels,
                                              bool highSpeed, const DeviceIdentity* device) {
    driverTrace("InitFramePattern freq:%u bpsin:%u chin:%u bpsout:%u chout:%u\n", rate, inBytesPerSample,
                inChannels, outBytesPerSample, outChannels);
    if (inChannels == 0) inChannels = 2;
    mLockMark = 0;
    uint32_t length = 120;
    if (device && (device->is(0x0A4A, 0x0012) || device->is(0x1ACC, 0x0049))) length = 20;
    mbHighSpeed = highSpeed;
    // High speed has eight packets per millisecond, so 120 and 960 entries both cover 120 ms.
    if (highSpeed) length *= 8;
    if (length > kMaxPattern) length = kMaxPattern;
    // feedbackPerMillisecond writes 8 entries at a time, so the length must be a multiple of 8: 20
    // becomes 16.
    length &= ~7u;
    mPatternLength = length;

    mInBytesPerFrame = inBytesPerSample * inChannels;
    mOutChannels = outChannels;
    mOutBytesPerSample = outBytesPerSample;
    mOutBytesPerFrame = outChannels * outBytesPerSample;
    // The read paths divide by this, so it must not be 0.
    if (mInBytesPerFrame == 0) mInBytesPerFrame = 1;
    if (mOutBytesPerFrame == 0) mOutBytesPerFrame = 1;

    mSamplesPerMs = rate / 1000;
    mTolerance = highSpeed ? 1 : 2;
    if (device && device->is(0x133E, 0x6000) && (rate == 48000 || rate == 96000)) mTolerance = 0;
    mNominal = highSpeed ? rate / 1000 / 8 : rate / 1000;

    // Samples in the whole pattern, in 64 bits so the product cannot overflow. At 44100, 120
    // full-speed packets and 960 high-speed ones both come to 5292.
    uint64_t total = static_cast<uint64_t>(rate) * length / 1000;
    if (highSpeed) total /= 8;
    distributeSamples(length, mReference, mNominal,
                      total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(total));

    for (uint32_t i = 0; i < length; ++i) {
        uint32_t v;
        switch (rate) {
        case 32000:
        case 48000:
        case 64000:
        case 96000:
        case 128000:
        case 192000:
            v = highSpeed ? rate / 8000 : rate / 1000;
            break;
        case 44100:
            // 44 with one 45 in every ten packets makes 441 samples per 10 ms. At high speed, 5
            // and 6 in turn plus one extra in 80 packets gives the same 441.
            v = highSpeed ? 5 + (i % 2) + (i % 80 == 0) : 44 + (i % 10 == 0);
            break;
        case 88200:
            v = highSpeed ? 11 + (i % 40 == 0) : 88 + (i % 5 == 0);
            break;
        case 176400:
            v = highSpeed ? 22 + (i % 20 == 0) : 176 + (i % 5 == 0) + (i % 5 == 2);
            break;
        default:
            // Other rates keep the values distributeSamples spread above.
            continue;
        }
        mReference[i] = v;
    }

    // Output plays the reference counts until input or feedback replaces them.
    std::memcpy(mPattern, mReference, sizeof mPattern);
    mbLocked = false;
    mOutPos = 0;
    mPatternPos = 0;
    mFeedbackInPosToFix = -1;
    // Stops at 0, as the unsigned subtraction would wrap. At 44100 the accepted range is 42 to 46
    // at full speed and 4 to 6 at high speed.
    mMinSamples = mNominal > mTolerance ? mNominal - mTolerance : 0;
    mMaxSamples = mNominal + mTolerance;
    mNominalOut = mNominal;
    for (int32_t s = 0; s < 5; ++s) {
        // Entry s holds eight packet counts for a millisecond that is s - 2 samples off the
        // nominal. At 44100 and high speed, s = 3 means 45 samples, spread as 6 6 5 6 5 6 5 6.
        distributeSamples(8, mSubPatterns[s], mNominal, static_cast<int32_t>(mSamplesPerMs) + s - 2);
    }
}

// Moves only the output position, and reads the ring whether it is locked or not.
void HVFramePatternObserver::nextOutPacket(OutPacketInfo& record) {
    record.channels = mOutChannels;
    record.bytesPerSample = mOutBytesPerSample;
    record.bytesPerFrame = mOutBytesPerFrame;
    if (mOutPos >= mPatternLength) mOutPos = 0;
    record.samples = mPattern[mOutPos];
    if (++mOutPos >= mPatternLength) mOutPos = 0;
}

// End of the space that belongs to packet `index`: the next packet's offset, or the end of the data.
uint32_t HVFramePatternObserver::slotEnd(const IsocPacketList& packets, uint32_t index) const {
    uint32_t end = packets.totalBytes;
    const uint32_t offset = packets.packets[index].offset;
    if (index + 1 < packets.packetCount) {
        const uint32_t next = packets.packets[index + 1].offset;
        // A next offset that does not lie ahead, or lies past the data, is ignored, and the slot
        // runs to the end of the data.
        if (next > offset && next < end) end = next;
    }
    return end;
}

// Enters one packet's frame count in the ring. If the count is out of range, the packet is first
// repaired to the length the reference expects here. Each bad packet raises the error count, and
// regaining the lock resets it to 0.
void HVFramePatternObserver::storeInPacket(IsocPacketList& packets, uint32_t index, uint32_t frames,
                                           uint32_t& errors, bool elektron) {
    IsocPacket& packet = packets.packets[index];
    if (frames < mMinSamples || frames > mMaxSamples || mPatternLength == 0) {
        ++errors;
        mbLocked = false;
        // The lock returns when writing comes round to this mark, and each further bad packet
        // moves it. With 120 entries that takes the bad packet and 119 good ones after it.
        mLockMark = mPatternPos;
        const uint32_t oldLength = packet.length;
        frames = mPatternLength ? mReference[mPatternPos] : 0;
        uint32_t newLength = frames * mInBytesPerFrame;
        // A repaired packet never grows past its own slot in the request's buffer.
        // An Elektron packet's audio, and so its repair, lies behind its header.
        const uint32_t start = packet.offset + (elektron ? kElektronHeader : 0);
        const uint32_t end = slotEnd(packets, index);
        const uint32_t room = end > start ? end - start : 0;
        // Cut to whole frames: room for 50 bytes at 6 per frame leaves 48.
        if (newLength > room) newLength = room - room % mInBytesPerFrame;
        driverTrace("HVFramePatternObserver::isocReadComplete repair len:%u expected frames:%u new:%u\n",
                    oldLength, mNominal, newLength);
        // Only the part beyond the old length is silenced, so audio that did arrive is kept.
        // Elektron lengths already exclude the header here, which is why start does too.
        if (oldLength < newLength && packets.data) {
            std::memset(packets.data + start + oldLength, 0, newLength - oldLength);
        }
        packet.length = newLength;
    }
    if (mPatternLength == 0) return;
    // After a repair this is the full reference count, even if the packet was cut to fit its slot.
    mPattern[mPatternPos] = frames;
    if (++mPatternPos >= mPatternLength) mPatternPos = 0;
    if (!mbLocked && mPatternPos == mLockMark) {
        mbLocked = true;
        errors = 0;
        if (elektron) driverTrace("FramePattern Locked - reset nErrorCounter\n");
    }
}

uint32_t HVFramePatternObserver::isocReadComplete(IsocPacketList& packets, uint32_t errors) {
    if (!packets.packets) return errors;
    for (uint32_t i = 0; i < packets.packetCount; ++i) {
        IsocPacket& packet = packets.packets[i];
        // Lengths and offsets come from the bus: keep them inside the request's buffer.
        if (packet.offset > packets.totalBytes) packet.offset = packets.totalBytes;
        const uint32_t end = slotEnd(packets, i);
        // The offset was clamped first, so end is never below it and the subtraction cannot wrap.
        if (packet.length > end - packet.offset) packet.length = end - packet.offset;
        uint32_t frames = packet.length / mInBytesPerFrame;
        if (packet.length % mInBytesPerFrame) {
            driverTrace("FPO frame not aligned - received %u bytes\n", packet.length);
            // Drops the partial frame at the end: 100 bytes at 6 per frame become 16 frames and 96
            // bytes.
            packet.length = frames * mInBytesPerFrame;
        }
        storeInPacket(packets, i, frames, errors, false);
    }
    return errors;
}

void HVFramePatternObserver::isocReadCompleteElektron(IsocPacketList& packets, uint32_t& errors) {
    if (!packets.packets) return;
    for (uint32_t i = 0; i < packets.packetCount; ++i) {
        IsocPacket& packet = packets.packets[i];
        if (packet.offset > packets.totalBytes) packet.offset = packets.totalBytes;
        const uint32_t end = slotEnd(packets, i);
        const uint32_t room = end - packet.offset;
        if (packet.length > room) packet.length = room;
        int32_t count = 0;
        if (packet.length >= 6 && packets.data) {
            uint8_t* p = packets.data + packet.offset;
            // The header holds a 16-bit count and a 32-bit value, high byte first. Both are read
            // before the same bytes are rewritten low byte first, so 01 02 becomes 02 01.
            const uint16_t frames = static_cast<uint16_t>(p[0] << 8 | p[1]);
            const uint32_t value = uint32_t(p[2]) << 24 | uint32_t(p[3]) << 16 | uint32_t(p[4]) << 8 | p[5];
            p[0] = static_cast<uint8_t>(frames), p[1] = static_cast<uint8_t>(frames >> 8);
            p[2] = static_cast<uint8_t>(value), p[3] = static_cast<uint8_t>(value >> 8);
            p[4] = static_cast<uint8_t>(value >> 16), p[5] = static_cast<uint8_t>(value >> 24);
            count = static_cast<int16_t>(frames);
        }
        // Frames the count claims beyond those that arrived would be read from what an earlier
        // transfer left in the buffer. A negative count is out of range and gets repaired.
        const uint32_t arrived =
            packet.length > kElektronHeader && mInBytesPerFrame ? (packet.length - kElektronHeader) / mInBytesPerFrame : 0;
        if (count > 0 && static_cast<uint32_t>(count) > arrived) count = static_cast<int32_t>(arrived);
        packet.length = count > 0 ? static_cast<uint32_t>(count) * mInBytesPerFrame : 0;
        // The largest unsigned value stands for a negative count, so it lands above mMaxSamples
        // and takes the repair path.
        storeInPacket(packets, i, count < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(count), errors, true);
    }
}

void HVFramePatternObserver::copyEight(uint32_t position, const uint32_t* source) {
    // Positions are shared with the IN path and need not be multiples of 8: wrap every entry.
    for (uint32_t k = 0; k < 8; ++k)
        mPattern[(position + k) % mPatternLength] = source[k];
}

// The low byte of each value is the frame count of one packet. A bad one is replaced by the
// reference both in the ring and in the caller's list, where the upper bits are kept. Returns true
// if the lock was regained in this call and not lost again.
bool HVFramePatternObserver::feedbackPerPacket(FeedbackValueList& values) {
    bool result = false;
    if (mPatternLength == 0) return false;
    const uint32_t count =
        values.count < FeedbackValueList::kMaxValues ? values.count : FeedbackValueList::kMaxValues;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t& slot = values.values[i];
        // Sign extension turns bytes from 0x80 up into huge numbers, which fail the range test
        // below.
        uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(slot & 0xFF)));
        if (v < mMinSamples || v > mMaxSamples) {
            mbLocked = false;
            result = false;
            mLockMark = mPatternPos;
            slot = (slot & ~0xFFu) | (mReference[mPatternPos] & 0xFF);
            v = mReference[mPatternPos] & 0xFF;
        }
        mPattern[mPatternPos] = v;
        if (++mPatternPos >= mPatternLength) mPatternPos = 0;
        if (!mbLocked && mPatternPos == mLockMark) {
            mbLocked = true;
            result = true;
        }
    }
    return result;
}

// The low byte of each value is the sample count of one millisecond and sets eight ring entries at
// once. The result has the same meaning as in feedbackPerPacket.
bool HVFramePatternObserver::feedbackPerMillisecond(FeedbackValueList& values) {
    bool result = false;
    if (mPatternLength == 0) return false;
    const uint32_t count =
        values.count < FeedbackValueList::kMaxValues ? values.count : FeedbackValueList::kMaxValues;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t slot = values.values[i];
        const int32_t v = static_cast<int8_t>(slot & 0xFF);
        // Index into mSubPatterns: at 44100, a value of 45 gives 45 - 44 + 2 = 3, while 47 gives 5
        // and is rejected.
        const int32_t s = v - static_cast<int32_t>(mSamplesPerMs) + 2;
        if (s < 0 || s > 4) {
            if (mbLocked) {
                driverTrace("FEEDBACK FramePattern Lost Sync\n");
                mbLocked = false;
                result = false;
            }
            mLockMark = mPatternPos;
            uint32_t reference[8];
            for (uint32_t k = 0; k < 8; ++k)
                reference[k] = mReference[(mPatternPos + k) % mPatternLength];
            copyEight(mPatternPos, reference);
            // Remembered so that the next good value can fill this place in. Only the latest bad
            // place is kept.
            mFeedbackInPosToFix = static_cast<int32_t>(mPatternPos);
        } else {
            copyEight(mPatternPos, mSubPatterns[s]);
            if (mFeedbackInPosToFix != -1) {
                const uint32_t position = static_cast<uint32_t>(mFeedbackInPosToFix);
                if (position < mPatternLength) {
                    // The second byte of a good value is tried as the count for the place that was
                    // missed. Usable or not, the pending place is dropped afterwards.
                    const int32_t w = static_cast<int8_t>((slot >> 8) & 0xFF);
                    const int32_t t = w - static_cast<int32_t>(mSamplesPerMs) + 2;
                    if (t < 0 || t > 4) {
                        driverTrace(
                            "mFeedbackInPosToFix:%u - not possible with:%d lBase:%d uBaseExpectedLength:%u\n",
                            position, w, t, mSamplesPerMs);
                    } else {
                        driverTrace("mFeedbackInPosToFix:%u with:%d\n", position, w);
                        copyEight(position, mSubPatterns[t]);
                    }
                }
                mFeedbackInPosToFix = -1;
            }
        }
        mPatternPos = (mPatternPos + 8) % mPatternLength;
        // Steps of 8 in a ring whose length is a multiple of 8 return exactly to a mark set here:
        // after 120 values when the ring has 960 entries.
        if (!mbLocked && mPatternPos == mLockMark) {
            driverTrace("FEEDBACK FramePattern Locked\n");
            mbLocked = true;
            result = true;
        }
    }
    return result;
}
