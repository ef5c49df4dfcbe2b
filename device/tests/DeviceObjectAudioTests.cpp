#include "device/CSampleRateConverter.h"
#include "device/OrvixDeviceObject.h"
#include "platform/clock/Clock.h"
#include "platform/win32/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

const double kPi = std::acos(-1.0);

// A device object with its stream "running" and no driver behind it: the test plays the driver
// client (buffer switches over its own double buffers) and the host (prepareProcess and process).
class AudioRig : public OrvixDeviceObject {
public:
    static constexpr int kUnitChannels = 6;

    struct Setup {
        int32_t period = 128;
        int32_t hostBlock = 512;
        int hostOutputs = 6;
        int hostInputs = 2;
        bool converter = true;
        float hostRate = 44100.0f;
        uint32_t deviceRate = 44100;
        int32_t luxuryOffset = 0;
        bool allDeviceInputs = false;
        bool hostInputsToUnit = true;
        int32_t ioBlock = 0;
    };

    explicit AudioRig(const Setup& s) : setup(s) {
        mOpen = true;
        mSuspended = false;
        mUSBBlockSize = s.period;
        mVSTBlockSize = s.hostBlock;
        ioBlockSize = s.ioBlock;
        mHostRate = s.hostRate;
        mDeviceRate = s.deviceRate;
        mUseSampleRateConverter = s.converter;
        mLuxuryLatencyOffset = s.luxuryOffset;
        useAllDeviceInputs = s.allDeviceInputs;
        sendHostInputs = s.hostInputsToUnit;
        setNumOutputs(s.hostOutputs);
        setNumInputs(s.hostInputs);
        setConversionFactors();
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 8; ++c) {
                unitIn[b][c].assign(static_cast<size_t>(s.period), 0);
                unitOut[b][c].assign(static_cast<size_t>(s.period), 0);
                mInputBuffers[b][c] = c < kUnitChannels ? unitIn[b][c].data() : nullptr;
                mOutputBuffers[b][c] = unitOut[b][c].data();
            }
        mHostBlockCompleted = true; // as resume leaves it
        mRebuildConverters = true;
        latency = getInitialDelay();
        createConverters();
        hostIn.assign(static_cast<size_t>(s.hostInputs), std::vector<float>(static_cast<size_t>(s.hostBlock)));
        hostOut.assign(static_cast<size_t>(s.hostOutputs), std::vector<float>(static_cast<size_t>(s.hostBlock)));
    }

    // One driver period: `fill` writes the unit's input channels (frame number of the first sample
    // given), the buffer switch runs, `take` sees what went to the unit.
    void period(uint32_t position) {
        const int b = static_cast<int>(periods % 2);
        for (int c = 0; c < kUnitChannels; ++c)
            for (int32_t i = 0; i < setup.period; ++i)
                unitIn[b][c][static_cast<size_t>(i)] = unitSignal ? unitSignal(c, unitFrames + i) : 0;
        bufferSwitch(b, position);
        if (takeUnit)
            for (int32_t i = 0; i < setup.period; ++i) takeUnit(unitOut[b][0][static_cast<size_t>(i)]);
        if (afterPeriod) afterPeriod();
        unitFrames += setup.period;
        ++periods;
    }
    void period() { period(static_cast<uint32_t>(unitFrames)); }

    // One host call of n frames.
    void hostCall(int32_t n, bool freeze = false) {
        for (auto& ch : hostIn) ch.resize(static_cast<size_t>(n));
        for (auto& ch : hostOut) ch.resize(static_cast<size_t>(n));
        for (size_t c = 0; c < hostIn.size(); ++c)
            for (int32_t i = 0; i < n; ++i) hostIn[c][static_cast<size_t>(i)] = hostSignal ? hostSignal(int(c), hostFrames + i) : 0.0f;
        std::vector<const float*> in;
        std::vector<float*> out;
        for (auto& ch : hostIn) in.push_back(ch.data());
        for (auto& ch : hostOut) out.push_back(ch.data());
        prepareProcess(freeze);
        process(in.data(), out.data(), n, true, false);
        if (takeHost) takeHost(hostOut, n);
        hostFrames += n;
    }

    // Periods and host blocks in time order, the unit's clock off by `drift`, for `seconds`.
    void run(double seconds, double drift, bool freeze = false) {
        const double unitRate = mDeviceRate * (1.0 + drift);
        // Both grids start where the rig's counts stand; time goes on from the clock's present.
        const double runStart =
            platform::Clock::get().nowNs() * 1e-9 - std::max(periods * double(setup.period) / unitRate,
                                                             hostFrames / double(setup.hostRate) + hostLate);
        while (true) {
            const double unitTime = (periods + 1) * double(setup.period) / unitRate;
            const double hostTime = (hostFrames + setup.hostBlock) / double(setup.hostRate) + hostLate;
            if (std::min(unitTime, hostTime) > seconds) return;
            // The clock stands where each block happens: the controllers place the writers between
            // their blocks by it.
            platform::Clock& clock = platform::Clock::get();
            const auto at = static_cast<int64_t>((runStart + std::min(unitTime, hostTime)) * 1e9);
            if (at > clock.nowNs()) clock.advance(std::chrono::nanoseconds(at - clock.nowNs()));
            if (unitTime <= hostTime)
                period();
            else
                hostCall(setup.hostBlock, freeze);
        }
    }

    // The host calls nothing for `seconds` while the unit's periods go on; then it calls early
    // until back on its time (`catchUp`), or goes on from where it stopped, late for good.
    void stallHost(double seconds, double drift, bool catchUp) {
        if (!catchUp) {
            hostLate += seconds;
            return;
        }
        const double periodSeconds = setup.period / (mDeviceRate * (1.0 + drift));
        for (int64_t n = int64_t(seconds / periodSeconds); n > 0; --n) {
            platform::Clock::get().advance(std::chrono::nanoseconds(int64_t(periodSeconds * 1e9)));
            period();
        }
    }

    // A jump of `jump` frames held as one after a host stall (made at its frame within a block)
    // until the host has read `at` frames; `repeat`: the rings met the same limit before.
    void holdJumpAfterStall(uint64_t at, double jump, bool repeat) {
        mLastLimitSide = 1;
        mHeldJumpAt = at;
        mHeldRepeat = repeat;
        mHeldAfterStall = true;
        mHeldJump = jump;
    }
    bool jumpHeld() const { return mHeldJump != 0.0; }
    uint64_t framesRead() const { return mInputFramesRead; }

    using OrvixDeviceObject::mInputBuffers;
    using OrvixDeviceObject::mSamplesSinceReset;
    using OrvixDeviceObject::deferredBytes;

    Setup setup;
    int latency = 0;
    std::vector<int32_t> unitIn[2][8];
    std::vector<int32_t> unitOut[2][8];
    std::vector<std::vector<float>> hostIn, hostOut;
    std::function<int32_t(int channel, int64_t frame)> unitSignal;
    std::function<float(int channel, int64_t frame)> hostSignal;
    std::function<void(int32_t)> takeUnit;
    std::function<void(const std::vector<std::vector<float>>&, int32_t)> takeHost;
    std::function<void()> afterPeriod;
    int64_t unitFrames = 0;
    int64_t periods = 0;
    int64_t hostFrames = 0;
    // Seconds the host's calls come later than its frames say, never caught up.
    double hostLate = 0;
};

class DeviceObjectAudio : public testing::Test {
protected:
    platform::Clock::VirtualScope clock;
};

} // namespace

TEST_F(DeviceObjectAudio, LatencyFiguresAndConverterDelays) {
    struct Case {
        float hostRate;
        uint32_t deviceRate;
        int32_t hostBlock, ioBlock, period, offset;
        int initial, internal, outputDelay;
    };
    const Case cases[] = {
        {48000.0f, 48000, 512, 0, 128, 3072, 4096, 1024, 832},  // 512 + 256 + 256 + 3,072
        {48000.0f, 48000, 512, 0, 128, 0, 256, 1024, 832},      // no offset: two driver periods
        {44100.0f, 48000, 512, 0, 128, 3072, int((557 + 512 + 3072) * 44100.0 / 48000), 557 + 512, 832},
        {44100.0f, 44100, 512, 4096, 128, 3072, 4096 + 512 + 3072, 4096 + 512, 4096 + 128}, // IO block rules
        {44100.0f, 44100, 4096, 0, 128, 3072, 4096 + 512 + 3072, 4096 + 512, 4096 + 128},
        {44100.0f, 44100, 1600, 0, 256, 0, 512, 1600 + 768, 1856},
    };
    for (const Case& c : cases) {
        AudioRig::Setup s;
        s.hostRate = c.hostRate;
        s.deviceRate = c.deviceRate;
        s.hostBlock = c.hostBlock;
        s.period = c.period;
        s.luxuryOffset = c.offset;
        s.ioBlock = c.ioBlock;
        AudioRig rig(s);
        SCOPED_TRACE(testing::Message() << c.hostRate << "/" << c.deviceRate << " block " << c.hostBlock);
        EXPECT_EQ(rig.getInitialDelay(), c.initial);
        EXPECT_EQ(rig.getInternalDelay(), c.internal);
        EXPECT_EQ(rig.outputConverterDelay(), c.outputDelay);
    }
}

// At ratio 1.0 (frozen) the unit's full-scale sine comes out on host output 1 as written,
// delay - 3 frames behind the position the input rings were resynchronised at. With the clock
// standing still the writer has just written, so that position sits half a writer block and half a
// reader block further back than the writer's last block minus the delay.
TEST_F(DeviceObjectAudio, FullScaleSineReturnsDelayedByDelayMinusThree) {
    AudioRig::Setup s;
    AudioRig rig(s);
    const double w = 2 * kPi * 1000.0 / 44100.0;
    rig.unitSignal = [&](int channel, int64_t n) {
        return channel == 2 ? static_cast<int32_t>(std::lround(std::sin(w * n) * 2147483647.0)) : 0;
    };
    int64_t resyncFrames = -1, hostAtResync = 0;
    double worst = 0;
    rig.takeHost = [&](const std::vector<std::vector<float>>& out, int32_t n) {
        if (resyncFrames < 0) return;
        for (int32_t i = 0; i < n; ++i) {
            const int64_t k = rig.hostFrames + i - hostAtResync;
            const int64_t unitFrame =
                resyncFrames - s.hostBlock - 2 * s.period - 256 + 3 - s.period / 2 - s.hostBlock / 2 + k;
            if (unitFrame < 0) continue;
            worst = std::max(worst, std::fabs(out[0][static_cast<size_t>(i)] - std::sin(w * unitFrame)));
        }
    };
    // The first buffer switch sees the resync; the next host call re-initialises the rings.
    rig.period();
    resyncFrames = rig.unitFrames;
    hostAtResync = rig.hostFrames;
    for (int i = 0; i < 400; ++i) {
        rig.hostCall(s.hostBlock, true);
        for (int j = 0; j < 4; ++j) rig.period();
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_EQ(rig.inputFactor().ratio, 1.0);
}

// Host blocks up to 4,096 frames against a drifting unit: neither side's ring runs dry or over, so
// nothing is reset, and the unit never reads ahead of what the host wrote.
TEST_F(DeviceObjectAudio, DriftingUnitWithLargeHostBlocksNeverEmptiesARing) {
    for (const int32_t block : {512, 4096}) {
        for (const double ppm : {-200.0, 200.0}) {
            AudioRig::Setup s;
            s.hostBlock = block;
            s.hostOutputs = 1;
            s.hostInputs = 1;
            AudioRig rig(s);
            const double w = 2 * kPi * 1000.0 / 44100.0;
            rig.hostSignal = [&](int, int64_t n) { return static_cast<float>(0.5 * std::sin(w * n)); };
            double lowestOut = 1e9, lowestIn = 1e9;
            rig.afterPeriod = [&] { lowestOut = std::min(lowestOut, rig.outputConverter(0)->fill()); };
            rig.takeHost = [&](const std::vector<std::vector<float>>&, int32_t) {
                lowestIn = std::min(lowestIn, rig.inputConverter(0)->fill());
            };
            rig.run(20.0, ppm * 1e-6);
            SCOPED_TRACE(testing::Message() << "block " << block << ", " << ppm << " ppm");
            EXPECT_EQ(rig.getConverterResets(), 0u);
            EXPECT_EQ(rig.getLostTransfers(), 0u);
            EXPECT_GE(lowestOut, CSampleRateConverter::kTaps);
            EXPECT_GE(lowestIn, CSampleRateConverter::kTaps);
            EXPECT_NE(rig.outputFactor().ratio, rig.outputFactor().nominalRatio);
        }
    }
}

// Equal block sizes on both sides beat slowest: at 50 ppm the unit gains a whole period on the host
// about once a minute, and the fill a reader sees right after its read jumps by that period each
// time. With the writers placed between their blocks the ratios stay on the unit's clock
// throughout, on both sides; a beat used to swing them by several hundred ppm.
TEST_F(DeviceObjectAudio, BeatingBlockGridsDoNotSwingTheRatios) {
    struct Case {
        int32_t hostBlock;
        double ppm;
        double seconds; // past 15 s, at least one beat
    };
    for (const Case c : {Case{128, 50.0, 65.0}, Case{512, -200.0, 30.0}, Case{128, 1000.0, 25.0}}) {
        AudioRig::Setup s;
        s.hostBlock = c.hostBlock;
        s.hostOutputs = 1;
        s.hostInputs = 1;
        AudioRig rig(s);
        auto ppm = [](const CSampleRateConversionFactor& f) { return (f.ratio / f.nominalRatio - 1) * 1e6; };
        double worstIn = 0, worstOut = 0;
        rig.afterPeriod = [&] {
            if (rig.unitFrames < 15 * 44100) return; // settled
            worstIn = std::max(worstIn, std::fabs(ppm(rig.inputFactor()) - c.ppm));
            worstOut = std::max(worstOut, std::fabs(ppm(rig.outputFactor()) + c.ppm));
        };
        rig.run(c.seconds, c.ppm * 1e-6);
        SCOPED_TRACE(testing::Message() << "block " << c.hostBlock << ", " << c.ppm << " ppm");
        EXPECT_EQ(rig.getConverterResets(), 0u);
        EXPECT_LT(worstIn, 5.0);
        EXPECT_LT(worstOut, 5.0);
    }
}

// The unit's clock 2 per cent fast against the host's. A held jump made 700 frames into a host
// block, then a second one at the same limit made before a block's read: the controller starts from
// the ratio measured between them, the unit's frames against the host's, both counted from the start
// of the calls the jumps came in. (Counted from the first jump's own frame, the host's seemed 700
// frames short: 0.8 per cent off over two seconds.)
TEST_F(DeviceObjectAudio, ARatioMeasuredFromAJumpWithinABlockIsTheClocksOwn) {
    AudioRig::Setup s;
    s.hostBlock = 4096; // rings long enough to take the drift for three seconds
    s.hostOutputs = 1;
    s.hostInputs = 1;
    AudioRig rig(s);
    const double drift = 0.02;
    const double block = s.hostBlock / double(s.hostRate);
    rig.run(1.0, drift);
    rig.holdJumpAfterStall(rig.framesRead() + 700, 1.0, false);
    rig.run(1.0 + block, drift);
    ASSERT_FALSE(rig.jumpHeld());
    rig.run(3.0, drift);
    rig.holdJumpAfterStall(rig.framesRead(), 1.0, true);
    rig.run(3.0 + block, drift);
    ASSERT_FALSE(rig.jumpHeld());
    EXPECT_EQ(rig.getConverterResets(), 0u);
    EXPECT_NEAR(rig.inputFactor().ratio / rig.inputFactor().nominalRatio, 1.0 + drift, 2e-4);
}

// The same clocks, and the host stalls for 60 ms between the two limits: the controller starts from
// the clocks' own ratio whether the host then goes on late for good or catches up with a call that
// comes early. (Counted across the stall, a host late for good seemed 2.4 per cent slower; with the
// stall left out, one that caught up seemed faster.)
TEST_F(DeviceObjectAudio, ARatioMeasuredAcrossAHostStallIsTheClocksOwn) {
    for (const bool catchUp : {false, true}) {
        SCOPED_TRACE(catchUp ? "the host catches up" : "the host stays late");
        AudioRig::Setup s;
        s.hostBlock = 4096;
        s.hostOutputs = 1;
        s.hostInputs = 0; // no output rings: the stall would run them dry
        AudioRig rig(s);
        const double drift = 0.02;
        const double block = s.hostBlock / double(s.hostRate);
        rig.run(1.0, drift);
        rig.holdJumpAfterStall(rig.framesRead(), 1.0, false);
        rig.run(2.0, drift);
        rig.stallHost(0.06, drift, catchUp);
        rig.run(3.5, drift);
        rig.holdJumpAfterStall(rig.framesRead(), 1.0, true);
        rig.run(3.5 + block, drift);
        ASSERT_FALSE(rig.jumpHeld());
        EXPECT_EQ(rig.getConverterResets(), 0u);
        EXPECT_NEAR(rig.inputFactor().ratio / rig.inputFactor().nominalRatio, 1.0 + drift, 1e-3);
    }
}

// Unit channel c carries the constant (c + 1) x 65,536 (quiet, so no synchronisation starts); the
// host feeds 0.25 on both inputs. Plain delay lines make every value exact.
TEST_F(DeviceObjectAudio, ChannelMappingFollowsTheStreamWishes) {
    for (const bool all : {false, true}) {
        for (const bool send : {false, true}) {
            AudioRig::Setup s;
            s.converter = false;
            s.allDeviceInputs = all;
            s.hostInputsToUnit = send;
            AudioRig rig(s);
            rig.unitSignal = [](int c, int64_t) { return (c + 1) * 65536; };
            rig.hostSignal = [](int, int64_t) { return 0.25f; };
            int32_t lastUnit = -1;
            rig.takeUnit = [&](int32_t v) { lastUnit = v; };
            rig.run(1.0, 0.0);
            SCOPED_TRACE(testing::Message() << "all " << all << ", send " << send);
            for (int i = 0; i < 6; ++i) {
                const int unitChannel = (i + 2) % 6;
                const float expected = i < 4 || all ? (unitChannel + 1) * 65536 * CSampleRateConverter::kIntToFloat : 0.0f;
                EXPECT_FLOAT_EQ(rig.hostOut[static_cast<size_t>(i)].back(), expected) << "host output " << i;
            }
            EXPECT_EQ(lastUnit, send ? static_cast<int32_t>(0.25f * CSampleRateConverter::kFloatToInt) : 0);
        }
    }
}

// A jump of the driver's sample position puts that many zero frames into the input rings and is
// counted once; the stream's first position (0) is no gap.
TEST_F(DeviceObjectAudio, PositionGapIsFilledWithSilenceAndCounted) {
    AudioRig::Setup s;
    s.converter = false;
    AudioRig rig(s);
    rig.unitSignal = [](int c, int64_t) { return c == 2 ? 1 << 16 : 0; };
    std::vector<float> heard;
    rig.takeHost = [&](const std::vector<std::vector<float>>& out, int32_t n) {
        heard.insert(heard.end(), out[0].begin(), out[0].begin() + n);
    };
    rig.afterPeriod = [&] {
        if (rig.periods == 50) rig.unitFrames += 300; // the next period comes 300 frames late
    };
    rig.run(1.0, 0.0);
    EXPECT_EQ(rig.getLostTransfers(), 1u);
    // Host output 1 carries the constant with exactly one run of 300 zero frames in it.
    const float one = (1 << 16) * CSampleRateConverter::kIntToFloat;
    const auto first = std::find(heard.begin(), heard.end(), one);
    ASSERT_NE(first, heard.end());
    std::vector<size_t> zeroRuns;
    size_t run = 0;
    for (auto it = first; it != heard.end(); ++it) {
        if (*it == 0.0f) {
            ++run;
        } else {
            if (run) zeroRuns.push_back(run);
            run = 0;
        }
    }
    EXPECT_EQ(zeroRuns, std::vector<size_t>{300});
}

// A 512-frame host block reached by calls of 128 frames: the block completes, and the input side's
// controller steps, on every fourth call only.
TEST_F(DeviceObjectAudio, InputControlStepsOncePerCompletedHostBlock) {
    AudioRig::Setup s;
    s.hostOutputs = 1;
    AudioRig rig(s);
    rig.run(0.5, 300e-6); // drifting, so the controller has something to do
    int completed = 0, moved = 0;
    for (int call = 1; call <= 64; ++call) {
        const double before = rig.inputFactor().ratio;
        rig.period();
        rig.hostCall(128);
        const bool fired = rig.hasHostBlockCompleted();
        EXPECT_EQ(fired, rig.hostFrames % 512 == 0) << call;
        if (fired) ++completed;
        if (rig.inputFactor().ratio != before) {
            ++moved;
            EXPECT_TRUE(fired) << call;
        }
    }
    EXPECT_EQ(completed, 16);
    EXPECT_GT(moved, 0);
}

// A stalled unit: the host empties the input rings and overfills the output rings; both sides are
// resynchronised and their controllers start again from the nominal ratio.
TEST_F(DeviceObjectAudio, RingOutsideItsLimitsIsResynchronised) {
    AudioRig::Setup s;
    AudioRig rig(s);
    rig.run(2.0, 500e-6);
    ASSERT_EQ(rig.getConverterResets(), 0u);
    ASSERT_NE(rig.inputFactor().ratio, rig.inputFactor().nominalRatio);
    for (int i = 0; i < 6 && rig.getConverterResets() == 0; ++i) rig.hostCall(s.hostBlock);
    EXPECT_GE(rig.getConverterResets(), 1u);
    EXPECT_EQ(rig.inputFactor().ratio, rig.inputFactor().nominalRatio);
    // Resynchronised after the host's read, placed so that the first step finds its target: half
    // the block just read behind the delay, and the writer's place between its blocks (it once
    // landed a whole host block fuller, where the controller took seconds to pull it back).
    const double delay = rig.inputConverter(0)->getDelay();
    EXPECT_GE(rig.inputConverter(0)->fill(), delay - s.hostBlock / 2 - s.period / 2);
    EXPECT_LE(rig.inputConverter(0)->fill(), delay - s.hostBlock / 2 + s.period / 2);
    for (int i = 0; i < 4; ++i) rig.hostCall(s.hostBlock);
    rig.period(); // the output side's reset is carried out by the unit's thread
    // Reset, then one step from there.
    EXPECT_NEAR(rig.outputFactor().ratio, rig.outputFactor().nominalRatio, DriftController::kMaxStepChange);
    const double outputFill = rig.outputConverterDelay() - s.period + s.period / 2;
    EXPECT_GE(rig.outputConverter(0)->fill(), outputFill - s.hostBlock / 2);
    EXPECT_LE(rig.outputConverter(0)->fill(), outputFill + s.hostBlock / 2);
}

// The time-stamp synchronisation: quiet inputs count down to the reset message, a loud input
// restarts the count, a spike inside the first period after the message is refused, a later one
// fixes the clock offset and is removed from the audio.
TEST_F(DeviceObjectAudio, TimestampSpikeSetsTheClockOffset) {
    AudioRig::Setup s;
    s.converter = false;
    AudioRig rig(s);
    int64_t loudFrom = -1, spikeAt = -1;
    rig.unitSignal = [&](int c, int64_t n) {
        // Loud on a spike channel: after the stream's start only those hold the reset back.
        if (c == 4 && loudFrom >= 0 && n >= loudFrom && n < loudFrom + 128) return 0x100000;
        if ((c == 4 || c == 5) && n == spikeAt) return c == 4 ? 0x400000 : -0x400000;
        return 0;
    };
    rig.period();
    EXPECT_TRUE(rig.isResetScheduled()); // 250 ms after the stream's first period
    const int quietPeriods = static_cast<int>(std::ceil(11025.0 / s.period));
    for (int i = 0; i < quietPeriods - 10; ++i) rig.period();
    loudFrom = rig.unitFrames;
    rig.period(); // loud: the count restarts at one second
    for (int i = 0; i < quietPeriods; ++i) rig.period();
    EXPECT_FALSE(rig.isAwaitingSpike());
    while (!rig.isAwaitingSpike() && rig.periods < 2000) rig.period();
    ASSERT_TRUE(rig.isAwaitingSpike());
    EXPECT_EQ(rig.deferredBytes(), 4u + 11u); // the reset message, waiting for the next MIDI tick

    spikeAt = rig.unitFrames + 5; // the message has not left yet: not its answer
    rig.period();
    EXPECT_FALSE(rig.isAwaitingSpike());
    EXPECT_TRUE(rig.isResetScheduled());
    EXPECT_FALSE(rig.isSyncValid());

    // On the direct writer's thread the next reset goes out at once, and the unit's answer in the
    // very next period counts.
    rig.setDirectWriterThread(GetCurrentThreadId());
    while (!rig.isAwaitingSpike() && rig.periods < 4000) rig.period();
    ASSERT_TRUE(rig.isAwaitingSpike());
    EXPECT_EQ(rig.packetBufferBytes(), 4u * 4u);
    spikeAt = rig.unitFrames + 37;
    const int32_t writeBefore = rig.inputConverter(0)->getWritePos();
    const int b = static_cast<int>(rig.periods % 2);
    rig.period();
    EXPECT_TRUE(rig.isSyncValid());
    EXPECT_FALSE(rig.isAwaitingSpike());
    EXPECT_EQ(rig.getClockOffset(), writeBefore + 37.0);
    EXPECT_EQ(rig.unitIn[b][4][37], 0);
    EXPECT_EQ(rig.unitIn[b][5][37], 0);
}

// The reset after a transport stop waits 50 ms for its answer, from when the message leaves for
// the unit: not while it waits for the host's next tick. An answer that comes after the wait ran
// out (the unit plays it behind the messages it holds) still sets the clock offset and never
// reaches the host; it left the offset where it was and its spike in the audio.
TEST_F(DeviceObjectAudio, ALateAnswerToTheResetAfterAStopSetsTheClockOffset) {
    AudioRig::Setup s;
    s.converter = false;
    AudioRig rig(s);
    int64_t spikeAt = -1;
    rig.unitSignal = [&](int c, int64_t n) {
        if ((c == 4 || c == 5) && n == spikeAt) return c == 4 ? 0x400000 : -0x400000;
        return 0;
    };
    const int wait = static_cast<int>(std::ceil(0.05 * s.hostRate / s.period));
    auto resetPushed = [&] {
        rig.sequencerTransportMessage(true);
        rig.sequencerTransportMessage(false);
        while (!rig.isAwaitingSpike() && rig.periods < 100000) rig.period();
        ASSERT_TRUE(rig.isAwaitingSpike());
    };
    // Waiting in the deferred ring for the host's tick, twice as long as the wait: still awaited.
    ASSERT_NO_FATAL_FAILURE(resetPushed());
    EXPECT_EQ(rig.deferredBytes(), 4u + 11u);
    for (int i = 0; i < 2 * wait; ++i) rig.period();
    EXPECT_TRUE(rig.isAwaitingSpike());

    // Sent at once, answered after the wait ran out.
    rig.setDirectWriterThread(GetCurrentThreadId());
    ASSERT_NO_FATAL_FAILURE(resetPushed());
    for (int i = 0; i <= wait; ++i) rig.period();
    ASSERT_FALSE(rig.isAwaitingSpike());
    spikeAt = rig.unitFrames + 21;
    const int32_t writeBefore = rig.inputConverter(0)->getWritePos();
    const int b = static_cast<int>(rig.periods % 2);
    rig.period();
    EXPECT_EQ(rig.getClockOffset(), writeBefore + 21.0);
    EXPECT_TRUE(rig.isSyncValid());
    EXPECT_FALSE(rig.isResetScheduled());
    EXPECT_EQ(rig.unitIn[b][4][21], 0);
    EXPECT_EQ(rig.unitIn[b][5][21], 0);
}
