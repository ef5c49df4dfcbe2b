// The device object over the real driver and a virtual unit whose clock drifts against the bus:
// a host thread calls prepareProcess and process per 512-frame block at 44.1 kHz while the unit's
// periods reach the buffer switch on the client's audio thread. The unit plays its time-stamp
// clock signal (silent until asked to reset its counter, then one spike; a note-on starts a 1 kHz
// tone on its channel 2, which is host output 1) and records what it receives (host input 1 on its
// output 0, a 1 kHz sine from the host).
//
// A minute of virtual time at each drift: the controllers settle in about ten seconds and the block
// grids of the two sides beat over tens of seconds (at +-50 ppm a whole period a minute). The
// machine's minute costs about half a minute of CPU under the sanitizers; each drift is its own
// ctest case, so they run side by side.
#include "ClientSupport.h"

#include "device/OrvixDeviceManager.h"
#include "device/OrvixDeviceObject.h"

#include <cmath>
#include <string>

namespace clienttest {
namespace {

constexpr int kBlock = 512;
constexpr double kRate = 44100.0;
constexpr double kToneHz = 1000.0;

struct Drift {
    int ppm;
    double seconds;
};
void PrintTo(const Drift& d, std::ostream* os) { *os << d.ppm << " ppm for " << d.seconds << " s"; }
constexpr int kWindow = 1024;

// Energy left after removing the best sine near `hz` (free frequency, amplitude and phase), relative
// to the window's energy, in dB. The frequency is searched within +-4 Hz: drift and the controllers
// move it by at most a few hundred ppm.
double sineResidualDb(const double* x, int n, double hz, double rate) {
    double energy = 0;
    for (int i = 0; i < n; ++i) energy += x[i] * x[i];
    if (energy <= 0) return 0;
    auto residual = [&](double w) {
        const double cw = std::cos(w), sw = std::sin(w);
        double c = 1, s = 0, ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
        for (int i = 0; i < n; ++i) {
            ss += s * s;
            cc += c * c;
            sc += s * c;
            xs += x[i] * s;
            xc += x[i] * c;
            const double next = c * cw - s * sw;
            s = s * cw + c * sw;
            c = next;
        }
        const double det = ss * cc - sc * sc;
        const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
        return energy - (a * xs + b * xc);
    };
    const double w0 = 2 * M_PI * hz / rate;
    double lo = w0 * (1 - 4.0 / hz), hi = w0 * (1 + 4.0 / hz);
    const double g = (std::sqrt(5.0) - 1) / 2;
    double m1 = hi - g * (hi - lo), m2 = lo + g * (hi - lo);
    double r1 = residual(m1), r2 = residual(m2);
    for (int k = 0; k < 20; ++k) {
        if (r1 < r2) {
            hi = m2;
            m2 = m1;
            r2 = r1;
            m1 = hi - g * (hi - lo);
            r1 = residual(m1);
        } else {
            lo = m1;
            m1 = m2;
            r1 = r2;
            m2 = lo + g * (hi - lo);
            r2 = residual(m2);
        }
    }
    return 10 * std::log10(std::max(std::min(r1, r2), 1e-30) / energy);
}

// The worst window of `x` from `from` on, and where it starts.
struct Worst {
    double db = -1000;
    size_t at = 0;
};
Worst worstWindow(const std::vector<double>& x, size_t from, double rate) {
    Worst worst;
    for (size_t at = from; at + kWindow <= x.size(); at += kWindow) {
        const double db = sineResidualDb(x.data() + at, kWindow, kToneHz, rate);
        if (db > worst.db) worst = {db, at};
    }
    return worst;
}

class DeviceObjectDrift : public ClientTest, public testing::WithParamInterface<Drift> {
protected:
    void TearDown() override {
        if (object) call([this] {
                object->closeDevice();
                object->terminate();
                object.reset();
            });
        ClientTest::TearDown();
    }

    // Plugs the unit, opens it through the device object as the plug-in sets it up, and starts
    // the stream.
    void open(int ppm) {
        sim::UnitConfig config;
        config.serial = "DD000000001";
        config.clockOffsetPpm = ppm;
        config.inputSignal = sim::InputSignal::TimestampClock;
        unit = std::make_shared<sim::Synthesizer>(config);
        plug(unit);
        object = std::make_unique<OrvixDeviceObject>();
        call([this] {
            object->setNumOutputs(6);
            object->setNumInputs(2);
            object->setSendHostInputs(true);
            object->setUseTimeStamps(true);
            object->setUseLuxuryLatency(true);
            object->setLuxuryLatencyOffset(3072);
            object->setUseSampleRateConverter(true);
            object->setBlockSize(kBlock);
            object->setSampleRate(static_cast<float>(kRate));
            object->initialize();
        });
        const DeviceListEntry* entry = nullptr;
        for (int i = 0; i < 50 && !entry; ++i) {
            call([&] {
                OrvixDeviceManager::instance().refresh();
                const DeviceListEntry* e = OrvixDeviceManager::instance().getEntry(0);
                if (e && e->status == DeviceListEntry::kReady) entry = e;
            });
            if (!entry) run(100ms);
        }
        ASSERT_NE(entry, nullptr);
        wanted = *entry;
        ASSERT_TRUE(call([this] { return object->isConnected(&wanted); }));
        ASSERT_TRUE(object->isAudioRunning());
    }

    // Host blocks for `seconds` of host time, each after the clock moved on by its duration. Host
    // input 1 carries a 1 kHz half-scale sine throughout. `before`, when given, runs on the host's
    // thread before the first block's process (the host's own MIDI).
    void host(double seconds, const std::function<void()>& before = {}) {
        std::vector<float> in0(kBlock), in1(kBlock);
        std::vector<std::vector<float>> outs(6, std::vector<float>(kBlock));
        const float* in[2] = {in0.data(), in1.data()};
        float* out[6];
        for (int c = 0; c < 6; ++c) out[c] = outs[c].data();
        const int64_t blocks = static_cast<int64_t>(seconds * kRate / kBlock);
        if (hostStartNs < 0) hostStartNs = clock().nowNs();
        for (int64_t b = 0; b < blocks; ++b) {
            const int64_t end = hostStartNs + (hostFrames + kBlock) * 1000000000LL / static_cast<int64_t>(kRate);
            clock().advance(std::chrono::nanoseconds(std::max<int64_t>(0, end - clock().nowNs())));
            settle();
            for (int i = 0; i < kBlock; ++i)
                in0[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * kToneHz * double(hostFrames + i) / kRate));
            if (b == 0 && before) before();
            object->prepareProcess(false);
            object->process(in, out, kBlock, true, false);
            if (recordingHost) hostOutput.insert(hostOutput.end(), outs[0].begin(), outs[0].end());
            if (watchingRatios) {
                // In ppm of the unit's clock against the host's: the input side reads unit samples per
                // host sample, the output side host samples per unit sample.
                auto ppm = [](const CSampleRateConversionFactor& f) { return (f.ratio / f.nominalRatio - 1) * 1e6; };
                worstInputRatio = std::max(worstInputRatio, std::fabs(ppm(object->inputFactor()) - GetParam().ppm));
                worstOutputRatio = std::max(worstOutputRatio, std::fabs(ppm(object->outputFactor()) + GetParam().ppm));
            }
            hostFrames += kBlock;
            // The model's poll, without moving the host's time; what the unit received is collected
            // before its record fills.
            if (b % 20 == 0) {
                auto done = thread().post([this] { object->isConnected(&wanted); });
                settle();
                ASSERT_TRUE(done->load());
                collectUnitOutput();
            }
        }
        collectUnitOutput();
    }

    // The unit's output channel 0, from where the recording started.
    void collectUnitOutput() {
        const std::vector<int32_t> captured = unit->capturedOutput();
        unit->clearCapturedOutput();
        if (!recordingUnit) return;
        for (size_t i = 0; i + 1 < captured.size(); i += 2) unitOutput.push_back(captured[i] / 2147483648.0);
    }

    std::shared_ptr<sim::Synthesizer> unit;
    std::unique_ptr<OrvixDeviceObject> object;
    DeviceListEntry wanted{};
    int64_t hostFrames = 0;
    int64_t hostStartNs = -1;
    bool recordingHost = false;
    bool recordingUnit = false;
    bool watchingRatios = false;
    std::vector<float> hostOutput;   // host output 1 from the note-on's block on
    std::vector<double> unitOutput;  // the unit's output 0 once the stream is synchronised
    // The controllers' largest distance from the unit's clock, in ppm, while watched.
    double worstInputRatio = 0;
    double worstOutputRatio = 0;
};

TEST_P(DeviceObjectDrift, StreamsThroughTheDriftWithoutABreakAndPlaysANoteOnTime) {
    ASSERT_NO_FATAL_FAILURE(open(GetParam().ppm));
    const double span = GetParam().seconds;
    hostOutput.reserve(size_t(span * kRate));
    unitOutput.reserve(size_t(span * kRate));
    const int initialDelay = object->getInitialDelay();
    EXPECT_EQ(initialDelay, 512 + 256 + 256 + 3072);
    host(2.0);
    ASSERT_TRUE(object->isSyncValid());
    EXPECT_EQ(unit->timestampClock().resets(), 1u);
    const uint32_t resetsAtStart = object->getConverterResets();

    // The controllers settle in about ten seconds; from then on both follow the unit's clock
    // closely, whatever the phase of the two block grids.
    recordingUnit = true;
    host(13.0);
    watchingRatios = true;

    // A note-on 100 frames into the next block: host position X.
    const int64_t blockStart = hostFrames;
    const int64_t x = blockStart + 100;
    recordingHost = true;
    host(span - 15.0, [this] {
        static const uint8_t kNoteOn[] = {0x90, 60, 100};
        EXPECT_TRUE(object->push(kNoteOn, sizeof kNoteOn, 100, OrvixDeviceObject::kCableShort));
    });

    EXPECT_EQ(object->getLostTransfers(), 0u);
    EXPECT_EQ(object->getConverterResets(), resetsAtStart);
    EXPECT_TRUE(object->isSyncValid());
    // The one reset: the first spike was taken, and the note's stamp after it is not taken for a
    // step back.
    EXPECT_EQ(unit->timestampClock().resets(), 1u);
    EXPECT_LT(worstInputRatio, 20.0);
    EXPECT_LT(worstOutputRatio, 20.0);
    ASSERT_EQ(unit->timestampClock().tones().size(), 1u);

    // The tone's first sample, to a fraction of a frame: the first clearly loud sample, moved back
    // by the phase the half-scale tone has reached there (far enough in that the interpolator's
    // taps no longer reach the silence before it).
    const double w = 2 * M_PI * kToneHz / kRate;
    size_t k = 0;
    while (k < hostOutput.size() && std::fabs(hostOutput[k]) < 0.35f) ++k;
    ASSERT_LT(k, hostOutput.size()) << "the tone never reached host output 1";
    const double onset = double(blockStart) + double(k) - std::asin(std::min(1.0, hostOutput[k] / 0.5)) / w;
    EXPECT_NEAR(onset, double(x + initialDelay), 1.0);

    // Both directions carry an unbroken sine: the tone from its start on, the host's sine at the
    // unit from the synchronisation on.
    std::vector<double> tone(hostOutput.begin(), hostOutput.end());
    const Worst toHost = worstWindow(tone, k + 16, kRate);
    EXPECT_LT(toHost.db, -40.0) << "host output 1, window at host frame " << blockStart + int64_t(toHost.at);
    ASSERT_GT(unitOutput.size(), size_t((span - 5) * kRate));
    const Worst toUnit = worstWindow(unitOutput, 0, kRate);
    EXPECT_LT(toUnit.db, -40.0) << "unit output 0, window at its frame " << toUnit.at;
}

std::string driftName(const testing::TestParamInfo<Drift>& info) {
    return (info.param.ppm < 0 ? "Minus" : "Plus") + std::to_string(std::abs(info.param.ppm)) + "ppm";
}

INSTANTIATE_TEST_SUITE_P(UnitClock, DeviceObjectDrift,
                         testing::Values(Drift{-200, 60.0}, Drift{-50, 60.0}, Drift{50, 60.0}, Drift{200, 60.0}),
                         driftName);

} // namespace
} // namespace clienttest
