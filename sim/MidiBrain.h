// The unit's MIDI brain: what receives the MIDI bytes the host sends over the data pipe and the
// USB-MIDI interface, and answers. Calls arrive on the bus's frame thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace sim {

// Where the brain's answers go: encoded into USB-MIDI packets and read by the host.
class MidiOut {
public:
    virtual ~MidiOut() = default;
    virtual void sendToHost(uint8_t cable, std::span<const uint8_t> bytes) = 0;
    // A ready-made 4-byte packet, sent as it is.
    virtual void sendPacketToHost(const uint8_t packet[4]) = 0;
};

enum class MidiPath { DataPipe, MidiInterface };

class MidiBrain {
public:
    virtual ~MidiBrain() = default;
    virtual void attached(MidiOut* out) {}
    // The MIDI bytes of one received packet.
    virtual void received(MidiPath path, uint8_t cable, std::span<const uint8_t> bytes) = 0;
};

// Records what it receives and sends what it is told to.
class RecordingBrain : public MidiBrain {
public:
    struct Event {
        MidiPath path;
        uint8_t cable;
        std::vector<uint8_t> bytes;
    };

    void attached(MidiOut* out) override;
    void received(MidiPath path, uint8_t cable, std::span<const uint8_t> bytes) override;

    std::vector<Event> events() const;
    // Every byte received on one cable, in order.
    std::vector<uint8_t> bytes(uint8_t cable) const;
    void clear();
    // Sends through the unit it sits in; false while it sits in none.
    bool send(uint8_t cable, std::span<const uint8_t> bytes);

private:
    mutable std::mutex m_;
    MidiOut* out_ = nullptr;
    std::vector<Event> events_;
};

}  // namespace sim
