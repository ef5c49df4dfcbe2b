/*
 * Checks the event queue that collects MIDI and SysEx messages and hands them to a plug-in as VST
 * 2 event blocks. Each test adds events to a fresh list, drains it with getEvents and reads the
 * returned block through vstEventAt. The cases cover ordering, record layout, refused input,
 * nested adds, a full ring and concurrent use. One rule links several of them: a drained block
 * keeps its slots until the following drain, so a test that needs the room back must drain again.
 */
#include "shell/Vst2EventList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace {

// A note-on whose velocity tells the events apart.
bool addNote(Vst2EventList& list, int32_t delta, uint8_t tag) {
    const uint8_t bytes[3] = {0x90, 60, tag};
    return list.addMidiEvent(bytes, 3, delta);
}

// The cast is unchecked, so the caller must know that slot i holds a MIDI event and not a SysEx
// one. The reference points into the block and lasts only as long as the block's contents do.
const VstMidiEvent& midiAt(VstEvents* block, int i) {
    return *reinterpret_cast<VstMidiEvent*>(vstEventAt(block, i));
}

} // namespace

TEST(Vst2EventList, DrainSortsByDeltaKeepingTheOrderOfEqualOnes) {
    Vst2EventList list;
    addNote(list, 5, 1);
    addNote(list, 0, 2);
    addNote(list, 5, 3);
    addNote(list, 2, 4);
    VstEvents* block = list.getEvents();
    ASSERT_EQ(block->numEvents, 4);
    // Tags 1 and 3 share delta 5 and must stay in the order they were added, so an unstable sort
    // could fail here.
    const int32_t deltas[] = {0, 2, 5, 5};
    const uint8_t tags[] = {2, 4, 1, 3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(midiAt(block, i).deltaFrames, deltas[i]);
        EXPECT_EQ(midiAt(block, i).midiData[2], tags[i]);
    }
}

TEST(Vst2EventList, SlotsCarryTheRecordsAPlugInReads) {
    Vst2EventList list;
    const uint8_t bend[3] = {0xE2, 0x00, 0x40};
    ASSERT_TRUE(list.addMidiEvent(bend, 3, 17, kVstMidiEventIsRealtime, -12, 480));
    uint8_t sysex[] = {0xF0, 0x00, 0x20, 0x33, 0x01, 0xF7};
    ASSERT_TRUE(list.addSysExEvent(sysex, sizeof sysex, 3));
    sysex[1] = 0x7F; // the list keeps its own copy
    const uint8_t pressure[2] = {0xD1, 0x55};
    ASSERT_TRUE(list.addMidiEvent(pressure, 2, 20));

    VstEvents* block = list.getEvents();
    ASSERT_EQ(block->numEvents, 3);
    // The SysEx was added second, but its delta of 3 puts it ahead of the notes at 17 and 20.
    auto* s = reinterpret_cast<VstMidiSysexEvent*>(vstEventAt(block, 0));
    EXPECT_EQ(s->type, kVstSysExType);
    EXPECT_EQ(s->byteSize, 48);
    EXPECT_EQ(s->deltaFrames, 3);
    EXPECT_EQ(s->flags, 0);
    ASSERT_EQ(s->dumpBytes, 6);
    EXPECT_EQ(std::memcmp(s->sysexDump, "\xF0\x00\x20\x33\x01\xF7", 6), 0);

    const VstMidiEvent& m = midiAt(block, 1);
    EXPECT_EQ(m.type, kVstMidiType);
    EXPECT_EQ(m.byteSize, 32);
    EXPECT_EQ(m.deltaFrames, 17);
    EXPECT_EQ(m.flags, kVstMidiEventIsRealtime);
    EXPECT_EQ(m.noteLength, 480);
    EXPECT_EQ(m.noteOffset, 0);
    EXPECT_EQ(std::memcmp(m.midiData, "\xE2\x00\x40\x00", 4), 0);
    EXPECT_EQ(m.detune, -12);
    EXPECT_EQ(m.noteOffVelocity, 64);
    // A two-byte message is padded with zeros, so no bytes from an earlier event show through.
    EXPECT_EQ(std::memcmp(midiAt(block, 2).midiData, "\xD1\x55\x00\x00", 4), 0);
}

TEST(Vst2EventList, BlocksAlternateAndAnEmptyDrainHoldsNothing) {
    Vst2EventList list;
    VstEvents* first = list.getEvents();
    EXPECT_EQ(first->numEvents, 0);
    addNote(list, 0, 1);
    VstEvents* second = list.getEvents();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->numEvents, 1);
    // There are two blocks in turn: the third drain reuses the first, so a block's contents last
    // through one further drain and no longer.
    EXPECT_EQ(list.getEvents(), first);
    EXPECT_EQ(first->numEvents, 0);
    EXPECT_EQ(second->numEvents, 1) << "the block before stays as it was handed out";
}

TEST(Vst2EventList, MalformedMessagesAreRefused) {
    Vst2EventList list;
    const uint8_t bytes[4] = {0x90, 60, 100, 0};
    EXPECT_FALSE(list.addMidiEvent(nullptr, 3, 0));
    EXPECT_FALSE(list.addMidiEvent(bytes, 0, 0));
    // The array really has four bytes, so the refusal comes from the length alone.
    EXPECT_FALSE(list.addMidiEvent(bytes, 4, 0));
    EXPECT_FALSE(list.addSysExEvent(bytes, 0, 0));
    EXPECT_FALSE(list.addSysExEvent(nullptr, 6, 0));
    EXPECT_EQ(list.getEvents()->numEvents, 0);
}

TEST(Vst2EventList, ReusedSysExSlotsFreeTheirCopies) {
    // Each SysEx copy is freed when its slot takes a later event, or with the list: the leak
    // checker sees any left behind.
    Vst2EventList list;
    const uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 1000; ++i) {
            if (i % 2)
                ASSERT_TRUE(list.addSysExEvent(sysex, sizeof sysex, i));
            else
                ASSERT_TRUE(addNote(list, i, 1));
        }
        EXPECT_EQ(list.getEvents()->numEvents, 1000);
        // Without this extra drain the 1000 slots would stay held, and with room for 1023 the next
        // round would be refused after 23 adds.
        list.getEvents(); // the block is no longer held
    }
}

namespace {

class NestingList : public Vst2EventList {
public:
    // Starts true so that the test fails if the hook never runs.
    bool nestedResult = true;
    int nested = 0;

protected:
    void whileAdding() override {
        // Only the first call nests, which keeps the hook from recursing and lets the later add in
        // the test run plainly.
        if (nested++ == 0) nestedResult = addNote(*this, 0, 99);
    }
};

} // namespace

TEST(Vst2EventList, AnAddWhileAnotherIsUnderWayIsRefused) {
    NestingList list;
    EXPECT_TRUE(addNote(list, 0, 1));
    EXPECT_FALSE(list.nestedResult);
    VstEvents* block = list.getEvents();
    ASSERT_EQ(block->numEvents, 1);
    EXPECT_EQ(midiAt(block, 0).midiData[2], 1);
    EXPECT_TRUE(addNote(list, 0, 2)) << "the flag is free again";
}

TEST(Vst2EventList, AFullRingRefusesMoreAndKeepsEveryPendingEvent) {
    Vst2EventList list;
    // The modulo keeps each tag below 128, a valid data byte that compares equal even where char
    // is signed.
    for (int i = 0; i < 1023; ++i)
        ASSERT_TRUE(addNote(list, i, static_cast<uint8_t>(i % 128))) << i;
    EXPECT_FALSE(addNote(list, 0, 0));
    EXPECT_FALSE(list.addSysExEvent(reinterpret_cast<const uint8_t*>("\xF0\xF7"), 2, 0));
    VstEvents* block = list.getEvents();
    ASSERT_EQ(block->numEvents, 1023);
    for (int i = 0; i < 1023; ++i) {
        EXPECT_EQ(midiAt(block, i).deltaFrames, i);
        EXPECT_EQ(midiAt(block, i).midiData[2], i % 128);
    }
    // The plug-in may still be reading them: no slot of that block is filled before the next drain.
    EXPECT_FALSE(addNote(list, 0, 0));
    // This drain finds nothing new, but it releases the 1023 slots, which is why the next add
    // succeeds.
    EXPECT_EQ(list.getEvents()->numEvents, 0);
    EXPECT_TRUE(addNote(list, 0, 0));
}

TEST(Vst2EventList, TwoAddersAndADrainerDeliverEachAcceptedEventOnceIntact) {
    Vst2EventList list;
    constexpr int kPerAdder = 20000;
    std::atomic<int> addersDone{0};
    std::vector<int> accepted[2];

    // Event n of adder a: a note with its number spread over the bytes and fields, or every
    // seventh a SysEx carrying the same number.
    auto adder = [&](int a) {
        for (int n = 0; n < kPerAdder; ++n) {
            // The adders' ids never overlap: 0 to 19999 and 20000 to 39999. Id 20005 from adder 1
            // (n = 5) travels as the note 0x91, 37, 28, with 20005 also as delta and note length.
            int id = a * kPerAdder + n;
            bool ok;
            if (n % 7 == 0) {
                const uint8_t sysex[] = {0xF0, uint8_t(id & 0x7F), uint8_t((id >> 7) & 0x7F),
                                         uint8_t(id >> 14), 0xF7};
                ok = list.addSysExEvent(sysex, sizeof sysex, id);
            } else {
                const uint8_t bytes[3] = {uint8_t(0x90 | a), uint8_t(id & 0x7F), uint8_t((id >> 7) & 0x7F)};
                ok = list.addMidiEvent(bytes, 3, id, 0, 0, id);
            }
            // A refused event is dropped, not retried, so only accepted ids are expected back.
            // Each adder writes its own vector, and the main thread reads them after the joins.
            if (ok) accepted[a].push_back(id);
        }
        ++addersDone;
    };

    std::map<int, int> delivered;
    bool intact = true;
    auto drainOnce = [&] {
        VstEvents* block = list.getEvents();
        for (int i = 0; i < block->numEvents; ++i) {
            VstEvent* e = vstEventAt(block, i);
            // The delta doubles as the id, against which the payload is then checked; a slot
            // mixing two events would not match.
            int id = e->deltaFrames;
            ++delivered[id];
            if (e->type == kVstSysExType) {
                auto* s = reinterpret_cast<VstMidiSysexEvent*>(e);
                intact &= s->dumpBytes == 5 && uint8_t(s->sysexDump[1]) == (id & 0x7F) &&
                          uint8_t(s->sysexDump[2]) == ((id >> 7) & 0x7F) &&
                          uint8_t(s->sysexDump[3]) == (id >> 14);
            } else {
                auto* m = reinterpret_cast<VstMidiEvent*>(e);
                intact &= m->noteLength == id && uint8_t(m->midiData[0]) == (0x90 | (id / kPerAdder)) &&
                          m->midiData[1] == (id & 0x7F) && m->midiData[2] == ((id >> 7) & 0x7F);
            }
        }
    };
    std::thread a0(adder, 0), a1(adder, 1);
    while (addersDone.load() < 2)
        drainOnce();
    a0.join();
    a1.join();
    // Picks up whatever was added after the loop's last drain; with both threads joined, nothing
    // can arrive later.
    drainOnce();

    EXPECT_TRUE(intact);
    size_t acceptedCount = accepted[0].size() + accepted[1].size();
    // Must come before the loop below, because delivered[id] inserts missing ids and would change
    // the size. Equal sizes plus a count of one per accepted id rule out lost, repeated and
    // unexpected events.
    EXPECT_EQ(delivered.size(), acceptedCount);
    for (const auto& ids : accepted)
        for (int id : ids)
            EXPECT_EQ(delivered[id], 1) << id;
    EXPECT_GT(acceptedCount, 0u);
}
