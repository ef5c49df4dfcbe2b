// Costs on the real-time paths of the user-mode stand-in: the wake-up of a waiting thread by an
// event (the audio and status threads' path) and an uncontended critical section.
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

struct PingPong {
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> stop{false};
};

DWORD echo(LPVOID p) {
    auto* pp = static_cast<PingPong*>(p);
    for (;;) {
        WaitForSingleObjectEx(pp->ping, INFINITE, TRUE);
        if (pp->stop) return 0;
        SetEvent(pp->pong);
    }
}

} // namespace

static void BM_EventRoundTripBetweenThreads(benchmark::State& state) {
    PingPong pp;
    HANDLE t = CreateThread(nullptr, 0, echo, &pp, 0, nullptr);
    for (auto _ : state) {
        SetEvent(pp.ping);
        WaitForSingleObject(pp.pong, INFINITE);
    }
    pp.stop = true;
    SetEvent(pp.ping);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    CloseHandle(pp.ping);
    CloseHandle(pp.pong);
}
BENCHMARK(BM_EventRoundTripBetweenThreads)->UseRealTime();

static void BM_UncontendedCriticalSection(benchmark::State& state) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    for (auto _ : state) {
        EnterCriticalSection(&cs);
        LeaveCriticalSection(&cs);
    }
    DeleteCriticalSection(&cs);
}
BENCHMARK(BM_UncontendedCriticalSection);
