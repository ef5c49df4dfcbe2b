// Every DMA codec on every path the processor runs, in wire-block bytes a second, beside memcpy of
// the same 512-byte blocks over the same 1 MiB; each row carries its ratio to memcpy ("memcpy"), and
// a summary after the run names each codec's best path and whether it reaches half of memcpy.
#include "driver/devices/dsp/DmaCodecs.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlocks = 2048; // 1 MiB of wire blocks
constexpr size_t kWireBytes = kBlocks * kDmaBlockBytes;

// The host side has room for 160 samples a block; a codec that reports more would run past the
// vectors in the last blocks. The fixed seed gives the same data in each run.
struct Buffers {
    Buffers() : wire(kWireBytes), wireOut(kWireBytes), host(kBlocks * 160), hostOut(kBlocks * 160) {
        std::mt19937 rng(1);
        for (auto& b : wire) b = static_cast<uint8_t>(rng());
        for (auto& s : host) s = static_cast<int32_t>(rng());
    }
    std::vector<uint8_t> wire, wireOut;
    std::vector<int32_t> host, hostOut;
};

// Built on first use and shared by the memcpy and codec rows, so they work on the same memory.
Buffers& buffers() {
    static Buffers b;
    return b;
}

// Stays 0 when a filter leaves the memcpy row out, and the ratios are then 0 as well.
double gMemcpyRate = 0; // bytes a second, from the memcpy row of this run
std::map<std::string, std::map<std::string, double>> gRatios; // codec -> path -> ratio

using Clock = std::chrono::steady_clock;

double rate(Clock::time_point start, benchmark::State& state) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return seconds > 0 ? static_cast<double>(state.iterations()) * kWireBytes / seconds : 0;
}

// Copies block by block rather than 1 MiB at once, so that memcpy bears a call per block as the
// codecs do.
void memcpyBlocks(benchmark::State& state) {
    Buffers& b = buffers();
    const auto start = Clock::now();
    for (auto _ : state) {
        for (size_t i = 0; i < kBlocks; ++i)
            std::memcpy(b.wireOut.data() + i * kDmaBlockBytes, b.wire.data() + i * kDmaBlockBytes, kDmaBlockBytes);
        benchmark::ClobberMemory();
    }
    gMemcpyRate = rate(start, state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWireBytes));
}

void codec(benchmark::State& state, std::string name, DmaCodecPath path, uint32_t entry) {
    Buffers& b = buffers();
    const DmaCodec run = dmaCodecEntries(path)[entry];
    // Relies on the order of the entry numbers: the D064 encoders lie together, and entries from
    // kDmaEncode2 on are encoders. A decoder added there would be given encoder arguments.
    const bool encoder = (entry >= kDmaEncodeD064x8 && entry <= kDmaEncodeD064x32) || entry >= kDmaEncode2;
    // Called with null, a codec returns the size of its host block, decoders in samples and
    // encoders in bytes. An encoder that returns 480 takes 120 samples.
    const uint32_t hostSamples = encoder ? run(nullptr) / 4 : run(nullptr);
    // One carry runs through all blocks and iterations without being reset; decoders get a null
    // pointer instead.
    int32_t carry = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        for (size_t i = 0; i < kBlocks; ++i) {
            DmaCodecArgs args{};
            if (encoder) {
                args = {b.host.data() + i * hostSamples, b.wireOut.data() + i * kDmaBlockBytes, &carry, {}};
            } else {
                args = {b.wire.data() + i * kDmaBlockBytes, b.hostOut.data() + i * hostSamples, nullptr, {}};
            }
            benchmark::DoNotOptimize(run(&args));
        }
        benchmark::ClobberMemory();
    }
    const double ratio = gMemcpyRate > 0 ? rate(start, state) / gMemcpyRate : 0;
    // The library may call this function several times with growing iteration counts; the last
    // call's ratio replaces the earlier ones.
    gRatios[name][dmaCodecPathName(path)] = ratio;
    state.counters["memcpy"] = ratio;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWireBytes));
}

// Serves both registration and summary, so the names match the keys of gRatios. It yields 6 + 16 +
// 8 + 4 + 1 = 35 codecs.
std::vector<std::pair<std::string, uint32_t>> codecNames() {
    std::vector<std::pair<std::string, uint32_t>> names = {
        {"dmaDecodeD064x8", kDmaDecodeD064x8},   {"dmaDecodeD064x16", kDmaDecodeD064x16},
        {"dmaDecodeD064x32", kDmaDecodeD064x32}, {"dmaEncodeD064x8", kDmaEncodeD064x8},
        {"dmaEncodeD064x16", kDmaEncodeD064x16}, {"dmaEncodeD064x32", kDmaEncodeD064x32},
    };
    for (uint32_t n = 2; n <= 32; n += 2) names.push_back({"dmaDecode" + std::to_string(n), dmaDecodeEntry(n)});
    for (uint32_t n = 2; n <= 16; n += 2) names.push_back({"dmaEncode" + std::to_string(n), dmaEncodeEntry(n)});
    // Needs the four mode entries to have consecutive numbers.
    for (uint32_t m = 0; m < 4; ++m) names.push_back({"dmaEncode8Mode" + std::to_string(m), kDmaEncode8Mode0 + m});
    names.push_back({"dmaEncode10Carry", kDmaEncode10Carry});
    return names;
}

void printSummary() {
    std::printf("\nBest path per codec, in parts of memcpy's bandwidth (needed: 0.50)\n");
    bool allMet = true;
    for (const auto& [name, entry] : codecNames()) {
        // Looked up with find because operator[] would add an empty row.
        if (gRatios.find(name) == gRatios.end()) continue; // filtered out of this run
        std::string line;
        double best = 0;
        std::string bestPath;
        for (const auto& [path, ratio] : gRatios[name]) {
            char cell[48];
            std::snprintf(cell, sizeof cell, "  %s %.2f", path.c_str(), ratio);
            line += cell;
            // On a tie the path that sorts first by name stays, as the map is ordered.
            if (ratio > best) best = ratio, bestPath = path;
        }
        // Tests the unrounded ratio: 0.497 prints as 0.50 but counts as below.
        const bool met = best >= 0.5;
        allMet = allMet && met;
        std::printf("%-18s best %-6s %.2f %s |%s\n", name.c_str(), bestPath.c_str(), best, met ? "ok" : "BELOW",
                    line.c_str());
    }
    std::printf("%s\n", allMet ? "every codec reaches half of memcpy on its best path"
                               : "some codecs stay below half of memcpy");
}

} // namespace

int main(int argc, char** argv) {
    // Registered first because rows run in registration order by default and the codecs divide by
    // the rate this one stores.
    benchmark::RegisterBenchmark("memcpy/512-byte blocks", memcpyBlocks);
    for (const auto& [name, entry] : codecNames()) {
        for (uint32_t p = 0; p < kDmaCodecPathCount; ++p) {
            const auto path = static_cast<DmaCodecPath>(p);
            if (!dmaCodecPathAvailable(path)) continue;
            // A path that leaves an entry to the plain one is not measured twice.
            if (path != DmaCodecPath::Plain &&
                dmaCodecEntries(path)[entry] == dmaCodecEntries(DmaCodecPath::Plain)[entry])
                continue;
            benchmark::RegisterBenchmark((name + "/" + dmaCodecPathName(path)).c_str(), codec, name, path, entry);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The summary does not affect the exit status, which is 0 even when a codec stays below half.
    printSummary();
    return 0;
}
