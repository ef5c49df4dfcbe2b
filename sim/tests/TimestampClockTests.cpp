#include "sim/TimestampClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sim {
namespace {

using Event = TimestampClock::Event;

Event ev(uint8_t cable, uint8_t cin, std::vector<uint8_t> b) {
    Event e{cable, {0, 0, 0}, b.size(), cin};
    for (size_t i = 0; i < b.size(); ++i)
        e.bytes[i] = b[i];
    return e;
}

Event stampPacket(uint16_t stamp) {
    return ev(5, 3, {0xF5, uint8_t(stamp & 0x7F), uint8_t((stamp >> 7) & 0x7F)});
}

struct Clock : testing::Test {
    TimestampClock clock;
    std::vector<Event> out;

    void send(const Event& e, uint64_t now) { clock.receive(e, now, out); }
    // The counter-reset message as the host's encoder packs it (CIN 4, 4, 4, 6).
    void sendReset(uint64_t now) {
        send(ev(2, 4, {0xF0, 0x00, 0x20}), now);
        send(ev(2, 4, {0x33, 0x01, 0x10}), now);
        send(ev(2, 4, {0x73, 0x00, 0x22}), now);
        send(ev(2, 6, {0x00, 0xF7}), now);
    }
};

TEST_F(Clock, TheResetMessageRestartsTheCounterWithOneSampleSpikeOnChannelsFourAndFive) {
    // Another system-exclusive message changes nothing.
    send(ev(2, 4, {0xF0, 0x00, 0x20}), 10);
    send(ev(2, 7, {0x33, 0x01, 0xF7}), 10);
    clock.packetStarts(20);
    EXPECT_EQ(clock.resets(), 0u);
    EXPECT_FALSE(clock.spikeAt());

    sendReset(1000);
    EXPECT_EQ(out.size(), 6u) << "the message itself still reaches the brain";
    clock.packetStarts(1044);
    clock.packetStarts(1088); // only the first packet after the message
    EXPECT_EQ(clock.resets(), 1u);
    EXPECT_EQ(clock.counterBase(), 1044u);
    for (uint32_t channel = 0; channel < 6; ++channel) {
        const bool spiked = channel == 4 || channel == 5;
        EXPECT_EQ(clock.sample(channel, 1044, 48000), spiked ? TimestampClock::kSpike : 0) << channel;
        EXPECT_EQ(clock.sample(channel, 1043, 48000), 0);
        EXPECT_EQ(clock.sample(channel, 1045, 48000), 0);
    }
}

TEST_F(Clock, AStampHoldsTheNextMessageUntilTheCounterReachesIt) {
    sendReset(0);
    clock.packetStarts(1000); // counter 0 at sample 1000
    out.clear();

    // Counter 200 now; stamped 500: played at sample 1500; messages behind it keep their order.
    send(stampPacket(500), 1200);
    send(ev(2, 9, {0x90, 60, 100}), 1200);
    send(ev(2, 0xB, {0xB0, 7, 1}), 1200);
    EXPECT_TRUE(out.empty());
    clock.release(1499, out);
    EXPECT_TRUE(out.empty());
    clock.release(1500, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bytes[0], 0x90);
    EXPECT_EQ(out[1].bytes[0], 0xB0);
    ASSERT_EQ(clock.stamps().size(), 1u);
    EXPECT_EQ(clock.stamps()[0].due, 1500u);

    // The tone starts at the stamped sample from phase 0, a 1 kHz sine at half scale.
    EXPECT_EQ(clock.sample(2, 1499, 48000), 0);
    EXPECT_EQ(clock.sample(2, 1500, 48000), 0);
    EXPECT_NEAR(clock.sample(2, 1512, 48000), TimestampClock::kToneAmplitude, 2.0);
    EXPECT_NEAR(clock.sample(2, 1536, 48000), -TimestampClock::kToneAmplitude, 2.0);
    EXPECT_EQ(clock.sample(3, 1512, 48000), 0);

    // A stamp in the past (more than half the 14-bit range ahead) plays at once; the note-off there
    // ends the tone.
    out.clear();
    send(stampPacket(100), 2000); // counter 1000
    send(ev(2, 8, {0x80, 60, 0}), 2000);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(clock.sample(2, 2012, 48000), 0);
    EXPECT_NE(clock.sample(2, 1999 - 12, 48000), 0);
    ASSERT_EQ(clock.tones().size(), 1u);
    EXPECT_EQ(clock.tones()[0].end, 2000u);
}

TEST_F(Clock, StampsWrapAtFourteenBitsAndHoldAWholeSystemExclusiveMessage) {
    sendReset(0);
    clock.packetStarts(0);
    out.clear();
    // Counter 16,380: stamp 4 lies 8 samples ahead, past the 14-bit wrap.
    send(stampPacket(4), 16380);
    send(ev(3, 4, {0xF0, 1, 2}), 16380);
    send(ev(3, 4, {3, 4, 5}), 16380);
    send(ev(3, 6, {6, 0xF7}), 16381);
    send(ev(2, 0xF, {0xF8}), 16381);
    clock.release(16387, out);
    EXPECT_TRUE(out.empty());
    clock.release(16388, out);
    EXPECT_EQ(out.size(), 4u);
}

} // namespace
} // namespace sim
