/*
 * Packs patch dumps into one cache image in memory and cuts such an image back into blocks. build
 * writes big-endian lengths, while parse takes either byte order through readLength. parse copies
 * no dump, so its spans are valid only while the caller's image is.
 */
#include "librarian/BankCache.h"

#include <cstring>

namespace BankCache {
namespace {

// Lengths that fit an accepted image stay below 0x400000, so a larger value is taken for swapped
// bytes: C8 00 00 00 gives 0xC8000000 and is returned as 200.
uint32_t readLength(const uint8_t* p) {
    const uint32_t be = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    if ((be & 0xFFC00000u) == 0) return be;
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

void putBigEndian(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

} // namespace

std::vector<uint8_t> build(const std::vector<std::span<const uint8_t>>& dumps) {
    size_t total = 0;
    for (const auto& d : dumps)
        total += kBlockHeaderBytes + d.size();
    std::vector<uint8_t> image(kHeaderBytes + total);
    std::memcpy(image.data(), "MIDI", 4);
    putBigEndian(image.data() + 4, uint32_t(total));
    uint8_t* p = image.data() + kHeaderBytes;
    for (const auto& d : dumps) {
        putBigEndian(p, uint32_t(d.size()));
        // An empty dump may have a null data pointer, which memcpy must not get.
        if (!d.empty()) std::memcpy(p + kBlockHeaderBytes, d.data(), d.size());
        p += kBlockHeaderBytes + d.size();
    }
    return image;
}

std::vector<std::span<const uint8_t>> parse(std::span<const uint8_t> image) {
    std::vector<std::span<const uint8_t>> blocks;
    if (image.size() < kHeaderBytes || image.size() > kMaxImageBytes ||
        std::memcmp(image.data(), "MIDI", 4) != 0)
        return blocks;
    const uint64_t total = readLength(image.data() + 4);
    if (total > image.size() - kHeaderBytes) return blocks;
    const uint8_t* p = image.data() + kHeaderBytes;
    uint64_t remaining = total;
    while (remaining >= kBlockHeaderBytes) {
        const uint64_t n = readLength(p);
        // The loop condition keeps this subtraction from wrapping: with 10 bytes remaining, n may
        // be at most 6.
        if (n > remaining - kBlockHeaderBytes) break;
        blocks.emplace_back(p + kBlockHeaderBytes, size_t(n));
        p += kBlockHeaderBytes + n;
        remaining -= kBlockHeaderBytes + n;
    }
    return blocks;
}

} // namespace BankCache
