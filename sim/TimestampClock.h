// The unit's time-stamp clock, for the audio mode in which its input signal is silent until
// played. The unit counts its input samples from the last counter reset; the host asks for a
// reset with F0 00 20 33 01 10 73 00 22 00 F7 on the data pipe, and the unit marks counter 0 with a
// one-sample spike on its channels 4 and 5, in the first input packet after the message.
//
// A packet 0x53 F5 lo hi (cable 5, undefined status F5) carries a 14-bit sample time: the next
// message waits until the counter's low 14 bits reach it (at once when that time is past, which
// is more than half the 14-bit range away). Messages behind a waiting one keep their order.
// A note-on played at sample s starts a 1 kHz tone (half full scale, from phase 0) on channel 2
// at s, until its note-off. Samples are absolute input sample indexes since the stream started.
//
// Not thread-safe: the unit calls it under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

namespace sim {

class TimestampClock {
public:
    // The MIDI bytes of one received packet.
    struct Event {
        uint8_t cable;
        uint8_t bytes[3];
        size_t n;
        uint8_t cin;
        uint64_t at = 0; // the sample it took effect at, once delivered
    };
    struct Stamp {
        uint16_t stamp; // 14 bits
        uint64_t receivedAt;
        uint64_t due;
    };
    struct Tone {
        uint64_t start;
        uint64_t end; // kOpen while the note holds
    };
    static constexpr uint64_t kOpen = std::numeric_limits<uint64_t>::max();
    static constexpr int32_t kSpike = 0x40000000;
    static constexpr double kToneHz = 1000.0;
    static constexpr double kToneAmplitude = 0x3FFFFFFF;

    // One packet received at input sample `now`; what may reach the brain now is appended to `out`.
    void receive(const Event& event, uint64_t now, std::vector<Event>& out);
    // Messages whose sample came by `now`.
    void release(uint64_t now, std::vector<Event>& out);
    // An input packet starts at sample `first`: a reset released before it puts counter 0 there.
    void packetStarts(uint64_t first);
    // Sample `index` of input channel `channel`, left-justified in 32 bits, at `rate`.
    int32_t sample(uint32_t channel, uint64_t index, uint32_t rate) const;

    uint64_t counterBase() const { return base_; }
    uint32_t resets() const { return resets_; }
    const std::vector<Stamp>& stamps() const { return stamps_; }
    std::vector<Tone> tones() const { return {tones_.begin(), tones_.end()}; }
    std::optional<uint64_t> spikeAt() const { return spikeAt_; }

private:
    struct Held {
        uint64_t due;
        Event event;
    };
    void deliver(const Held& held, std::vector<Event>& out);
    uint64_t dueOf(uint16_t stamp, uint64_t now) const;

    uint64_t base_ = 0;
    bool resetPending_ = false;
    uint32_t resets_ = 0;
    std::optional<uint64_t> spikeAt_;
    std::optional<uint16_t> stamp_;   // applies to the next message
    std::optional<uint64_t> holding_; // the due sample of a message still arriving
    std::deque<Held> held_;
    std::vector<uint8_t> sysex_;
    std::vector<Stamp> stamps_;
    std::deque<Tone> tones_;
};

} // namespace sim
