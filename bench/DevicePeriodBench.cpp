// One whole 128-frame period at 44.1 kHz on one thread, without wake-ups: the stream engine's
// packets (6 channels in, 2 out, 24-bit wire, the frame pattern's 44/45-frame packets), the driver
// client's pump into its buffer switch, and the device object's buffer switch and process with the
// sample-rate converters on (6 host outputs, 2 host inputs sent to the unit). `period_cpu` is the
// cost of 128 frames; the budget is 1 % of the period's 2,902 us.
#include "device/HVAsioDriver.h"
#include "device/HVWinDevice.h"
#include "device/OrvixDeviceObject.h"
#include "driver/stream/FramePattern.h"
#include "driver/stream/HVDeviceFile.h"
#include "driver/stream/SampleConverters.h"
#include "platform/kernel/Kernel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kInChannels = 6, kOutChannels = 2, kWireBytes = 3;
constexpr int32_t kPeriodFrames = 128;
constexpr uint32_t kMaxPacketFrames = 45;

// The device object with its stream set up by hand on the driver object's buffers.
class BenchDeviceObject : public OrvixDeviceObject {
public:
    void attach(const std::vector<ASIOBufferInfo>& infos) {
        mOpen = true;
        mSuspended = false;
        mUSBBlockSize = kPeriodFrames;
        mVSTBlockSize = kPeriodFrames;
        mUseSampleRateConverter = true;
        sendHostInputs = true;
        setNumOutputs(6);
        setNumInputs(2);
        setConversionFactors();
        for (const ASIOBufferInfo& info : infos)
            for (int b = 0; b < 2; ++b)
                (info.isInput ? mInputBuffers : mOutputBuffers)[b][info.channelNum] = info.buffers[b];
        mHostBlockCompleted = true;
        mRebuildConverters = true;
        getInitialDelay();
        createConverters();
    }
    uint32_t position = 0;
};

void switchToObject(void* user, int32_t index, int32_t) {
    auto* object = static_cast<BenchDeviceObject*>(user);
    object->bufferSwitch(index, object->position);
    object->position += kPeriodFrames;
}

void BM_DevicePeriod(benchmark::State& state) {
    std::string root = "/tmp/orvix-bench-XXXXXX";
    if (!mkdtemp(root.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    setenv("ORVIX_ROOT", root.c_str(), 1);
    platform::kernel::start();

    // The driver client: its view of the driver's block, the driver object and the device.
    auto block = std::make_unique<HvDriverSMClientView>();
    std::memset(block.get(), 0, sizeof *block);
    block->input.init(kInChannels, kRate);
    auto object = std::make_unique<BenchDeviceObject>();
    HVAsioDriver driver;
    driver.init(nullptr);
    driver.settingsCopy().config.inChannels = kInChannels;
    driver.settingsCopy().config.outChannels = kOutChannels;
    driver.settingsCopy().bufferSize = kPeriodFrames;
    std::vector<ASIOBufferInfo> infos;
    for (int32_t c = 0; c < int32_t(kInChannels); ++c) infos.push_back({ASIOTrue, c, {}});
    for (int32_t c = 0; c < int32_t(kOutChannels); ++c) infos.push_back({ASIOFalse, c, {}});
    HostCallbacks callbacks{object.get(), switchToObject, nullptr, nullptr, nullptr};
    driver.createStreamBuffers(infos.data(), static_cast<int32_t>(infos.size()), kPeriodFrames, &callbacks);
    driver.start();
    auto device = std::make_unique<HVWinDevice>(nullptr, "", 1);
    device->useDriverBlock(block.get(), &driver);
    ClientAudioBuffer& client = device->clientBuffer();
    client.ring.init(kOutChannels, kRate);
    client.mTriggerFrames = kPeriodFrames;
    client.triggerBase = 0;
    client.armed = 1;
    object->attach(infos);

    // The stream engine over the same rings: it writes the client's input, reads its output.
    HVFramePatternObserver pattern;
    pattern.InitFramePattern(kRate, kWireBytes, kInChannels, kWireBytes, kOutChannels, false, nullptr);
    HVDeviceFile file{nullptr, nullptr};
    file.mBuffer.mapSystem(&client);
    file.mOutChannels = kOutChannels;
    file.mMaxFrames = kAudioSMMaxSamples / kOutChannels;
    file.m_bIsFileReady = true;
    std::vector<uint8_t> wireIn(kMaxPacketFrames * kInChannels * kWireBytes), wireOut(kMaxPacketFrames * kOutChannels * kWireBytes);
    for (size_t i = 0; i < wireIn.size(); ++i) wireIn[i] = static_cast<uint8_t>(i * 29);
    std::vector<int32_t> scratchIn(kMaxPacketFrames * kInChannels), scratchOut(kMaxPacketFrames * kOutChannels);
    uint32_t errors = 0, outPosition = 0;

    // The host's side.
    std::vector<std::vector<float>> hostIn(2, std::vector<float>(kPeriodFrames)), hostOut(6, std::vector<float>(kPeriodFrames));
    for (int32_t i = 0; i < kPeriodFrames; ++i) hostIn[0][i] = hostIn[1][i] = 0.5f * std::sin(0.1f * i);
    const float* in[2] = {hostIn[0].data(), hostIn[1].data()};
    float* out[6];
    for (int c = 0; c < 6; ++c) out[c] = hostOut[c].data();

    uint64_t frames = 0;
    int32_t pending = 0;
    for (auto _ : state) {
        // Packets until a period's worth of frames came in.
        while (pending < kPeriodFrames) {
            OutPacketInfo o{};
            pattern.nextOutPacket(o);
            IsocPacket p{o.samples * kInChannels * kWireBytes, 0};
            IsocPacketList list{wireIn.data(), 1, static_cast<uint32_t>(wireIn.size()), &p};
            errors = pattern.isocReadComplete(list, errors);
            DecoderCall decode{scratchIn.data(), wireIn.data(), p.length};
            const uint32_t samples = usbDecode24(&decode);
            block->input.write(scratchIn.data(), samples / kInChannels, 0);
            uint32_t smallest = 1024;
            file.checkTrigger(block->input, smallest);
            file.readAudio(scratchOut.data(), outPosition, o.samples, shiftSamples24To32, kOutChannels);
            EncoderCall encode{wireOut.data(), scratchOut.data(), static_cast<int32_t>(o.samples * kOutChannels)};
            usbEncode24(&encode);
            outPosition += o.samples;
            pending += static_cast<int32_t>(o.samples);
        }
        // The client's pump: the buffer switch into the device object.
        driver.processAvailable(device->availableInput(), device.get());
        // The host's block.
        object->prepareProcess(false);
        object->process(in, out, kPeriodFrames, true, false);
        pending -= kPeriodFrames;
        frames += kPeriodFrames;
    }
    benchmark::DoNotOptimize(wireOut.data());
    benchmark::DoNotOptimize(hostOut[0].data());
    const double periods = static_cast<double>(frames) / kPeriodFrames;
    state.counters["period_cpu"] = benchmark::Counter(periods, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["budget"] = kPeriodFrames * 0.01 / kRate; // seconds
    state.counters["switches"] = static_cast<double>(object->getBufferSwitchCount()) / periods;
    state.counters["resets"] = static_cast<double>(object->getConverterResets());
    device->useDriverBlock(nullptr, nullptr);
    driver.disposeBuffers();
    std::string cleanup = "rm -rf " + root;
    (void)std::system(cleanup.c_str());
}

} // namespace

BENCHMARK(BM_DevicePeriod);
