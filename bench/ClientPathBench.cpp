// One 128-frame period of the driver client's audio path, 6 inputs and 2 outputs at 44.1 kHz: the
// wake-up's look at the input ring, the copy of the inputs into the host's buffers, a buffer switch
// into an empty host callback, and the copy of the outputs into the client ring. The budget is
// 0.2 % of the period (2,902 us): the counters show the cost beside it.
#include "device/ClientAudioRing.h"
#include "device/HVAsioDriver.h"
#include "device/HVWinDevice.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFrames = 128;
constexpr double kPeriodUs = kFrames * 1e6 / 44100.0;
constexpr double kBudgetUs = kPeriodUs * 0.002;

void emptySwitch(void*, int32_t, int32_t) {}

void BM_ClientPeriod(benchmark::State& state) {
    // The driver object keeps its settings in the registry: a private root.
    std::string root = "/tmp/orvix-bench-XXXXXX";
    if (!mkdtemp(root.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    setenv("ORVIX_ROOT", root.c_str(), 1);

    auto block = std::make_unique<HvDriverSMClientView>();
    std::memset(block.get(), 0, sizeof *block);
    ClientAudioSM::init(block->input, 6, 44100);
    std::vector<int32_t> period(size_t{kFrames} * 6, 0x123456);

    HVAsioDriver driver;
    driver.init(nullptr);
    driver.settingsCopy().config.inChannels = 6;
    driver.settingsCopy().config.outChannels = 2;
    driver.settingsCopy().bufferSize = kFrames;
    std::vector<ASIOBufferInfo> infos;
    for (int32_t c = 0; c < 6; ++c)
        infos.push_back({ASIOTrue, c, {}});
    for (int32_t c = 0; c < 2; ++c)
        infos.push_back({ASIOFalse, c, {}});
    HostCallbacks callbacks{nullptr, emptySwitch, nullptr, nullptr, nullptr};
    driver.createStreamBuffers(infos.data(), static_cast<int32_t>(infos.size()), kFrames, &callbacks);
    driver.start();
    auto device = std::make_unique<HVWinDevice>(nullptr, "", 1);
    device->useDriverBlock(block.get(), &driver);
    device->clientBuffer().triggerBase = 0;
    ClientAudioSM::init(device->clientBuffer().ring, 2, 44100);

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ClientAudioSM::write(block->input, period.data(), kFrames, 0); // the driver's side
        const uint32_t available = device->availableInput();
        driver.processAvailable(available, device.get());
        benchmark::DoNotOptimize(device->clientBuffer().ring.writeCount);
    }
    const double perPeriodUs =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(state.iterations());
    state.counters["per_period_us"] = perPeriodUs;
    state.counters["budget_us"] = kBudgetUs;
    state.counters["share_of_period_pct"] = 100.0 * perPeriodUs / kPeriodUs;
    device->useDriverBlock(nullptr, nullptr);
    driver.disposeBuffers();
    std::string cleanup = "rm -rf " + root;
    (void)std::system(cleanup.c_str());
}
BENCHMARK(BM_ClientPeriod);

} // namespace

