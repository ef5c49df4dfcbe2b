// Cost of the clock's blocking primitive, which every stand-in wait goes through.
#include "platform/clock/Clock.h"

#include <benchmark/benchmark.h>

#include <mutex>

static void BM_NotifyWithoutWaiters(benchmark::State& state) {
    platform::CondVar cv;
    for (auto _ : state) cv.notifyAll();
}
BENCHMARK(BM_NotifyWithoutWaiters);

static void BM_ZeroTimeoutWait(benchmark::State& state) {
    platform::CondVar cv;
    std::mutex m;
    std::unique_lock<std::mutex> lk(m);
    for (auto _ : state) benchmark::DoNotOptimize(cv.waitOnce(lk, platform::Clock::get().nowNs()));
}
BENCHMARK(BM_ZeroTimeoutWait);
