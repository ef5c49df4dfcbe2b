/*
 * Checks how queued MIDI bytes are paced and packed for output. USBMidiPattern answers how many
 * bytes a packet or block may carry; the cable packet builders take up to that many from the
 * queues, fill unused slots with 0xFD and end with a control byte. The USB-MIDI builder works
 * without the pattern and copies four-byte events instead. Writer keeps one set of queues, one
 * pattern and one packet buffer, so the result of a call depends on the packets built before it.
 */
#include "driver/devices/midi/MidiOutPackets.h"
#include "driver/devices/midi/USBMidiPattern.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(USBMidiPattern, ThreeFourTablePacesACableAtTheMidiRate) {
    USBMidiPattern pattern;
    uint32_t per256 = 0;
    for (int i = 0; i < 256; ++i) per256 += pattern.next();
    // With entries of 3 and 4 only, 799 means 31 fours, since 256 x 3 is 768. One more four would
    // give exactly 3.125 bytes a call, which is the MIDI rate of 3125 bytes a second at 1000
    // calls.
    EXPECT_EQ(per256, 799u);
    EXPECT_EQ(pattern.index, 0);
    EXPECT_EQ(pattern.next(), 4u); // wrapped to entry 0

    pattern.loadPattern34();
    uint32_t bytes = 0;
    for (int i = 0; i < 1000; ++i) bytes += pattern.next();
    EXPECT_LE(bytes, 3125u);
    for (uint32_t i = 248; i < 256; ++i) EXPECT_EQ(pattern.table[i], 3u) << i;

    pattern.loadPattern39();
    // The 1000 calls above stop partway through the table, so an index of 0 shows that loading
    // rewinds it.
    EXPECT_EQ(pattern.index, 0);
    EXPECT_EQ(pattern.next(), 39u);
}

TEST(USBMidiPattern, BulkPatternLetsAbout500BytesASecondThrough) {
    struct Case {
        uint32_t rate;
        int32_t framesPerBlock;
        uint32_t length;
        uint32_t ones;
        uint32_t measured; // MIDI bytes a second
    };
    // Blocks a second times ones / length gives the measured rate. 44100 / 10 is 4410 blocks, and
    // 4410 x 50 / 441 = 500. With 8 frames there are about 5512 blocks, and 5512 x 81 / 882 = 506.
    const Case cases[] = {
        {44100, 10, 441, 50, 500},  // 4410 blocks a second: one in 8.82
        {48000, 8, 12, 1, 500},
        {192000, 2, 192, 1, 500},
        {44100, 8, 882, 81, 506},   // the pattern does not close within its room
        {44100, 0, 882, 81, 506},   // frames per block out of range: 8
        {96000, 40, 24, 1, 500},    // likewise
        {4000, 10, 256, 256, 400},  // fewer blocks than bytes: every block
    };
    for (const Case& c : cases) {
        USBMidiPattern pattern;
        pattern.initForBulk(c.rate, c.framesPerBlock);
        const uint32_t ones = std::accumulate(pattern.bulkPattern, pattern.bulkPattern + pattern.bulkLength, 0u);
        EXPECT_EQ(pattern.bulkLength, c.length) << c.rate << "/" << c.framesPerBlock;
        EXPECT_EQ(ones, c.ones) << c.rate << "/" << c.framesPerBlock;
        // Repeats the fallback of initForBulk, because measureRate is given the frames directly: a
        // value outside 2 to 32 counts as 8.
        const int32_t frames = c.framesPerBlock < 2 || c.framesPerBlock > 32 ? 8 : c.framesPerBlock;
        EXPECT_EQ(pattern.measureRate(c.rate, frames), c.measured) << c.rate << "/" << c.framesPerBlock;
    }

    // The pattern repeats from its start.
    USBMidiPattern pattern;
    pattern.initForBulk(44100, 10);
    std::vector<uint32_t> first, second;
    // Reads exactly one pattern length, so the second loop matches only if nextBulk wraps at
    // bulkLength.
    for (uint32_t i = 0; i < pattern.bulkLength; ++i) first.push_back(pattern.nextBulk());
    for (uint32_t i = 0; i < pattern.bulkLength; ++i) second.push_back(pattern.nextBulk());
    EXPECT_EQ(first, second);
    EXPECT_EQ(first[0], 1u);
}

// Feeds the queues and returns each packet as a vector. The pattern advances with every cable
// packet, so the order of calls decides which table entry applies. A failed ASSERT in a helper
// leaves only that helper; the test itself goes on.
struct Writer {
    Writer() : q(std::make_unique<MidiOutQueues>()) { q->init(); }
    void port1(const Bytes& b) { ASSERT_EQ(q->mcPort1.write(b.data(), static_cast<uint32_t>(b.size())), b.size()); }
    void port2(const Bytes& b) { ASSERT_EQ(q->mcPort2.write(b.data(), static_cast<uint32_t>(b.size())), b.size()); }
    void control(const Bytes& b) { ASSERT_EQ(q->controlFifo.write(b.data(), static_cast<uint32_t>(b.size())), b.size()); }
    Bytes twoCable() { return build(buildTwoCablePacket(*q, pattern, packet)); }
    Bytes oneCable() { return build(buildOneCablePacket(*q, pattern, packet)); }
    Bytes usbMidi(uint32_t maxPacket) { return build(buildUsbMidiPacket(*q, maxPacket, packet)); }
    // The packet builder runs while the argument is evaluated, so packet is already filled when
    // the bytes are copied.
    Bytes build(uint32_t length) { return Bytes(packet, packet + length); }

    std::unique_ptr<MidiOutQueues> q;
    USBMidiPattern pattern;
    uint8_t packet[kMidiPacketBufferBytes];
};

TEST(MidiOutPackets, TwoCablePacket) {
    Writer w;
    w.port2({0x90, 0x40, 0x7F, 0x80, 0x40});
    // Slots 0 to 3 belong to port 1, slots 4 to 7 to port 2, and the last is the control byte,
    // 0xE0 until one is queued. The fifth byte waits for the next packet.
    EXPECT_EQ(w.twoCable(), (Bytes{0xFD, 0xFD, 0xFD, 0xFD, 0x90, 0x40, 0x7F, 0x80, 0xE0})); // table entry 0: 4
    EXPECT_EQ(w.twoCable(), (Bytes{0xFD, 0xFD, 0xFD, 0xFD, 0x40, 0xFD, 0xFD, 0xFD, 0xE0}));

    w.port1({1, 2, 3, 4, 5, 6, 7});
    w.port2({9, 9});
    EXPECT_EQ(w.twoCable(), (Bytes{1, 2, 3, 0xFD, 9, 9, 0xFD, 0xFD, 0xE0})); // entry 2: 3 bytes a cable
    EXPECT_EQ(w.twoCable(), (Bytes{4, 5, 6, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xE0}));

    // Control bytes go out one a packet; the last one then repeats.
    w.control({0xE1, 0xE2});
    EXPECT_EQ(w.twoCable(), (Bytes{7, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xE1}));
    EXPECT_EQ(w.twoCable(), (Bytes{0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xE2}));
    w.port1({8});
    EXPECT_EQ(w.twoCable(), (Bytes{8, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xE2}));

    // A cable never takes more than its four bytes, whatever the table allows.
    w.pattern.loadPattern39();
    w.port1({1, 2, 3, 4, 5, 6});
    w.port2({9});
    EXPECT_EQ(w.twoCable(), (Bytes{1, 2, 3, 4, 9, 0xFD, 0xFD, 0xFD, 0xE2}));
    EXPECT_EQ(w.q->mcPort1.count(), 2);
}

TEST(MidiOutPackets, TwoCablePacketsKeepEachCableAtTheMidiRate) {
    Writer w;
    uint32_t sent[2] = {};
    for (int i = 0; i < 1000; ++i) {
        const Bytes fill(64, 0x42);
        // 64 bytes are offered for at most 4 taken, so the queues do not run dry and the pattern
        // alone sets the rate. The fill value must differ from 0xFD, which is how the count below
        // recognizes an unused slot.
        w.q->mcPort1.write(fill.data(), 64);
        w.q->mcPort2.write(fill.data(), 64);
        const Bytes p = w.twoCable();
        for (int k = 0; k < 4; ++k) sent[0] += p[k] != 0xFD, sent[1] += p[4 + k] != 0xFD;
    }
    EXPECT_LE(sent[0], 3125u);
    EXPECT_EQ(sent[0], sent[1]);
    // The lower bound keeps a builder that sends too little from passing.
    EXPECT_GT(sent[0], 3000u);
}

TEST(MidiOutPackets, OneCablePacketTakesAtMostEightBytes) {
    Writer w;
    w.pattern.loadPattern39();
    Bytes twelve(12);
    std::iota(twelve.begin(), twelve.end(), 1);
    w.port1(twelve);
    w.port2({0x55});
    w.control({0xE7});
    // The table allows 39 bytes, so the eight slots are the limit here.
    EXPECT_EQ(w.oneCable(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0xE7}));
    EXPECT_EQ(w.oneCable(), (Bytes{9, 10, 11, 12, 0xFD, 0xFD, 0xFD, 0xFD, 0xE7}));
    EXPECT_EQ(w.q->mcPort2.count(), 1); // cable 2 is not read
}

TEST(MidiOutPackets, UsbMidiPacketHoldsWholeEvents) {
    Writer w;
    w.port1({0x09, 0x90, 0x40, 0x7F, 0x08, 0x80});
    // Six bytes are one event and a half; the open event is filled up to four bytes with 0xFD.
    EXPECT_EQ(w.usbMidi(64), (Bytes{0x09, 0x90, 0x40, 0x7F, 0x08, 0x80, 0xFD, 0xFD}));
    // With nothing queued the length is 0, unlike the cable packets, which keep their nine bytes.
    EXPECT_EQ(w.usbMidi(64), Bytes{});

    // A packet size of 10 takes two events, not two and a half.
    Bytes three;
    for (uint8_t e = 0; e < 3; ++e) three.insert(three.end(), {0x0B, 0xB0, e, 0x7F});
    w.port1(three);
    EXPECT_EQ(w.usbMidi(10), Bytes(three.begin(), three.begin() + 8));
    EXPECT_EQ(w.usbMidi(10), Bytes(three.begin() + 8, three.end()));

    Bytes many(600, 0x0F);
    w.port1(many);
    EXPECT_EQ(w.usbMidi(512).size(), 512u);
    EXPECT_EQ(w.usbMidi(4096).size(), 88u);
    w.control({0xE1});
    EXPECT_EQ(w.q->controlFifo.count(), 1); // control bytes are not sent here
}

TEST(MidiOutPackets, PendingAndEmpty) {
    Writer w;
    for (auto writer : {MidiOutWriter::TwoCable, MidiOutWriter::OneCable, MidiOutWriter::UsbMidi, MidiOutWriter::None})
        EXPECT_FALSE(midiOutPending(writer, *w.q));
    w.port2({1});
    // Port 2 counts only for the two-cable writer. Control bytes count for the cable writers but
    // not for USB-MIDI, which waits on port 1 alone.
    EXPECT_TRUE(midiOutPending(MidiOutWriter::TwoCable, *w.q));
    EXPECT_FALSE(midiOutPending(MidiOutWriter::OneCable, *w.q));
    w.control({0xE1});
    EXPECT_TRUE(midiOutPending(MidiOutWriter::OneCable, *w.q));
    EXPECT_FALSE(midiOutPending(MidiOutWriter::UsbMidi, *w.q));
    w.port1(Bytes(300, 7));
    EXPECT_TRUE(midiOutPending(MidiOutWriter::UsbMidi, *w.q));
    w.q->empty();
    for (auto writer : {MidiOutWriter::TwoCable, MidiOutWriter::OneCable, MidiOutWriter::UsbMidi})
        EXPECT_FALSE(midiOutPending(writer, *w.q));
    EXPECT_EQ(w.q->controlByte.load(), 0xE0);
}

} // namespace
