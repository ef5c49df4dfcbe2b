/*
 * Builds chunk files byte by byte in memory and checks what the reader finds in them. The helpers
 * append chunks behind an eight-byte header, and each finished image is then usually copied into
 * an exactly sized heap block before it is walked. Sound images must give all their chunks, while
 * damaged ones must give the whole chunks before the damage and report themselves incomplete.
 */
#include "base/IFF.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// `length` is written as given, highest byte first, and need not match `data`, which is how the
// damaged tails are made. No padding follows an odd size: "abc" takes 8 + 3 = 11 bytes.
void appendChunk(Bytes& b, const char id[4], const std::string& data, uint32_t length) {
    b.insert(b.end(), id, id + 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<uint8_t>(length >> shift));
    b.insert(b.end(), data.begin(), data.end());
}
void appendChunk(Bytes& b, const char id[4], const std::string& data) {
    appendChunk(b, id, data, static_cast<uint32_t>(data.size()));
}

// The length field holds 0xFFFFFFFF, far more than any buffer here, yet the chunks behind it must
// still be found.
Bytes header() {
    return Bytes{'H', 'E', 'A', 'D', 0xFF, 0xFF, 0xFF, 0xFF};
}

// A heap copy of exactly `b.size()` bytes, so that ASan reports any read behind the end.
struct ExactBuffer {
    explicit ExactBuffer(const Bytes& b) : bytes(new uint8_t[b.size() ? b.size() : 1]), size(b.size()) {
        if (size) std::memcpy(bytes.get(), b.data(), size);
    }
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
};

std::string text(const Ardent::IO::IFF::Chunk& c) {
    return std::string(reinterpret_cast<const char*>(c.data), c.length);
}

// The casts to uint8_t keep a char above 0x7F from spreading its sign into the higher bytes. "TOC
// " gives 0x544F4320.
constexpr uint32_t fourCC(const char* s) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

} // namespace

TEST(IFF, WalksChunksBackToBackAfterTheHeader) {
    Bytes b = header();
    appendChunk(b, "TOC ", "abc");
    appendChunk(b, "E000", "");
    appendChunk(b, "E001", "hello");
    ExactBuffer buf(b);
    Ardent::IO::IFF iff(buf.bytes.get(), buf.size);

    ASSERT_EQ(iff.chunkCount(), 3u);
    auto all = iff.chunks();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, fourCC("TOC "));
    EXPECT_EQ(text(all[0]), "abc");
    EXPECT_EQ(all[1].id, fourCC("E000"));
    EXPECT_EQ(all[1].length, 0u);
    EXPECT_EQ(text(all[2]), "hello");
    Ardent::IO::IFF::Chunk c;
    ASSERT_TRUE(iff.getChunk(2, c));
    // 35 bytes in: the header (8), "TOC " with its data (11), the empty E000 (8) and E001's own id
    // and length (8). The chunk points into the caller's buffer, so that must outlive it.
    EXPECT_EQ(c.data, buf.bytes.get() + 8 + 11 + 8 + 8);
    EXPECT_FALSE(iff.getChunk(3, c));
    EXPECT_TRUE(iff.isComplete());
}

TEST(IFF, DamagedTailGivesTheWholeChunksBeforeIt) {
    struct Case {
        const char* what;
        Bytes tail;
    };
    Bytes overlong;
    appendChunk(overlong, "E002", "xyz", 4);
    Bytes huge;
    appendChunk(huge, "E002", "xyz", 0xFFFFFFFFu);
    // The bad chunk starts at 8 + 13 + 14 = 35, and 35 + 8 + 0xFFFFFFF8 is 35 again in 32 bits: a
    // wrapped end would look valid and the walk would stand still.
    Bytes wrapping; // offset + 8 + length wraps a 32-bit offset
    appendChunk(wrapping, "E002", "xyz", 0xFFFFFFF8u);
    const Case cases[] = {
        {"length one byte past the end", overlong},
        {"length 0xFFFFFFFF", huge},
        {"length that wraps", wrapping},
        {"partial chunk header", Bytes{'E', '0', '0', '2', 0}},
        {"id only", Bytes{'E', '0', '0', '2'}},
    };
    for (const auto& c : cases) {
        Bytes b = header();
        appendChunk(b, "E000", "first");
        appendChunk(b, "E001", "second");
        b.insert(b.end(), c.tail.begin(), c.tail.end());
        ExactBuffer buf(b);
        Ardent::IO::IFF iff(buf.bytes.get(), buf.size);
        auto all = iff.chunks();
        ASSERT_EQ(all.size(), 2u) << c.what;
        EXPECT_EQ(text(all[0]), "first") << c.what;
        EXPECT_EQ(text(all[1]), "second") << c.what;
        EXPECT_EQ(iff.chunkCount(), 2u) << c.what;
        Ardent::IO::IFF::Chunk chunk;
        EXPECT_FALSE(iff.getChunk(2, chunk)) << c.what;
        EXPECT_FALSE(iff.isComplete()) << c.what;
    }
}

TEST(IFF, BuffersWithoutChunks) {
    Bytes onlyHeader = header();
    Bytes shortHeader{'H', 'E', 'A'};
    for (const Bytes* b : {&onlyHeader, &shortHeader}) {
        ExactBuffer buf(*b);
        Ardent::IO::IFF iff(buf.bytes.get(), buf.size);
        EXPECT_EQ(iff.chunkCount(), 0u);
        EXPECT_TRUE(iff.chunks().empty());
    }
    // No chunks is not the same as damaged: a bare header is complete, three bytes of one are not.
    EXPECT_TRUE(Ardent::IO::IFF(onlyHeader.data(), onlyHeader.size()).isComplete());
    EXPECT_FALSE(Ardent::IO::IFF(shortHeader.data(), shortHeader.size()).isComplete());
    Ardent::IO::IFF none;
    EXPECT_EQ(none.chunkCount(), 0u);
    Ardent::IO::IFF nullWithSize(nullptr, 100);
    EXPECT_EQ(nullWithSize.chunkCount(), 0u);
}
