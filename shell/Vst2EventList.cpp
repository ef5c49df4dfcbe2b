/*
 * Passes events from adding threads to one draining thread through a ring with three indexes. An
 * add fills a slot in place under the busy flag and then publishes it by moving the write index; a
 * drain moves the read index up to that point. The held index trails one drain behind, because
 * getEvents returns pointers to the slots and not copies. Drains do not take the busy flag, so two
 * of them must not run at once.
 */
#include "shell/Vst2EventList.h"

#include <cstring>
#include <new>

namespace {

constexpr int32_t next(int32_t index) {
    return (index + 1) % Vst2EventList::kCapacity;
}

} // namespace

// The parentheses zero the slots, so releaseCopy finds no SysEx type, and nothing to free, in a
// slot that was never filled.
Vst2EventList::Vst2EventList() : ring_(new Slot[kCapacity]()), blocks_(new Block[2]()) {}

Vst2EventList::~Vst2EventList() {
    for (int32_t i = 0; i < kCapacity; ++i)
        releaseCopy(ring_[i]);
}

void Vst2EventList::releaseCopy(Slot& slot) {
    if (slot.event.type == kVstSysExType) {
        delete[] slot.sysex.sysexDump;
        slot.sysex.sysexDump = nullptr;
    }
}

template <class Fill> bool Vst2EventList::add(Fill fill) {
    if (busy_.test_and_set(std::memory_order_acquire)) return false;
    int32_t write = writeIndex_.load(std::memory_order_relaxed);
    bool stored = false;
    // The slot after the write index still pending or held: the ring is full.
    if (next(write) != heldIndex_.load(std::memory_order_acquire)) {
        Slot& slot = ring_[write];
        // Has to come before fill, which overwrites the pointer to the SysEx copy left from the
        // slot's last use.
        releaseCopy(slot);
        stored = fill(slot);
        // After a failed fill the write index stays, so the next add takes the same slot.
        if (stored) {
            whileAdding();
            writeIndex_.store(next(write), std::memory_order_release);
        }
    }
    busy_.clear(std::memory_order_release);
    return stored;
}

bool Vst2EventList::addMidiEvent(const uint8_t* bytes, int32_t byteCount, int32_t deltaFrames, int32_t flags,
                                 int32_t detune, int32_t noteLength) {
    if (!bytes || byteCount < 1 || byteCount > 3) return false;
    return add([&](Slot& slot) {
        VstMidiEvent& e = slot.midi;
        e = VstMidiEvent{};
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
        e.deltaFrames = deltaFrames;
        e.flags = flags;
        e.noteLength = noteLength;
        e.noteOffset = 0;
        std::memcpy(e.midiData, bytes, static_cast<size_t>(byteCount));
        e.detune = static_cast<char>(detune);
        e.noteOffVelocity = 64;
        return true;
    });
}

bool Vst2EventList::addSysExEvent(const uint8_t* bytes, int32_t byteCount, int32_t deltaFrames) {
    if (!bytes || byteCount < 1) return false;
    return add([&](Slot& slot) {
        char* copy = new (std::nothrow) char[static_cast<size_t>(byteCount)];
        if (!copy) {
            slot.event.type = 0; // left empty: nothing to release
            return false;
        }
        std::memcpy(copy, bytes, static_cast<size_t>(byteCount));
        VstMidiSysexEvent& e = slot.sysex;
        e = VstMidiSysexEvent{};
        e.type = kVstSysExType;
        e.byteSize = sizeof(VstMidiSysexEvent);
        e.deltaFrames = deltaFrames;
        e.flags = 0;
        e.dumpBytes = byteCount;
        e.sysexDump = copy;
        return true;
    });
}

VstEvents* Vst2EventList::getEvents() {
    Block& block = blocks_[currentBlock_];
    int32_t read = readIndex_.load(std::memory_order_relaxed);
    // The block handed out last time is done with: its slots may be filled again.
    heldIndex_.store(read, std::memory_order_release);
    int32_t write = writeIndex_.load(std::memory_order_acquire);
    int32_t count = 0;
    for (; read != write; read = next(read)) {
        VstEvent* e = &ring_[read].event;
        int32_t at = count++;
        // An insertion sort whose strict comparison keeps equal offsets in the order added: 10, 5,
        // 10 becomes 5, 10, 10 with the first 10 still ahead of the last.
        while (at > 0 && block.events[at - 1]->deltaFrames > e->deltaFrames) {
            block.events[at] = block.events[at - 1];
            --at;
        }
        block.events[at] = e;
    }
    readIndex_.store(read, std::memory_order_release);
    block.numEvents = count;
    currentBlock_ ^= 1;
    return reinterpret_cast<VstEvents*>(&block);
}
