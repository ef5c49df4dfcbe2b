// A device bank's cache file: "MIDI", the big-endian length L of what follows, then one block per
// patch that holds a dump, in slot order: the dump's length n (4 bytes, big-endian) and its n bytes.
// L is the sum of (4 + n). Files written in the other byte order are read too: a length whose
// big-endian value has any of its top ten bits set is taken as little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace BankCache {

inline constexpr size_t kHeaderBytes = 8;
inline constexpr size_t kBlockHeaderBytes = 4;
static_assert(kHeaderBytes == 4 + 4, "magic, then the length of what follows");
// One bank of 128 patches, each dump well under 1 KiB: a larger file is not a cache of ours.
inline constexpr size_t kMaxDumpBytes = 1024;
inline constexpr size_t kMaxImageBytes = kHeaderBytes + 128 * (kBlockHeaderBytes + kMaxDumpBytes);

// The image of `dumps`, in order.
std::vector<uint8_t> build(const std::vector<std::span<const uint8_t>>& dumps);

// The blocks of an image, pointing into it. A block longer than what remains ends the parse and the
// blocks before it are kept. An image without the "MIDI" header, shorter than 8 bytes or shorter
// than its length field, or larger than kMaxImageBytes, gives nothing.
std::vector<std::span<const uint8_t>> parse(std::span<const uint8_t> image);

} // namespace BankCache
