// The phono filter routines and the output matrix rows in frames a second, each beside memcpy of
// the same frames; "realtime" is how many times faster than the audio they process (needed: 100).
#include "driver/devices/dsp/HnQuadPoleFilter.h"
#include "driver/devices/dsp/Us366Matrix.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kFrames = 4096;
constexpr uint32_t kMatrixRate = 192000; // the highest rate the output matrix runs at

std::vector<int32_t> noise(size_t samples) {
    std::mt19937 rng(7);
    std::vector<int32_t> v(samples);
    for (auto& s : v) s = static_cast<int32_t>(rng()) >> 8;
    return v;
}

using Clock = std::chrono::steady_clock;

// Frames a second, and how many times the audio's own pace that is.
void report(benchmark::State& state, double rate, Clock::time_point start) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double frames = static_cast<double>(state.iterations()) * kFrames;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["realtime"] = seconds > 0 ? frames / rate / seconds : 0;
}

// In place on frames of 4 channels, as the device's input path runs it (the first pair).
void riaa(benchmark::State& state, uint32_t rate) {
    HnQuadPoleFilterData data{};
    const HnQuadPoleFilterFunction run = data.createRIAA(rate, 4);
    const std::vector<int32_t> source = noise(4 * kFrames);
    std::vector<int32_t> samples = source;
    const auto start = Clock::now();
    for (auto _ : state) {
        data.input = data.output = samples.data();
        data.sampleCount = 4 * kFrames;
        run(&data);
        benchmark::ClobberMemory();
    }
    report(state, rate, start);
}

template <int N> void matrix(benchmark::State& state, void (*row)(Us366MatrixArgs*)) {
    const std::vector<int32_t> input = noise(N * kFrames);
    std::vector<int32_t> output(N * kFrames);
    const int64_t gains[6] = {0x400000, 0x200000, 0x100000, 0x400000, 0x300000, 0x080000};
    const auto start = Clock::now();
    for (auto _ : state) {
        // All N outputs of the frames, one row each, as the mixer computes them.
        for (int i = 0; i < N; ++i) {
            Us366MatrixArgs args{output.data() + i, input.data(), kFrames, gains};
            row(&args);
        }
        benchmark::ClobberMemory();
    }
    report(state, kMatrixRate, start);
}

void memcpyFrames(benchmark::State& state, uint32_t channels, double rate) {
    const std::vector<int32_t> source = noise(channels * kFrames);
    std::vector<int32_t> destination(channels * kFrames);
    const auto start = Clock::now();
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size() * 4);
        benchmark::ClobberMemory();
    }
    report(state, rate, start);
}

BENCHMARK_CAPTURE(memcpyFrames, 4ch_frames_44k1, 4, 44100.0);
BENCHMARK_CAPTURE(riaa, upsampling_44k1, 44100);
BENCHMARK_CAPTURE(riaa, upsampling_48k, 48000);
BENCHMARK_CAPTURE(riaa, single_88k2, 88200);
BENCHMARK_CAPTURE(riaa, single_96k, 96000);
BENCHMARK_CAPTURE(memcpyFrames, 6ch_frames_192k, 6, 192000.0);
void matrixRow2(benchmark::State& state) {
    matrix<2>(state, us366MatrixRow2);
}
void matrixRow4(benchmark::State& state) {
    matrix<4>(state, us366MatrixRow4);
}
void matrixRow6(benchmark::State& state) {
    matrix<6>(state, us366MatrixRow6);
}
BENCHMARK(matrixRow2);
BENCHMARK(matrixRow4);
BENCHMARK(matrixRow6);

} // namespace
