// The device object's MIDI stages without a unit: what the encoder puts into the packet buffer and
// the slow queue, the deferred ring and its replay, time stamps, and the decoder of received
// packets. The pump's traffic to the driver is covered end to end.
#include "device/OrvixDeviceObject.h"
#include "device/tests/DebugCapture.h"
#include "model/MidiCollector.h"
#include "platform/clock/Clock.h"
#include "platform/win32/Thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

// Reaches the state a running stream would have set.
class Rig : public OrvixDeviceObject {
public:
    Rig() { setDirectWriterThread(GetCurrentThreadId()); }
    void startMidi() { mMidiRunning = true; }
    void endBacklog() { mBacklogPending = false; }
    void open() { mOpen = true; }
    void tick() { midiTick(); }
    void sendLatency() { sendPartLatencyMessages(); }
    void drain() { drainReceivedWords(); }
    // Input converters as a resume builds them, a host block just read from them; time stamps on,
    // luxury latency `offset`.
    void stampWith(int offset, int latency, double clockOffset) {
        setNumOutputs(2);
        setNumInputs(0);
        setUseTimeStamps(true);
        setUseLuxuryLatency(true);
        setLuxuryLatencyOffset(offset);
        mTimestampLatency = latency;
        mClockOffset = clockOffset;
        mRebuildConverters = true;
        initialDelay = 512;
        createConverters();
        mReadPositionAtNs = std::max<int64_t>(nowNs(), 1);
    }
    double readPosition() const { return mInputConverters[0]->getReadPos(); }
    int32_t keyDelay(int status) const { return mKeyDelay[status]; }
    std::string debugText() const { return std::string(mDebugText, size_t(mDebugTextPosition)); }
};

std::vector<uint8_t> bytesOf(uint32_t packet) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &packet, 4);
    return b;
}

uint32_t packet(uint8_t h, uint8_t a, uint8_t b = 0, uint8_t c = 0) {
    const uint8_t bytes[4] = {h, a, b, c};
    uint32_t p;
    std::memcpy(&p, bytes, 4);
    return p;
}

std::vector<uint8_t> headers(const std::vector<uint32_t>& packets) {
    std::vector<uint8_t> h;
    for (uint32_t p : packets)
        h.push_back(bytesOf(p)[0]);
    return h;
}

std::vector<uint8_t> sysex(size_t length, uint8_t fill = 0x11) {
    std::vector<uint8_t> m(length, fill);
    m.front() = 0xF0;
    m.back() = 0xF7;
    return m;
}

struct DeviceObjectMidi : testing::Test {
    platform::Clock::VirtualScope clock;
    Rig rig;
};

TEST_F(DeviceObjectMidi, SystemExclusiveGoesToTheStageAndCableItsLengthChooses) {
    // During the start-up backlog everything long goes directly on cable 2.
    const auto twelve = sysex(12), fourteen = sysex(14);
    ASSERT_TRUE(rig.push(fourteen.data(), 14, 0, 2));
    EXPECT_EQ(headers(rig.packetBufferContents()), (std::vector<uint8_t>{0x24, 0x24, 0x24, 0x24, 0x26}));
    EXPECT_EQ(rig.slowQueueBytes(), 0u);

    rig.resetMidiOutput();
    rig.endBacklog();
    ASSERT_TRUE(rig.push(twelve.data(), 12, 0, 2));
    ASSERT_TRUE(rig.push(fourteen.data(), 14, 0, 2));
    EXPECT_EQ(headers(rig.packetBufferContents()), (std::vector<uint8_t>{0x24, 0x24, 0x24, 0x27}));
    const auto slow = rig.slowQueueContents();
    EXPECT_EQ(headers(slow), (std::vector<uint8_t>{0x34, 0x34, 0x34, 0x34, 0x36}));
    // The bytes in order, the last packet padded with zero.
    EXPECT_EQ(bytesOf(slow.back()), (std::vector<uint8_t>{0x36, 0x11, 0xF7, 0x00}));

    // Behind a waiting slow queue: short system-exclusive on cable 2 in the slow queue, controllers
    // behind it, a note ahead of it on cable 5.
    const auto five = sysex(5);
    const uint8_t controller[3] = {0xB1, 7, 100}, note[3] = {0x91, 60, 100};
    ASSERT_TRUE(rig.push(five.data(), 5, 0, 2));
    ASSERT_TRUE(rig.push(controller, 3, 0, 2));
    ASSERT_TRUE(rig.push(note, 3, 0, 2));
    EXPECT_EQ(headers(rig.slowQueueContents()),
              (std::vector<uint8_t>{0x34, 0x34, 0x34, 0x34, 0x36, 0x24, 0x26, 0x2B}));
    EXPECT_EQ(rig.packetBufferContents().back(), packet(0x59, 0x91, 60, 100));
    EXPECT_EQ(rig.getBufferFill(), int((4 + 1 + 8) * 4 * 3 / 4));
}

TEST_F(DeviceObjectMidi, ShortMessagesGetTheCodeIndexOfTheirStatus) {
    struct Case {
        std::vector<uint8_t> message;
        int port;
        uint32_t expected;
    };
    const Case cases[] = {
        {{0x90, 60, 100}, 2, packet(0x29, 0x90, 60, 100)}, {{0xC3, 5}, 2, packet(0x2C, 0xC3, 5)},
        {{0xF8}, 2, packet(0x2F, 0xF8)},                   {{0xF1, 0x23}, 5, packet(0x52, 0xF1, 0x23)},
        {{0xF2, 1, 2}, 2, packet(0x23, 0xF2, 1, 2)},      {{0xF6}, 2, packet(0x22, 0xF6)},
    };
    for (const Case& c : cases) {
        rig.resetMidiOutput();
        ASSERT_TRUE(rig.push(c.message.data(), uint32_t(c.message.size()), 0, c.port));
        EXPECT_EQ(rig.packetBufferContents(), std::vector<uint32_t>{c.expected}) << int(c.message[0]);
    }
}

TEST_F(DeviceObjectMidi, AMessageThatCannotGoWholeIsRefusedAndNothingOfItIsQueued) {
    const uint8_t note[3] = {0x90, 60, 100};
    EXPECT_FALSE(rig.push(note, 3, 0, 3)) << "only ports 2 and 5 reach the unit";
    EXPECT_FALSE(rig.push(note, 0, 0, 2));
    EXPECT_EQ(rig.packetBufferBytes(), 0u);

    // Nothing drains the buffer here: fill it with 4-packet messages until one is refused.
    const auto twelve = sysex(12);
    int accepted = 0;
    while (rig.push(twelve.data(), 12, 0, 2))
        ++accepted;
    EXPECT_EQ(rig.packetBufferBytes(), uint32_t(accepted) * 16);
    EXPECT_GT(accepted, 8000);
    // Whatever room is left is never used for part of a message, and no older packet is overwritten.
    const auto before = rig.packetBufferContents();
    EXPECT_FALSE(rig.push(twelve.data(), 12, 0, 2));
    while (rig.push(note, 3, 0, 2)) {
    }
    const auto after = rig.packetBufferContents();
    ASSERT_GE(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    EXPECT_EQ(after.size() * 4, OrvixDeviceObject::kStageBytes - 4);
}

// The messages of a run of system-exclusive packets.
std::vector<std::vector<uint8_t>> messagesOf(const std::vector<uint32_t>& packets) {
    std::vector<std::vector<uint8_t>> messages;
    std::vector<uint8_t> message;
    for (uint32_t p : packets) {
        const auto b = bytesOf(p);
        const uint8_t cin = b[0] & 0x0F;
        const int n = cin == 4 || cin == 7 ? 3 : cin == 6 ? 2 : 1;
        message.insert(message.end(), b.begin() + 1, b.begin() + 1 + n);
        if (cin != 4) {
            messages.push_back(message);
            message.clear();
        }
    }
    return messages;
}

TEST_F(DeviceObjectMidi, TheDeferredRingKeepsEveryAcceptedMessageInOrderAcrossWrapsAndRefusesWhenFull) {
    rig.startMidi();
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> sent, replayed;
    int refused = 0;
    // The tick replays into the packet buffer, which nothing drains here: take what it holds.
    auto replay = [&] {
        rig.tick();
        for (auto& m : messagesOf(rig.packetBufferContents()))
            replayed.push_back(m);
        rig.resetMidiOutput();
    };
    for (int round = 0; round < 8; ++round) {
        // Another thread pushes a burst larger than the ring, of sizes that land anywhere near its end.
        std::thread other([&] {
            for (int i = 0; i < 400; ++i) {
                auto m = sysex(4 + random() % 700, uint8_t(round));
                m[1] = uint8_t(i & 0x7F);
                if (rig.push(m.data(), uint32_t(m.size()), 0, 2))
                    sent.push_back(m);
                else
                    ++refused;
            }
        });
        other.join();
        replay();
    }
    // A full packet buffer stops a replay; what stayed deferred comes out at the next ticks.
    for (int i = 0; i < 100 && rig.deferredBytes() > 0; ++i)
        replay();
    EXPECT_GT(refused, 0) << "bursts larger than the ring must be refused, not written over the reader";
    EXPECT_EQ(rig.deferredBytes(), 0u);
    EXPECT_EQ(replayed.size(), sent.size());
    EXPECT_TRUE(replayed == sent);

    // A record that would leave the writer 2 bytes before the end (no room for the wrap marker)
    // goes to the start instead, which the reader still holds: refused; a smaller one still fits.
    Rig fresh;
    std::vector<std::vector<uint8_t>> kept;
    std::thread([&] {
        for (int i = 0; i < 130; ++i) {
            kept.push_back(sysex(1000, uint8_t(i & 0x7F)));
            ASSERT_TRUE(fresh.push(kept.back().data(), 1000, 0, 2));
        }
        const auto tail = sysex(546), small = sysex(10);
        EXPECT_FALSE(fresh.push(tail.data(), 546, 0, 2));
        EXPECT_TRUE(fresh.push(small.data(), 10, 0, 2));
        kept.push_back(small);
    }).join();
    EXPECT_EQ(fresh.deferredBytes(), 130u * 1004 + 14);
    fresh.startMidi();
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < 10 && fresh.deferredBytes() > 0; ++i) {
        fresh.tick();
        for (auto& m : messagesOf(fresh.packetBufferContents()))
            out.push_back(m);
        fresh.resetMidiOutput();
    }
    EXPECT_TRUE(out == kept);
}

TEST_F(DeviceObjectMidi, ANoteOnWithVelocityZeroIsStampedAsTheNoteOffOfItsChannel) {
    rig.stampWith(3072, 4000, 100.0);
    const uint8_t off[3] = {0x93, 60, 0};
    ASSERT_TRUE(rig.push(off, 3, 256, 2));
    const int32_t t = int32_t(256 * 44100.0 / 44100.0);
    EXPECT_EQ(rig.keyDelay(0x83), t);
    EXPECT_EQ(rig.keyDelay(0x93), 0);

    // The stamp packet goes ahead of the note: position - clock offset + t + the time-stamp latency,
    // 14 bits on cable 5 after the undefined status F5.
    const auto packets = rig.packetBufferContents();
    ASSERT_EQ(packets.size(), 2u);
    const uint32_t stamp = uint32_t(int32_t(rig.readPosition() - 100.0 + t) + 4000) & 0xFFFF;
    EXPECT_EQ(packets[0], packet(0x53, 0xF5, stamp & 0x7F, (stamp >> 7) & 0x7F));
    EXPECT_EQ(packets[1], packet(0x29, 0x93, 60, 0));

    // A controller gets no stamp; a late note is stamped 1,024 samples before the read position,
    // however late: counted from its own place, one 9,000 samples late would be more than half the
    // 14-bit range behind, read by the unit as far ahead.
    const uint8_t controller[3] = {0xB0, 1, 2}, late[3] = {0x90, 61, 1};
    rig.resetMidiOutput();
    ASSERT_TRUE(rig.push(controller, 3, 10, 2));
    EXPECT_EQ(rig.packetBufferContents().size(), 1u);
    const uint32_t past = uint32_t(int32_t(rig.readPosition() - 100.0) - 1024) & 0xFFFF;
    for (int time : {-5, -9000}) {
        rig.resetMidiOutput();
        ASSERT_TRUE(rig.push(late, 3, time, 2));
        EXPECT_EQ(rig.packetBufferContents().front(), packet(0x53, 0xF5, past & 0x7F, (past >> 7) & 0x7F))
            << time;
    }
}

TEST_F(DeviceObjectMidi, PartLatencyMessagesCarryAValidDataByte) {
    rig.open();
    PartLatencyState& latency = rig.getPartLatency();
    latency.value = 200;
    latency.enabled[0] = 1;
    latency.pending[0] = 1;
    latency.pending[3] = 1; // not enabled: value 0
    rig.sendLatency();
    const auto packets = rig.packetBufferContents();
    ASSERT_EQ(packets.size(), 8u);
    EXPECT_EQ(bytesOf(packets[3]), (std::vector<uint8_t>{0x26, 127, 0xF7, 0}));
    EXPECT_EQ(bytesOf(packets[2]), (std::vector<uint8_t>{0x24, 0x6F, 0x00, 0x7F}));
    EXPECT_EQ(bytesOf(packets[7]), (std::vector<uint8_t>{0x26, 0, 0xF7, 0}));
    EXPECT_EQ(latency.pending[0], 0);
    EXPECT_EQ(latency.pending[3], 0);
}

// ---- MIDI in ----

struct ReceivedMidi : testing::Test {
    platform::Clock::VirtualScope clock;
    Rig rig;
    CMidiCollector got;
    std::vector<int> cables;
    struct Queue : CMidiQueue {
        ReceivedMidi* owner;
        bool push(const uint8_t* data, uint32_t length, int time, int port) override {
            owner->cables.push_back(port);
            return owner->got.push(data, length, time, port);
        }
    } queue;
    void SetUp() override {
        queue.owner = this;
        rig.setDeviceMidiQueue(&queue);
    }
    void feed(std::initializer_list<uint32_t> packets) {
        for (uint32_t p : packets)
            rig.parseMidiPacket(p);
    }
};

TEST_F(ReceivedMidi, PacketsBecomeMessagesPerCable) {
    feed({packet(0x14, 0xF0, 0x00, 0x20), packet(0x24, 0xF0, 1, 2),     // two cables assembling
          packet(0x16, 0x33, 0xF7), packet(0x25, 0xF7),                 // CIN 6 and CIN 5 with F7
          packet(0x09, 0x90, 60, 100), packet(0x9C, 0xC0, 5),           // cable 9 folds onto 1
          packet(0x13, 0xF2, 1, 2), packet(0x15, 0xF8), packet(0x1F, 0xFE), packet(0x10, 1, 2, 3),
          packet(0x14, 0xF0, 1, 2), packet(0x1B, 0xB0, 7, 1), packet(0x17, 3, 4, 0xF7)});
    const std::vector<std::vector<uint8_t>> expected = {
        {0xF0, 0x00, 0x20, 0x33, 0xF7}, {0xF0, 1, 2, 0xF7}, {0x90, 60, 100}, {0xC0, 5}, {0xF2, 1, 2},
        {0xF8}, {0xFE},
        // A controller drops the unfinished message of its cable: only the tail is delivered after it.
        {0xB0, 7, 1}, {3, 4, 0xF7}};
    EXPECT_EQ(got.blocks, expected);
    EXPECT_EQ(cables, (std::vector<int>{1, 2, 0, 1, 1, 1, 1, 1, 1}));
}

TEST_F(ReceivedMidi, AMessageWhoseEndWasLostDoesNotTakeTheNextOneWithIt) {
    feed({packet(0x14, 0xF0, 0x00, 0x20), packet(0x14, 0x33, 1, 2), // its end dropped by a full ring
          packet(0x14, 0xF0, 0x00, 0x20), packet(0x17, 0x33, 3, 0xF7), packet(0x16, 0xF0, 0xF7)});
    EXPECT_EQ(got.blocks,
              (std::vector<std::vector<uint8_t>>{{0xF0, 0x00, 0x20, 0x33, 3, 0xF7}, {0xF0, 0xF7}}));
}

TEST_F(ReceivedMidi, AnEndlessSystemExclusiveMessageRestartsItsBufferInsteadOfOverflowing) {
    for (int i = 0; i < 50000; ++i)
        rig.parseMidiPacket(packet(0x14, 1, 2, 3));
    rig.parseMidiPacket(packet(0x16, 4, 0xF7));
    ASSERT_EQ(got.blocks.size(), 1u);
    EXPECT_LE(got.blocks[0].size(), size_t(OrvixDeviceObject::kStageBytes));
    EXPECT_EQ(got.blocks[0].back(), 0xF7);
}

TEST_F(ReceivedMidi, TheDebugCableWritesHexadecimalAndTextLines) {
    DebugCapture debug;
    feed({packet(0x71, 0xAB), packet(0x71, 0x0A), packet(0x75, 'o', 'k'), packet(0x70, 0)});
    EXPECT_TRUE(debug.contains("AB 0A ok")) << testing::PrintToString(debug.lines());
    EXPECT_EQ(rig.debugText(), "");
    for (int i = 0; i < 400; ++i)
        rig.parseMidiPacket(packet(0x73, 1, 2, 3));
    EXPECT_LE(rig.debugText().size(), 1010u) << "long text is cut into lines";
    EXPECT_TRUE(got.blocks.empty());
}

TEST_F(ReceivedMidi, WordsFromTheReceiveThreadReachTheParserInWireOrderAndAFullRingDrops) {
    const uint32_t words[2] = {packet(0x09, 0x90, 60, 100), packet(0x08, 0x80, 60, 0)};
    rig.midiReceived(words, 3); // below one word: ignored
    std::thread([&] { rig.midiReceived(words, 8); }).join();
    // One slot stays empty: capacity - 1 words fit, the rest are dropped.
    for (uint32_t i = 0; i < MidiWordRing::kCapacity; ++i)
        rig.midiReceived(words, 4);
    rig.drain();
    ASSERT_EQ(got.blocks.size(), MidiWordRing::kCapacity - 1);
    EXPECT_EQ(got.blocks[0], (std::vector<uint8_t>{0x90, 60, 100}));
    EXPECT_EQ(got.blocks[1], (std::vector<uint8_t>{0x80, 60, 0}));
    got.blocks.clear();
    rig.midiReceived(words + 1, 4);
    rig.drain();
    EXPECT_EQ(got.blocks, (std::vector<std::vector<uint8_t>>{{0x80, 60, 0}}));
}

// ---- lifecycle without a unit ----

TEST(DeviceObjectLifecycle, TheDeviceRateFollowsTheFoldedHostRate) {
    platform::Clock::VirtualScope clock;
    const std::pair<float, uint32_t> cases[] = {{22050.0f, 44100}, {96000.0f, 48000}, {32000.0f, 48000},
                                                {176400.0f, 44100}, {48000.0f, 48000}, {44100.0f, 44100}};
    for (auto [host, device] : cases) {
        OrvixDeviceObject object;
        object.setSampleRate(host);
        EXPECT_EQ(object.getDeviceRate(), device) << host;
        EXPECT_DOUBLE_EQ(object.inputFactor().nominalRatio, 1.0) << "the factors follow when the unit opens";
    }
    OrvixDeviceObject object;
    object.setSampleRate(48000.0f);
    for (float bad : {0.0f, -44100.0f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
        object.setSampleRate(bad);
        EXPECT_EQ(object.getHostRate(), 48000.0f);
        EXPECT_EQ(object.getDeviceRate(), 48000u);
    }
}

TEST(DeviceObjectLifecycle, ClosedItReportsEveryStateAsFailingAndResumeDoesNothing) {
    platform::Clock::VirtualScope clock;
    OrvixDeviceObject object;
    for (int kind : {1, 2, 3})
        EXPECT_TRUE(object.getConnectionState(kind)) << kind;
    object.resume();
    EXPECT_TRUE(object.isSuspended());
    EXPECT_FALSE(object.isAudioRunning());
    EXPECT_EQ(object.deviceNotification(nullptr, 4, 77, 0), 77);
    EXPECT_TRUE(object.isMidiBacklogPending());
}

} // namespace
