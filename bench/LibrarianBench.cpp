// The librarian's costs against the reading of one full RAM bank cache (67,592 bytes) in the same
// run: parsing that cache, loading it into the tree under a repository with one list listener, and
// synchronising a full RAM bank with a virtual unit (26 ROM banks present) against the 129 ticks of
// 20 ms that pace it. Each benchmark reports its ratio as a counter.
#include "base/File.h"
#include "device/OrvixFirmwarePack.h"
#include "librarian/BankCache.h"
#include "librarian/Repository.h"
#include "librarian/SharedRepository.h"
#include "model/MidiMemoryQueue.h"
#include "model/PathMacros.h"
#include "model/RepositoryListNotificationListener.h"
#include "platform/clock/Clock.h"
#include "platform/registry/Root.h"
#include "sim/SynthBrain.h"
#include "tests/support/SimUnitLink.h"
#include "tools/firmware/GeneratedPackage.h"

#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Time spent by this thread: the machine may be busy with other work.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

constexpr const char* kSerial = "BENCH00001";

// A folder of the benchmark's own, with the RAM A cache of kSerial and the generated package.
const std::string& cacheFile() {
    static const std::string path = [] {
        char folder[] = "/tmp/orvix-bench-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        setenv("ORVIX_ROOT", folder, 1);
        std::vector<std::vector<uint8_t>> dumps;
        for (int slot = 0; slot < 128; ++slot)
            dumps.push_back(sim::SynthBrain::initialRamPatch(1, slot));
        std::vector<std::span<const uint8_t>> spans(dumps.begin(), dumps.end());
        const auto image = BankCache::build(spans);
        const std::string file = expandPathMacros(
            std::string("{common_appdata}/Ardent Derad/Orvix NX/Cache/") + kSerial + "/RAM A");
        platform::makeDirectories(file.substr(0, file.rfind('/')));
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        if (!firmware_package::installGenerated()) std::abort();
        return file;
    }();
    return path;
}

std::vector<uint8_t> readCache() {
    Ardent::IO::File file;
    std::vector<uint8_t> bytes;
    if (!file.openForReading(cacheFile())) return bytes;
    bytes.resize(size_t(file.size()));
    file.read(bytes.data(), bytes.size());
    return bytes;
}

// Seconds one read of the cache takes: the median of many.
double readSeconds() {
    static const double seconds = [] {
        std::vector<double> runs;
        for (int i = 0; i < 301; ++i) {
            const double start = cpuSeconds();
            benchmark::DoNotOptimize(readCache());
            runs.push_back(cpuSeconds() - start);
        }
        std::nth_element(runs.begin(), runs.begin() + 150, runs.end());
        return runs[150];
    }();
    return seconds;
}

class OneListener : public CRepositoryListNotificationListener {
public:
    void entryAdded(int32_t, CRepositoryNode*, int32_t, int32_t) override { ++events; }
    int events = 0;
};

void BM_ReadRamBankCache(benchmark::State& state) {
    cacheFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(readCache());
    state.SetBytesProcessed(int64_t(state.iterations()) * 67592);
}
BENCHMARK(BM_ReadRamBankCache);

void BM_ParseRamBankCache(benchmark::State& state) {
    const auto image = readCache();
    double spent = 0;
    for (auto _ : state) {
        const double start = cpuSeconds();
        CMidiMemoryQueue messages;
        for (auto block : BankCache::parse(image))
            messages.push(block.data(), uint32_t(block.size()), 0, 0);
        benchmark::DoNotOptimize(messages.count());
        spent += cpuSeconds() - start;
    }
    state.counters["times_read"] = spent / double(state.iterations()) / readSeconds();
}
BENCHMARK(BM_ParseRamBankCache);

void BM_LoadRamBankIntoTree(benchmark::State& state) {
    cacheFile();
    CSharedRepository shared;
    CRepository repo(&shared);
    OneListener listener;
    repo.addListListener(REPLIST_SINGLES_LOAD, &listener);
    double spent = 0;
    const std::string url = std::string("orvix://") + kSerial + "/1/0";
    for (auto _ : state) {
        const double start = cpuSeconds();
        repo.addLocation("Unit", url, 3);
        spent += cpuSeconds() - start;
        state.PauseTiming();
        repo.removeLocation("Unit");
        state.ResumeTiming();
    }
    if (listener.events != 128 * int(state.iterations())) state.SkipWithError("the bank was not loaded");
    state.counters["times_read"] = spent / double(state.iterations()) / readSeconds();
    repo.removeListListener(REPLIST_SINGLES_LOAD, &listener);
}
BENCHMARK(BM_LoadRamBankIntoTree);

// What the unit sends goes to the repository's intake.
class Intake : public CMidiQueue {
public:
    explicit Intake(CRepository& r) : repo(r) {}
    bool push(const uint8_t* d, uint32_t n, int time, int port) override {
        if (n > 100) repo.queueFromDevice(d, n, time, port);
        return true;
    }
    CRepository& repo;
};

void BM_SyncFullRamBank(benchmark::State& state) {
    cacheFile();
    platform::Clock::VirtualScope clock;
    auto brain = std::make_shared<sim::SynthBrain>(0, 1);
    testsupport::SimUnitLink link(brain);
    CSharedRepository shared;
    double spent = 0;
    int ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto repo = std::make_unique<CRepository>(&shared);
        repo->firmwarePackage().load();
        Intake intake(*repo);
        link.setDeviceMidiQueue(&intake);
        // A unit no cache knows: every patch of its RAM bank is fetched.
        repo->addLocation("Unit", "orvix://BENCHSYNC/1/26", 3);
        state.ResumeTiming();
        const double start = cpuSeconds();
        int n = 0;
        for (; n < 2000; ++n) {
            repo->idle(&link);
            clock.clock().advance(std::chrono::milliseconds(20));
            if (!repo->isSyncRunning() && repo->outstandingRequests() == 0 && n > 128) break;
        }
        spent += cpuSeconds() - start;
        ticks = n;
        state.PauseTiming();
        link.setDeviceMidiQueue(nullptr);
        repo.reset();
        std::filesystem::remove_all(
            expandPathMacros("{common_appdata}/Ardent Derad/Orvix NX/Cache/BENCHSYNC"));
        state.ResumeTiming();
    }
    constexpr double kPacing = 129 * 0.020;
    state.counters["percent_of_pacing"] = 100.0 * spent / double(state.iterations()) / kPacing;
    state.counters["ticks"] = ticks;
}
BENCHMARK(BM_SyncFullRamBank)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

// Banks announce their cache paths on standard output: that goes to /dev/null, and the results to
// what standard output was.
int main(int argc, char** argv) {
    const int console = dup(1);
    if (console < 0 || !std::freopen("/dev/null", "w", stdout)) return 1;
    __gnu_cxx::stdio_filebuf<char> results(console, std::ios::out);
    std::streambuf* standard = std::cout.rdbuf(&results);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::cout.flush();
    std::cout.rdbuf(standard);
    return 0;
}
