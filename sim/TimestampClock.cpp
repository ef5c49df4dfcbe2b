/*
 * Holds stamped MIDI back until its input sample and renders the spike and tone that make the
 * timing audible. An event enters through receive, which notes it as a stamp, delivers it at once
 * or queues it in held_; release later drains the queue. Both paths end in deliver, which also
 * watches the bytes for the counter reset and opens or closes tones. A reset found there waits for
 * packetStarts, which moves the base that dueOf counts from.
 */
#include "sim/TimestampClock.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr uint8_t kReset[] = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x73, 0x00, 0x22, 0x00, 0xF7};
constexpr uint64_t kStampRange = 1u << 14;
constexpr size_t kStampLog = 4096;
constexpr size_t kToneLog = 256;

} // namespace

// Works modulo 2^14: with the counter at 16380, stamp 4 gives ahead = 8 and is due at now + 8,
// while stamp 16370 gives 16374, over half the range, and counts as past.
uint64_t TimestampClock::dueOf(uint16_t stamp, uint64_t now) const {
    const uint64_t counter = now >= base_ ? now - base_ : 0;
    const uint64_t ahead = (stamp + kStampRange - (counter & (kStampRange - 1))) & (kStampRange - 1);
    return ahead < kStampRange / 2 ? now + ahead : now;
}

void TimestampClock::receive(const Event& event, uint64_t now, std::vector<Event>& out) {
    if (event.cable == 5 && event.cin == 3 && event.n == 3 && event.bytes[0] == 0xF5) {
        const uint16_t stamp = static_cast<uint16_t>((event.bytes[1] & 0x7F) | (event.bytes[2] & 0x7F) << 7);
        stamp_ = stamp;
        if (stamps_.size() < kStampLog) stamps_.push_back({stamp, now, dueOf(stamp, now)});
        return;
    }
    uint64_t due = now;
    if (stamp_) {
        due = dueOf(*stamp_, now);
        stamp_.reset();
        // The rest of a system-exclusive message goes with its first packet.
        if (event.cin == 4) holding_ = due;
    } else if (holding_) {
        // Continuation packets reuse the first packet's due sample; the packet that ends the
        // message uses it too, then clears it.
        due = *holding_;
        if (event.cin != 4) holding_.reset();
    }
    // Keeps due samples in held_ from decreasing, so release can stop at the first entry that is
    // not yet due.
    if (!held_.empty()) due = std::max(due, held_.back().due);
    if (due <= now && held_.empty()) {
        deliver({now, event}, out);
        return;
    }
    held_.push_back({due, event});
}

void TimestampClock::release(uint64_t now, std::vector<Event>& out) {
    while (!held_.empty() && held_.front().due <= now) {
        deliver(held_.front(), out);
        held_.pop_front();
    }
}

void TimestampClock::deliver(const Held& held, std::vector<Event>& out) {
    const Event& e = held.event;
    out.push_back(e);
    out.back().at = held.due;
    // The counter reset is recognised whole, whatever the packets' cables.
    for (size_t i = 0; i < e.n; ++i) {
        const uint8_t b = e.bytes[i];
        if (b == 0xF0) sysex_.clear();
        // Storage stops at the reset's length; the comparison checks length as well, so a longer
        // message cannot match by its beginning.
        if (sysex_.size() < sizeof kReset) sysex_.push_back(b);
        if (b == 0xF7) {
            if (std::equal(sysex_.begin(), sysex_.end(), std::begin(kReset), std::end(kReset))) resetPending_ = true;
            sysex_.clear();
        }
    }
    if (e.n == 3 && (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] > 0) {
        // One tone sounds at a time: a note-on during an open tone adds none, and the first
        // note-off of whatever key closes it.
        if (tones_.empty() || tones_.back().end != kOpen) tones_.push_back({held.due, kOpen});
        while (tones_.size() > kToneLog)
            tones_.pop_front();
    } else if (e.n == 3 && ((e.bytes[0] & 0xF0) == 0x80 || (e.bytes[0] & 0xF0) == 0x90)) {
        if (!tones_.empty() && tones_.back().end == kOpen) tones_.back().end = std::max(held.due, tones_.back().start);
    }
}

void TimestampClock::packetStarts(uint64_t first) {
    if (!resetPending_) return;
    resetPending_ = false;
    base_ = first;
    spikeAt_ = first;
    ++resets_;
}

int32_t TimestampClock::sample(uint32_t channel, uint64_t index, uint32_t rate) const {
    if ((channel == 4 || channel == 5) && spikeAt_ && *spikeAt_ == index) return kSpike;
    if (channel != 2 || rate == 0) return 0;
    // Tones are in time order, so the search runs from the newest and ends once the index lies at
    // or past a tone's end.
    for (auto it = tones_.rbegin(); it != tones_.rend(); ++it) {
        if (index >= it->end) break;
        if (index >= it->start) {
            const double t = double(index - it->start) / rate;
            return static_cast<int32_t>(std::lround(kToneAmplitude * std::sin(2.0 * M_PI * kToneHz * t)));
        }
    }
    return 0;
}

} // namespace sim
