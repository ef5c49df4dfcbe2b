// Reads arbitrary bytes as a device bank's cache: every block must lie inside the file, and a bank
// reading it must take only dumps addressed to itself, each under its own slot, and write back a
// cache that reads the same.
#include "fuzz/FuzzRoot.h"
#include "librarian/BankCache.h"
#include "librarian/OrvixBank.h"
#include "librarian/OrvixBanksLocation.h"
#include "librarian/RepositorySearchInterface.h"
#include "librarian/SinglePatchNode.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

// One bank, emptied after each input. Caches live in a folder of the fuzzer's own.
COrvixBank& bank() {
    static COrvixBanksLocation* location = [] {
        fuzzing::usePrivateRoot("librarian-bank-cache");
        // Banks announce their cache paths on standard output.
        if (!std::freopen("/dev/null", "w", stdout)) std::abort();
        static CRepositorySearchInterface sink;
        return new COrvixBanksLocation("Unit", &sink, "FUZZ", 1, 0, 0, nullptr, "", false);
    }();
    return *location->banks().front();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    COrvixBank& ram = bank();
    const std::vector<uint8_t> image(data, data + size); // exact size: a read past the end is caught
    const auto blocks = BankCache::parse(image);
    if (size > BankCache::kMaxImageBytes && !blocks.empty()) std::abort(); // more than one bank
    for (auto b : blocks)
        if (b.data() < image.data() || b.data() + b.size() > image.data() + image.size()) std::abort();

    for (auto b : blocks)
        ram.push(b.data(), uint32_t(b.size()), 0, 0);
    std::vector<std::vector<uint8_t>> kept;
    std::vector<CSinglePatchNode*> filled;
    for (int slot = 0; slot < COrvixBank::kPatchCount; ++slot) {
        CSinglePatchNode* patch = ram.patchAt(slot);
        if (!patch || !patch->holdsDump()) continue;
        const uint8_t* d = patch->dumpData();
        if (patch->dumpLength() < 9 || d[7] != 1 || d[8] != slot) std::abort();
        kept.emplace_back(d, d + patch->dumpLength());
        filled.push_back(patch);
    }
    std::vector<std::span<const uint8_t>> spans(kept.begin(), kept.end());
    const std::vector<uint8_t> again = BankCache::build(spans);
    if (BankCache::parse(again).size() != kept.size()) std::abort();
    for (CSinglePatchNode* patch : filled)
        patch->discard();
    ram.hashCheckPending = true; // a hash reply among the blocks would have the cache written
    return 0;
}
