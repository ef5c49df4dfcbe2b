// Builders of chunk files for the tests: binfiles from banks, packages from named entries.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace chunkfiles {

using Bytes = std::vector<uint8_t>;

inline void putBigEndian32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

inline void appendChunk(Bytes& out, const std::string& id, const Bytes& data) {
    out.insert(out.end(), id.begin(), id.begin() + 4);
    putBigEndian32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

inline Bytes form(const Bytes& chunks) {
    Bytes out = {'F', 'O', 'R', 'M'};
    putBigEndian32(out, static_cast<uint32_t>(chunks.size()));
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

// A 32 KiB bank as 1,024 records of 35 bytes; `spare` adds the 2 bytes readers ignore.
inline Bytes records(const Bytes& bank, bool spare = false) {
    Bytes out;
    for (size_t r = 0; r < 1024; ++r) {
        out.push_back(static_cast<uint8_t>(r >> 9));
        out.push_back(static_cast<uint8_t>(r));
        out.push_back(0xA5); // header bytes that must not reach the bank
        out.insert(out.end(), bank.begin() + r * 32, bank.begin() + r * 32 + 32);
    }
    if (spare) out.insert(out.end(), {0xEE, 0xEE});
    return out;
}

inline Bytes patternBank(uint8_t seed) {
    Bytes b(32768);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

// A package: chunk 0 the table of contents, then one chunk per entry.
inline Bytes package(const std::vector<std::pair<std::string, Bytes>>& entries) {
    Bytes toc = {static_cast<uint8_t>(entries.size())};
    for (const auto& e : entries) {
        toc.insert(toc.end(), e.first.begin(), e.first.end());
        toc.push_back(0);
    }
    Bytes chunks;
    appendChunk(chunks, "TOC ", toc);
    for (const auto& e : entries)
        appendChunk(chunks, "FILE", e.second);
    return form(chunks);
}

} // namespace chunkfiles
