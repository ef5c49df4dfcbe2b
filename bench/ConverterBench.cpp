// Every sample converter and mover in samples per second, each beside a memcpy of the same bytes.
// One block is 4,608 samples: 48 ms of stereo at 48 kHz, a typical request's worth of packets.
// Encoders and decoders also count the wire bytes they produce or take, so their bytes per second
// read directly against memcpy's of the same wire width (the aim: at least half of it).
#include "driver/core/ChannelMap.h"
#include "driver/stream/SampleConverters.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int32_t kSamples = 4608;

struct Buffers {
    Buffers() : engine(kSamples * 4), wire(kSamples * 12), out(kSamples * 16) {
        for (size_t i = 0; i < engine.size(); ++i)
            engine[i] = static_cast<int32_t>(i * 2654435761u);
        for (size_t i = 0; i < wire.size(); ++i)
            wire[i] = static_cast<uint8_t>(i * 31);
    }
    std::vector<int32_t> engine;
    std::vector<uint8_t> wire;
    std::vector<uint8_t> out;
};

void encoder(benchmark::State& state, UsbEncoder encode) {
    Buffers b;
    EncoderCall call{b.out.data(), b.engine.data(), kSamples};
    uint32_t bytes = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes = encode(&call));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void decoder(benchmark::State& state, UsbDecoder decode, uint32_t bytesPerSample) {
    Buffers b;
    DecoderCall call{reinterpret_cast<int32_t*>(b.out.data()), b.wire.data(), kSamples * bytesPerSample};
    uint32_t produced = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(produced = decode(&call));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * produced);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(call.count));
}

// The same bytes moved by memcpy: the floor every converter is measured against. The wider copies
// move what the expanding decoders write and the narrowing encoders read (4,608 wire samples of
// MonoToStereo and 2to4 write 8 bytes each, of 4to6 6, of 2to6 12; 6to2 reads 12, 4to2 8).
void memcpyOf(benchmark::State& state, size_t bytesPerSample) {
    Buffers b;
    const size_t bytes = kSamples * bytesPerSample;
    for (auto _ : state) {
        std::memcpy(b.out.data(), b.wire.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// The bounds of the converters whose engine side is wider than the wire: an expanding decoder
// stores at least what memset stores, a narrowing encoder reads at least what a memchr sweep (for a
// byte the buffer does not hold) reads. Same byte counts as the memcpy rows.
void memsetOf(benchmark::State& state, size_t bytesPerSample) {
    Buffers b;
    const size_t bytes = kSamples * bytesPerSample;
    for (auto _ : state) {
        std::memset(b.out.data(), 0x5A, bytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void readOf(benchmark::State& state, size_t bytesPerSample) {
    Buffers b;
    const size_t bytes = kSamples * bytesPerSample;
    std::memset(b.out.data(), 0, bytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memchr(b.out.data(), 1, bytes));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void mover(benchmark::State& state, uint32_t (*move)(int32_t*, const int32_t*, uint32_t)) {
    Buffers b;
    for (auto _ : state) {
        benchmark::DoNotOptimize(move(reinterpret_cast<int32_t*>(b.out.data()), b.engine.data(), kSamples));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void clampAndShift(benchmark::State& state) {
    Buffers b;
    for (auto _ : state) {
        clampAndShiftSamples24(b.engine.data(), kSamples);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

void channelMap(benchmark::State& state) {
    Buffers b;
    ChannelMap map;
    map.init();
    map.map[0] = 1;
    map.map[1] = 0;
    map.masks[1] = 0xFFFFFF00u;
    map.buffer = b.engine.data();
    map.channels = 2;
    map.frames = kSamples / 2;
    map.mode = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        map.apply();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

} // namespace

BENCHMARK_CAPTURE(memcpyOf, 2_bytes, 2);
BENCHMARK_CAPTURE(memcpyOf, 3_bytes, 3);
BENCHMARK_CAPTURE(memcpyOf, 4_bytes, 4);
BENCHMARK_CAPTURE(memcpyOf, 8_bytes, 8);
BENCHMARK_CAPTURE(memcpyOf, 12_bytes, 12);
BENCHMARK_CAPTURE(memsetOf, 6_bytes, 6);
BENCHMARK_CAPTURE(memsetOf, 8_bytes, 8);
BENCHMARK_CAPTURE(memsetOf, 12_bytes, 12);
BENCHMARK_CAPTURE(readOf, 8_bytes, 8);
BENCHMARK_CAPTURE(readOf, 12_bytes, 12);

BENCHMARK_CAPTURE(encoder, usbEncode16, usbEncode16);
BENCHMARK_CAPTURE(encoder, usbEncode16MSB, usbEncode16MSB);
BENCHMARK_CAPTURE(encoder, usbEncode16_EvenOdd8, usbEncode16_EvenOdd8);
BENCHMARK_CAPTURE(encoder, usbEncode24, usbEncode24);
BENCHMARK_CAPTURE(encoder, usbEncode24STD_Swap, usbEncode24STD_Swap);
BENCHMARK_CAPTURE(encoder, usbEncode32, usbEncode32);
BENCHMARK_CAPTURE(encoder, usbEncode24_Dup12, usbEncode24_Dup12);
BENCHMARK_CAPTURE(encoder, usbEncode24_SwapPairs, usbEncode24_SwapPairs);
BENCHMARK_CAPTURE(encoder, usbEncode24_Dup34, usbEncode24_Dup34);
BENCHMARK_CAPTURE(encoder, usbEncode24_6to4, usbEncode24_6to4);
BENCHMARK_CAPTURE(encoder, usbEncode24_6to2, usbEncode24_6to2);
BENCHMARK_CAPTURE(encoder, usbEncode24_4to2, usbEncode24_4to2);
BENCHMARK_CAPTURE(encoder, usbEncode24_HML, usbEncode24_HML);
BENCHMARK_CAPTURE(encoder, usbEncode24_HLM, usbEncode24_HLM);

BENCHMARK_CAPTURE(decoder, usbDecode16, usbDecode16, 2);
BENCHMARK_CAPTURE(decoder, usbDecode16MSB, usbDecode16MSB, 2);
BENCHMARK_CAPTURE(decoder, usbDecode16MonoToStereo, usbDecode16MonoToStereo, 2);
BENCHMARK_CAPTURE(decoder, usbDecode24, usbDecode24, 3);
BENCHMARK_CAPTURE(decoder, usbDecode24_2to6, usbDecode24_2to6, 3);
BENCHMARK_CAPTURE(decoder, usbDecode24_2to4, usbDecode24_2to4, 3);
BENCHMARK_CAPTURE(decoder, usbDecode24_4to6, usbDecode24_4to6, 3);
BENCHMARK_CAPTURE(decoder, usbDecode32, usbDecode32, 4);
BENCHMARK_CAPTURE(decoder, usbDecode24_HML, usbDecode24_HML, 3);
BENCHMARK_CAPTURE(decoder, usbDecode24_HLM, usbDecode24_HLM, 3);

BENCHMARK_CAPTURE(mover, copySamples, copySamples);
BENCHMARK_CAPTURE(mover, shiftSamples24To32, shiftSamples24To32);
BENCHMARK_CAPTURE(mover, accumulateSamples, accumulateSamples);
BENCHMARK(clampAndShift);
BENCHMARK(channelMap)->Arg(1)->Arg(3);
