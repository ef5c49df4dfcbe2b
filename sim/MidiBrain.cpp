#include "sim/MidiBrain.h"

namespace sim {

void RecordingBrain::attached(MidiOut* out) {
    std::lock_guard<std::mutex> lk(m_);
    out_ = out;
}

void RecordingBrain::received(MidiPath path, uint8_t cable, std::span<const uint8_t> bytes) {
    std::lock_guard<std::mutex> lk(m_);
    events_.push_back({path, cable, std::vector<uint8_t>(bytes.begin(), bytes.end())});
}

std::vector<RecordingBrain::Event> RecordingBrain::events() const {
    std::lock_guard<std::mutex> lk(m_);
    return events_;
}

std::vector<uint8_t> RecordingBrain::bytes(uint8_t cable) const {
    std::lock_guard<std::mutex> lk(m_);
    std::vector<uint8_t> out;
    for (auto& e : events_)
        if (e.cable == cable) out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    return out;
}

void RecordingBrain::clear() {
    std::lock_guard<std::mutex> lk(m_);
    events_.clear();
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
