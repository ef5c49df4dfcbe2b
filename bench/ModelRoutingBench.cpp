// One host block through the synth model on the processing thread: 32 events (notes, controllers
// and parameter SysEx) routed, then one collection of the deferred parameter messages for the
// device, as the device object's MIDI fill does once per period. The block should cost at most
// 0.5 % of a 128-frame period at 44.1 kHz (14.5 us); the counter "percent_of_period" reports it.
#include "model/DeviceObjectInterface.h"
#include "model/ModelDescriptor.h"
#include "model/RemoteDevice.h"
#include "platform/win32/Thread.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// A device object that takes everything and records the processing thread as inside the host call.
class QuietDevice : public CDeviceObjectInterface {
public:
    bool initialize() override { return true; }
    void process(const float* const*, float**, int, bool, bool) override {}
    bool push(const uint8_t*, uint32_t, int, int) override { return true; }
    bool isMidiBacklogPending() override { return false; }
    uint32_t getHostCallThread() override { return hostThread; }
    bool midiSend(const uint8_t*, int length) override {
        sent += uint64_t(length);
        return true;
    }
    uint32_t hostThread = 0;
    uint64_t sent = 0;
};

class QuietFactory : public CDeviceObjectFactory {
public:
    CDeviceObjectInterface* createDeviceObject() override { return last = new QuietDevice(); }
    QuietDevice* last = nullptr;
};

std::vector<std::vector<uint8_t>> hostBlock(int round) {
    const uint8_t v = uint8_t(round & 0x7F);
    std::vector<std::vector<uint8_t>> events;
    for (uint8_t i = 0; i < 6; ++i) {
        events.push_back({uint8_t(0x90 | i), uint8_t(60 + i), 100});
        events.push_back({uint8_t(0x80 | i), uint8_t(60 + i), 0});
    }
    for (uint8_t i = 0; i < 12; ++i)
        events.push_back({uint8_t(0xB0 | (i & 3)), uint8_t(16 + i), v});
    for (uint8_t i = 0; i < 8; ++i)
        events.push_back({0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, uint8_t(0x6E + i % 5), uint8_t(i),
                          uint8_t(20 + i), v, 0xF7});
    return events;
}

void BM_HostBlockRoutedAndCollected(benchmark::State& state) {
    QuietFactory factory;
    auto model = std::make_unique<CRemoteDevice>();
    model->setModelDescriptor(&kModelTable[0]);
    model->setDeviceObjectFactory(&factory);
    model->initialize();
    model->pollConnection(); // the librarian is idle: the initial synchronisation ends
    factory.last->hostThread = GetCurrentThreadId();

    std::vector<std::vector<std::vector<uint8_t>>> blocks;
    for (int round = 0; round < 128; ++round)
        blocks.push_back(hostBlock(round));
    std::vector<uint8_t> drained;
    int32_t port = 0;
    int64_t round = 0;
    for (auto _ : state) {
        for (const std::vector<uint8_t>& event : blocks[size_t(round & 127)])
            model->routeMidi(event.data(), int(event.size()), true, 0, 2);
        benchmark::DoNotOptimize(model->collectMidiForDevice(1024));
        // The user interface empties the incoming ring on its timer.
        if (++round % 512 == 0) {
            state.PauseTiming();
            while (model->getIncomingRing().read(drained, port)) {
            }
            state.ResumeTiming();
        }
    }
    constexpr double kPeriodSeconds = 128.0 / 44100.0;
    state.counters["percent_of_period"] =
        benchmark::Counter(double(state.iterations()) * kPeriodSeconds / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["bytes_to_driver"] = double(factory.last->sent);
}
BENCHMARK(BM_HostBlockRoutedAndCollected)->Unit(benchmark::kMicrosecond);

} // namespace
