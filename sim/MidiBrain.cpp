/*
 * Stores received messages in two rings, one of fixed-size entries and one of their bytes, and
 * passes outgoing bytes to the attached MidiOut. An entry holds only a length, so a message's
 * place follows from adding up the lengths before it. Both rings must therefore gain and lose
 * messages together, which received and dropOldest do under the lock.
 */
#include "sim/MidiBrain.h"

#include <algorithm>

namespace sim {

void RecordingBrain::attached(MidiOut* out) {
    std::lock_guard<std::mutex> lk(m_);
    out_ = out;
}

void RecordingBrain::received(MidiPath path, uint8_t cable, std::span<const uint8_t> bytes) {
    // Cut to the ring's size first, so that the dropping below can always make enough room.
    if (bytes.size() > kByteLimit) bytes = bytes.last(kByteLimit);
    std::lock_guard<std::mutex> lk(m_);
    if (!kept_) {
        kept_.reset(new Kept[kEventLimit]);
        bytes_.reset(new uint8_t[kByteLimit]);
    }
    // One long message may push out several short ones. An empty ring ends the loop, as any
    // message fits then.
    while (keptCount_ && (keptCount_ == kEventLimit || byteCount_ + bytes.size() > kByteLimit))
        dropOldest();
    kept_[(firstKept_ + keptCount_++) % kEventLimit] = {path, cable, static_cast<uint32_t>(bytes.size())};
    size_t at = (firstByte_ + byteCount_) % kByteLimit;
    byteCount_ += bytes.size();
    while (!bytes.empty()) {
        // A message may run over the end of the ring: 10 bytes at 6 before the end go in as 6,
        // then 4 at the start.
        const size_t n = std::min(bytes.size(), kByteLimit - at);
        std::copy_n(bytes.begin(), n, bytes_.get() + at);
        bytes = bytes.subspan(n);
        at = 0;
    }
}

void RecordingBrain::dropOldest() {
    const Kept& k = kept_[firstKept_];
    // The byte start must move by the entry's length before the entry is given up, or later
    // messages would be read from the wrong place.
    firstByte_ = (firstByte_ + k.length) % kByteLimit;
    byteCount_ -= k.length;
    firstKept_ = (firstKept_ + 1) % kEventLimit;
    --keptCount_;
}

// Calls v(kept, bytes) for every message kept, oldest first; called with the lock held.
template <class Visit> void RecordingBrain::visit(Visit&& v) const {
    size_t at = firstByte_;
    // Reused for each message, so a visitor that wants to keep the bytes must copy them.
    std::vector<uint8_t> message;
    for (size_t i = 0; i < keptCount_; ++i) {
        const Kept& k = kept_[(firstKept_ + i) % kEventLimit];
        message.resize(k.length);
        const size_t n = std::min<size_t>(k.length, kByteLimit - at);
        std::copy_n(bytes_.get() + at, n, message.begin());
        // The part that wrapped to the ring's start; zero bytes when the message lies in one
        // piece.
        std::copy_n(bytes_.get(), k.length - n, message.begin() + static_cast<std::ptrdiff_t>(n));
        at = (at + k.length) % kByteLimit;
        v(k, message);
    }
}

std::vector<RecordingBrain::Event> RecordingBrain::events() const {
    std::lock_guard<std::mutex> lk(m_);
    std::vector<Event> out;
    out.reserve(keptCount_);
    visit([&](const Kept& k, const std::vector<uint8_t>& m) { out.push_back({k.path, k.cable, m}); });
    return out;
}

std::vector<uint8_t> RecordingBrain::bytes(uint8_t cable) const {
    std::lock_guard<std::mutex> lk(m_);
    std::vector<uint8_t> out;
    visit([&](const Kept& k, const std::vector<uint8_t>& m) {
        if (k.cable == cable) out.insert(out.end(), m.begin(), m.end());
    });
    return out;
}

void RecordingBrain::clear() {
    std::lock_guard<std::mutex> lk(m_);
    // The buffers stay allocated; with the counts at zero their old content is no longer reached.
    firstKept_ = keptCount_ = firstByte_ = byteCount_ = 0;
}

bool RecordingBrain::send(uint8_t cable, std::span<const uint8_t> bytes) {
    // Held across the call: the unit detaches through attached(nullptr) and may be gone right
    // after, so it must not leave while a send is on its way to it.
    std::lock_guard<std::mutex> lk(m_);
    if (!out_) return false;
    out_->sendToHost(cable, bytes);
    return true;
}

} // namespace sim
