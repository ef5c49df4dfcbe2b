// The plug-in's sound end to end: a host linked with the plug-in code on the virtual clock, the real
// driver, and a virtual unit whose parts play what they receive (sim/VoiceRenderer.h). The host
// plays notes through processEvents and listens to the plug-in's outputs: silence without notes,
// a chord on the part's pair only, silence after the release, and each note's onset where the
// latency the plug-in reports puts it (the host position of the note + initial delay - 3, the
// converter's centre tap) while the transport plays, at both rates and with the unit's clock off
// either way. Part 0 plays on the first USB pair, host outputs 1 and 2. The host's main thread
// (the one that opened the plug-in) and its audio thread are ClientThreads.
#include "ClientSupport.h"

#include "device/OrvixDeviceObject.h"
#include "model/DeviceObjectInterface.h"
#include "model/RemoteDevice.h"
#include "plugin/PlugInDevices.h"
#include "plugin/tests/PlugInTestHost.h"
#include "sim/SynthBrain.h"
#include "sim/VoiceRenderer.h"
#include "tools/orvix-demo/NoteOnset.h"

#include <cmath>
#include <memory>
#include <string>

namespace clienttest {
namespace {

using namespace plugtest;

constexpr int kBlock = 512;
constexpr int kOutputs = 6;
const double kSilent = std::pow(10.0, -90.0 / 20); // -90 dBFS

struct Setting {
    uint32_t rate;
    int ppm;
};
void PrintTo(const Setting& s, std::ostream* os) { *os << s.rate << " Hz, " << s.ppm << " ppm"; }

class PluginVoice : public ClientTest {
protected:
    void TearDown() override {
        if (plugIn) call([this] { plugIn.reset(); });
        audio_.reset();
        ClientTest::TearDown();
    }
    ClientThread& audioThread() {
        if (!audio_) audio_ = std::make_unique<ClientThread>();
        return *audio_;
    }

    // Plugs a unit in voice mode, makes the plug-in on the host's main thread, lets it connect and
    // synchronise, and plays a second of empty blocks.
    void open(Setting s) {
        rate = s.rate;
        installPlugInDevices();
        sim::UnitConfig config;
        config.clockOffsetPpm = s.ppm;
        config.inputSignal = sim::InputSignal::Voice;
        unit = std::make_shared<sim::Synthesizer>(config, std::make_shared<sim::SynthBrain>(sim::modelInfo(sim::Model::Nx).packageModel));
        plug(unit);
        call([this] {
            plugIn = std::make_unique<PlugIn>(0);
            plugIn->start(float(rate), kBlock);
        });
        ASSERT_TRUE(*plugIn);
        model = (*plugIn)->getRemoteDevice();
        ASSERT_TRUE(runUntil([this] { return model->isCommunicating(); }, 10000ms));
        call([this] {
            plugIn->call(effMainsChanged, 0, 0);
            plugIn->call(effMainsChanged, 0, 1);
        });
        device = dynamic_cast<OrvixDeviceObject*>(model->getDeviceObject());
        ASSERT_NE(device, nullptr);
        // The model's start-up traffic leaves while the host is idle.
        ASSERT_TRUE(runUntil([this] { return !device->isMidiBacklogPending() && device->getBufferFill() == 0; },
                             20000ms));
        initialDelay = plugIn->effect->initialDelay;
        ASSERT_GT(initialDelay, 0);
        // The plug-in gives the unit its multi (every part on the analog outputs, taking MIDI
        // volume) and its volume controllers (0). As a user does in the editor, part 0 goes to the
        // first USB pair and its volume up.
        call([this] {
            for (const char* name : {"Multi Part Parameter/Output Select Control2",
                                     "Multi Part Parameter/Output Select Control3"})
                model->setParameterText(name, 0, "USB1 L+R");
            model->setParameterValue("Internal MIDI Standard Parameters/07 Volume", 0, 127, true);
        });
        play(warmUp);
        ASSERT_EQ(unit->voicePart(0).output, 10);
        ASSERT_GT(unit->voicePart(0).volume, 0);
        ASSERT_TRUE(device->isSyncValid());
    }

    // Host blocks for `seconds`, each after the clock moved on by its duration; `events`, when
    // given, go with the first block. On the opening thread or on an audio thread of the host.
    // The outputs are kept from `keepFrom` (a host frame) on.
    void play(double seconds, std::vector<VstMidiEvent> events = {}, bool openingThread = false) {
        Buffers out(kOutputs, kBlock, 0.5f);
        const int64_t blocks = int64_t(seconds * rate / kBlock);
        if (hostStartNs < 0) hostStartNs = clock().nowNs();
        std::vector<uint8_t> storage(sizeof(VstEvents) + events.size() * sizeof(VstEvent*));
        auto* list = reinterpret_cast<VstEvents*>(storage.data());
        list->numEvents = VstInt32(events.size());
        VstEvent** slots = list->events; // room for every event beyond the declared two
        for (size_t i = 0; i < events.size(); ++i) slots[i] = reinterpret_cast<VstEvent*>(&events[i]);
        for (int64_t b = 0; b < blocks; ++b) {
            const int64_t end = hostStartNs + (hostFrames + kBlock) * 1000000000LL / int64_t(rate);
            clock().advance(std::chrono::nanoseconds(std::max<int64_t>(0, end - clock().nowNs())));
            settle();
            host.time.samplePos = double(hostFrames);
            host.time.sampleRate = rate;
            host.time.tempo = 120.0;
            host.time.ppqPos = double(hostFrames) / rate * 2.0;
            host.time.flags = kVstPpqPosValid | kVstTempoValid | (transportPlaying ? kVstTransportPlaying : 0);
            auto work = [&] {
                if (b == 0 && !events.empty()) plugIn->call(effProcessEvents, 0, 0, list);
                plugIn->effect->processReplacing(plugIn->effect, nullptr, out.get(), kBlock);
            };
            auto done = (openingThread ? thread() : audioThread()).post(work);
            settle();
            ASSERT_TRUE(done->load());
            for (int c = 0; c < kOutputs; ++c)
                outputs[size_t(c)].insert(outputs[size_t(c)].end(), out.data[size_t(c)].begin(),
                                          out.data[size_t(c)].end());
            hostFrames += kBlock;
        }
    }

    static VstMidiEvent midi(int offset, uint8_t status, uint8_t d1, uint8_t d2) {
        return VstMidiEvent{kVstMidiType, sizeof(VstMidiEvent), offset, 0, 0, 0, {char(status), char(d1), char(d2), 0},
                            0, 0, 0, 0};
    }

    double peak(int channel, int64_t from, int64_t to = -1) const {
        const auto& x = outputs[size_t(channel)];
        if (to < 0 || to > int64_t(x.size())) to = int64_t(x.size());
        double p = 0;
        for (int64_t i = from; i < to; ++i) p = std::max(p, double(std::fabs(x[size_t(i)])));
        return p;
    }

    // Amplitude at `hz` on `channel` over [from, from + n) (one Hann-windowed DFT bin).
    double amplitudeAt(int channel, int64_t from, int64_t n, double hz) const {
        double re = 0, im = 0, sum = 0;
        for (int64_t i = 0; i < n; ++i) {
            const double w = 2 * M_PI * hz * double(i) / rate;
            const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
            const double x = outputs[size_t(channel)][size_t(from + i)];
            re += hann * x * std::cos(w);
            im += hann * x * std::sin(w);
            sum += hann;
        }
        return 2 * std::hypot(re, im) / sum;
    }

    // Where the note starts in host output 1, to a fraction of a frame, within +-`range` of `near`.
    double onsetOf(uint8_t note, uint8_t velocity, int64_t near, int range = 300) const {
        return noteOnset(outputs[0], note, velocity, rate, near, range);
    }

    double warmUp = 1.5;
    // The host's transport: stopped, notes sound at once; playing, they keep the reported latency.
    bool transportPlaying = false;
    uint32_t rate = 48000;
    std::shared_ptr<sim::Synthesizer> unit;
    RecordingHost host;
    std::unique_ptr<PlugIn> plugIn;
    CRemoteDevice* model = nullptr;
    OrvixDeviceObject* device = nullptr;
    int initialDelay = 0;
    int64_t hostFrames = 0;
    int64_t hostStartNs = -1;
    std::vector<float> outputs[kOutputs];
    std::unique_ptr<ClientThread> audio_;
};

TEST_F(PluginVoice, SilentWithoutNotesAChordOnThePartsPairAndSilentAfterTheRelease) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}));
    // No notes: every output below -90 dBFS after the first driver period.
    const int64_t firstPeriod = device->getUSBBlockSize() * 2;
    for (int c = 0; c < kOutputs; ++c) EXPECT_LT(peak(c, firstPeriod), kSilent) << "output " << c + 1;

    const int64_t chordAt = hostFrames;
    const uint8_t chord[] = {60, 64, 67};
    play(1.0, {midi(0, 0x90, chord[0], 100), midi(0, 0x90, chord[1], 100), midi(0, 0x90, chord[2], 100)});
    const int64_t from = chordAt + initialDelay + 2048, n = 16384;
    for (int c : {0, 1})
        for (uint8_t note : chord)
            EXPECT_GT(amplitudeAt(c, from, n, sim::VoiceRenderer::noteHz(note)), 0.05)
                << "output " << c + 1 << ", note " << int(note);
    // Nothing between the notes' partials, nothing on the other pairs.
    EXPECT_LT(amplitudeAt(0, from, n, 290.0), 1e-3);
    for (int c = 2; c < kOutputs; ++c) EXPECT_LT(peak(c, chordAt), kSilent) << "output " << c + 1;

    const int64_t offAt = hostFrames;
    play(0.5, {midi(0, 0x80, chord[0], 0), midi(0, 0x80, chord[1], 0), midi(0, 0x80, chord[2], 0)});
    const int64_t released = offAt + initialDelay + int64_t(sim::VoiceRenderer::kReleaseSeconds * rate) + 8;
    for (int c = 0; c < kOutputs; ++c) EXPECT_LT(peak(c, released), kSilent) << "output " << c + 1;
    EXPECT_GT(peak(0, offAt, released), 0.05); // the release itself was heard
}

// The same note from the host's audio thread and from the thread that opened the plug-in (an
// offline bounce or a host's first blocks) sounds the same: same onset against its block, same
// waveform.
TEST_F(PluginVoice, TheOpeningThreadHearsWhatTheAudioThreadHears) {
    ASSERT_NO_FATAL_FAILURE(open({48000, 0}));
    transportPlaying = true;
    play(0.5);
    constexpr int kOffset = 100;
    struct Take {
        int64_t blockStart;
        double onset;
    };
    Take takes[2];
    for (int t = 0; t < 2; ++t) {
        takes[t].blockStart = hostFrames;
        play(0.25, {midi(kOffset, 0x90, 69, 127)}, t == 1);
        play(0.25, {midi(0, 0x80, 69, 0)}, t == 1);
        takes[t].onset = onsetOf(69, 127, takes[t].blockStart + kOffset + initialDelay - 3);
        SCOPED_TRACE(t == 1 ? "opening thread" : "audio thread");
        EXPECT_GT(peak(0, takes[t].blockStart), 0.1);
        EXPECT_NEAR(takes[t].onset - double(takes[t].blockStart), kOffset + initialDelay - 3, 1.0);
    }
    EXPECT_NEAR(takes[1].onset - double(takes[1].blockStart), takes[0].onset - double(takes[0].blockStart), 0.5);
    // The two takes, lined up at their onsets, are the same sound.
    const int64_t a = int64_t(std::lround(takes[0].onset)), b = int64_t(std::lround(takes[1].onset));
    double diff = 0, energy = 0;
    for (int64_t i = 0; i < 4096; ++i) {
        const double x = outputs[0][size_t(a + i)], y = outputs[0][size_t(b + i)];
        diff += (x - y) * (x - y);
        energy += x * x;
    }
    EXPECT_LT(10 * std::log10(diff / energy), -30.0);
}

class PluginVoiceLatency : public PluginVoice, public testing::WithParamInterface<Setting> {};

TEST_P(PluginVoiceLatency, ANoteOnSoundsWhereTheReportedLatencyPutsIt) {
    ASSERT_NO_FATAL_FAILURE(open(GetParam()));
    transportPlaying = true;
    play(0.5);
    for (int offset : {100, 0, 511}) {
        SCOPED_TRACE(offset);
        const int64_t blockStart = hostFrames;
        play(0.2, {midi(offset, 0x90, 72, 127)});
        play(0.1, {midi(0, 0x80, 72, 0)});
        const int64_t expected = blockStart + offset + initialDelay - 3;
        EXPECT_NEAR(onsetOf(72, 127, expected), double(expected), 1.0);
        const double level = peak(0, blockStart);
        EXPECT_GT(level, 0.25);
        EXPECT_LT(20 * std::log10(level), -6.0);
        for (int c = 2; c < kOutputs; ++c) EXPECT_LT(peak(c, blockStart), kSilent) << "output " << c + 1;
    }
}

std::string settingName(const testing::TestParamInfo<Setting>& info) {
    return std::to_string(info.param.rate) + "Hz" + (info.param.ppm < 0 ? "Minus" : "Plus") +
           std::to_string(std::abs(info.param.ppm)) + "ppm";
}

INSTANTIATE_TEST_SUITE_P(UnitClock, PluginVoiceLatency,
                         testing::Values(Setting{44100, -200}, Setting{44100, 200}, Setting{48000, -200},
                                         Setting{48000, 200}),
                         settingName);

} // namespace
} // namespace clienttest
