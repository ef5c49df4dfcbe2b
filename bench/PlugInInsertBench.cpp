// What a host's user-interface thread waits for when it inserts the plug-in next to a connected
// virtual unit and closes it again, on the real clock: entry, effOpen, effSetSampleRate,
// effSetBlockSize, resume and the editor opened (headless), then editor closed, suspend and effClose.
// The first insert of the process identifies the units; later ones find them listed. The units are
// those of ORVIX_UNITS (default "nx"); run the program again with "nx,nx,nx,nx" for four.
#include "platform/kernel/Kernel.h"
#include "platform/usb/Machine.h"
#include "platform/vst/AEffectX.h"
#include "platform/win32/Module.h"
#include "plugin/PlugInDevices.h"
#include "plugin/PlugInEntry.h"
#include "plugin/PlugInProcess.h"
#include "plugin/PlugInServices.h"
#include "tools/firmware/GeneratedPackage.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

void setUp() {
    static bool done = false;
    if (done) return;
    done = true;
    const auto root = std::filesystem::temp_directory_path() / "orvix-bench-insert";
    std::filesystem::remove_all(root);
    setenv("ORVIX_ROOT", root.c_str(), 1);
    setenv("ORVIX_UNITS", getenv("ORVIX_UNITS") ? getenv("ORVIX_UNITS") : "nx", 1);
    firmware_package::installGenerated();
    // As the plug-in library starts: its devices, its librarian, then its machine with the units.
    installPlugInDevices();
    setPlugInLibrarianFactory(&repositoryLibrarianFactory());
    PlugInDllMain(win32::thisModule(), DLL_PROCESS_ATTACH, nullptr);
    platform::Machine::get();
    platform::kernel::waitForPnp();
}

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

AEffect* insert() {
    AEffect* effect = createPlugIn(host, 0);
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    effect->dispatcher(effect, effSetBlockSize, 0, 512, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    effect->dispatcher(effect, effEditOpen, 0, 0, nullptr, 0.0f);
    return effect;
}

void close(AEffect* effect) {
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

// Each iteration inserts, lets the instance connect and settle for 2 s, and closes; the counters
// are the time the host's thread spent in the insert and in the close.
void insertAndClose(benchmark::State& state) {
    setUp();
    double inserting = 0, closing = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        AEffect* effect = insert();
        const double took = seconds(start);
        inserting += took;
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        state.ResumeTiming();
        start = Clock::now();
        close(effect);
        closing += seconds(start);
    }
    state.counters["insert_ms"] = benchmark::Counter(inserting * 1000, benchmark::Counter::kAvgIterations);
    state.counters["close_ms"] = benchmark::Counter(closing * 1000, benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK(insertAndClose)->Name("FirstInsertAndClose")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(insertAndClose)->Name("FurtherInsertAndClose")->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(nullptr);
    // The machine's threads are left to the end of the process, as a host leaves them.
    std::_Exit(0);
}
