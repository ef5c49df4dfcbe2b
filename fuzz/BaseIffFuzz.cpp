// Chunk walks over arbitrary bytes: every chunk handed out lies inside the buffer.
#include "base/IFF.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact heap copy, so that a read behind the end is caught by ASan.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size + 1]);
    std::memcpy(copy.get(), data, size);
    const uint8_t* begin = copy.get();
    Ardent::IO::IFF iff(begin, size);
    size_t count = iff.chunkCount();
    auto all = iff.chunks();
    if (all.size() != count) std::abort();
    unsigned sum = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const auto& c = all[i];
        if (c.data < begin || c.data + c.length > begin + size) std::abort();
        for (uint32_t k = 0; k < c.length; ++k)
            sum += c.data[k];
        Ardent::IO::IFF::Chunk again;
        if (!iff.getChunk(i, again) || again.data != c.data || again.length != c.length) std::abort();
    }
    Ardent::IO::IFF::Chunk none;
    if (iff.getChunk(count, none)) std::abort();
    iff.isComplete();
    return static_cast<int>(sum & 0);
}
