// Reads arbitrary bytes as a patch library: every decoded dump must lie inside the input, and a
// library saved from them must read back to the same dumps and pass an import's check.
#include "librarian/PatchLibraryDecoder.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size); // exact size: a read past the end is caught
    (void)patchLibraryDefect(file.data(), file.size());
    CPatchLibrarySMFDecoder decoder(file.data(), file.size());
    (void)decoder.bankName();
    decoder.selectBank(0);
    std::vector<LibraryEntry> entries;
    decoder.decodeBank(entries);
    std::vector<std::vector<uint8_t>> dumps;
    for (const LibraryEntry& e : entries) {
        if ((e.length != 267 && e.length != 524) || e.data[0] != 0xF0) std::abort();
        dumps.emplace_back(e.data, e.data + e.length);
    }
    if (!decoder.header()) return 0;
    decoder.beginWrite();
    decoder.selectBank(0);
    for (auto& d : dumps)
        decoder.addPatch(d.data(), uint32_t(d.size()));
    std::unique_ptr<uint8_t[]> image;
    size_t imageSize = 0;
    if (!decoder.buildImage(image, imageSize)) return 0;
    std::vector<uint8_t> saved(image.get(), image.get() + imageSize);
    CPatchLibrarySMFDecoder again(saved.data(), saved.size());
    std::vector<LibraryEntry> back;
    again.decodeBank(back);
    if (decoder.isWritable()) {
        if (patchLibraryDefect(saved.data(), saved.size())) std::abort();
        if (back.size() != dumps.size()) std::abort();
        for (size_t i = 0; i < back.size(); ++i)
            if (back[i].length != dumps[i].size() ||
                std::memcmp(back[i].data, dumps[i].data(), back[i].length) != 0)
                std::abort();
    }
    return 0;
}
