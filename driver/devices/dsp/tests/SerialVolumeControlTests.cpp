#include "driver/devices/dsp/SerialVolumeControl.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// What the device makes of control bytes: while the latch (bit 5) is low, each rise of the clock
// (bit 7) shifts in the data bit (bit 6); a rising latch ends the word.
struct Decoded {
    std::vector<uint16_t> words;
    std::vector<uint8_t> ports; // bits 0-4 of every byte
};

Decoded decode(const Bytes& bytes) {
    Decoded d;
    uint8_t last = 0xE0;
    uint32_t word = 0, bits = 0;
    for (uint8_t b : bytes) {
        d.ports.push_back(b & 0x1F);
        const bool latch = b & 0x20, wasLatch = last & 0x20;
        if (!latch && (b & 0x80) && !(last & 0x80)) word = word << 1 | (b >> 6 & 1), ++bits;
        if (latch && !wasLatch) {
            EXPECT_EQ(bits, 16u) << "word " << d.words.size();
            d.words.push_back(static_cast<uint16_t>(word));
            word = bits = 0;
        }
        last = b;
    }
    return d;
}

struct Capture {
    static bool sink(void* context, const uint8_t* bytes, uint32_t count) {
        auto* self = static_cast<Capture*>(context);
        self->bytes.insert(self->bytes.end(), bytes, bytes + count);
        ++self->calls;
        return self->answer;
    }
    Bytes bytes;
    int calls = 0;
    bool answer = true;
};

SerialVolumeSettings defaults() {
    return {44, 1, 0, 0, 0, 0, 0, 127, 127, 127, 127};
}

// As the engine sends a record at start: build the burst, then flush it through the sink once.
Bytes burst(const SerialVolumeSettings& record) {
    SerialVolumeControl control;
    control.keepWhenNoSink = true;
    control.queueSettings(record);
    Capture capture;
    control.setSink(&Capture::sink, &capture);
    EXPECT_TRUE(control.flush());
    EXPECT_EQ(capture.calls, 1);
    return capture.bytes;
}

TEST(SerialVolumeControl, DefaultBurst) {
    const Bytes bytes = burst(defaults());
    ASSERT_EQ(bytes.size(), 281u);
    const Decoded d = decode(bytes);
    const std::vector<uint16_t> want = {0xA67F, 0xA77F, 0xA47F, 0xA57F, 0xA67F, 0xA77F, 0xA47F, 0xA57F};
    EXPECT_EQ(d.words, want);
    EXPECT_EQ(bytes.back(), 0xE0);
    EXPECT_EQ(bytes.front(), 0xE0);
    EXPECT_EQ(bytes[1], 0xC0);
}

TEST(SerialVolumeControl, BurstCarriesTheRecord) {
    struct Case {
        const char* what;
        SerialVolumeSettings record;
        std::vector<uint16_t> words;
    };
    auto with = [](auto change) {
        SerialVolumeSettings r = defaults();
        change(r);
        return r;
    };
    const Case cases[] = {
        // No word carries a volume the record does not hold: an unmuted channel is never sent 127
        // on its way to its own volume.
        {"output volume 100", with([](auto& r) { r.volumeLOut = 100; }),
         {0xA664, 0xA77F, 0xA47F, 0xA57F, 0xA664, 0xA77F, 0xA47F, 0xA57F}},
        {"muted left output", with([](auto& r) { r.muteLOut = 1, r.volumeLOut = 100; }),
         {0xA600, 0xA77F, 0xA47F, 0xA57F, 0xA600, 0xA77F, 0xA47F, 0xA57F}},
        {"muted right input", with([](auto& r) { r.muteRIn = 5, r.volumeRIn = 20; }),
         {0xA67F, 0xA77F, 0xA47F, 0xA500, 0xA67F, 0xA77F, 0xA47F, 0xA500}},
        {"input keeps 8 bits, output 7", with([](auto& r) { r.volumeLIn = 200, r.volumeROut = 200; }),
         {0xA67F, 0xA748, 0xA4C8, 0xA57F, 0xA67F, 0xA748, 0xA4C8, 0xA57F}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(burst(c.record)).words, c.words) << c.what;
}

// The words go out on port 0 as the control starts; only the closing byte carries the record's port.
TEST(SerialVolumeControl, RecordPortOnlyInTheLastByte) {
    SerialVolumeSettings record = defaults();
    record.port = 0x25; // five bits kept
    const Bytes bytes = burst(record);
    ASSERT_EQ(bytes.size(), 281u);
    for (size_t i = 0; i + 1 < bytes.size(); ++i) ASSERT_EQ(bytes[i] & 0x1F, 0) << i;
    EXPECT_EQ(bytes.back(), 0xE5);
}

TEST(SerialVolumeControl, SettersSendOnlyChanges) {
    SerialVolumeControl control;
    Capture capture;
    control.setSink(&Capture::sink, &capture);
    EXPECT_TRUE(control.setOutputVolume(0, 127)); // unchanged
    EXPECT_TRUE(control.setInputMute(1, false));
    EXPECT_EQ(capture.calls, 0);
    EXPECT_FALSE(control.setOutputVolume(2, 10));
    EXPECT_FALSE(control.setInputMute(2, true));

    EXPECT_TRUE(control.setPort(3));
    EXPECT_EQ(capture.bytes, Bytes{0xE3});
    capture.bytes.clear();
    EXPECT_TRUE(control.setInputMute(1, true));
    EXPECT_EQ(decode(capture.bytes).words, std::vector<uint16_t>{0xA500});
    for (uint8_t b : capture.bytes) EXPECT_EQ(b & 0x1F, 3);
    capture.bytes.clear();
    EXPECT_TRUE(control.setInputVolume(1, 99)); // stored, sent as 0 while muted
    EXPECT_TRUE(control.setInputMute(1, false));
    EXPECT_EQ(decode(capture.bytes).words, (std::vector<uint16_t>{0xA500, 0xA563}));

    capture.answer = false;
    EXPECT_FALSE(control.setOutputVolume(1, 1));
    EXPECT_EQ(control.committed, 0u);
}

TEST(SerialVolumeControl, BufferFlushRules) {
    // Without a sink and without keeping, the bytes are dropped and the flush fails.
    SerialVolumeControl dropping;
    EXPECT_FALSE(dropping.setOutputVolume(0, 5));
    EXPECT_EQ(dropping.committed, 0u);

    // A word that does not fit fails; the words before it still go out.
    SerialVolumeControl keeping;
    keeping.keepWhenNoSink = true;
    int accepted = 0;
    for (int i = 0; i < 40; ++i) accepted += keeping.setOutputVolume(0, static_cast<uint32_t>(i % 2 ? 10 : 20), true);
    EXPECT_EQ(accepted, 29); // 29 x 35 bytes fit in 1024
    Capture capture;
    keeping.setSink(&Capture::sink, &capture);
    EXPECT_TRUE(keeping.flush());
    EXPECT_EQ(capture.bytes.size(), 29u * 35u);
    EXPECT_EQ(decode(capture.bytes).words.size(), 29u);
    EXPECT_EQ(keeping.committed, 0u);
    EXPECT_TRUE(keeping.setOutputVolume(0, 30)); // room again
}

} // namespace
