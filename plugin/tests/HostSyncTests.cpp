// Host synchronisation: the host's time information turned into tempo, transport, song position,
// clock phase and sample-exact MIDI clocks for the unit, block by block on the audio thread.
#include "model/Parameter.h"
#include "model/RemoteDevice.h"
#include "platform/clock/Clock.h"
#include "plugin/tests/PlugInTestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace plugtest;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;
// Quarter zero goes out as song position 1024: the data bytes hold seven bits each, low one first,
// so 8 * 128 + 0. In sixteenths that is 256 quarters.
const Bytes kSongStart = {0xF2, 0x00, 0x08};

// Tests drive the plug-in through block(), and the fields here decide what the host claims:
// samplePos runs on from block to block, frames has to be set before start(), and tempoValid
// switches the tempo flag.
struct HostSync : testing::Test {
    platform::Clock::VirtualScope clock;
    RecordingHost host;
    RecordingDeviceFactory devices;
    PlugIn p;
    RecordingDevice* device = nullptr;
    int frames = 512;
    double samplePos = 0;
    bool tempoValid = true;

    void TearDown() override { closeWhileTimePasses(p, clock.clock()); }

    // Can be called again within a test, so the device pointer is fetched anew. The takeSent()
    // drops what starting sent, so that the first block returns its own messages.
    void start(float rate = 44100.0f) {
        p.start(rate, frames);
        device = devices.last;
        ASSERT_NE(device, nullptr);
        device->takeSent();
    }
    // One block with the host at `quarter` (playing or not), on the audio thread. The next block's
    // sample position follows on.
    std::vector<RecordingDevice::Sent> block(double quarter, bool playing, VstInt32 extraFlags = 0,
                                             double tempo = 120.0) {
        // The sample position comes from the fixture and the quarter from the caller, so a test
        // can make the two disagree.
        host.time.samplePos = samplePos;
        host.time.sampleRate = p->getSampleRate();
        host.time.ppqPos = quarter;
        host.time.tempo = tempo;
        host.time.flags = kVstPpqPosValid | (tempoValid ? kVstTempoValid : 0) | (playing ? kVstTransportPlaying : 0) |
                          extraFlags;
        Buffers out(6, frames);
        onAudioThread([&] { p.effect->processReplacing(p.effect, nullptr, out.get(), frames); });
        samplePos += frames;
        return device->takeSent();
    }
    // Two quarters a second: 22050 samples at 44100 Hz give 1.0.
    double quarterAt(double samples) const { return samples / p->getSampleRate() * 2.0; } // 120 bpm

    static size_t count(const std::vector<RecordingDevice::Sent>& sent, const Bytes& bytes) {
        size_t n = 0;
        for (const auto& s : sent)
            n += s.bytes == bytes;
        return n;
    }
    // The pointer reaches into `sent` and is valid only as long as that vector; on a temporary it
    // can be compared with null within the same expression.
    static const RecordingDevice::Sent* find(const std::vector<RecordingDevice::Sent>& sent, const Bytes& bytes) {
        for (const auto& s : sent)
            if (s.bytes == bytes) return &s;
        return nullptr;
    }
};

TEST_F(HostSync, AHostWithoutTempoRunsTheClockAt120) {
    start();
    host.sendsTime = false;
    block(0, false);
    EXPECT_EQ(p->getTempo(), 120.0);
    // 24 clocks to the quarter: 44100 * 60 / (120 * 24) = 918.75 samples.
    EXPECT_EQ(p->getSamplesPerClock(), 918.75f);
    host.sendsTime = true;
    tempoValid = false;
    // Had the 90 bpm been believed, a clock would last 1225 samples.
    block(0, false, 0, 90.0);
    EXPECT_EQ(p->getSamplesPerClock(), 918.75f); // tempo not valid: 120 again
}

TEST_F(HostSync, StartingAtQuarterZeroSendsSongPositionPhaseAndTheTempo) {
    start();
    CParameter* tempo = p->getRemoteDevice()->findParameter("Multi Parameters/Clock Tempo");
    const auto sent = block(0, true, kVstTransportChanged);
    EXPECT_TRUE(p->isTransportRunning());
    EXPECT_TRUE(p->getRemoteDevice()->getTransportRunning());
    const auto* song = find(sent, kSongStart);
    ASSERT_NE(song, nullptr);
    // At the block's start, ahead of the first clock (one clock minus a sample ahead): a note early
    // in the block must not queue behind it in the unit.
    EXPECT_EQ(song->time, 0);
    for (const auto& s : sent)
        if (s.bytes == Bytes{0xF8}) EXPECT_GT(s.time, song->time);
    EXPECT_EQ(count(sent, {0xF0, 0x00, 0x20, 0x33, 0x01, 0x00, 0x73, 0x00, 0x23, 0x01, 0xF7}), 1u);
    EXPECT_EQ(tempo->getPosition(0), 57);

    // The tempo parameter moves only within 63..190 bpm.
    struct Case {
        double bpm;
        int position;
    };
    // Inside the range the position is the tempo less 63, so 63 gives 0 and 190 gives 127. For 62
    // and 191 the expected 57 is just the position set beforehand.
    for (const Case& c : {Case{62, 57}, Case{63, 0}, Case{190, 127}, Case{191, 57}}) {
        tempo->setPosition(0, 57, false);
        // The stopped block makes the next one a fresh start, at which the tempo is taken over.
        block(0, false);
        block(0, true, kVstTransportChanged, c.bpm);
        EXPECT_EQ(tempo->getPosition(0), c.position) << c.bpm;
    }
}

TEST_F(HostSync, At120BpmTheUnitGets48ClocksASecond) {
    start(48000.0f);
    std::vector<double> clocks;
    // 94 blocks of 512 samples are 48128, just past one second; 93 would end at 47616 and miss the
    // 48th clock at 47999.
    for (int b = 0; b < 94; ++b) {
        // Kept first, because block() moves samplePos on before it returns and message times count
        // from the block's start.
        const double blockStart = samplePos;
        for (const auto& s : block(quarterAt(samplePos), true, b == 0 ? kVstTransportChanged : 0))
            if (s.bytes == Bytes{0xF8}) clocks.push_back(blockStart + s.time);
    }
    ASSERT_FALSE(clocks.empty());
    EXPECT_EQ(std::count_if(clocks.begin(), clocks.end(), [](double t) { return t < 48000; }), 48);
    EXPECT_EQ(clocks[0], 999);
    for (size_t i = 1; i < clocks.size(); ++i)
        ASSERT_NEAR(clocks[i] - clocks[i - 1], 1000, 1) << i;
}

TEST_F(HostSync, SmallErrorsAreToleratedLargeOnesResynchronise) {
    struct Case {
        double quarterError;
        double sampleError;
        bool rephased;
        bool songPosition;
    };
    // The cases bracket the limits: 0.04 of a quarter and 100 samples pass, 200 samples move the
    // clock phase alone, and 0.06 of a quarter either way also brings a new song position.
    for (const Case& c : {Case{0.04, 100, false, false}, Case{-0.01, -100, false, false},
                          Case{0.01, 200, true, false}, Case{0.06, 0, true, true}, Case{-0.06, 0, true, true}}) {
        SCOPED_TRACE(std::to_string(c.quarterError) + " " + std::to_string(c.sampleError));
        start();
        block(quarterAt(samplePos), true, kVstTransportChanged);
        block(quarterAt(samplePos), true);
        const float before = p->getNextClockPosition();
        // The shift is taken out again when the quarter is computed below, so that each error can
        // be given without causing the other.
        samplePos += c.sampleError;
        const auto sent = block(quarterAt(samplePos - c.sampleError) + c.quarterError, true);
        const size_t clocks = count(sent, {0xF8});
        // Where the next clock would stand, counted from the next block's start, had the phase run
        // on: from 100 with one clock sent, 100 + 918.75 - 512 = 506.75.
        const float continued = before + float(clocks) * p->getSamplesPerClock() - float(frames);
        EXPECT_EQ(std::fabs(p->getNextClockPosition() - continued) > 1.0f, c.rephased);
        EXPECT_EQ(std::any_of(sent.begin(), sent.end(), [](const auto& s) { return s.bytes[0] == 0xF2; }),
                  c.songPosition);
        block(0, false); // stop before the next case
        samplePos = 0;
    }
}

TEST_F(HostSync, JumpsBackAndPausesForceANewSongPosition) {
    start();
    auto songPositions = [](const std::vector<RecordingDevice::Sent>& sent) {
        return std::count_if(sent.begin(), sent.end(), [](const auto& s) { return s.bytes[0] == 0xF2; });
    };
    block(quarterAt(samplePos), true, kVstTransportChanged);
    EXPECT_EQ(songPositions(block(quarterAt(samplePos), true)), 0);
    // This jump carries no transport-changed flag, so the positions alone have to reveal it.
    samplePos = 0;
    EXPECT_EQ(songPositions(block(0, true)), 1) << "a jump back";
    // Samples and quarters run on without a gap here, so the time between the blocks is what is
    // tested; the limit lies between 30 and 50 ms.
    clock.clock().advance(30ms);
    EXPECT_EQ(songPositions(block(quarterAt(samplePos), true)), 0) << "30 ms between blocks";
    clock.clock().advance(50ms);
    EXPECT_EQ(songPositions(block(quarterAt(samplePos), true)), 1) << "50 ms between blocks";
}

TEST_F(HostSync, StoppingSendsStopAndAllSoundOffTwice) {
    start();
    block(0, true, kVstTransportChanged);
    block(quarterAt(samplePos), true);
    const auto stop = block(quarterAt(samplePos), false, kVstTransportChanged);
    ASSERT_GE(stop.size(), 2u);
    EXPECT_EQ(stop[0].bytes, Bytes{0xFC});
    EXPECT_EQ(stop[0].time, 2);
    EXPECT_EQ(stop[1].bytes, (Bytes{0xB0, 0x78, 0x00}));
    EXPECT_EQ(stop[1].time, 2);
    EXPECT_FALSE(p->isTransportRunning());
    EXPECT_FALSE(p->getRemoteDevice()->getTransportRunning());
    const auto next = block(quarterAt(samplePos), false);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next[0].bytes, (Bytes{0xB0, 0x78, 0x00}));
    EXPECT_EQ(next[0].time, 0);
    EXPECT_EQ(count(block(quarterAt(samplePos), false), {0xFC}), 0u);
}

TEST_F(HostSync, OfflineRenderingSendsActiveSensingInsteadOfClocks) {
    frames = 1024; // a clock falls into every block
    start();
    clock.clock().advance(1000ms);
    host.processLevel = kVstProcessLevelOffline;
    size_t sensing = 0, clocks = 0;
    // The ten blocks come at 1.0 to 1.9 s. Sensing is not yet due 300 ms after the last one, but
    // it is after 400 ms.
    for (int b = 0; b < 10; ++b) {
        const auto sent = block(quarterAt(samplePos), true, b == 0 ? kVstTransportChanged : 0);
        for (const auto& s : sent) {
            if (s.bytes == Bytes{0xFE}) {
                ++sensing;
                EXPECT_EQ(s.time, 1);
            }
            clocks += s.bytes == Bytes{0xF8};
        }
        clock.clock().advance(100ms);
    }
    EXPECT_EQ(sensing, 3u); // at 1.0, 1.4 and 1.8 s
    EXPECT_EQ(clocks, 0u);

    // The first realtime block after an offline render on the plug-in's own thread is a new start.
    host.processLevel = kVstProcessLevelRealtime;
    block(0, false);
    host.processLevel = kVstProcessLevelOffline;
    Buffers out(6, frames);
    // Called directly instead of through onAudioThread(), so it runs on the test's own thread.
    // host.time still says stopped, as the block before left it.
    p.effect->processReplacing(p.effect, nullptr, out.get(), frames);
    host.processLevel = kVstProcessLevelRealtime;
    EXPECT_NE(find(block(0, true), kSongStart), nullptr);
}

TEST_F(HostSync, UnusableTempiAndRatesAreIgnoredAndTheBlockReturns) {
    start();
    // Starting at 100 bpm tells a kept tempo from the fallback: an unusable tempo flagged as valid
    // leaves 100 in force, whereas a missing one gives 120.
    block(0, true, kVstTransportChanged, 100.0);
    for (double bpm : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 1e30,
                       std::numeric_limits<double>::infinity(), 1000.0}) {
        SCOPED_TRACE(bpm);
        block(quarterAt(samplePos), true, 0, bpm);
        EXPECT_EQ(p->getTempo(), 100.0);
        EXPECT_TRUE(std::isfinite(p->getNextClockPosition()));
    }
    for (float rate : {0.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN()}) {
        p.call(effSetSampleRate, 0, 0, nullptr, rate);
        EXPECT_EQ(p->getSampleRate(), 44100.0f);
        block(quarterAt(samplePos), true);
        EXPECT_GE(p->getSamplesPerClock(), 1.0f);
    }
    // A rate far beyond any device's is taken, and the latency compensation it feeds stays in range.
    p.call(effSetSampleRate, 0, 0, nullptr, 1e30f);
    // The stop makes the next block a new start at the huge rate.
    block(quarterAt(samplePos), false, kVstTransportChanged);
    block(0, true, kVstTransportChanged);
    p.call(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    // A position the host cannot have leaves the clock where it was.
    samplePos = std::numeric_limits<double>::infinity();
    // Has to stay the last block of the test: samplePos remains infinite after the frames are
    // added.
    block(std::numeric_limits<double>::quiet_NaN(), true, kVstTransportChanged);
    EXPECT_TRUE(std::isfinite(p->getNextClockPosition()));
}

} // namespace
