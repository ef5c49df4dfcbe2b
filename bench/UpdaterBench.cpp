// The firmware update of four units at once (two NX, an NX2 and a Brio with an older operating
// system) through the real driver on the virtual clock, with the generated package: the real time
// it takes against the virtual time it spans. The budget is 10 % of the virtual time.
#include "platform/clock/Clock.h"
#include "platform/usb/Machine.h"
#include "sim/Synthesizer.h"
#include "tools/firmware/GeneratedPackage.h"
#include "updater/CFirmwareUpdateManager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

void BM_FourUnitUpdate(benchmark::State& state) {
    std::string root = "/tmp/orvix-bench-XXXXXX";
    if (!mkdtemp(root.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    setenv("ORVIX_ROOT", root.c_str(), 1);
    if (!firmware_package::installGenerated()) {
        state.SkipWithError("no generated package");
        return;
    }
    double virtualSeconds = 0, realSeconds = 0;
    for (auto _ : state) {
        platform::Clock::VirtualScope scope;
        platform::Machine::get();
        int n = 0;
        for (sim::Model model : {sim::Model::Nx, sim::Model::Nx, sim::Model::Nx2, sim::Model::Brio}) {
            sim::UnitConfig config;
            config.model = model;
            config.serial = sim::defaultSerial(model, static_cast<unsigned>(++n));
            config.osVersion = 200;
            config.osText = "2.00 Orvix OS";
            platform::Machine::get().bus().plug(std::make_shared<sim::Synthesizer>(config));
        }
        scope.clock().advance(200ms);
        scope.clock().settle();
        const auto start = std::chrono::steady_clock::now();
        const int64_t virtualStart = static_cast<int64_t>(scope.clock().nowMs());
        // The manager's console lines would drown the report: away for the run only.
        std::fflush(stdout);
        const int console = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
        {
            CFirmwareUpdateManager manager;
            manager.start();
            for (int i = 0; i < 20000 && !manager.isFinished(); ++i) {
                scope.clock().advance(100ms);
                scope.clock().settle();
            }
            if (manager.getStatus() != kStatusFinished) state.SkipWithError("the update did not finish");
        }
        std::fflush(stdout);
        dup2(console, STDOUT_FILENO);
        close(console);
        virtualSeconds += (static_cast<int64_t>(scope.clock().nowMs()) - virtualStart) / 1000.0;
        realSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The units come back in their operating systems: let their arrival settle before the
        // machine goes, or its shutdown waits for Plug and Play work that virtual time never runs.
        for (int i = 0; i < 500; ++i) {
            scope.clock().advance(10ms);
            scope.clock().settle();
        }
        platform::Machine::shutdown();
    }
    state.counters["virtual_s"] = virtualSeconds / static_cast<double>(state.iterations());
    state.counters["real_s"] = realSeconds / static_cast<double>(state.iterations());
    state.counters["real_pct_of_virtual"] = virtualSeconds > 0 ? 100.0 * realSeconds / virtualSeconds : 0;
    state.counters["budget_pct"] = 10;
}
BENCHMARK(BM_FourUnitUpdate)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace


