// The cost of one driver trace line on the kernel debug output once its ring is full: the hour
// tests of bad unit input send millions of them.
#include "platform/kernel/DebugLog.h"

#include <benchmark/benchmark.h>

#include <string>

static void BM_TraceLineIntoAFullRing(benchmark::State& state) {
    platform::kernel::clearDebugLog();
    const std::string line = "us366ParseMidi puChar[0] is 0C \n";
    for (size_t i = 0; i < platform::kernel::kDebugKeptLines; ++i)
        DbgPrint("%s", line.c_str());
    for (auto _ : state)
        DbgPrint("%s", line.c_str());
    benchmark::DoNotOptimize(platform::kernel::debugLinesDropped());
    platform::kernel::clearDebugLog();
}
BENCHMARK(BM_TraceLineIntoAFullRing);

static void BM_FormattedLineIntoAFullRing(benchmark::State& state) {
    platform::kernel::clearDebugLog();
    unsigned n = 0;
    for (auto _ : state)
        DbgPrint("FPO frame not aligned - received %u bytes\n", 263u + (n++ & 7));
    platform::kernel::clearDebugLog();
}
BENCHMARK(BM_FormattedLineIntoAFullRing);
