/*
 * Feeds raw MIDI bytes to the voice renderer and measures the interleaved audio it gives back,
 * then does the same once through a whole simulated unit over its USB pipes. The fixture keeps one
 * renderer and a running sample position: send stamps a message with that position, render
 * produces the frames that follow and moves it on, so a test alternates the two. What comes back
 * is judged per channel, by its peak or by its amplitude at one frequency. Silence is compared
 * with exactly 0.0, so a channel that no voice plays on must receive nothing at all.
 */
#include "sim/SynthDescriptors.h"
#include "sim/Synthesizer.h"
#include "sim/VoiceRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sim {
namespace {

constexpr uint32_t kRate = 48000;
constexpr int kCh = VoiceRenderer::kChannels;

// Builds the 11-byte message that changes one parameter of one part. As the tests use it,
// controller 0 sets the channel (0 for omni, otherwise counted from 1), 5 the volume, and either 7
// or 8 the output.
std::vector<uint8_t> multi(uint8_t part, uint8_t controller, uint8_t value) {
    return {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x72, part, controller, value, 0xF7};
}

// A multi dump: every part on channel p + 1 at `volume`, on `output`, with `bits`.
std::vector<uint8_t> multiDump(uint8_t volume, uint8_t output, uint8_t bits) {
    // The length includes the leading 0xF0 and the closing 0xF7; bytes not set below stay 0.
    std::vector<uint8_t> dump(VoiceRenderer::kMultiDumpLength, 0);
    const uint8_t head[] = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x11};
    std::copy(std::begin(head), std::end(head), dump.begin());
    for (size_t p = 0; p < 16; ++p) {
        // Each parameter is a row of 16 bytes, one per part: part 3 has its channel at 76, volume
        // at 156, output at 188 and bits at 252.
        dump[73 + p] = uint8_t(p + 1);
        dump[153 + p] = volume;
        dump[185 + p] = output;
        dump[249 + p] = bits;
    }
    dump.back() = 0xF7;
    return dump;
}

struct Voices : testing::Test {
    VoiceRenderer r;
    uint64_t at = 0; // the next sample to render

    // The stamp is the first sample not yet rendered, so a message takes effect at the start of
    // the next render call.
    void send(std::vector<uint8_t> bytes, unsigned stream = 0) { r.receive(stream, bytes, at); }
    // `frames` more frames, interleaved, rendered in blocks of 97 so that block edges move about.
    std::vector<double> render(size_t frames) {
        std::vector<double> out(frames * kCh);
        for (size_t done = 0; done < frames;) {
            const size_t n = std::min<size_t>(97, frames - done);
            // Positions are absolute and go on from call to call. From 0, 600 frames go out as six
            // blocks of 97 and one of 18, each with its own slice of the buffer.
            r.render(at, n, kRate, std::span<double>(out).subspan(done * kCh, n * kCh));
            at += n;
            done += n;
        }
        return out;
    }
    static double peak(const std::vector<double>& x, int channel) {
        double p = 0;
        for (size_t i = size_t(channel); i < x.size(); i += kCh)
            p = std::max(p, std::fabs(x[i]));
        return p;
    }
    // Amplitude of the component at `hz` on `channel` (one Hann-windowed DFT bin).
    static double amplitudeAt(const std::vector<double>& x, int channel, double hz) {
        // The longer the recording, the finer the frequency resolution: 9600 frames give bins of 5
        // Hz, and the Hann window's main lobe reaches two bins, 10 Hz, to either side.
        const size_t n = x.size() / kCh;
        double re = 0, im = 0, sum = 0;
        for (size_t i = 0; i < n; ++i) {
            const double w = 2 * M_PI * hz * double(i) / kRate;
            const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
            re += hann * x[i * kCh + size_t(channel)] * std::cos(w);
            im += hann * x[i * kCh + size_t(channel)] * std::sin(w);
            sum += hann;
        }
        // A sine of amplitude A at this frequency sums to about A * sum / 2, so the factor 2 / sum
        // gives A back whatever the length.
        return 2 * std::hypot(re, im) / sum;
    }
};

TEST_F(Voices, SilentWithoutNotesAndAfterTheRelease) {
    EXPECT_EQ(peak(render(4800), 2), 0.0);
    send({0x90, 69, 127});
    const auto held = render(4800);
    EXPECT_GT(peak(held, 2), 0.1);
    send({0x80, 69, 0});
    // The cast drops any fraction of a sample, so the two extra frames carry the render past the
    // end of the release before the voices are counted.
    render(size_t(VoiceRenderer::kReleaseSeconds * kRate) + 2);
    EXPECT_EQ(r.activeVoices(), 0);
    const auto after = render(4800);
    for (int c = 0; c < kCh; ++c)
        EXPECT_EQ(peak(after, c), 0.0) << c;
}

TEST_F(Voices, OneVoiceAtFullVelocityAndVolumePeaksAtLeastSixDecibelsDown) {
    send(multi(0, 5, 127));
    for (uint8_t note : {21, 45, 69, 96, 120}) {
        send({0x90, note, 127});
        const auto x = render(9600);
        // The two bounds hold the peak between about 0.25 and 0.50 of full scale across the
        // keyboard.
        EXPECT_LT(20 * std::log10(peak(x, 2)), -6.0) << int(note);
        EXPECT_GT(20 * std::log10(peak(x, 2)), -12.0) << int(note);
        // Velocity 0 makes a note-on a note-off. The 2000 frames after it, about 42 ms, let the
        // voice fade before the next pitch is measured.
        send({0x90, note, 0});
        render(2000);
    }
}

TEST_F(Voices, ChordPlaysItsFundamentalsOnThePartsPairOnly) {
    for (uint8_t note : {60, 64, 67})
        send({0x90, note, 100});
    render(480); // past the attack
    const auto x = render(9600);
    for (uint8_t note : {60, 64, 67}) {
        const double hz = VoiceRenderer::noteHz(note);
        EXPECT_GT(amplitudeAt(x, 2, hz), 0.05) << int(note);
        EXPECT_GT(amplitudeAt(x, 3, hz), 0.05) << int(note);
    }
    // 460 Hz lies 68 Hz above the nearest fundamental, note 67 at 392 Hz, well outside the
    // window's main lobe, so hardly anything may show there.
    EXPECT_LT(amplitudeAt(x, 2, 460.0), 1e-3);
    for (int c : {0, 1, 4, 5})
        EXPECT_EQ(peak(x, c), 0.0) << c;
}

TEST_F(Voices, LevelFollowsVelocityAndThePartsVolume) {
    // Each call starts from a renderer in its default state, so no setup or sounding voice carries
    // over; only the sample position runs on.
    auto level = [&](std::vector<std::vector<uint8_t>> setup) {
        VoiceRenderer fresh;
        r = fresh;
        for (auto& m : setup)
            send(m);
        send({0x90, 69, 127});
        render(480);
        // 4800 frames hold exactly 44 periods of 440 Hz, so the measured tone falls on a bin.
        return amplitudeAt(render(4800), 2, 440.0);
    };
    const double full = level({multi(0, 5, 127)});
    EXPECT_NEAR(level({}) / full, 100.0 / 127, 1e-3); // volume 100 until told otherwise
    EXPECT_NEAR(level({multi(0, 5, 32)}) / full, 32.0 / 127, 1e-3);
    EXPECT_EQ(level({multi(0, 5, 0)}), 0.0);
    // MIDI volume counts only for a part that takes it.
    EXPECT_NEAR(level({{0xB0, 7, 0}}) / full, 100.0 / 127, 1e-3);
    // The bits in this dump make the part take controller 7, so 64 brings the level down to 64 /
    // 127, about 0.50.
    EXPECT_NEAR(level({multiDump(127, 10, 0x03), {0xB0, 7, 64}}) / full, 64.0 / 127, 1e-3);
    // Another channel's volume is another part's.
    EXPECT_NEAR(level({multiDump(127, 10, 0x03), {0xB1, 7, 10}}) / full, 1.0, 1e-3);
}

TEST_F(Voices, MultiParametersRouteAndMapTheParts) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> setup;
        uint8_t status;
        std::vector<int> loud; // channels that sound
        VoiceRenderer::Outputs outputs = VoiceRenderer::Outputs::Full;
    };
    constexpr auto compact = VoiceRenderer::Outputs::Compact;
    // In the full model 9 and 11 are USB1 left and right, 13 the USB2 pair and 16 the USB3 pair;
    // USB3 comes first in the interleaved frame, on channels 0 and 1. With part 0 on omni, status
    // 0x9F reaches both it and part 15, which is why one case moves part 15 to analog to hear part
    // 0 alone.
    const Case cases[] = {
        {"part 0 on channel 1, USB1 L+R", {}, 0x90, {2, 3}},
        {"part 1 on channel 2", {}, 0x91, {2, 3}},
        {"USB1 L", {multi(0, 7, 9)}, 0x90, {2}},
        {"USB1 R, by the other selection", {multi(0, 8, 11)}, 0x90, {3}},
        {"USB2 L+R", {multi(0, 7, 13)}, 0x90, {4, 5}},
        {"USB3 L+R", {multi(0, 7, 16)}, 0x90, {0, 1}},
        {"analog Out1 L+R: not on USB", {multi(0, 7, 1)}, 0x90, {}},
        {"part 0 moved to channel 5", {multi(0, 0, 5)}, 0x94, {2, 3}},
        {"part 0 omni", {multi(0, 0, 0)}, 0x9F, {2, 3}},
        {"channel 16's part on analog", {multi(0, 0, 0), multi(15, 7, 1), multi(0, 7, 13)}, 0x9F, {4, 5}},
        {"out-of-range output kept", {multi(0, 7, 18)}, 0x90, {2, 3}},
        {"part 16 does not exist", {multi(16, 7, 13)}, 0x90, {2, 3}},
        {"wrong header ignored", {{0xF0, 0x00, 0x20, 0x34, 0x01, 0x10, 0x72, 0, 7, 13, 0xF7}}, 0x90, {2, 3}},
        {"short message ignored", {{0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x72, 0, 7, 0xF7}}, 0x90, {2, 3}},
        // The compact model: one analog pair (0..2), then the USB values from 3.
        {"compact: USB1 L+R from the start", {}, 0x90, {2, 3}, compact},
        {"compact: USB1 L+R is 4", {multi(0, 7, 7), multi(0, 7, 4)}, 0x90, {2, 3}, compact},
        {"compact: USB2 R", {multi(0, 8, 8)}, 0x90, {5}, compact},
        {"compact: USB3 L+R", {multi(0, 7, 10)}, 0x90, {0, 1}, compact},
        {"compact: analog Out1 L+R", {multi(0, 7, 1)}, 0x90, {}, compact},
        {"compact: out-of-range output kept", {multi(0, 7, 13)}, 0x90, {2, 3}, compact},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        r = VoiceRenderer{c.outputs};
        for (auto& m : c.setup)
            send(m);
        send({c.status, 69, 127});
        const auto x = render(2400);
        for (int ch = 0; ch < kCh; ++ch) {
            const bool loud = std::find(c.loud.begin(), c.loud.end(), ch) != c.loud.end();
            if (loud)
                EXPECT_GT(peak(x, ch), 0.1) << ch;
            else
                EXPECT_EQ(peak(x, ch), 0.0) << ch;
        }
    }
}

TEST_F(Voices, MultiDumpSetsChannelVolumeAndOutputOfEveryPart) {
    std::vector<uint8_t> dump = multiDump(0, 13, 0x02);
    for (int p = 0; p < 16; ++p) {
        // Channels run backwards, 16 for part 0 down to 1 for part 15, so parts left at their
        // initial channels would fail the checks.
        dump[73 + size_t(p)] = uint8_t(16 - p);
        dump[153 + size_t(p)] = uint8_t(p * 8);
    }
    // Sent in 3-byte pieces as the packets bring it.
    for (size_t i = 0; i < dump.size(); i += 3)
        send(std::vector<uint8_t>(dump.begin() + long(i), dump.begin() + long(std::min(i + 3, dump.size()))));
    render(1);
    EXPECT_EQ(r.part(0).channel, 16);
    EXPECT_EQ(r.part(15).channel, 1);
    EXPECT_EQ(r.part(3).volume, 24);
    EXPECT_EQ(r.part(7).output, 13);
    EXPECT_TRUE(r.part(9).midiVolume);
    // A dump one byte short changes nothing.
    dump.erase(dump.begin() + 100);
    dump[73] = 3;
    send(dump);
    render(1);
    EXPECT_EQ(r.part(0).channel, 16);
}

TEST_F(Voices, EachPartIsPolyphonicUpToEightVoicesAndTakesTheOldest) {
    // Nine notes on one part leave eight voices. The next note, on channel 2, still adds one,
    // because the limit is per part and not shared.
    for (uint8_t n = 0; n < 9; ++n)
        send({0x90, uint8_t(60 + n), 100});
    render(10);
    EXPECT_EQ(r.activeVoices(), VoiceRenderer::kVoicesPerPart);
    send({0x91, 60, 100});
    render(10);
    EXPECT_EQ(r.activeVoices(), VoiceRenderer::kVoicesPerPart + 1);
    // Controller 0x78 is All Sound Off: one frame later part 0 has no voice left, and part 1's
    // goes on.
    send({0xB0, 0x78, 0});
    render(1);
    EXPECT_EQ(r.activeVoices(), 1);
}

TEST_F(Voices, ANoteStartsAtTheSampleItNames) {
    // With blocks of 97 frames these starts fall inside the first block, on its last sample, on
    // the first sample of the second, and inside the sixth.
    for (uint64_t start : {uint64_t(10), uint64_t(96), uint64_t(97), uint64_t(500)}) {
        SCOPED_TRACE(start);
        r = VoiceRenderer{};
        // Samples are looked up by their absolute position below, so rendering has to begin at 0
        // again.
        at = 0;
        r.receive(0, std::vector<uint8_t>{0x90, 69, 127}, start);
        const auto x = render(600);
        // The named sample itself is still 0; the first audible one is the sample after it.
        for (uint64_t i = 0; i <= start; ++i)
            ASSERT_EQ(x[i * kCh + 2], 0.0) << i;
        EXPECT_NE(x[(start + 1) * kCh + 2], 0.0);
    }
}

// The unit in voice mode, driven as the bus drives it: the counter reset, then a stamped note-on
// on the data pipe starts its part's voice at the stamped sample of the input stream.
TEST(VoiceUnit, StampedNoteSoundsAtItsSampleOnTheInputStream) {
    UnitConfig config;
    config.speed = platform::usb::Speed::Full;
    config.inputSignal = InputSignal::Voice;
    auto unit = std::make_shared<Synthesizer>(config);
    unit->configurationSelected(1);
    unit->alternateSelected(kInterfaceAudioIn, 2, 0);
    std::vector<int32_t> ch2;
    std::vector<int32_t> ch4;
    auto frame = [&](uint64_t f) {
        unit->frameStarted(f);
        std::vector<uint8_t> buf(64 * kInputChannels * 3);
        const size_t bytes = unit->isochIn(kEndpointAudioIn, f, 0, buf);
        for (size_t i = 0; i + 3 * kInputChannels <= bytes; i += 3 * kInputChannels) {
            auto at = [&](int c) {
                const uint8_t* p = &buf[i + size_t(c) * 3];
                // The three little-endian bytes go to the top of the word, which keeps the sign:
                // 0x56, 0x34, 0x12 become 0x12345600.
                return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
            };
            ch2.push_back(at(2));
            ch4.push_back(at(4));
        }
    };
    for (uint64_t f = 1; f <= 10; ++f)
        frame(f);
    // USB-MIDI packets on cable 2: the first byte of each four holds the cable and a code, 4 while
    // the SysEx goes on and 6 where it ends with two more bytes.
    const uint8_t reset[] = {0x24, 0xF0, 0x00, 0x20, 0x24, 0x33, 0x01, 0x10,
                             0x24, 0x73, 0x00, 0x22, 0x26, 0x00, 0xF7, 0x00};
    unit->packetOut(kEndpointDataOut, reset);
    for (uint64_t f = 11; f <= 20; ++f)
        frame(f);
    const uint64_t base = unit->timestampClock().counterBase();
    ASSERT_EQ(unit->timestampClock().resets(), 1u);
    EXPECT_EQ(ch4[base], TimestampClock::kSpike);
    // Stamp: 1000 samples after the reset, with a note-on behind it on cable 5.
    const uint16_t stamp = 1000;
    // The stamp goes as two 7-bit halves, low first: 1000 is 104 + 7 * 128. It must precede its
    // note. At most 640 samples have come since the reset, ten frames of up to 64, so the named
    // sample is still ahead.
    const uint8_t note[] = {0x53, 0xF5, uint8_t(stamp & 0x7F), uint8_t(stamp >> 7), 0x59, 0x90, 69, 127};
    unit->packetOut(kEndpointDataOut, note);
    for (uint64_t f = 21; f <= 60; ++f)
        frame(f);
    const uint64_t start = base + stamp;
    ASSERT_GT(ch2.size(), start + 2);
    for (uint64_t i = 0; i <= start; ++i)
        ASSERT_EQ(ch2[i], 0) << i;
    EXPECT_NE(ch2[start + 1], 0);
    EXPECT_EQ(ch4[start + 100], 0); // the part plays on USB1 only
}

} // namespace
} // namespace sim
