#include "model/HardwareInterface.h"
#include "model/IntermediateMIDIQueue.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

struct BareInterface : CHardwareInterface {
    explicit BareInterface(int delay) { initialDelay = delay; }
    bool push(const uint8_t*, uint32_t, int, int) override { return true; }
    void process(const float* const*, float**, int, bool, bool) override {}
};

TEST(HardwareInterface, BaseDefaultsAndListenerList) {
    BareInterface hw(123);
    EXPECT_FALSE(hw.initialize());
    EXPECT_EQ(hw.getUSBBlockSize(), 0);
    EXPECT_TRUE(hw.isMidiBacklogPending());
    EXPECT_EQ(hw.getInitialDelay(), 123);
    hw.setNumInputs(2);
    EXPECT_EQ(hw.getRequestedInputs(), 2);
    EXPECT_EQ(hw.getNumInputs(), 0); // set by an implementation that converts them

    CHardwareInterfaceListener a, b, c;
    hw.addListener(&a);
    hw.addListener(&b);
    hw.addListener(&a);
    hw.addListener(&c);
    hw.removeListener(&b);
    EXPECT_EQ(hw.getListeners(), (std::list<CHardwareInterfaceListener*>{&a, &c}));
}

TEST(IntermediateMIDIQueue, RingKeepsOneSlotEmpty) {
    CIntermediateMIDIQueue q(4);
    const Bytes note{0x90, 0x40, 0x7F};
    EXPECT_TRUE(q.write(note.data(), 3, 1));
    EXPECT_TRUE(q.write(note.data(), 3, 2));
    EXPECT_TRUE(q.write(note.data(), 3, 3));
    EXPECT_FALSE(q.write(note.data(), 3, 4)); // the wrap to slot 0 would meet the reader

    Bytes data;
    int32_t tag = 0;
    ASSERT_TRUE(q.read(data, tag));
    EXPECT_EQ(tag, 1);
    EXPECT_TRUE(q.write(note.data(), 3, 4));
    EXPECT_FALSE(q.write(note.data(), 3, 5));
    for (int32_t expected : {2, 3, 4}) {
        ASSERT_TRUE(q.read(data, tag));
        EXPECT_EQ(tag, expected);
    }
    EXPECT_FALSE(q.read(data, tag));
}

TEST(IntermediateMIDIQueue, ShortMessagesInlineLongOnesCopied) {
    const Bytes four{0xB0, 0x07, 0x64, 0x00}, sysex{0xF0, 0x00, 0x20, 0x33, 0xF7};
    {
        CIntermediateMIDIQueue q(8);
        q.push(four.data(), 4, 0, 1);
        q.push(sysex.data(), 5, 0, 2);
        Bytes data;
        int32_t tag;
        ASSERT_TRUE(q.read(data, tag));
        EXPECT_EQ(data, four);
        ASSERT_TRUE(q.read(data, tag));
        EXPECT_EQ(data, sysex);
    }
    // Destroyed while holding a heap copy: the leak checker sees it freed.
    CIntermediateMIDIQueue q(8);
    q.push(sysex.data(), 5, 0, 2);
    q.push(sysex.data(), 5, 0, 2);
    Bytes data;
    int32_t tag;
    ASSERT_TRUE(q.read(data, tag));
}

} // namespace
