// A hardware interface wired straight to a virtual unit's brain, standing in for the device object:
// what the model pushes travels as USB-MIDI packets of the data pipe into the brain, on the link's
// cable; the brain sees the link as its unit, and its answers come back as whole messages into the
// queue set by setDeviceMidiQueue, with time 0 and port 0 (as the device object delivers them).
// Answers may come from any thread (a brain releasing held answers); pushes come from one.
#pragma once

#include "model/HardwareInterface.h"
#include "model/MidiQueue.h"
#include "sim/MidiBrain.h"
#include "sim/UsbMidi.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace testsupport {

// Splits a MIDI byte stream into messages: system-exclusive ones from F0 to F7, the others by
// their status byte.
inline std::vector<std::vector<uint8_t>> splitMidi(const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> current;
    for (uint8_t b : bytes) {
        if (b >= 0x80 && b != 0xF7) {
            if (!current.empty()) out.push_back(current);
            current.assign(1, b);
        } else {
            current.push_back(b);
        }
        if (b == 0xF7) {
            out.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

class SimUnitLink : public CHardwareInterface, public sim::MidiOut {
public:
    explicit SimUnitLink(std::shared_ptr<sim::MidiBrain> brain, uint8_t cable = 0)
        : brain_(std::move(brain)), encoder_(cable) {
        brain_->attached(this);
    }
    ~SimUnitLink() override { brain_->attached(nullptr); }

    bool push(const uint8_t* data, uint32_t length, int, int) override {
        if (!data || !length) return false;
        std::vector<sim::UsbMidiPacket> packets;
        encoder_.encode(std::span<const uint8_t>(data, length), packets);
        for (const auto& p : packets) {
            const size_t n = sim::usbMidiPayloadLength(p[0] & 0x0F);
            if (n)
                brain_->received(sim::MidiPath::DataPipe, uint8_t(p[0] >> 4),
                                 std::span<const uint8_t>(&p[1], n));
        }
        ++pushed_;
        return true;
    }
    void process(const float* const*, float**, int, bool, bool) override {}

    void sendToHost(uint8_t cable, std::span<const uint8_t> bytes) override {
        std::vector<sim::UsbMidiPacket> packets;
        std::vector<std::vector<uint8_t>> messages;
        {
            std::lock_guard<std::mutex> lk(m_);
            replyEncoders_[cable & 0x0F].encode(bytes, packets);
            for (const auto& p : packets)
                decode(p.data(), messages);
        }
        deliver(messages);
    }
    void sendPacketToHost(const uint8_t packet[4]) override {
        std::vector<std::vector<uint8_t>> messages;
        {
            std::lock_guard<std::mutex> lk(m_);
            decode(packet, messages);
        }
        deliver(messages);
    }

    // Messages pushed towards the unit so far.
    size_t pushed() const { return pushed_; }

private:
    // Joins the packets' bytes into messages, per cable.
    void decode(const uint8_t* p, std::vector<std::vector<uint8_t>>& messages) {
        const uint8_t cin = p[0] & 0x0F;
        const size_t n = sim::usbMidiPayloadLength(cin);
        std::vector<uint8_t>& joining = joining_[p[0] >> 4];
        if (cin >= 0x4 && cin <= 0x7) {
            joining.insert(joining.end(), p + 1, p + 1 + n);
            if (cin != 0x4) {
                messages.push_back(joining);
                joining.clear();
            }
        } else if (n) {
            messages.emplace_back(p + 1, p + 1 + n);
        }
    }
    void deliver(const std::vector<std::vector<uint8_t>>& messages) {
        CMidiQueue* queue = getDeviceMidiQueue();
        if (!queue) return;
        for (const auto& m : messages)
            queue->push(m.data(), uint32_t(m.size()), 0, 0);
    }

    std::shared_ptr<sim::MidiBrain> brain_;
    sim::UsbMidiEncoder encoder_;
    size_t pushed_ = 0;
    std::mutex m_;
    sim::UsbMidiEncoder replyEncoders_[16] = {
        sim::UsbMidiEncoder(0),  sim::UsbMidiEncoder(1),  sim::UsbMidiEncoder(2),  sim::UsbMidiEncoder(3),
        sim::UsbMidiEncoder(4),  sim::UsbMidiEncoder(5),  sim::UsbMidiEncoder(6),  sim::UsbMidiEncoder(7),
        sim::UsbMidiEncoder(8),  sim::UsbMidiEncoder(9),  sim::UsbMidiEncoder(10), sim::UsbMidiEncoder(11),
        sim::UsbMidiEncoder(12), sim::UsbMidiEncoder(13), sim::UsbMidiEncoder(14), sim::UsbMidiEncoder(15)};
    std::vector<uint8_t> joining_[16];
};

// The synth model's rule for what reaches the librarian from the unit: messages longer than 100
// bytes go to its any-thread intake.
template <class Repository> class LongMessagesTo : public CMidiQueue {
public:
    explicit LongMessagesTo(Repository& repository) : repository_(repository) {}
    bool push(const uint8_t* data, uint32_t length, int time, int port) override {
        if (length > 100) repository_.queueFromDevice(data, length, time, port);
        return true;
    }

private:
    Repository& repository_;
};

} // namespace testsupport
