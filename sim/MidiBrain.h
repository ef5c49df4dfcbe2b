// The unit's MIDI brain: what receives the MIDI bytes the host sends over the data pipe and the
// USB-MIDI interface, and answers. Calls arrive on the bus's frame thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// Records the latest of what it receives and sends what it is told to. A unit may live as long as
// a session and receive without end, so the record keeps at most kEventLimit messages and
// kByteLimit bytes, dropping the oldest; more than any one exchange a test looks at.
class RecordingBrain : public MidiBrain {
public:
    static constexpr size_t kEventLimit = size_t(1) << 18;
    static constexpr size_t kByteLimit = size_t(1) << 20;

    struct Event {
        MidiPath path;
        uint8_t cable;
        std::vector<uint8_t> bytes;
    };

    void attached(MidiOut* out) override;
    void received(MidiPath path, uint8_t cable, std::span<const uint8_t> bytes) override;

    // The messages kept, oldest first; a message longer than kByteLimit keeps its last bytes.
    std::vector<Event> events() const;
    // Every byte kept from one cable, in order.
    std::vector<uint8_t> bytes(uint8_t cable) const;
    void clear();
    // Sends through the unit it sits in; false while it sits in none.
    bool send(uint8_t cable, std::span<const uint8_t> bytes);

private:
    // One message kept: its bytes follow those of the message before it in the byte ring.
    struct Kept {
        MidiPath path;
        uint8_t cable;
        uint32_t length;
    };

    void dropOldest();
    template <class Visit> void visit(Visit&& v) const;

    mutable std::mutex m_;
    MidiOut* out_ = nullptr;
    // Two rings, made at their full size by the first message and overwritten from then on.
    std::unique_ptr<Kept[]> kept_;
    std::unique_ptr<uint8_t[]> bytes_;
    size_t firstKept_ = 0, keptCount_ = 0;
    size_t firstByte_ = 0, byteCount_ = 0;
};

} // namespace sim
