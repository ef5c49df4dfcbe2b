// An in-memory store of MIDI messages: every pushed block is kept as its own copy, oldest first,
// until taken out. Serialised as a MidiBlob: "MIDI", a big-endian total, then big-endian
// length-prefixed blocks.
#pragma once

#include "model/MidiQueue.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class CMidiMemoryQueue : public CMidiQueue {
public:
    static constexpr int kDefaultTag = 2;
    // MidiBlob: "MIDI" at 0, the big-endian total at 4, blocks from 8.
    static constexpr size_t kTotalOffset = 4;
    static constexpr size_t kHeaderBytes = 8;
    static_assert(kTotalOffset + 4 == kHeaderBytes, "magic, then the total, then the blocks");
    static constexpr uint32_t kWriteFailed = 0xFFFFFFFFu;

    CMidiMemoryQueue() = default;
    ~CMidiMemoryQueue() override = default;
    CMidiMemoryQueue(const CMidiMemoryQueue&) = delete;
    CMidiMemoryQueue& operator=(const CMidiMemoryQueue&) = delete;

    // Copies the bytes; tag -1 is stored as 2; time is not kept.
    bool push(const uint8_t* data, uint32_t length, int time, int tag) override;
    void clear();
    size_t count();
    // 0 for an index past the end.
    uint32_t blockLength(size_t index);
    int blockTag(size_t index);
    size_t totalBytes();
    size_t blobSize();
    // Whole blocks that fit, oldest first; kWriteFailed when size cannot hold the header.
    uint32_t writeBlob(uint8_t* buffer, size_t size);
    // Replaces the contents with the blob's blocks (tag 2). A blob that fails to read leaves the
    // queue as it was.
    bool readBlob(const uint8_t* buffer, size_t size);
    // Moves the oldest block into target (time -1; tag -1: the block's own tag). The lock is
    // released before pushing, so target may be locked by its owner.
    bool popTo(CMidiQueue* target, int tag);
    // Pushes every block (time 0) and keeps them; holds this queue's lock meanwhile.
    void copyAllTo(CMidiQueue* target, int tag);
    // An index past the end does nothing.
    void removeAt(size_t index);

private:
    struct Block {
        std::unique_ptr<uint8_t[]> data;
        uint32_t length;
        int tag;
    };
    static Block makeBlock(const uint8_t* data, uint32_t length, int tag);

    std::deque<Block> blocks;
    std::recursive_mutex lock;
};
