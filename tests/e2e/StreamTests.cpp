// Streaming end to end: the client of DriverClientSupport.h opens the unit as an audio client does,
// reads the input ring and writes its output at the reported latency, on the virtual clock. The unit
// records every packet, so the rings are predicted exactly.
#include "DriverClientSupport.h"
#include "sim/Synthesizer.h"
#include "sim/TestSignal.h"
#include "sim/UacDevice.h"
#include "sim/VendorDevice.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::usb::Speed;

constexpr uint32_t kOutChannels = 2;

// What the client writes as output frame q, channel c: a 24-bit value whose top 16 bits (all a 16-bit
// wire keeps) still tell the frame (q mod 65536) and the channel.
int32_t clientSample(uint32_t q, uint32_t c) {
    const uint32_t v = (((q + c * 0x1000u) & 0xFFFFu) << 8) | (q & 0xFFu);
    return static_cast<int32_t>(v << 8) >> 8;
}

struct StreamCase {
    Speed speed;
    uint32_t rate;
    int32_t ppm;
};

std::string caseName(const StreamCase& c) {
    return std::string(c.speed == Speed::High ? "High" : "Full") + std::to_string(c.rate) +
           (c.ppm < 0 ? "Minus" : "Plus") + std::to_string(std::abs(c.ppm)) + "ppm";
}

class StreamClient : public driverclient::DriverClientTest {
protected:
    // The client's open, with the configuration's channels, widths and latency kept.
    void openClient(uint32_t rate) {
        DeviceSettingsHeader settings{};
        ASSERT_NO_FATAL_FAILURE(DriverClientTest::openClient(rate, settings));
        keep(settings);
    }
    void configure(uint32_t rate) {
        DeviceSettingsHeader settings{};
        ASSERT_NO_FATAL_FAILURE(DriverClientTest::configure(rate, settings));
        keep(settings);
    }
    void keep(const DeviceSettingsHeader& settings) {
        inChannels = static_cast<uint32_t>(settings.config.inChannels);
        inBits = static_cast<uint32_t>(settings.config.inBits);
        outBits = static_cast<uint32_t>(settings.config.outBits);
        outChannels = static_cast<uint32_t>(settings.config.outChannels);
    }

    void attached(bool again) override {
        if (again) streamFirstSample = -1;
    }
    void takeInput(uint32_t position, const std::vector<int32_t>& frames, uint32_t channels) override {
        if (collectInput)
            collected.insert(collected.end(), frames.begin(), frames.end());
        else
            checkInput(position, frames, channels);
    }
    int32_t outputSample(uint32_t q, uint32_t c) override { return clientSample(q, c); }

    void checkInput(uint32_t position, const std::vector<int32_t>& frames, uint32_t channels) {
        if (uac) return checkRamp(position, frames, channels);
        if (!unit) { // a vendor-protocol device sends silence
            for (size_t i = 0; i < frames.size(); ++i)
                if (frames[i] != 0 && inputMismatches++ < 5)
                    ADD_FAILURE() << "input frame " << position + i / channels << ": " << std::hex << frames[i];
            return;
        }
        if (streamFirstSample < 0) {
            // The input ring starts with the first IN packet of the stream the client is attached to.
            const auto records = unit->packetRecords();
            const uint64_t start = lastStreamStart(records, true);
            for (const auto& r : records)
                if (r.in && r.frames && r.slot >= start) {
                    streamFirstSample = static_cast<int64_t>(r.firstSample);
                    break;
                }
            ASSERT_GE(streamFirstSample, 0);
        }
        const uint32_t mask = inBits == 16 ? 0xFFFF0000u : 0xFFFFFF00u;
        for (uint32_t f = 0; f < kTrigger; ++f)
            for (uint32_t c = 0; c < channels; ++c) {
                const uint32_t want = sim::TestSignal::sample32(c, static_cast<uint64_t>(streamFirstSample) + position + f) & mask;
                const uint32_t got = static_cast<uint32_t>(frames[f * channels + c]);
                if (got != want && inputMismatches++ < 5)
                    ADD_FAILURE() << "input frame " << position + f << " channel " << c << ": " << std::hex << got
                                  << " != " << want;
            }
    }
    // The audio-class device sends a ramp, sample number x 16 + channel at the wire's width; the
    // ring's first frame fixes the number, every later frame follows it.
    void checkRamp(uint32_t position, const std::vector<int32_t>& frames, uint32_t channels) {
        if (channels == 0 || inBits == 0) return; // no input stream: the ring's count moves alone
        const uint32_t shift = 32 - inBits;
        if (streamFirstSample < 0)
            streamFirstSample = static_cast<int64_t>((static_cast<uint32_t>(frames[0]) >> shift) / 16 - position);
        for (uint32_t f = 0; f < kTrigger; ++f)
            for (uint32_t c = 0; c < channels; ++c) {
                const uint32_t index = static_cast<uint32_t>(streamFirstSample) + position + f;
                const uint32_t want = (index * 16 + c) << shift;
                const uint32_t got = static_cast<uint32_t>(frames[f * channels + c]);
                if (got != want && inputMismatches++ < 5)
                    ADD_FAILURE() << "input frame " << position + f << " channel " << c << ": " << std::hex << got
                                  << " != " << want;
            }
    }
    // The audio-class device's OUT frames (its only stream) from the client's first write on.
    void checkUacOutput() {
        const std::vector<uint8_t> bytes = uac->capturedOut(sim::UacDevice::kEndpointOut);
        const uint32_t width = outBits / 8;
        const uint64_t frames = bytes.size() / (width * kOutChannels);
        ASSERT_GT(frames, firstWrite + 1000u);
        int mismatches = 0;
        for (uint64_t k = firstWrite; k < frames; ++k)
            for (uint32_t c = 0; c < kOutChannels; ++c) {
                uint32_t got = 0;
                for (uint32_t b = 0; b < width; ++b)
                    got |= static_cast<uint32_t>(bytes[(k * kOutChannels + c) * width + b]) << (32 - 8 * width + 8 * b);
                const uint32_t want = (static_cast<uint32_t>(clientSample(static_cast<uint32_t>(k), c)) << 8) &
                                      (0xFFFFFFFFu << (32 - outBits));
                if (got != want && mismatches++ < 5)
                    ADD_FAILURE() << "output frame " << k << " channel " << c << ": " << std::hex << got << " != " << want;
            }
        EXPECT_EQ(mismatches, 0);
    }
    void plugUacAndOpen(const sim::UacConfig& config, uint32_t rate) {
        uac = std::make_shared<sim::UacDevice>(config);
        unitId = platform::Machine::get().bus().plug(uac);
        run(700ms);
        ASSERT_NO_FATAL_FAILURE(openClient(rate));
        uac->clearCapturedOut();
    }
    // The slot where the last stream of one direction began: its packets follow each other without
    // a gap of more than a frame.
    uint64_t lastStreamStart(const std::vector<sim::Synthesizer::PacketRecord>& records, bool in) const {
        const uint64_t gap = 2 * slotsPerFrame;
        uint64_t start = 0, last = 0;
        bool any = false;
        for (const auto& r : records) {
            if (r.in != in) continue;
            if (!any || r.slot > last + gap) start = r.slot;
            any = true;
            last = r.slot;
        }
        return start;
    }
    // The last stream's OUT frames from the client's first write on are the client's ring frames.
    void checkOutput() {
        const std::vector<int32_t> captured = unit->capturedOutput();
        const auto records = unit->packetRecords();
        const uint64_t start = lastStreamStart(records, false);
        uint64_t before = 0; // OUT frames the unit received before that stream
        for (const auto& r : records)
            if (!r.in && r.slot < start) before += r.frames;
        const uint32_t mask = outBits == 16 ? 0xFFFF0000u : 0xFFFFFF00u;
        const uint64_t frames = captured.size() / kOutChannels - before;
        ASSERT_GT(frames, firstWrite + 1000u);
        int mismatches = 0;
        for (uint64_t k = firstWrite; k < frames; ++k)
            for (uint32_t c = 0; c < kOutChannels; ++c) {
                const uint32_t want = (static_cast<uint32_t>(clientSample(static_cast<uint32_t>(k), c)) << 8) & mask;
                const uint32_t got = static_cast<uint32_t>(captured[(before + k) * kOutChannels + c]);
                if (got != want && mismatches++ < 5)
                    ADD_FAILURE() << "output frame " << k << " channel " << c << ": " << std::hex << got << " != " << want;
            }
        EXPECT_EQ(mismatches, 0);
    }
    // Packet n of the OUT stream carries as many frames as packet n of the IN stream, within 2 in sum.
    void checkRateMatch() {
        int64_t in = 0, out = 0, worst = 0;
        std::vector<uint32_t> inFrames, outFrames;
        const auto records = unit->packetRecords();
        const uint64_t start = std::max(lastStreamStart(records, true), lastStreamStart(records, false));
        for (const auto& r : records) {
            if (r.slot < start) continue;
            (r.in ? inFrames : outFrames).push_back(r.frames);
        }
        const size_t n = std::min(inFrames.size(), outFrames.size());
        ASSERT_GT(n, 1000u);
        for (size_t i = 0; i < n; ++i) {
            in += inFrames[i];
            out += outFrames[i];
            worst = std::max<int64_t>(worst, std::abs(in - out));
        }
        EXPECT_LE(worst, 2);
    }
    void plugAndOpen(const sim::UnitConfig& config, uint32_t rate) {
        unit = std::make_shared<sim::Synthesizer>(config);
        slotsPerFrame = config.speed == Speed::High ? 8 : 1;
        unitId = platform::Machine::get().bus().plug(unit);
        run(200ms);
        ASSERT_NO_FATAL_FAILURE(openClient(rate));
        unit->clearCapturedOutput();
    }

    std::shared_ptr<sim::Synthesizer> unit;
    std::shared_ptr<sim::UacDevice> uac;
    platform::usb::DeviceId unitId = 0;
    uint32_t inChannels = 0, inBits = 0, outBits = 0, outChannels = 0;
    int64_t streamFirstSample = -1;
    bool collectInput = false;
    std::vector<int32_t> collected;
    uint64_t slotsPerFrame = 1;
};

class StreamRoad : public StreamClient, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamRoad, InputIsThePredictedSignalAndOutputIsTheClientsRing) {
    const StreamCase c = GetParam();
    sim::UnitConfig config;
    config.speed = c.speed;
    config.clockOffsetPpm = c.ppm;
    ASSERT_NO_FATAL_FAILURE(plugAndOpen(config, c.rate));
    ASSERT_EQ(startStream(c.rate), STATUS_SUCCESS);
    stream(10000ms);

    EXPECT_GT(wakeups, 1000);
    EXPECT_GE(inputFramesRead, static_cast<uint64_t>(c.rate) * 9);
    EXPECT_EQ(inputMismatches, 0);
    checkOutput();
    checkRateMatch();
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamRoad,
                         ::testing::Values(StreamCase{Speed::Full, 44100, -100}, StreamCase{Speed::Full, 48000, 100},
                                           StreamCase{Speed::High, 44100, 100}, StreamCase{Speed::High, 48000, -100}),
                         [](const auto& info) { return caseName(info.param); });

} // namespace

namespace {

TEST_F(StreamClient, ARateChangeMidStreamIsExactAgainAfterTheClientIsAttachedAgain) {
    sim::UnitConfig config;
    config.speed = Speed::High;
    ASSERT_NO_FATAL_FAILURE(plugAndOpen(config, 44100));
    ASSERT_EQ(startStream(44100), STATUS_SUCCESS);
    stream(1000ms);
    ASSERT_EQ(attachments, 1);
    ASSERT_NO_FATAL_FAILURE(configure(48000));
    EXPECT_EQ(unit->sampleRate(), 48000u);
    stream(3000ms);
    EXPECT_EQ(attachments, 2) << "the client is attached again at the new stream's position";
    EXPECT_EQ(block->input.sampleRate, 48000u);
    EXPECT_EQ(inputMismatches, 0);
    checkOutput();
    checkRateMatch();
}

} // namespace

namespace {

TEST_F(StreamClient, RemovalGivesCleanErrorsAndTheReenumeratedUnitStreamsExactly) {
    sim::UnitConfig config;
    config.speed = Speed::Full;
    ASSERT_NO_FATAL_FAILURE(plugAndOpen(config, 48000));
    ASSERT_EQ(startStream(48000), STATUS_SUCCESS);
    stream(500ms);
    ASSERT_GT(inputFramesRead, 0u);

    // Surprise removal mid-stream, then the unit comes back on the same port.
    auto replacement = std::make_shared<sim::Synthesizer>(config);
    unitId = platform::Machine::get().bus().reenumerate(unitId, replacement);
    run(300ms);
    DeviceSettingsHeader settings{};
    EXPECT_FALSE(NT_SUCCESS(request(main, HVIOCTL_GET_DEVICE_SETTINGS, &settings, sizeof settings)));
    StreamControlRequest stop{0, 0, 0};
    EXPECT_FALSE(NT_SUCCESS(request(singleInstance, HVIOCTL_STREAM_CONTROL, &stop, sizeof stop)));
    close(singleInstance);
    close(main);
    CloseHandle(wake);
    wake = nullptr;
    CloseHandle(self);
    self = nullptr;

    // The client opens the new device and streams exactly again.
    unit = replacement;
    std::memset(ring, 0, sizeof *ring);
    expectedBase = 0xFFFFFFFFu;
    streamFirstSample = -1;
    inputFramesRead = 0;
    for (int i = 0; i < 300 && interfacePath().empty(); ++i)
        run(100ms);
    ASSERT_NO_FATAL_FAILURE(openClient(48000));
    unit->clearCapturedOutput();
    ASSERT_EQ(startStream(48000), STATUS_SUCCESS);
    stream(2000ms);
    EXPECT_GE(inputFramesRead, 48000u);
    EXPECT_EQ(inputMismatches, 0);
    checkOutput();
}

} // namespace

namespace {

// Sample index of an input frame from its channel 0 (index mod 16384).
uint32_t inputIndexOf(int32_t channel0) {
    return (static_cast<uint32_t>(channel0) >> 18) & 0x3FFF;
}

// The OUT frame (mod 65536) the client wrote as channel 0, as the wire carried it.
uint32_t outputFrameOf(int32_t v) {
    return static_cast<uint32_t>(v) >> 16;
}

TEST_F(StreamClient, ErrorsOnEitherAudioEndpointLoseOnlyTheirPackets) {
    sim::UnitConfig config;
    config.speed = Speed::Full;
    ASSERT_NO_FATAL_FAILURE(plugAndOpen(config, 48000));
    collectInput = true;
    ASSERT_EQ(startStream(48000), STATUS_SUCCESS);
    stream(500ms);
    auto& bus = platform::Machine::get().bus();
    platform::usb::Fault stall;
    stall.kind = platform::usb::Fault::Kind::Stall;
    stall.endpoint = sim::kEndpointAudioIn;
    bus.injectFault(unitId, stall);
    platform::usb::Fault error;
    error.kind = platform::usb::Fault::Kind::TransactionError;
    error.endpoint = sim::kEndpointAudioOut;
    bus.injectFault(unitId, error);
    stream(1000ms);

    // Input: one run of silence where the stalled request's packets were, the signal on either side
    // continuing sample by sample.
    const uint32_t channels = inChannels;
    const size_t frames = collected.size() / channels;
    ASSERT_GT(frames, 48000u);
    size_t silent = 0, jumps = 0;
    for (size_t f = 1; f < frames; ++f) {
        const int32_t* now = &collected[f * channels];
        const int32_t* before = &collected[(f - 1) * channels];
        if (now[0] == 0 && now[1] == 0) {
            ++silent;
            continue;
        }
        for (uint32_t c = 1; c < channels; ++c)
            EXPECT_EQ(now[c], static_cast<int32_t>(sim::TestSignal::sample32(c, inputIndexOf(now[0])) & 0xFFFFFF00u))
                << "frame " << f;
        if (before[0] != 0 || before[1] != 0)
            jumps += inputIndexOf(now[0]) != ((inputIndexOf(before[0]) + 1) & 0x3FFF);
    }
    EXPECT_EQ(jumps, 0u);
    // One request (1 to 5 packets of 48 frames, following the client's period) came in as silence.
    EXPECT_EQ(silent % 48, 0u);
    EXPECT_GE(silent, 48u);
    EXPECT_LE(silent, 5 * 48u);

    // Output: the client's frames in order, with one gap where the failed request's packets were.
    const std::vector<int32_t> captured = unit->capturedOutput();
    size_t gaps = 0, checked = 0;
    uint32_t previous = 0;
    bool started = false;
    for (size_t k = 0; k + 1 < captured.size() / kOutChannels; ++k) {
        const int32_t v0 = captured[k * kOutChannels], v1 = captured[k * kOutChannels + 1];
        if (v0 == 0 && v1 == 0) continue; // before the client's first write
        const uint32_t q = outputFrameOf(v0);
        EXPECT_EQ(static_cast<uint32_t>(v1), (static_cast<uint32_t>(clientSample(q, 1)) << 8) & 0xFFFF0000u)
            << "frame " << k;
        if (started && q != ((previous + 1) & 0xFFFFu)) {
            ++gaps;
            EXPECT_LE((q - previous) & 0xFFFFu, 5 * 49u);
        }
        started = true;
        previous = q;
        ++checked;
    }
    EXPECT_GT(checked, 40000u);
    EXPECT_EQ(gaps, 1u);
}

} // namespace

namespace {

TEST_F(StreamClient, LateInputCompletionsRestartTheStreamAndTheClientIsAttachedAgain) {
    sim::UnitConfig config;
    config.speed = Speed::High;
    ASSERT_NO_FATAL_FAILURE(plugAndOpen(config, 48000));
    ASSERT_EQ(startStream(48000), STATUS_SUCCESS);
    stream(500ms);
    ASSERT_EQ(attachments, 1);
    platform::usb::Fault late;
    late.kind = platform::usb::Fault::Kind::Late;
    late.endpoint = sim::kEndpointAudioIn;
    late.frames = 60; // beyond the requests queued ahead
    late.count = 9;   // every request of the chain in turn, so that they still complete in order
    platform::Machine::get().bus().injectFault(unitId, late);
    stream(2500ms);
    EXPECT_TRUE(platform::kernel::debugContains("initNextTransactionIn to late"));
    EXPECT_EQ(attachments, 2) << "the restarted stream attaches the client again";
    EXPECT_EQ(inputMismatches, 0);
    checkOutput();
}

} // namespace

namespace {

TEST_F(StreamClient, AStartWhoseRingCannotBeMappedFailsAndLeavesTheFileDetached) {
    sim::UnitConfig config;
    config.speed = Speed::Full;
    ASSERT_NO_FATAL_FAILURE(plugAndOpen(config, 44100));
    StreamControlRequest control{1, 0, 0x1000}; // no client memory there
    EXPECT_FALSE(NT_SUCCESS(request(singleInstance, HVIOCTL_STREAM_CONTROL, &control, sizeof control)));
    run(100ms);
    EXPECT_EQ(block->input.writeCount, 0u) << "not attached: no stream started";
    // The same file then streams with a ring it can map.
    ASSERT_EQ(startStream(44100), STATUS_SUCCESS);
    stream(500ms);
    EXPECT_GT(inputFramesRead, 0u);
    EXPECT_EQ(inputMismatches, 0);
}

TEST_F(StreamClient, ARequestThatNeverCompletesBlocksNeitherStopNorTheNextStream) {
    sim::UnitConfig config;
    config.speed = Speed::Full;
    ASSERT_NO_FATAL_FAILURE(plugAndOpen(config, 44100));
    ASSERT_EQ(startStream(44100), STATUS_SUCCESS);
    stream(300ms);
    platform::usb::Fault stuck;
    stuck.kind = platform::usb::Fault::Kind::NeverComplete;
    stuck.endpoint = sim::kEndpointAudioOut;
    platform::Machine::get().bus().injectFault(unitId, stuck);
    stream(100ms);
    // A configuration change stops the stream: the stuck request is cancelled after the wait.
    ASSERT_NO_FATAL_FAILURE(configure(48000));
    stream(1500ms);
    EXPECT_EQ(attachments, 2);
    EXPECT_EQ(inputMismatches, 0);
    checkOutput();
}

// A second client comes, streams beside the first and leaves again while the completions go on reading
// the attached files and waking their clients: its close runs on a thread of its own, not held by the
// clock, so that it meets the completions (ThreadSanitizer sees any access of the file list or of the
// wake-up registration the two make unguarded). The first client streams on exactly.
TEST_F(StreamClient, ClientsLeavingMidStreamLeaveTheOthersStreamExact) {
    sim::UnitConfig config;
    config.speed = Speed::Full;
    ASSERT_NO_FATAL_FAILURE(plugAndOpen(config, 44100));
    ASSERT_EQ(startStream(44100), STATUS_SUCCESS);
    stream(200ms);
    auto* second = static_cast<ClientAudioBuffer*>(std::aligned_alloc(16, sizeof(ClientAudioBuffer)));
    HANDLE secondWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    for (int round = 0; round < 4; ++round) {
        std::memset(second, 0, sizeof *second);
        HANDLE other = open("\\IO_ASIO");
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        WakeupRegistration registration{0, h64(self), h64(secondWake)};
        ASSERT_EQ(request(other, HVIOCTL_REGISTER_APC_BS, &registration, sizeof registration), STATUS_SUCCESS);
        second->ring.init(clientChannels, 44100);
        second->mTriggerFrames = kTrigger;
        second->triggerBase = 0xFFFFFFFFu;
        std::atomic_ref<uint32_t>(second->armed).store(1);
        StreamControlRequest control{1, 0, reinterpret_cast<uintptr_t>(second)};
        ASSERT_EQ(request(other, HVIOCTL_STREAM_CONTROL, &control, sizeof control), STATUS_SUCCESS);
        ResetEvent(secondWake);
        stream(30ms);
        EXPECT_EQ(WaitForSingleObject(secondWake, 0), WAIT_OBJECT_0) << "the second client is woken";

        std::atomic<bool> closed{false};
        std::thread closer([&] {
            CloseHandle(other);
            closed = true;
        });
        for (int steps = 0; !closed && steps < 5000; ++steps) {
            clock().advance(1ms);
            settle();
            pump();
        }
        closer.join();
        ASSERT_TRUE(closed);
        stream(20ms);
    }
    const int before = wakeups;
    stream(200ms);
    EXPECT_GT(wakeups, before + 50) << "the first client streams on";
    EXPECT_EQ(inputMismatches, 0);
    CloseHandle(secondWake);
    std::free(second);
}

} // namespace

namespace {

HVDevice* streamingDevice() {
    PDRIVER_OBJECT driver = platform::kernel::driverObject("ORVIXUSB");
    for (PDEVICE_OBJECT d = driver ? driver->DeviceObject : nullptr; d; d = d->NextDevice)
        if (HVKernelDevice* kd = HVKernelDevice::fromDevice(d)) return kd->mpDevice;
    return nullptr;
}

TEST_F(StreamClient, WithEveryInputBlockInFlightTheNextRequestIsSkippedButItsFramesAdvance) {
    sim::UnitConfig config;
    config.speed = Speed::High;
    ASSERT_NO_FATAL_FAILURE(plugAndOpen(config, 48000));
    ASSERT_EQ(startStream(48000), STATUS_SUCCESS);
    stream(200ms);
    HVDevice* device = streamingDevice();
    ASSERT_NE(device, nullptr);
    // Between two frames the chain holds nine blocks; two more requests take the tenth and find none.
    EXPECT_EQ(device->mIsocInRBs.countPending(), 9);
    platform::kernel::clearDebugLog();
    const uint32_t before = device->mNextTransactionFrameIn;
    const uint32_t frames = static_cast<uint32_t>(device->mFramesPerRequest.load());
    device->requestIsocIn();
    EXPECT_FALSE(platform::kernel::debugContains("HVDevice::requestIsocIn() no free-irp found"));
    device->requestIsocIn();
    EXPECT_TRUE(platform::kernel::debugContains("HVDevice::requestIsocIn() no free-irp found"));
    EXPECT_EQ(device->mNextTransactionFrameIn, before + 2 * frames);
    EXPECT_EQ(device->mIsocInRBs.countPending(), 10);
}

} // namespace

namespace {

// Another maker's audio-class device: at high speed it streams in thread mode (the bank's thread
// reads IN packets still in flight and fills OUT packets before they are due), at full speed from
// the completions; an OUT-only device streams through the pure OUT chain, whose output count still
// moves the input ring so that its client is triggered.
struct UacCase {
    const char* name;
    Speed speed;
    uint8_t in, out;
    bool highBandwidth;
    const char* mode;     // the start's trace
    bool threadService;   // no switch to callback-based processing
};

class UacStream : public StreamClient, public ::testing::WithParamInterface<UacCase> {};

TEST_P(UacStream, StreamsExactlyInItsProcessingMode) {
    const UacCase c = GetParam();
    sim::UacConfig config;
    config.device.vendorId = 0x200C;
    config.device.productId = 0x1007;
    config.device.product = "Interface";
    config.device.speed = c.speed;
    config.inChannels = c.in;
    config.outChannels = c.out;
    config.highBandwidthIn = c.highBandwidth;
    ASSERT_NO_FATAL_FAILURE(plugUacAndOpen(config, 44100));
    ASSERT_EQ(startStream(44100), STATUS_SUCCESS);
    stream(3000ms);

    EXPECT_TRUE(platform::kernel::debugContains(c.mode));
    EXPECT_EQ(platform::kernel::debugContains("switch to callback based processing"), !c.threadService);
    EXPECT_EQ(attachments, 1);
    EXPECT_GT(wakeups, 300) << "the client is triggered";
    EXPECT_GE(inputFramesRead, 44100u * 2);
    EXPECT_EQ(inputMismatches, 0);
    if (c.in) EXPECT_GE(streamFirstSample, 0) << "input was checked";
    if (c.out) checkUacOutput();
}

INSTANTIATE_TEST_SUITE_P(
    Uac, UacStream,
    ::testing::Values(UacCase{"HighSpeedThreadMode", Speed::High, 2, 2, false, "PROCESSING ISOC IN + ISOC OUT\n", true},
                      UacCase{"FullSpeedCallbackBased", Speed::Full, 2, 2, false, "PROCESSING ISOC IN + ISOC OUT\n", false},
                      UacCase{"OutOnly", Speed::High, 0, 2, false, "PROCESSING ISOC OUT\n", true},
                      UacCase{"HighBandwidthInOnly", Speed::High, 2, 0, true, "PROCESSING ISOC IN\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A TEAC US-366 outside stereo-mix mode sends its client's output through the gain matrix: it fades
// in from silence at the stream start, and after a client writes another matrix the OUT endpoint
// carries the new mix once the gains have moved there. In four-channel mode the wire takes outputs
// 0-3 of the six the mixer computes.
class Us366Stream : public StreamClient {
protected:
    using Matrix = std::array<std::array<int64_t, 8>, 8>;
    static constexpr int64_t kUnity = 0x400000;

    // One output sample of the mix as the wire keeps it (24 bits, left-justified).
    static uint32_t mixed(const Matrix& m, uint32_t frame, uint32_t output, uint32_t channels) {
        int64_t sum = 0;
        for (uint32_t c = 0; c < channels; ++c)
            sum += int64_t{clientSample(frame, c)} * m[output][c];
        const int64_t limit = int64_t{1} << 45;
        if (sum >= limit) return 0x7FFFFF00u;
        if (sum < -limit) return 0x80000000u;
        return static_cast<uint32_t>(sum >> 14) & 0xFFFFFF00u;
    }
    // Mismatches of the captured OUT frames [from, to) against the matrix.
    int mismatchesAgainst(const Matrix& m, uint64_t from, uint64_t to, bool report = true) {
        const std::vector<uint8_t> bytes = vendor->capturedOut(sim::VendorDevice::kEndpointPairOut);
        constexpr uint32_t kWire = 4;
        int mismatches = 0;
        for (uint64_t k = from; k < to; ++k)
            for (uint32_t o = 0; o < kWire; ++o) {
                const uint8_t* p = &bytes[(k * kWire + o) * 3];
                const uint32_t got = (p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16) << 8;
                const uint32_t want = mixed(m, static_cast<uint32_t>(k), o, clientChannels);
                if (got != want && mismatches++ < 5 && report)
                    ADD_FAILURE() << "output frame " << k << " output " << o << ": " << std::hex << got << " != " << want;
            }
        return mismatches;
    }
    uint64_t capturedFrames() const { return vendor->capturedOut(sim::VendorDevice::kEndpointPairOut).size() / 12; }

    std::shared_ptr<sim::VendorDevice> vendor;
};

TEST_F(Us366Stream, ItsOutSinkFollowsAWrittenPremixerAfterTheFade) {
    sim::VendorConfig config;
    config.device.vendorId = 0x0644;
    config.device.productId = 0x8041;
    vendor = std::make_shared<sim::VendorDevice>(config);
    unitId = platform::Machine::get().bus().plug(vendor);
    run(700ms);
    ASSERT_NO_FATAL_FAILURE(openClient(44100));
    ASSERT_EQ(outChannels, 6u) << "the mixer's software channels";
    clientChannels = outChannels;
    vendor->clearCapturedOut();
    ASSERT_EQ(startStream(44100), STATUS_SUCCESS);
    stream(1000ms);

    Matrix identity{};
    for (int i = 0; i < 8; ++i)
        identity[i][i] = kUnity;
    const uint64_t before = capturedFrames();
    ASSERT_GT(before, firstWrite + 20000u);
    // The stream began in silence and reached the saved matrix (identity) gradually.
    EXPECT_EQ(mismatchesAgainst(identity, firstWrite, firstWrite + 1, false), 4) << "the first client frame fades in";
    EXPECT_EQ(mismatchesAgainst(identity, before - 10000, before), 0);

    US3xx_UI block;
    ASSERT_EQ(request(main, HVIOCTL_READ_MIXER_DATA, &block, sizeof block), STATUS_SUCCESS);
    Matrix written{};
    written[0][1] = kUnity;                // output 1 takes channel 2
    written[1][0] = kUnity / 2;            // output 2: half of channel 1
    written[2][3] = kUnity, written[2][5] = -kUnity; // output 3: channel 4 minus channel 6
    written[3][4] = 3 * kUnity;            // output 4: channel 5, thrice (saturates)
    for (int r = 0; r < 8; ++r)
        std::memcpy(block.premixer + 8 * (8 * r), written[r].data(), 64);
    block.changeFlags = static_cast<int32_t>(kUs3xxChangePremixer);
    ASSERT_EQ(request(main, HVIOCTL_WRITE_MIXER_DATA, &block, sizeof block, &block, sizeof block), STATUS_SUCCESS);
    const uint64_t written0 = capturedFrames();
    stream(1000ms);
    const uint64_t after = capturedFrames();
    ASSERT_GT(after, written0 + 20000u);
    EXPECT_EQ(mismatchesAgainst(written, after - 10000, after), 0);
    EXPECT_EQ(attachments, 1);
    EXPECT_GE(inputFramesRead, 44100u) << "the input streamed alongside";
    EXPECT_EQ(inputMismatches, 0);
}

} // namespace
