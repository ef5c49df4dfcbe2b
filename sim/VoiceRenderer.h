// The unit's sound engine as the tests hear it: per part a small polyphonic oscillator that plays
// the notes the unit receives, on the output pair the part is routed to, so that a test can check
// that a note reaches the synthesizer and comes back at the right sample.
//
// Each voice sums the first four harmonics (weights 1/k, those below 0.45 x rate) from phase 0,
// with a linear attack of 1 ms and release of 10 ms. Its level is 0.45 x velocity/127 x the part's
// volume/127 of full scale, so one voice at full velocity and volume peaks below -6.9 dBFS; voices
// add, and the sum is clipped at full scale.
//
// Parts (16): part p listens on MIDI channel p + 1 and plays on "USB1 L+R" at volume 100, not
// taking MIDI volume, until told otherwise. What the unit takes, from the data pipe's cables 2, 3
// and 5 and every cable of its MIDI interface:
//   8n kk vv, 9n kk vv (velocity 0: note-off)   every part on channel n + 1 (or omni)
//   Bn 07 vv                                    the volume of those parts that take MIDI volume
//   Bn 78 00 / Bn 7B 00                         all sound off (at once) / all notes off (released)
//   F0 00 20 33 01 dd 72 pp cc vv F7            multi parameter of part pp: cc 0 MIDI channel
//                                               (0 omni, 1..16), 5 volume, 7 and 8 output select
//   F0 00 20 33 01 dd 11 ... F7 (267 bytes)     multi dump: channel 73 + p, volume 153 + p,
//                                               output select 185 + p, part bits 249 + p (bit 1:
//                                               takes MIDI volume)
// Output select values 9..17 are "USB1 L", "USB1 L+R", "USB1 R", "USB2 L" ... "USB3 R"; USB pair
// k is the unit's input channels (2 + 2k) mod 6. Values 0..8 are the analog outputs, which do not
// come back over USB: such a part is silent on the stream. The compact model has one analog pair:
// its values are 0..2 "Out1 L" .. "Out1 R", then the same nine USB values as 3..11.
//
// Not thread-safe: the unit calls it under its own lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace sim {

class VoiceRenderer {
public:
    static constexpr int kParts = 16;
    static constexpr int kVoicesPerPart = 8;
    static constexpr int kChannels = 6;
    static constexpr int kHarmonics = 4;
    static constexpr double kVoiceLevel = 0.45;
    static constexpr double kAttackSeconds = 0.001;
    static constexpr double kReleaseSeconds = 0.010;
    static constexpr uint8_t kDefaultVolume = 100;
    static constexpr uint8_t kDefaultOutput = 10; // "USB1 L+R"

    // How the unit numbers its outputs (above).
    enum class Outputs { Full, Compact };
    static constexpr size_t kMultiDumpLength = 267;

    struct Part {
        uint8_t channel; // 1..16, 0: every channel
        uint8_t volume;
        uint8_t output;  // 0..17
        bool midiVolume; // Bn 07 sets the volume
    };

    explicit VoiceRenderer(Outputs outputs = Outputs::Full);
    // The output select value of "USB1 L" and of the last output.
    uint8_t firstUsbOutput() const { return firstUsb_; }
    uint8_t lastOutput() const { return static_cast<uint8_t>(firstUsb_ + 8); }

    // One message's bytes (a whole channel message, or one packet's part of a system-exclusive
    // message on `stream`), taking effect at input sample `at`. Messages must come in order of
    // `at`; one earlier than what was rendered takes effect at the next sample rendered.
    void receive(unsigned stream, std::span<const uint8_t> bytes, uint64_t at);
    // Input samples first .. first + frames - 1 of all six channels, interleaved, in -1..1. A
    // `first` before the last one rendered restarts the count there (the stream started again);
    // one after it lets the voices run on through the gap.
    void render(uint64_t first, size_t frames, uint32_t rate, std::span<double> out);

    const Part& part(int p) const { return parts_[size_t(p)]; }
    // Voices sounding (attack, hold or release), over every part.
    int activeVoices() const;

    // The frequency of MIDI note `note`, equal temperament at A4 = 440 Hz.
    static double noteHz(uint8_t note);

private:
    struct Voice {
        bool active = false;
        bool held = false;
        uint8_t note = 0;
        double gain = 0;     // velocity x volume
        double env = 0;      // 0..1
        double attack = 0;   // envelope step per sample while rising
        double release = 0;  // envelope step per sample while falling
        double c = 1, s = 0; // phasor of the fundamental
        double cw = 1, sw = 0;
        double weights[kHarmonics] = {};
        uint64_t started = 0;
    };
    struct Pending {
        uint64_t at;
        uint8_t bytes[3];
        size_t n;
        std::vector<uint8_t> sysex;
    };

    void apply(const Pending& m);
    void channelMessage(const uint8_t* b, size_t n);
    void sysexMessage(const std::vector<uint8_t>& m);
    void noteOn(int part, uint8_t note, uint8_t velocity);
    void noteOff(int part, uint8_t note);
    void setRate(uint32_t rate);
    void tune(Voice& v) const;
    void step(double frame[kChannels]);

    uint8_t firstUsb_;
    std::array<Part, kParts> parts_{};
    std::array<int, kParts> sounding_{}; // active voices per part
    std::array<std::array<Voice, kVoicesPerPart>, kParts> voices_{};
    std::deque<Pending> pending_;
    std::array<std::vector<uint8_t>, 16> sysex_; // per stream, while one is arriving
    uint32_t rate_ = 0;
    uint64_t next_ = 0; // the next sample to render
    uint64_t started_ = 0;
};

} // namespace sim
