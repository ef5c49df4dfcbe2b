#include "model/HardwareInterface.h"
#include "model/IntermediateMIDIQueue.h"
#include "tests/support/ThreadPageFaults.h"

#include <gtest/gtest.h>

#include <deque>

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

// The host's audio thread fills its queue without a page's first-touch fault once the queue is made
// resident; a queue left to fault on first touch shows that the count sees those faults.

TEST(IntermediateMIDIQueue, AResidentQueueFillsWithoutAPageFault) {
    constexpr int32_t kItems = 8192;
    constexpr uint32_t kStage = 65536;
    const struct {
        Residency residency;
        bool faults;
    } cases[] = {{Residency::OnFirstTouch, true}, {Residency::FromTheStart, false}};
    for (const auto& c : cases) {
        CIntermediateMIDIQueue q(kItems, kStage, c.residency);
        const uint8_t longMessage[8] = {0xF0, 1, 2, 3, 4, 5, 6, 0xF7}, shortMessage[1] = {0xFE};
        int written = 0;
        const long before = testsupport::threadPageFaults();
        // 8,000 messages through the stage's every page, the rest of the items inline.
        for (int32_t i = 0; i < kItems - 1; ++i)
            written += i < 8000 ? q.write(longMessage, sizeof longMessage, 0) : q.write(shortMessage, 1, 0);
        const long faults = testsupport::threadPageFaults() - before;
        EXPECT_EQ(written, kItems - 1);
        if (c.faults)
            EXPECT_GT(faults, 0);
        else if (testsupport::kFaultsCountOurPagesOnly)
            EXPECT_EQ(faults, 0);
    }
}

// A stage of 32 bytes under messages of 5 to 13 bytes, read at varying distances behind the writer:
// every message comes back whole and in order, whether it went into the stage (wrapping round) or,
// with the stage full, to the heap; what the queue holds when it goes is freed either way.
TEST(IntermediateMIDIQueue, LongMessagesGoThroughTheStageWhole) {
    CIntermediateMIDIQueue q(8, 32);
    std::deque<Bytes> expected;
    uint8_t next = 0;
    auto write = [&](size_t length) {
        Bytes m(length);
        m.front() = 0xF0;
        for (size_t i = 1; i + 1 < length; ++i)
            m[i] = uint8_t(next++ & 0x7F);
        m.back() = 0xF7;
        ASSERT_TRUE(q.write(m.data(), m.size(), int32_t(length)));
        expected.push_back(m);
    };
    auto read = [&] {
        Bytes data;
        int32_t tag = 0;
        ASSERT_TRUE(q.read(data, tag));
        EXPECT_EQ(data, expected.front());
        EXPECT_EQ(tag, int32_t(expected.front().size()));
        expected.pop_front();
    };
    const struct {
        size_t length;
        int writes;
        int reads;
    } rounds[] = {{5, 3, 1}, {13, 2, 2}, {7, 4, 4}, {9, 3, 0}, {6, 2, 4}, {13, 1, 1}, {5, 4, 5}, {11, 1, 3}};
    for (int pass = 0; pass < 4; ++pass) {
        for (const auto& r : rounds) {
            for (int i = 0; i < r.writes; ++i)
                ASSERT_NO_FATAL_FAILURE(write(r.length));
            for (int i = 0; i < r.reads; ++i)
                ASSERT_NO_FATAL_FAILURE(read());
        }
        while (!expected.empty())
            ASSERT_NO_FATAL_FAILURE(read());
    }
    // Left in the queue as it goes, 48 bytes in a stage of 32: stage and heap copies alike are freed,
    // and no stage byte is given to the heap's delete.
    for (int i = 0; i < 4; ++i)
        write(12);
}

} // namespace
