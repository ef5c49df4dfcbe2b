/*
 * Checks the in-memory MIDI queue and its blob form: the letters "MIDI", a four-byte total, then a
 * four-byte length and the data for each block. Queues are written to a blob, read back and
 * compared block by block. Reading replaces the content only when the entire blob is valid.
 */
#include "model/MidiMemoryQueue.h"
#include "model/tests/Recorders.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

void push(CMidiMemoryQueue& q, const Bytes& b, int tag = 2) {
    q.push(b.data(), uint32_t(b.size()), 0, tag);
}

// Puts the size before each block, so that differently split but otherwise equal data does not
// compare equal. The size is cut to one byte: 524 shows as 12.
Bytes blocksOf(CMidiMemoryQueue& q) {
    RecordingQueue out;
    q.copyAllTo(&out, -1);
    Bytes all;
    for (auto& m : out.messages) {
        all.push_back(uint8_t(m.size()));
        all.insert(all.end(), m.begin(), m.end());
    }
    return all;
}

TEST(MidiMemoryQueue, BlobWritesWholeBlocksThatFit) {
    CMidiMemoryQueue empty;
    Bytes header(8, 0xEE);
    EXPECT_EQ(empty.writeBlob(header.data(), header.size()), 0u);
    EXPECT_EQ(header, (Bytes{'M', 'I', 'D', 'I', 0, 0, 0, 0}));
    EXPECT_EQ(empty.writeBlob(header.data(), 7), CMidiMemoryQueue::kWriteFailed);

    CMidiMemoryQueue q;
    push(q, {0x90, 0x40, 0x7F});
    push(q, Bytes(524, 0x11));
    // 8 bytes of header, 4 + 3 for the first block and 4 + 524 for the second make 543.
    EXPECT_EQ(q.blobSize(), 543u);
    EXPECT_EQ(q.totalBytes(), 527u);

    Bytes full(543);
    EXPECT_EQ(q.writeBlob(full.data(), full.size()), 2u);
    // One byte too few for the second block, so only the first is written and the total says 7,
    // which is 4 + 3.
    Bytes cut(542, 0xEE);
    EXPECT_EQ(q.writeBlob(cut.data(), cut.size()), 1u);
    EXPECT_EQ(Bytes(cut.begin(), cut.begin() + 15),
              (Bytes{'M', 'I', 'D', 'I', 0, 0, 0, 7, 0, 0, 0, 3, 0x90, 0x40, 0x7F}));
    EXPECT_EQ(cut[15], 0xEE); // nothing written past the last whole block

    CMidiMemoryQueue back;
    ASSERT_TRUE(back.readBlob(full.data(), full.size()));
    EXPECT_EQ(back.count(), 2u);
    EXPECT_EQ(back.blockLength(1), 524u);
    EXPECT_EQ(back.blockTag(0), 2);
    EXPECT_EQ(blocksOf(back), blocksOf(q));
}

TEST(MidiMemoryQueue, LittleEndianLengthsReadLikeBigEndian) {
    // The total of 11 counts the length fields too: 4 + 2 and 4 + 1.
    Bytes big{'M', 'I', 'D', 'I', 0, 0, 0, 11, 0, 0, 0, 2, 0xC0, 0x05, 0, 0, 0, 1, 0xF8};
    Bytes little{'M', 'I', 'D', 'I', 11, 0, 0, 0, 2, 0, 0, 0, 0xC0, 0x05, 1, 0, 0, 0, 0xF8};
    CMidiMemoryQueue a, b;
    ASSERT_TRUE(a.readBlob(big.data(), big.size()));
    ASSERT_TRUE(b.readBlob(little.data(), little.size()));
    EXPECT_EQ(blocksOf(a), (Bytes{2, 0xC0, 0x05, 1, 0xF8}));
    EXPECT_EQ(blocksOf(b), blocksOf(a));

    // An empty blob is valid and replaces the two blocks that were in the queue.
    Bytes none{'M', 'I', 'D', 'I', 0, 0, 0, 0};
    ASSERT_TRUE(a.readBlob(none.data(), none.size()));
    EXPECT_EQ(a.count(), 0u);
}

TEST(MidiMemoryQueue, BadBlobIsRefusedAndTheQueueKeepsItsBlocks) {
    struct Case {
        const char* what;
        Bytes blob;
    } cases[] = {
        {"short", {'M', 'I', 'D', 'I', 0, 0, 0}},
        {"no magic", {'M', 'I', 'D', 'X', 0, 0, 0, 0}},
        {"total past the buffer", {'M', 'I', 'D', 'I', 0, 0, 0, 9, 0, 0, 0, 1, 0xF8}},
        {"block past the total", {'M', 'I', 'D', 'I', 0, 0, 0, 5, 0, 0, 0, 2, 0xC0, 0x05}},
        {"total too short for a length", {'M', 'I', 'D', 'I', 0, 0, 0, 2, 0, 0, 0, 0}},
        // 4 + length wraps to 0 in 32 bits
        {"wrapping block length", {'M', 'I', 'D', 'I', 0, 0, 0, 8, 0xFC, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}},
        {"second block past the total",
         {'M', 'I', 'D', 'I', 0, 0, 0, 10, 0, 0, 0, 1, 0xF8, 0, 0, 0, 9, 0xF8}},
    };
    for (const Case& c : cases) {
        CMidiMemoryQueue q;
        // The queue starts with a block of its own, so a partial read would show. In the last case
        // the first block is sound and must still not be taken over.
        push(q, {0xB0, 0x07, 0x64});
        EXPECT_FALSE(q.readBlob(c.blob.data(), c.blob.size())) << c.what;
        EXPECT_EQ(blocksOf(q), (Bytes{3, 0xB0, 0x07, 0x64})) << c.what;
    }
}

TEST(MidiMemoryQueue, PopCopyAndRemove) {
    CMidiMemoryQueue q;
    push(q, {0x01}, -1);
    push(q, {0x02, 0x02}, 7);
    push(q, {0x03}, 2);
    // A block pushed with tag -1 is stored with tag 2.
    EXPECT_EQ(q.blockTag(0), 2);
    EXPECT_EQ(q.blockLength(3), 0u);

    RecordingQueue copy;
    q.copyAllTo(&copy, 5);
    // A tag other than -1 replaces the stored ones in the copy.
    EXPECT_EQ(copy.tags, (std::vector<int>{5, 5, 5}));
    EXPECT_EQ(q.count(), 3u);

    q.removeAt(3); // past the end
    q.removeAt(99);
    EXPECT_EQ(q.count(), 3u);
    q.removeAt(2);

    RecordingQueue out;
    EXPECT_TRUE(q.popTo(&out, -1));
    EXPECT_TRUE(q.popTo(&out, -1));
    EXPECT_FALSE(q.popTo(&out, -1));
    // Blocks leave in the order they came in; the third had been removed by index.
    EXPECT_EQ(out.messages, (std::vector<Bytes>{{0x01}, {0x02, 0x02}}));
    EXPECT_EQ(out.tags, (std::vector<int>{2, 7}));
}

} // namespace
