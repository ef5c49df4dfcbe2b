/*
 * Queues incoming MIDI with the sample each message is due at, and turns it into six channels of
 * audio when samples are asked for. No message touches a part or a voice until render reaches its
 * sample, hands it to apply and then calls step. Control messages edit parts_, while notes start
 * and release entries of voices_, which step advances and mixes to the output pairs. sounding_ has
 * to match the active voices of each part, as step skips a part whose count is zero.
 */
#include "sim/VoiceRenderer.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr uint8_t kSysexHeader[] = {0xF0, 0x00, 0x20, 0x33, 0x01};
constexpr size_t kSysexLimit = 1024;

// Eight bytes let sysexMessage read the type at m[6] before it has checked the exact length.
bool hasHeader(const std::vector<uint8_t>& m) {
    return m.size() >= 8 && std::equal(std::begin(kSysexHeader), std::end(kSysexHeader), m.begin());
}

} // namespace

VoiceRenderer::VoiceRenderer(Outputs outputs) : firstUsb_(outputs == Outputs::Compact ? 3 : 9) {
    const auto usb1 = static_cast<uint8_t>(firstUsb_ + 1); // "USB1 L+R"
    for (int p = 0; p < kParts; ++p)
        parts_[size_t(p)] = {static_cast<uint8_t>(p + 1), kDefaultVolume, usb1, false};
}

double VoiceRenderer::noteHz(uint8_t note) {
    return 440.0 * std::pow(2.0, (int(note) - 69) / 12.0);
}

int VoiceRenderer::activeVoices() const {
    int n = 0;
    for (int count : sounding_)
        n += count;
    return n;
}

void VoiceRenderer::receive(unsigned stream, std::span<const uint8_t> bytes, uint64_t at) {
    if (bytes.empty()) return;
    auto& sysex = sysex_[stream % sysex_.size()];
    Pending m{at, {}, 0, {}};
    // A packet that starts with a data byte is a continuation only while this stream has a message
    // open. The loop goes on after F7, as one packet may hold several messages.
    if (bytes[0] == 0xF0 || (!sysex.empty() && bytes[0] < 0x80)) {
        // System-exclusive, packet by packet: whole messages only, bounded.
        for (uint8_t b : bytes) {
            if (b == 0xF0) sysex.clear();
            // Bytes past the limit are dropped, the closing F7 among them, so an overlong message
            // does not end in F7 and sysexMessage rejects it.
            if (sysex.size() < kSysexLimit) sysex.push_back(b);
            if (b == 0xF7) {
                m.sysex.swap(sysex);
                pending_.push_back(std::move(m));
                m = Pending{at, {}, 0, {}};
                sysex.clear();
            }
        }
        return;
    }
    sysex.clear();
    if (bytes[0] < 0x80 || bytes[0] >= 0xF0) return;
    // The count is kept so that channelMessage can turn away a message cut short.
    m.n = std::min<size_t>(bytes.size(), 3);
    std::copy_n(bytes.begin(), m.n, m.bytes);
    pending_.push_back(std::move(m));
}

void VoiceRenderer::apply(const Pending& m) {
    if (!m.sysex.empty())
        sysexMessage(m.sysex);
    else
        channelMessage(m.bytes, m.n);
}

void VoiceRenderer::channelMessage(const uint8_t* b, size_t n) {
    const uint8_t kind = b[0] & 0xF0;
    // Counting from 1 leaves 0 free for omni.
    const uint8_t channel = static_cast<uint8_t>((b[0] & 0x0F) + 1);
    if (n < 3 || (kind != 0x80 && kind != 0x90 && kind != 0xB0)) return;
    const uint8_t d1 = b[1] & 0x7F, d2 = b[2] & 0x7F;
    for (int p = 0; p < kParts; ++p) {
        Part& part = parts_[size_t(p)];
        if (part.channel != channel && part.channel != 0) continue;
        if (kind == 0x90 && d2 > 0) {
            noteOn(p, d1, d2);
        } else if (kind == 0x80 || kind == 0x90) {
            noteOff(p, d1);
        } else if (d1 == 7) {
            // This reaches only notes started later, since noteOn fixes a voice's gain when it
            // starts.
            if (part.midiVolume) part.volume = d2;
        } else if (d1 == 0x78) {
            for (Voice& v : voices_[size_t(p)])
                v = Voice{};
            sounding_[size_t(p)] = 0;
        } else if (d1 == 0x7B) {
            // The voices stay active and counted until step has faded them out.
            for (Voice& v : voices_[size_t(p)])
                v.held = false;
        }
    }
}

void VoiceRenderer::sysexMessage(const std::vector<uint8_t>& m) {
    if (!hasHeader(m) || m.back() != 0xF7) return;
    if (m[6] == 0x72 && m.size() == 11) {
        const uint8_t p = m[7], controller = m[8], value = m[9] & 0x7F;
        // pp is not masked, so this check keeps the index inside parts_.
        if (p >= kParts) return;
        Part& part = parts_[p];
        if (controller == 0 && value <= 16) part.channel = value;
        if (controller == 5) part.volume = value;
        if ((controller == 7 || controller == 8) && value <= lastOutput()) part.output = value;
        return;
    }
    if (m[6] == 0x11 && m.size() == kMultiDumpLength) {
        for (int p = 0; p < kParts; ++p) {
            Part& part = parts_[size_t(p)];
            if (m[73 + size_t(p)] <= 16) part.channel = m[73 + size_t(p)];
            part.volume = m[153 + size_t(p)] & 0x7F;
            if (m[185 + size_t(p)] <= lastOutput()) part.output = m[185 + size_t(p)];
            part.midiVolume = (m[249 + size_t(p)] & 0x02) != 0;
        }
    }
}

// Sets what depends on the sample rate and leaves phase, envelope level and gain alone, so setRate
// can call it on a sounding voice.
void VoiceRenderer::tune(Voice& v) const {
    const double hz = noteHz(v.note);
    const double w = 2 * M_PI * hz / rate_;
    v.cw = std::cos(w);
    v.sw = std::sin(w);
    double sum = 0;
    for (int k = 0; k < kHarmonics; ++k) {
        // At 48000 Hz the limit is 21600 Hz: note 127, at about 12544 Hz, keeps only its
        // fundamental.
        v.weights[k] = hz * (k + 1) < 0.45 * rate_ ? 1.0 / (k + 1) : 0.0;
        sum += v.weights[k];
    }
    // Weights that add up to 1 keep the wave within -1..1. With all four harmonics the sum is
    // about 2.083, so the fundamental gets 0.48. The 1 avoids dividing by zero when even the
    // fundamental is over the limit.
    for (double& weight : v.weights)
        weight /= sum > 0 ? sum : 1;
    v.attack = 1.0 / std::max(1.0, kAttackSeconds * rate_);
    v.release = 1.0 / std::max(1.0, kReleaseSeconds * rate_);
}

void VoiceRenderer::noteOn(int p, uint8_t note, uint8_t velocity) {
    auto& voices = voices_[size_t(p)];
    // A free voice, else the oldest one is taken.
    Voice* v = &voices[0];
    for (Voice& candidate : voices) {
        if (!candidate.active) {
            v = &candidate;
            break;
        }
        if (candidate.started < v->started) v = &candidate;
    }
    // Must come before the voice is reset: one taken from another note is already counted.
    if (!v->active) ++sounding_[size_t(p)];
    *v = Voice{};
    v->active = true;
    v->held = true;
    v->note = note;
    v->gain = kVoiceLevel * velocity / 127.0 * parts_[size_t(p)].volume / 127.0;
    v->started = ++started_;
    // Without a rate the voice waits for setRate, which tunes every active voice.
    if (rate_) tune(*v);
}

void VoiceRenderer::noteOff(int p, uint8_t note) {
    for (Voice& v : voices_[size_t(p)])
        if (v.active && v.note == note) v.held = false;
}

void VoiceRenderer::setRate(uint32_t rate) {
    if (rate == rate_ || rate == 0) return;
    rate_ = rate;
    for (auto& part : voices_)
        for (Voice& v : part)
            if (v.active) {
                const double c = v.c, s = v.s;
                tune(v);
                v.c = c;
                v.s = s;
            }
}

void VoiceRenderer::step(double frame[kChannels]) {
    std::fill(frame, frame + kChannels, 0.0);
    for (int p = 0; p < kParts; ++p) {
        if (sounding_[size_t(p)] == 0) continue;
        double sum = 0;
        bool any = false;
        for (Voice& v : voices_[size_t(p)]) {
            if (!v.active) continue;
            any = true;
            // sin(k x) by the Chebyshev recurrence from sin(x) and cos(x).
            double s2 = 0, s1 = v.s, wave = v.weights[0] * v.s;
            for (int k = 1; k < kHarmonics; ++k) {
                // The next sine is 2 cos(x) sin(kx) - sin((k-1)x); s2 starts at 0 because sin(0)
                // is 0.
                const double sk = 2 * v.c * s1 - s2;
                wave += v.weights[k] * sk;
                s2 = s1;
                s1 = sk;
            }
            sum += wave * v.gain * v.env;
            // Turns the phasor by one sample's angle. The new c is held back because the next line
            // still needs the old one.
            const double c = v.c * v.cw - v.s * v.sw;
            v.s = v.s * v.cw + v.c * v.sw;
            v.c = c;
            if (v.held) {
                v.env = std::min(1.0, v.env + v.attack);
            } else {
                // The fall starts from the level reached, so a note released halfway through its
                // attack fades in half the time.
                v.env -= v.release;
                if (v.env <= 0) {
                    v = Voice{};
                    --sounding_[size_t(p)];
                }
            }
        }
        const uint8_t out = parts_[size_t(p)].output;
        // Tested after the voices have advanced, so notes on an analog output still age and end.
        if (!any || out < firstUsb_) continue;
        // On the full model, output 13 gives pair 1, side 1: both channels 4 and 5. Output 17
        // gives pair 2, side 2: channel 1 alone.
        const int pair = (out - firstUsb_) / 3, side = (out - firstUsb_) % 3;
        const int left = (2 + 2 * pair) % kChannels;
        if (side != 2) frame[left] += sum;
        if (side != 0) frame[left + 1] += sum;
    }
}

void VoiceRenderer::render(uint64_t first, size_t frames, uint32_t rate, std::span<double> out) {
    setRate(rate);
    if (first < next_) {
        // Waiting messages carry times of the old count. One due at 900 would otherwise hold up
        // the queue until a stream restarted at 0 came to 900 again.
        next_ = first;
        for (Pending& m : pending_)
            m.at = std::min(m.at, first);
    }
    // A gap (packets the bus did not ask for): the voices run on through up to a second of it.
    if (first > next_) {
        double scratch[kChannels];
        // With a gap of 100000 samples at 48000 Hz only the last 48000 are run; messages due
        // earlier take effect at the first of these.
        const uint64_t from = first - std::min<uint64_t>(first - next_, rate);
        for (uint64_t i = from; i < first; ++i) {
            while (!pending_.empty() && pending_.front().at <= i) {
                apply(pending_.front());
                pending_.pop_front();
            }
            step(scratch);
        }
        next_ = first;
    }
    frames = std::min(frames, out.size() / kChannels);
    for (size_t i = 0; i < frames; ++i) {
        while (!pending_.empty() && pending_.front().at <= first + i) {
            apply(pending_.front());
            pending_.pop_front();
        }
        step(&out[i * kChannels]);
    }
    next_ = first + frames;
    // The phasors keep their length over long notes.
    for (auto& part : voices_)
        for (Voice& v : part)
            if (v.active) {
                // Rounding in each rotation slowly changes the length, and with it the loudness
                // and the harmonics, so it is set back to 1 after each call.
                const double r = 1.0 / std::sqrt(v.c * v.c + v.s * v.s);
                v.c *= r;
                v.s *= r;
            }
}

} // namespace sim
