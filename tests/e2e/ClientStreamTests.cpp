// Streaming through the client API: the unit's clock drives the buffer switches, the inputs carry
// the unit's ramp, the outputs the client writes arrive in the unit's capture, and unplugging the
// streaming unit ends everything cleanly.
#include "ClientSupport.h"

#include "device/HVWinDevice.h"
#include "sim/TestSignal.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace clienttest {
namespace {

using platform::usb::Speed;

// The 24-bit value the client writes as output frame q, channel c; frame 0 is not silence, and the
// top 16 bits (all a 16-bit wire keeps) still tell the frame (mod 65536) and the channel.
int32_t outputSample(uint32_t q, uint32_t c) {
    const uint32_t n = q + 1;
    const uint32_t v = (((n + c * 0x1000u) & 0xFFFFu) << 8) | (n & 0xFFu);
    return static_cast<int32_t>(v << 8); // left-justified, as the buffers hold it
}

// A client that checks every switch as it happens: positions, the input ramp, the output pattern.
class StreamingClient : public RecordingClient {
public:
    void prepare(void** in, void** out, int32_t inChannels, int32_t outChannels, uint32_t frames, int32_t inBits) {
        std::memcpy(inputs, in, sizeof inputs);
        std::memcpy(outputs, out, sizeof outputs);
        this->inChannels = std::min(inChannels, 8);
        this->outChannels = std::min(outChannels, 8);
        this->frames = frames;
        mask = inBits == 16 ? 0xFFFF0000u : 0xFFFFFF00u;
    }
    void bufferSwitch(int32_t index, uint32_t position) override {
        RecordingClient::bufferSwitch(index, position);
        const int64_t now = platform::Clock::get().nowNs();
        std::lock_guard<std::mutex> lock(m_);
        if (count > 0) {
            if (position != lastPosition + frames && positionFaults++ < 3)
                ADD_FAILURE() << "switch " << count << " at position " << position << " after " << lastPosition;
            maxGapNs = std::max(maxGapNs, now - lastNs);
        } else {
            firstNs = now;
        }
        lastPosition = position;
        lastNs = now;
        const int32_t half = index == 0 ? 0 : 8;
        for (uint32_t f = 0; f < frames; ++f, ++inputFrame) {
            const auto* first = static_cast<const int32_t*>(inputs[half]);
            if (inputFrame == 0) rampStart = static_cast<uint32_t>(first[0]) >> 18; // the ramp's index, mod 16384
            for (int32_t c = 0; c < inChannels; ++c) {
                const uint32_t got = static_cast<uint32_t>(static_cast<const int32_t*>(inputs[half + c])[f]);
                const uint32_t want = sim::TestSignal::sample32(static_cast<uint32_t>(c), rampStart + inputFrame) & mask;
                if (got != want && inputFaults++ < 5)
                    ADD_FAILURE() << "input frame " << inputFrame << " channel " << c << ": " << std::hex << got
                                  << " != " << want;
            }
        }
        for (int32_t c = 0; c < outChannels; ++c) {
            auto* to = static_cast<int32_t*>(outputs[half + c]);
            for (uint32_t f = 0; f < frames; ++f)
                to[f] = outputSample(static_cast<uint32_t>(count) * frames + f, static_cast<uint32_t>(c));
        }
        ++count;
    }
    void orvixDetached(HVDeviceProxy* device) override {
        {
            // Removal closes the device before it is reported: its threads are over by now.
            auto* d = static_cast<HVWinDevice*>(device);
            std::lock_guard<std::mutex> lock(m_);
            threadsAtDetach = d->audioThreadRunning() + d->statusThreadRunning() +
                              (state && state->midiThread && state->midiThread->isRunning());
            switchesAtDetach = count;
        }
        RecordingClient::orvixDetached(device);
    }

    template <class F> auto checked(F f) {
        std::lock_guard<std::mutex> lock(m_);
        return f();
    }

    void* inputs[16] = {};
    void* outputs[16] = {};
    int32_t inChannels = 0, outChannels = 0;
    uint32_t frames = 0, mask = 0;
    int64_t count = 0, switchesAtDetach = -1, threadsAtDetach = -1;
    uint32_t lastPosition = 0, rampStart = 0;
    uint64_t inputFrame = 0;
    int64_t firstNs = 0, lastNs = 0, maxGapNs = 0;
    int positionFaults = 0, inputFaults = 0;

private:
    std::mutex m_;
};

class ClientStreaming : public ClientTest {
protected:
    void TearDown() override {
        if (streaming.state) call([this] { oc_term(&streaming); });
        ClientTest::TearDown();
    }

    // Open the first unit, set 128-frame buffers at `rate` and start; the formats in force.
    void start(int32_t rate) {
        ASSERT_TRUE(call([&] { return oc_init(&streaming); }));
        ASSERT_TRUE(call([&] { return oc_open(&streaming, oc_getDevice(&streaming, 0)); }));
        ASSERT_TRUE(call([&] { return oc_openStream(&streaming); }));
        uint32_t outSize = 0, inSize = 0;
        ASSERT_TRUE(call([&] { return oc_midiStart(&streaming, &outSize, &inSize); }));
        ASSERT_EQ(streaming.state->latencyMode, 3);
        if (rate != 44100) ASSERT_TRUE(call([&] { return oc_setSampleRate(&streaming, rate); }));
        void* inputs[16];
        void* outputs[16];
        ASSERT_EQ(call([&] { return oc_setBuffersize(&streaming, 128, inputs, outputs); }), 128);
        EXPECT_EQ(streaming.state->latencyMode, 1);
        device = static_cast<HVWinDevice*>(streaming.state->selected);
        ASSERT_TRUE(call([&] { return device->getStreamSettings(settings); }));
        ASSERT_EQ(settings.config.rate, rate);
        ASSERT_GT(settings.config.inChannels, 0);
        ASSERT_GT(settings.config.outChannels, 0);
        streaming.prepare(inputs, outputs, streaming.state->inputChannels, streaming.state->outputChannels, 128,
                          settings.config.inBits);
        ASSERT_TRUE(call([&] { return oc_start(&streaming); }));
    }
    // Virtual time in steps of 2 ms, as a sound card's interrupts would come.
    void stream(std::chrono::milliseconds d) {
        settle();
        for (auto t = 0ms; t < d; t += 2ms) {
            clock().advance(2ms);
            settle();
        }
    }
    // One switch per 128 frames of the unit's clock over the span they cover, no gap, every check clean.
    void expectSteadySwitches(int32_t rate, int64_t atLeastSeconds) {
        streaming.checked([&] {
            EXPECT_EQ(streaming.positionFaults, 0);
            EXPECT_EQ(streaming.inputFaults, 0);
            ASSERT_GT(streaming.count, 1);
            const double span = static_cast<double>(streaming.lastNs - streaming.firstNs) / 1e9;
            EXPECT_GE(span, static_cast<double>(atLeastSeconds));
            const double expected = span * rate / 128.0;
            EXPECT_NEAR(static_cast<double>(streaming.count - 1), expected, 2.0);
            EXPECT_LE(streaming.maxGapNs, 10'000'000) << "a gap in the switches";
        });
    }
    // The output pattern appears in the unit's capture from the client's first frame on, in order, at
    // the wire's depth, nothing lost at the start: the first frame written plays as the unit takes in
    // the input sample that lies the reported total latency after the client's first input frame.
    void expectOutputInOrder(const sim::Synthesizer& unit, int64_t atLeastFrames) {
        const std::vector<int32_t> captured = unit.capturedOutput();
        const uint32_t mask = settings.config.outBits == 16 ? 0xFFFF0000u : 0xFFFFFF00u;
        const uint32_t channels = static_cast<uint32_t>(settings.config.outChannels);
        const size_t frames = captured.size() / channels;
        const auto want = [&](uint64_t q, uint32_t c) {
            return static_cast<uint32_t>(outputSample(static_cast<uint32_t>(q), c)) & mask;
        };
        size_t start = 0;
        while (start < frames && captured[start * channels] == 0)
            ++start;
        ASSERT_LT(start, frames) << "the output pattern never arrived";
        const uint64_t written = static_cast<uint64_t>(streaming.checked([&] { return streaming.count; })) * 128;
        const uint64_t first = ((static_cast<uint32_t>(captured[start * channels]) >> 16) - 1) & 0xFFFFu;
        EXPECT_EQ(first, 0u) << "the client's first frames were lost";
        const std::optional<uint64_t> played = inputSampleOfCapturedFrame(unit, start);
        ASSERT_TRUE(played.has_value());
        // The ramp tells the client's first input sample modulo 16,384.
        const uint32_t roundTrip = static_cast<uint32_t>(*played - streaming.checked([&] { return streaming.rampStart; })) & 0x3FFFu;
        EXPECT_EQ(roundTrip, static_cast<uint32_t>(settings.totalLatency));
        uint64_t k = first;
        int mismatches = 0;
        for (; start + k - first < frames && k < written; ++k)
            for (uint32_t c = 0; c < std::min<uint32_t>(channels, 8); ++c) {
                const uint32_t got = static_cast<uint32_t>(captured[(start + k - first) * channels + c]);
                if (got != want(k, c) && mismatches++ < 5)
                    ADD_FAILURE() << "output frame " << k << " channel " << c << ": " << std::hex << got
                                  << " != " << want(k, c);
            }
        EXPECT_EQ(mismatches, 0);
        EXPECT_GE(static_cast<int64_t>(k - first), atLeastFrames) << written << " frames written";
    }
    // The unit's input sample number at the time captured output frame `index` played: the OUT
    // packets are recorded in capture order, each with its slot (none may have been dropped yet).
    std::optional<uint64_t> inputSampleOfCapturedFrame(const sim::Synthesizer& unit, size_t index) {
        const uint32_t slotsPerFrame = unit.config().speed == Speed::High ? 8 : 1;
        const std::vector<sim::Synthesizer::PacketRecord> records = unit.packetRecords();
        if (records.size() >= sim::Synthesizer::kRecordLimit) return std::nullopt;
        uint64_t seen = 0;
        for (const auto& r : records) {
            if (r.in) continue;
            if (index < seen + r.frames)
                return unit.firstSampleOfSlot(r.slot / slotsPerFrame, static_cast<uint32_t>(r.slot % slotsPerFrame)) +
                       (index - seen);
            seen += r.frames;
        }
        return std::nullopt;
    }

    StreamingClient streaming;
    HVWinDevice* device = nullptr;
    DeviceSettingsHeader settings{};
};

TEST_F(ClientStreaming, TheUnitsClockDrivesTheSwitchesUntilItIsUnplugged) {
    auto unit = makeUnit(nullptr, Speed::High);
    const auto id = plug(unit);
    ASSERT_NO_FATAL_FAILURE(start(44100));
    stream(10000ms);
    expectSteadySwitches(44100, 9);
    ASSERT_NO_FATAL_FAILURE(expectOutputInOrder(*unit, 44100 * 9));

    // Unplugged mid-stream: one detach, the device's threads ended by then, no switch after it.
    ASSERT_TRUE(platform::Machine::get().bus().unplug(id));
    ASSERT_TRUE(runUntil([&] { return streaming.locked([&] { return streaming.detached.size(); }) >= 1; }, 40000ms));
    run(1000ms);
    EXPECT_EQ(streaming.locked([&] { return streaming.detached.size(); }), 1u);
    streaming.checked([&] {
        EXPECT_EQ(streaming.threadsAtDetach, 0) << "audio, status and MIDI threads";
        EXPECT_EQ(streaming.count, streaming.switchesAtDetach) << "a switch after the detach";
    });
    EXPECT_FALSE(call([&] { return oc_isOpen(&streaming); }));
    call([&] { oc_term(&streaming); });
    EXPECT_EQ(streaming.state, nullptr);
    // TearDown shuts the machine down and finds no kernel allocation left.
}

class ClientStreamingAt48kHz : public ClientStreaming, public ::testing::WithParamInterface<Speed> {};

// At 48 kHz: 24 bits both ways on a high-speed unit, 16 at full speed. A second unit arriving
// mid-stream is announced and leaves the stream running. At full speed the bus has no room for it:
// the unit's alternate settings take their bandwidth from its configuration on, so the second
// configuration is refused (no bandwidth), the unit is never listed, and the stream goes on.
TEST_P(ClientStreamingAt48kHz, ASecondUnitArrivesWithoutDisturbingTheStream) {
    const bool highSpeed = GetParam() == Speed::High;
    auto unit = makeUnit(nullptr, GetParam());
    plug(unit);
    ASSERT_NO_FATAL_FAILURE(start(48000));
    EXPECT_EQ(call([&] { return oc_getSampleRate(&streaming); }), 48000);
    EXPECT_EQ(settings.config.inBits, highSpeed ? 24 : 16);
    EXPECT_EQ(settings.config.outBits, highSpeed ? 24 : 16);
    stream(2000ms);
    HVDeviceProxy* current = call([&] { return oc_getCurrentDevice(&streaming); });

    platform::kernel::clearDebugLog();
    platform::Machine::get().bus().plug(makeUnit("DR000000002", GetParam()));
    bool arrived = false;
    for (auto t = 0ms; t < (highSpeed ? 10000ms : 2000ms) && !arrived; t += 100ms) {
        stream(100ms);
        arrived = streaming.locked([&] { return streaming.attached.size(); }) == 1;
    }
    EXPECT_EQ(arrived, highSpeed);
    if (!highSpeed)
        EXPECT_TRUE(platform::kernel::debugContains("Select configuration failed - ntStatus:C000009A"));
    EXPECT_EQ(call([&] { return oc_getDeviceCount(&streaming); }), highSpeed ? 2 : 1);
    EXPECT_EQ(call([&] { return oc_getCurrentDevice(&streaming); }), current);
    stream(2000ms);
    expectSteadySwitches(48000, highSpeed ? 4 : 5);
    ASSERT_NO_FATAL_FAILURE(expectOutputInOrder(*unit, 48000 * (highSpeed ? 4 : 5)));
    call([&] { oc_stop(&streaming); });
}

INSTANTIATE_TEST_SUITE_P(Speeds, ClientStreamingAt48kHz, ::testing::Values(Speed::Full, Speed::High),
                         [](const auto& info) { return info.param == Speed::High ? "High" : "Full"; });

} // namespace
} // namespace clienttest
