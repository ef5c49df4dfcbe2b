// Runs a fuzz target without libFuzzer: every file under the seed folder given on the command
// line, then a fixed series of pseudo-random inputs and mutations of the seeds (20,000, or the
// count given after the folder). Used by ctest so that every target is exercised in the ordinary
// (sanitized) build. Like every test, a replay runs under a fresh ORVIX_ROOT of its own, removed
// when it ends: what a target writes (registry, named objects, special folders) never reaches the
// user's root.
#include "fuzz/FuzzRoot.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    fuzzing::usePrivateRoot("replay");
    std::vector<std::vector<uint8_t>> seeds;
    if (argc > 1 && std::filesystem::is_directory(argv[1])) {
        for (auto& e : std::filesystem::recursive_directory_iterator(argv[1])) {
            if (!e.is_regular_file()) continue;
            std::ifstream f(e.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
    }
    for (auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
    const int generated = argc > 2 ? std::atoi(argv[2]) : 20000;
    std::mt19937 rng(12345);
    std::vector<uint8_t> buf;
    for (int i = 0; i < generated; ++i) {
        if (!seeds.empty() && (i & 1)) {
            buf = seeds[rng() % seeds.size()];
            int flips = 1 + rng() % 8;
            for (int k = 0; k < flips && !buf.empty(); ++k) {
                switch (rng() % 4) {
                case 0: buf[rng() % buf.size()] = static_cast<uint8_t>(rng()); break;
                case 1: buf.resize(rng() % (buf.size() + 1)); break;
                case 2: buf.insert(buf.begin() + rng() % (buf.size() + 1), static_cast<uint8_t>(rng())); break;
                default: buf[rng() % buf.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
                }
            }
        } else {
            buf.resize(rng() % 600);
            for (auto& b : buf) b = static_cast<uint8_t>(rng());
        }
        LLVMFuzzerTestOneInput(buf.data(), buf.size());
    }
    std::printf("replayed %zu seeds and %d generated inputs\n", seeds.size(), generated);
    return 0;
}
