// The buffer-switch wake-up a completion routine gives a client (KeFile::triggerBS), per call, in
// event and in APC mode, at DISPATCH_LEVEL on the real clock. It must stay below 0.1 % of one
// 128-frame period at 44.1 kHz (2,902 us): the counters show the cost beside that budget.
// In APC mode a client thread runs the calls in its alertable waits meanwhile, so that triggers
// queue calls as well as merge into one still queued.
#include "driver/core/KeFile.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Thread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr double kPeriodUs = 128.0 * 1e6 / 44100.0;
constexpr double kBudgetUs = kPeriodUs / 1000.0;

std::atomic<uint64_t> gCalls{0};
void onBufferSwitch(void*, void*, void*) {
    gCalls.fetch_add(1, std::memory_order_relaxed);
}

void report(benchmark::State& state, std::chrono::steady_clock::duration elapsed) {
    const double perCallUs =
        std::chrono::duration<double, std::micro>(elapsed).count() / static_cast<double>(state.iterations());
    state.counters["per_call_us"] = perCallUs;
    state.counters["budget_us"] = kBudgetUs;
    state.counters["period_us"] = kPeriodUs;
    state.counters["share_of_period_%"] = 100.0 * perCallUs / kPeriodUs;
}

void triggerLoop(benchmark::State& state, KeFile& file) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        KeFile::triggerBS(&file);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    KeLowerIrql(old);
    report(state, elapsed);
}

void BM_TriggerBS_EventMode(benchmark::State& state) {
    KeFile file{};
    file.init();
    HANDLE thread = OpenThread(THREAD_ALL_ACCESS, FALSE, GetCurrentThreadId());
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const WakeupRegistration wake{0, reinterpret_cast<uintptr_t>(thread), reinterpret_cast<uintptr_t>(event)};
    if (file.registerAPC_BS(&wake) != STATUS_SUCCESS) state.SkipWithError("registration refused");
    triggerLoop(state, file);
    file.term();
    CloseHandle(event);
    CloseHandle(thread);
}
BENCHMARK(BM_TriggerBS_EventMode);

void BM_TriggerBS_ApcMode(benchmark::State& state) {
    KeFile file{};
    file.init();
    std::atomic<int> registered{-1}; // 1 registered, 0 refused
    std::atomic<bool> stop{false};
    std::thread client([&] {
        HANDLE self = OpenThread(THREAD_ALL_ACCESS, FALSE, GetCurrentThreadId());
        const WakeupRegistration wake{1, reinterpret_cast<uintptr_t>(self), reinterpret_cast<uintptr_t>(&onBufferSwitch)};
        registered = file.registerAPC_BS(&wake) == STATUS_SUCCESS ? 1 : 0;
        while (!stop.load())
            SleepEx(1, TRUE);
        SleepEx(0, TRUE);
        file.term();
        CloseHandle(self);
    });
    while (registered.load() < 0)
        std::this_thread::yield();
    if (registered.load() == 0) state.SkipWithError("registration refused");
    triggerLoop(state, file);
    stop = true;
    client.join();
    state.counters["calls_run"] = static_cast<double>(gCalls.exchange(0));
}
BENCHMARK(BM_TriggerBS_ApcMode);

} // namespace
