// A fixed ring of MIDI messages that hands host MIDI from the host's thread to the user-interface
// thread: one writer, one reader, no lock. One slot always stays empty, so a ring of N items
// holds at most N - 1 messages. A message longer than an item's cell is copied to the heap, or,
// when the queue has a stage, into the stage: a byte ring taken with the queue and used in the
// items' order, so that a writer that must not allocate (the host's audio thread) does not; only
// a message the stage has no room for at the moment still goes to the heap rather than be lost.
#pragma once

#include "model/MidiQueue.h"
#include "model/ZeroedPages.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CIntermediateMIDIQueue : public CMidiQueue {
public:
    static constexpr uint64_t kInlineBytes = 4;

    struct Item {
        uint64_t length;
        int32_t tag;
        // The bytes themselves when length <= 4, else a pointer to a copy (heap or stage).
        union {
            uint8_t bytes[8];
            uint8_t* heap;
        } cell;
        const uint8_t* data() const { return length <= kInlineBytes ? cell.bytes : cell.heap; }
    };
    static_assert(sizeof(Item) == 24, "item: length, tag, 8-byte cell");

    // Each index is written by one side only; acquire/release orders the item it guards.
    struct Ring {
        std::atomic<int32_t> readIndex{0};
        std::atomic<int32_t> writeIndex{0};
        int32_t capacity = 0;
        Item* items = nullptr;
    };

    // A queue the host's audio thread writes is made resident (FromTheStart) where it is made.
    explicit CIntermediateMIDIQueue(int32_t capacity, uint32_t stageBytes = 0,
                                    Residency residency = Residency::OnFirstTouch);
    ~CIntermediateMIDIQueue() override;
    CIntermediateMIDIQueue(const CIntermediateMIDIQueue&) = delete;
    CIntermediateMIDIQueue& operator=(const CIntermediateMIDIQueue&) = delete;

    // False, storing nothing, when the ring is full.
    bool write(const uint8_t* data, uint64_t length, int32_t tag);
    bool push(const uint8_t* data, uint32_t length, int time, int port) override {
        return write(data, length, port);
    }
    // The reader's side: takes the oldest message; false when the ring is empty.
    bool read(std::vector<uint8_t>& data, int32_t& tag);

private:
    int32_t next(int32_t index) const { return index + 1 >= ring->capacity ? 0 : index + 1; }
    bool inStage(const uint8_t* p) const {
        return stageSize && p >= stage.get() && p < stage.get() + stageSize;
    }
    // Where `length` bytes go in the stage, contiguous; null when it has no room.
    uint8_t* stagePlace(uint64_t length);

    ZeroedPages<Item> storage;
    Ring* ring;
    ZeroedPages<uint8_t> stage;
    uint32_t stageSize = 0;
    uint32_t stageWrite = 0;            // the writer's
    std::atomic<uint32_t> stageRead{0}; // the reader's: the end of the last message it took
};
