// The MIDI a VST 3 host sends, collected for the VST 2 plug-in behind the shell: events added
// from the host's audio thread (events and parameter changes inside process) and from its UI
// thread (pitch bend and pressure parameters) go into a ring of 1,024 preallocated slots, and
// once per process call the audio thread drains them into one VstEvents block sorted by sample
// offset. Nothing allocates on the MIDI path; a SysEx add copies its bytes, which the slot owns
// until the slot is reused or the list is destroyed.
//
// Threads: an add takes the busy flag (an atomic test-and-set) and a second add arriving
// meanwhile answers false. The slot is complete before the write index moves (release), so a
// drain (acquire) never sees a half-written slot. The two blocks alternate; a block and the
// slots it points to stay untouched until the next drain, so the plug-in can read them during
// its processEvents while adds go on. At most 1,023 events are pending or held by the block last
// handed out; an add beyond that answers false and keeps every pending event.
#pragma once

#include "platform/vst/AEffectX.h"

#include <atomic>
#include <cstddef>
#include <memory>

class Vst2EventList {
public:
    static constexpr int32_t kCapacity = 1024;

    // A slot holds either record; each carries its own size in byteSize.
    union Slot {
        VstEvent event;
        VstMidiEvent midi;
        VstMidiSysexEvent sysex;
    };
    // A VstEvents block with room for every slot.
    struct Block {
        VstInt32 numEvents;
        VstIntPtr reserved;
        VstEvent* events[kCapacity];
    };

    Vst2EventList();
    virtual ~Vst2EventList();
    Vst2EventList(const Vst2EventList&) = delete;
    Vst2EventList& operator=(const Vst2EventList&) = delete;

    // A MIDI message of 1 to 3 bytes. False, storing nothing, when the list is busy or full, or
    // the message is empty or longer than 3 bytes.
    bool addMidiEvent(const uint8_t* bytes, int32_t byteCount, int32_t deltaFrames, int32_t flags = 0,
                      int32_t detune = 0, int32_t noteLength = 0);
    // A copy of a SysEx message. False when the list is busy or full, the message is empty or the
    // copy cannot be made.
    bool addSysExEvent(const uint8_t* bytes, int32_t byteCount, int32_t deltaFrames);
    // Every pending event, sorted by delta frames (equal ones in the order added). Audio thread.
    VstEvents* getEvents();

protected:
    // Runs while an add holds the list, after the slot is filled.
    virtual void whileAdding() {}

private:
    template <class Fill> bool add(Fill fill);
    static void releaseCopy(Slot& slot);

    std::unique_ptr<Slot[]> ring_;
    std::unique_ptr<Block[]> blocks_;
    int32_t currentBlock_ = 0;
    std::atomic<int32_t> writeIndex_{0}; // next slot to fill; moved by adds
    std::atomic<int32_t> readIndex_{0};  // next slot to drain; moved by drains
    std::atomic<int32_t> heldIndex_{0};  // first slot of the block last handed out
    std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
};

static_assert(sizeof(Vst2EventList::Slot) == 48, "a slot holds the larger record, the SysEx event");
static_assert(sizeof(Vst2EventList::Block) == vstEventsBlockSize(Vst2EventList::kCapacity));
static_assert(offsetof(Vst2EventList::Block, events) == offsetof(VstEvents, events));
