// The stream engine's work for one 128-frame period at 44,100 Hz at full speed, without the bus: the
// IN completions of 6 channels (frame-pattern check, 24-bit decoder, input ring, the client's
// trigger) and the OUT completions of 2 channels (pattern, the client's ring read, 24-bit encoder),
// one 1-ms packet per iteration in the pattern's sizes. `period_cpu` is the cost of 128 frames; the
// budget is 1 % of the period's 2,902 us. A memcpy of the same wire bytes runs beside it.
#include "driver/stream/FramePattern.h"
#include "driver/stream/HVDevice.h"
#include "driver/stream/HVDeviceFile.h"
#include "driver/stream/SampleConverters.h"
#include "platform/kernel/Kernel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kInChannels = 6, kOutChannels = 2, kWireBytes = 3;
constexpr uint32_t kPeriodFrames = 128;
constexpr uint32_t kMaxPacketFrames = 45;

struct Engine {
    Engine() {
        platform::kernel::start();
        pattern.InitFramePattern(kRate, kWireBytes, kInChannels, kWireBytes, kOutChannels, false, nullptr);
        input->init(kInChannels, kRate);
        client->ring.init(kOutChannels, kRate);
        client->mTriggerFrames = kPeriodFrames;
        client->triggerBase = 0;
        client->armed = 1;
        for (uint32_t i = 0; i < kAudioSMMaxSamples; ++i)
            client->ring.samples[i] = static_cast<int32_t>(i * 40503u) >> 8;
        file.mBuffer.mapSystem(client.get());
        file.mOutChannels = kOutChannels;
        file.mMaxFrames = kAudioSMMaxSamples / kOutChannels;
        file.m_bIsFileReady = true;
        for (size_t i = 0; i < wireIn.size(); ++i)
            wireIn[i] = static_cast<uint8_t>(i * 29);
    }

    // One 1-ms packet each way; answers the frames it carried.
    uint32_t packet() {
        OutPacketInfo out{};
        pattern.nextOutPacket(out);
        const uint32_t frames = out.samples;
        IsocPacket p{frames * kInChannels * kWireBytes, 0};
        IsocPacketList list{wireIn.data(), 1, static_cast<uint32_t>(wireIn.size()), &p};
        errors = pattern.isocReadComplete(list, errors);
        DecoderCall decode{scratchIn.data(), wireIn.data(), p.length};
        const uint32_t samples = usbDecode24(&decode);
        input->write(scratchIn.data(), samples / kInChannels, 0);
        uint32_t smallest = 1024;
        file.checkTrigger(*input, smallest);
        // The client keeps up: its trigger base follows the input.
        client->triggerBase = input->writeCount + input->writeOffset;

        file.readAudio(scratchOut.data(), position, frames, shiftSamples24To32, kOutChannels);
        EncoderCall encode{wireOut.data(), scratchOut.data(), static_cast<int32_t>(frames * kOutChannels)};
        usbEncode24(&encode);
        position += frames;
        return frames;
    }

    HVFramePatternObserver pattern;
    std::unique_ptr<AudioSM> input = std::make_unique<AudioSM>();
    std::unique_ptr<ClientAudioBuffer> client = std::make_unique<ClientAudioBuffer>();
    HVDeviceFile file{nullptr, nullptr};
    std::vector<uint8_t> wireIn = std::vector<uint8_t>(kMaxPacketFrames * kInChannels * kWireBytes);
    std::vector<uint8_t> wireOut = std::vector<uint8_t>(kMaxPacketFrames * kOutChannels * kWireBytes);
    std::vector<int32_t> scratchIn = std::vector<int32_t>(kMaxPacketFrames * kInChannels);
    std::vector<int32_t> scratchOut = std::vector<int32_t>(kMaxPacketFrames * kOutChannels);
    uint32_t errors = 0;
    uint32_t position = 0;
};

void BM_StreamPeriod(benchmark::State& state) {
    auto engine = std::make_unique<Engine>();
    uint64_t frames = 0;
    for (auto _ : state)
        frames += engine->packet();
    benchmark::DoNotOptimize(engine->wireOut.data());
    const double periods = static_cast<double>(frames) / kPeriodFrames;
    state.counters["period_cpu"] = benchmark::Counter(periods, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["budget"] = kPeriodFrames * 0.01 / kRate; // seconds
    state.counters["repairs"] = static_cast<double>(engine->errors);
}

// The wire bytes of one packet each way, copied.
void BM_StreamPeriodMemcpy(benchmark::State& state) {
    std::vector<uint8_t> from(kMaxPacketFrames * (kInChannels + kOutChannels) * 4), to(from.size());
    uint64_t frames = 0;
    uint32_t packet = 0;
    for (auto _ : state) {
        const uint32_t n = ++packet % 10 == 0 ? 45 : 44;
        std::memcpy(to.data(), from.data(), n * (kInChannels + kOutChannels) * kWireBytes);
        benchmark::ClobberMemory();
        frames += n;
    }
    const double periods = static_cast<double>(frames) / kPeriodFrames;
    state.counters["period_cpu"] = benchmark::Counter(periods, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_StreamPeriod);
BENCHMARK(BM_StreamPeriodMemcpy);
