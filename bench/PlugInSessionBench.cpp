// A user's session on the real clock with a virtual unit plugged while the host plays: the host
// inserts the plug-in with no unit, its audio thread runs blocks at the real pace and holds a key
// from the start; then a unit is plugged. Counters: from the plug to the instance's connection,
// from the connection to the held key heard in the plug-in's output, and from the connection to
// the unit's banks in the librarian (its initial synchronisation over), without and with the editor
// open. Each iteration plugs a unit of its own serial, so its banks are read afresh.
//
// FirstBankRead: one bank read as a session's first open meets it, one per process (run it in
// fresh processes for single figures: tools/insert-figures --bank-reads): the unit is plugged
// before the insert and the library has never read its banks; from the insert to the connection
// and from the connection to the banks in the librarian.
//
// FurtherInstanceMemory: the resident memory the process gains for each instance inserted after
// the first (one unit plugged, taken by the first), VST 2 and VST 3 (through the shell's wrapper:
// initialize, setupProcessing, setActive). The virtual unit records every packet it moves (a
// test's equipment, ~1 MB a second while it streams): its records are dropped, and the heap's free
// pages given back, before each reading, so the figure is what the instances hold.
#include "bench/PlugInBenchHost.h"
#include "platform/win32/Window.h"
#include "sim/SynthBrain.h"
#include "sim/Synthesizer.h"
#include "sim/Unit.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlock = 512;
constexpr float kRate = 48000.0f;
constexpr std::chrono::milliseconds kLimit = std::chrono::seconds(60);

using benchhost::host;
using benchhost::insertVst3;
using benchhost::Instance;
using benchhost::modelOf;

void setUp() {
    if (!benchhost::processRoot().empty()) return;
    // Units are plugged by the benchmarks themselves.
    benchhost::startPlugInProcess(benchhost::ownRoot("session"), nullptr);
}

double msSince(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

AEffect* insert(bool editor) {
    AEffect* effect = createPlugIn(host, 0);
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, kRate);
    effect->dispatcher(effect, effSetBlockSize, 0, kBlock, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    if (editor) effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0.0f);
    return effect;
}

void close(AEffect* effect, bool editor) {
    if (editor) effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

// The host's audio thread: a block every 512 frames of real time; the key (middle C, channel 1)
// goes down with the first block and stays down. `heard` is set once output 1 carries sound.
class AudioThread {
public:
    explicit AudioThread(AEffect* effect) : effect_(effect), thread_([this] { run(); }) {}
    ~AudioThread() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool heard() const { return heard_.load(); }
    Clock::time_point heardAt() const { return heardAt_; }

private:
    void run() {
        std::vector<float> channels(6 * kBlock);
        float* outputs[6];
        for (int c = 0; c < 6; ++c)
            outputs[c] = &channels[size_t(c) * kBlock];
        VstMidiEvent key{
            kVstMidiType, sizeof(VstMidiEvent), 0, 0, 0, 0, {char(0x90), 60, 100, 0}, 0, 0, 0, 0};
        VstEvents events{};
        events.numEvents = 1;
        events.events[0] = reinterpret_cast<VstEvent*>(&key);
        const auto period = std::chrono::nanoseconds(int64_t(1e9 * kBlock / kRate));
        auto next = Clock::now();
        bool first = true;
        while (!stop_) {
            if (first) effect_->dispatcher(effect_, effProcessEvents, 0, 0, &events, 0.0f);
            first = false;
            effect_->processReplacing(effect_, nullptr, outputs, kBlock);
            if (!heard_) {
                for (int i = 0; i < kBlock; ++i)
                    if (std::fabs(outputs[0][i]) > 0.01f) {
                        heardAt_ = Clock::now();
                        heard_ = true;
                        break;
                    }
            }
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    AEffect* effect_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> heard_{false};
    Clock::time_point heardAt_{};
    std::thread thread_;
};

// The host's user-interface thread between calls: it runs the messages sent to its windows (the
// device-change notices among them).
void pumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
}

template <class F> bool waitFor(F done, std::chrono::milliseconds limit = kLimit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        pumpMessages();
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void pumpFor(std::chrono::milliseconds d) {
    waitFor([] { return false; }, d);
}

std::shared_ptr<sim::Synthesizer> makeUnit(unsigned n) {
    sim::UnitConfig config;
    config.serial = sim::defaultSerial(sim::Model::Nx, n);
    config.inputSignal = sim::InputSignal::Voice;
    return std::make_shared<sim::Synthesizer>(
        config, std::make_shared<sim::SynthBrain>(sim::modelInfo(sim::Model::Nx).packageModel));
}

void session(benchmark::State& state, bool editor) {
    setUp();
    static unsigned units = 0;
    double connecting = 0, toNote = 0, toBanks = 0;
    int failures = 0;
    for (auto _ : state) {
        AEffect* effect = insert(editor);
        CRemoteDevice* model = modelOf(effect);
        double connectMs = 0, noteMs = 0, banksMs = 0;
        {
            AudioThread audio(effect);
            // The host has been playing for a while when the unit comes.
            pumpFor(std::chrono::milliseconds(500));
            const auto plugged = Clock::now();
            const auto id = platform::Machine::get().bus().plug(makeUnit(100 + ++units));
            bool ok = waitFor([&] { return model->isCommunicating(); });
            const auto connected = Clock::now();
            connectMs = msSince(plugged);
            ok = ok && waitFor([&] { return audio.heard(); });
            noteMs = std::chrono::duration<double, std::milli>(audio.heardAt() - connected).count();
            ok = ok && waitFor([&] { return !model->getSendImmediately(); });
            banksMs = msSince(connected);
            if (!ok) ++failures;
            state.PauseTiming();
            audio.stop();
            close(effect, editor);
            platform::Machine::get().bus().unplug(id);
            state.ResumeTiming();
        }
        connecting += connectMs;
        toNote += noteMs;
        toBanks += banksMs;
        pumpFor(std::chrono::milliseconds(500));
    }
    using benchmark::Counter;
    state.counters["plug_to_connect_ms"] = Counter(connecting, Counter::kAvgIterations);
    state.counters["connect_to_note_ms"] = Counter(toNote, Counter::kAvgIterations);
    state.counters["connect_to_banks_ms"] = Counter(toBanks, Counter::kAvgIterations);
    state.counters["timed_out"] = failures;
}

void firstBankRead(benchmark::State& state) {
    setUp();
    const auto id = platform::Machine::get().bus().plug(makeUnit(300));
    platform::kernel::waitForPnp();
    double connectMs = 0, banksMs = 0;
    bool ok = true;
    for (auto _ : state) {
        const auto inserted = Clock::now();
        AEffect* effect = insert(false);
        CRemoteDevice* model = modelOf(effect);
        AudioThread audio(effect);
        ok = waitFor([&] { return model->isCommunicating(); });
        const auto connected = Clock::now();
        connectMs = msSince(inserted);
        ok = ok && waitFor([&] { return !model->getSendImmediately(); });
        banksMs = msSince(connected);
        state.PauseTiming();
        audio.stop();
        close(effect, false);
        state.ResumeTiming();
    }
    platform::Machine::get().bus().unplug(id);
    state.counters["insert_to_connect_ms"] = connectMs;
    state.counters["connect_to_banks_ms"] = banksMs;
    state.counters["timed_out"] = ok ? 0 : 1;
}

double residentMb(sim::Synthesizer& unit) {
    unit.clearCapturedOutput();
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

Instance insertVst2() {
    AEffect* effect = insert(false);
    return {modelOf(effect), [effect] { close(effect, false); }};
}

void furtherInstanceMemory(benchmark::State& state, Instance (*insertOne)()) {
    setUp();
    constexpr int kFurther = 4;
    double perInstance = 0, first = 0;
    for (auto _ : state) {
        const auto unit = makeUnit(200);
        const auto id = platform::Machine::get().bus().plug(unit);
        const double before = residentMb(*unit);
        Instance firstInstance = insertOne();
        CRemoteDevice* model = firstInstance.model;
        waitFor([&] { return model->isCommunicating() && !model->getSendImmediately(); });
        pumpFor(std::chrono::seconds(1));
        const double afterFirst = residentMb(*unit);
        std::vector<Instance> further;
        for (int i = 0; i < kFurther; ++i) {
            further.push_back(insertOne());
            pumpFor(std::chrono::seconds(1));
        }
        const double afterAll = residentMb(*unit);
        first += afterFirst - before;
        perInstance += (afterAll - afterFirst) / kFurther;
        state.PauseTiming();
        for (Instance& instance : further)
            instance.remove();
        firstInstance.remove();
        platform::Machine::get().bus().unplug(id);
        state.ResumeTiming();
    }
    using benchmark::Counter;
    state.counters["first_instance_mb"] = Counter(first, Counter::kAvgIterations);
    state.counters["further_instance_mb"] = Counter(perInstance, Counter::kAvgIterations);
}

} // namespace

BENCHMARK_CAPTURE(session, WithoutEditor, false)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(session, WithEditor, true)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(firstBankRead)->Name("FirstBankRead")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(furtherInstanceMemory, Vst2, insertVst2)
    ->Name("FurtherInstanceMemory/Vst2")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(furtherInstanceMemory, Vst3, insertVst3)
    ->Name("FurtherInstanceMemory/Vst3")->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchhost::endProcess();
}
