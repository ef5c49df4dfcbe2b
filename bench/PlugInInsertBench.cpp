// What a host's user-interface thread waits for when it inserts the plug-in next to a connected
// virtual unit and closes it again, on the real clock: entry, effOpen, effSetSampleRate,
// effSetBlockSize, resume and the editor opened (headless), then editor closed, suspend and effClose.
// The first insert of the process identifies the units; later ones find them listed. The units are
// those of ORVIX_UNITS (default "nx"); run the program again with "nx,nx,nx,nx" for four, or with
// ORVIX_UNITS= for none. tools/insert-figures runs it in fresh processes and gives the medians.
#include "bench/PlugInBenchHost.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace {

using Clock = std::chrono::steady_clock;

using benchhost::host;

// What the library's attach took in this process.
double gAttachSeconds = 0;

void setUp() {
    static bool done = false;
    if (done) return;
    done = true;
    benchhost::startPlugInProcess(benchhost::ownRoot("insert"),
                                  getenv("ORVIX_UNITS") ? getenv("ORVIX_UNITS") : "nx", &gAttachSeconds);
}

// CPU time and page faults of the calling thread: what the host's thread itself spent, which the
// load of the machine inflates less than the wall time. `ready` is the time it was ready to run but
// waited for a core (the kernel's schedstat): wall less CPU less ready is what it waited on.
struct ThreadUsage {
    double cpu = 0;
    double ready = 0;
    long faults = 0;
    static ThreadUsage now() {
        ThreadUsage u;
        if (std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
            unsigned long long ran = 0, waited = 0;
            if (std::fscanf(f, "%llu %llu", &ran, &waited) == 2) u.ready = double(waited) * 1e-9;
            std::fclose(f);
        }
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        u.cpu = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
        rusage r{};
        getrusage(RUSAGE_THREAD, &r);
        u.faults = r.ru_minflt + r.ru_majflt;
        return u;
    }
};

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Host thread time of each step of the insert and of the close, summed over the iterations.
struct Steps {
    double open = 0, rateAndSize = 0, resume = 0, editor = 0, suspend = 0, close = 0;
    // The host thread's own CPU (s) and page faults of each insert step: entry, effOpen,
    // effSetSampleRate + effSetBlockSize, resume, effEditOpen.
    double cpu[5] = {};
    double ready[5] = {};
    long faults[5] = {};
};

// Times one insert step: wall into `wall`, the host thread's CPU and faults into slot `step`.
template <typename Call> void timeStep(Steps& steps, int step, double* wall, Call call) {
    const auto start = Clock::now();
    const ThreadUsage before = ThreadUsage::now();
    call();
    const ThreadUsage after = ThreadUsage::now();
    if (wall) *wall += seconds(start);
    steps.cpu[step] += after.cpu - before.cpu;
    steps.ready[step] += after.ready - before.ready;
    steps.faults[step] += after.faults - before.faults;
}

AEffect* insert(Steps& steps) {
    AEffect* effect = nullptr;
    const auto start = Clock::now();
    timeStep(steps, 0, nullptr, [&] { effect = createPlugIn(host, 0); });
    timeStep(steps, 1, nullptr, [&] { effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f); });
    steps.open += seconds(start);
    timeStep(steps, 2, &steps.rateAndSize, [&] {
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        effect->dispatcher(effect, effSetBlockSize, 0, 512, nullptr, 0.0f);
    });
    timeStep(steps, 3, &steps.resume,
             [&] { effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f); });
    timeStep(steps, 4, &steps.editor, [&] { effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0.0f); });
    return effect;
}

void close(AEffect* effect, Steps& steps) {
    auto start = Clock::now();
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    steps.suspend += seconds(start);
    start = Clock::now();
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    steps.close += seconds(start);
}

// Each iteration inserts, lets the instance connect and settle for 2 s, and closes; the counters
// are the time the host's thread spent in the insert (and in each of its steps) and in the close.
void insertAndClose(benchmark::State& state) {
    setUp();
    double inserting = 0, closing = 0, insertCpu = 0, insertReady = 0;
    long insertFaults = 0;
    Steps steps;
    for (auto _ : state) {
        auto start = Clock::now();
        const ThreadUsage before = ThreadUsage::now();
        AEffect* effect = insert(steps);
        const double took = seconds(start);
        const ThreadUsage after = ThreadUsage::now();
        inserting += took;
        insertCpu += after.cpu - before.cpu;
        insertReady += after.ready - before.ready;
        insertFaults += after.faults - before.faults;
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        state.ResumeTiming();
        start = Clock::now();
        close(effect, steps);
        closing += seconds(start);
        // The closed instance lets the unit go 350 ms later: the next insert finds it free.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        state.ResumeTiming();
    }
    state.counters["attach_ms"] = gAttachSeconds * 1000;
    state.counters["insert_ms"] = benchmark::Counter(inserting * 1000, benchmark::Counter::kAvgIterations);
    state.counters["insert_cpu_ms"] =
        benchmark::Counter(insertCpu * 1000, benchmark::Counter::kAvgIterations);
    state.counters["insert_ready_ms"] =
        benchmark::Counter(insertReady * 1000, benchmark::Counter::kAvgIterations);
    state.counters["insert_faults"] =
        benchmark::Counter(static_cast<double>(insertFaults), benchmark::Counter::kAvgIterations);
    state.counters["close_ms"] = benchmark::Counter(closing * 1000, benchmark::Counter::kAvgIterations);
    const auto perInsert = [&](double total) {
        return benchmark::Counter(total * 1000, benchmark::Counter::kAvgIterations);
    };
    state.counters["open_ms"] = perInsert(steps.open);
    state.counters["rate_size_ms"] = perInsert(steps.rateAndSize);
    state.counters["resume_ms"] = perInsert(steps.resume);
    state.counters["editor_ms"] = perInsert(steps.editor);
    state.counters["editor_close_suspend_ms"] = perInsert(steps.suspend);
    state.counters["eff_close_ms"] = perInsert(steps.close);
    static const char* const kStepNames[] = {"entry", "open", "rate_size", "resume", "editor"};
    for (int i = 0; i < 5; ++i) {
        state.counters[std::string(kStepNames[i]) + "_cpu_ms"] = perInsert(steps.cpu[i]);
        state.counters[std::string(kStepNames[i]) + "_ready_ms"] = perInsert(steps.ready[i]);
        state.counters[std::string(kStepNames[i]) + "_faults"] =
            benchmark::Counter(static_cast<double>(steps.faults[i]), benchmark::Counter::kAvgIterations);
    }
}

// Another maker's instrument in the same host steps, for comparison: DPF's Kars (dpf-plugins-vst),
// loaded as a host loads it. Its first insert in a fresh process (run it alone with
// --benchmark_filter=Kars), its close, and the resident memory each further instance adds.
constexpr const char* kKars = "/usr/lib/vst/Kars-vst.so";

double residentMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

using VstMain = AEffect* (*)(audioMasterCallback);

VstMain karsEntry(double* loadSeconds) {
    const auto start = Clock::now();
    void* library = dlopen(kKars, RTLD_NOW | RTLD_LOCAL);
    if (loadSeconds) *loadSeconds = seconds(start);
    if (!library) return nullptr;
    // Older libraries export only "main".
    void* entry = dlsym(library, "VSTPluginMain");
    return reinterpret_cast<VstMain>(entry ? entry : dlsym(library, "main"));
}

AEffect* karsInsert(VstMain entry, Steps& steps) {
    AEffect* effect = nullptr;
    const auto start = Clock::now();
    timeStep(steps, 0, nullptr, [&] { effect = entry(host); });
    if (!effect) return nullptr;
    timeStep(steps, 1, nullptr, [&] { effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f); });
    steps.open += seconds(start);
    timeStep(steps, 2, &steps.rateAndSize, [&] {
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        effect->dispatcher(effect, effSetBlockSize, 0, 512, nullptr, 0.0f);
    });
    timeStep(steps, 3, &steps.resume,
             [&] { effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f); });
    if (effect->flags & effFlagsHasEditor)
        timeStep(steps, 4, &steps.editor,
                 [&] { effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0.0f); });
    return effect;
}

void karsClose(AEffect* effect, Steps& steps) {
    const auto start = Clock::now();
    if (effect->flags & effFlagsHasEditor) effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    steps.close += seconds(start);
}

void karsInsertAndClose(benchmark::State& state) {
    double load = 0;
    const VstMain entry = karsEntry(&load);
    if (!entry) {
        state.SkipWithError("Kars did not load");
        return;
    }
    Steps steps;
    double inserting = 0, insertCpu = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const ThreadUsage before = ThreadUsage::now();
        AEffect* effect = karsInsert(entry, steps);
        inserting += seconds(start);
        insertCpu += ThreadUsage::now().cpu - before.cpu;
        if (!effect) {
            state.SkipWithError("Kars made no instance");
            return;
        }
        karsClose(effect, steps);
    }
    using benchmark::Counter;
    state.counters["library_load_ms"] = load * 1000;
    state.counters["insert_ms"] = Counter(inserting * 1000, Counter::kAvgIterations);
    state.counters["insert_cpu_ms"] = Counter(insertCpu * 1000, Counter::kAvgIterations);
    state.counters["close_ms"] = Counter(steps.close * 1000, Counter::kAvgIterations);
}

void karsFurtherInstanceMemory(benchmark::State& state) {
    constexpr int kFurther = 4;
    const VstMain entry = karsEntry(nullptr);
    if (!entry) {
        state.SkipWithError("Kars did not load");
        return;
    }
    double perInstance = 0;
    for (auto _ : state) {
        Steps steps;
        std::vector<AEffect*> effects{karsInsert(entry, steps)};
        const double afterFirst = residentMb();
        for (int i = 0; i < kFurther; ++i)
            effects.push_back(karsInsert(entry, steps));
        perInstance += (residentMb() - afterFirst) / kFurther;
        for (AEffect* effect : effects)
            if (effect) karsClose(effect, steps);
    }
    state.counters["further_instance_mb"] =
        benchmark::Counter(perInstance, benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK(insertAndClose)->Name("FirstInsertAndClose")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(insertAndClose)->Name("FurtherInsertAndClose")->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (std::filesystem::exists(kKars)) {
        benchmark::RegisterBenchmark("KarsFirstInsertAndClose", karsInsertAndClose)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("KarsFurtherInstanceMemory", karsFurtherInstanceMemory)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchhost::endProcess();
}
