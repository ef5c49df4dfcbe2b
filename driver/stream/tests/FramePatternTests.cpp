/*
 * Checks how a sample rate is spread over a ring of USB packets, and how that ring then follows
 * what the device delivers. InitFramePattern builds the reference ring and copies it into the
 * working pattern, so it has to run before any packet or feedback call. IN packets or feedback
 * values overwrite pattern entries at a moving position, and unusable ones are replaced from the
 * reference. A replacement moves the lock mark, and lock comes when the position travels round the
 * ring to that mark without another one. Nearly all expected values are sums over a ring, so a
 * sample lost or gained shows up exactly.
 */
#include "driver/core/tests/TraceCapture.h"
#include "driver/stream/FramePattern.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

namespace {

std::vector<uint32_t> entries(const uint32_t* values, uint32_t n) {
    // Pointers do not convert to uint32_t, so the braces choose the iterator-range constructor and
    // copy n values rather than making a two-element list.
    return {values, values + n};
}

uint64_t sum(const uint32_t* values, uint32_t n) {
    // The 64-bit start value keeps the addition from wrapping at 32 bits, so an entry that went
    // below 0 cannot cancel out and still give the right total.
    return std::accumulate(values, values + n, uint64_t{0});
}

// Each row gives the entry count, the nominal value per entry, the wanted total, the expected
// return value and the expected entries. In the row for 51, raising entries 0, 2, 4 and 6 would
// make 52, so entry 0 stays at 6.
TEST(DistributeSamples, SpreadsTheDifference) {
    struct Case {
        uint32_t n, nominal;
        int32_t total;
        int32_t result;
        std::vector<uint32_t> want;
    };
    const Case cases[] = {
        {8, 6, 46, 46, {5, 6, 6, 6, 5, 6, 6, 6}},
        {8, 6, 47, 47, {5, 6, 6, 6, 6, 6, 6, 6}},
        {8, 6, 48, 48, {6, 6, 6, 6, 6, 6, 6, 6}},
        {8, 6, 49, 49, {7, 6, 6, 6, 6, 6, 6, 6}},
        {8, 6, 50, 50, {7, 6, 6, 6, 7, 6, 6, 6}},
        {8, 6, 51, 51, {6, 6, 7, 6, 7, 6, 7, 6}},     // overshoots, then takes one back
        {8, 44, 42, 0, std::vector<uint32_t>(8, 44)}, // impossible: left at nominal
        {4, 1, -3, 0, {0, 0, 0, 0}},                  // a negative total counts as 0
    };
    for (const Case& c : cases) {
        // The filler 999 appears in no expected row, so an entry that was not written fails the
        // comparison, including in the rows that return 0.
        std::vector<uint32_t> values(c.n, 999);
        EXPECT_EQ(distributeSamples(c.n, values.data(), c.nominal, c.total), c.result) << c.total;
        EXPECT_EQ(values, c.want) << c.total;
        // A result of 0 means the total was not reached: eight entries left at 44 sum to 352, not
        // 42, so the sum is compared only for the other rows.
        if (c.result) {
            EXPECT_EQ(sum(values.data(), c.n), static_cast<uint64_t>(c.total));
        }
    }
    // Rates below one sample per entry start from nominal 0 or 1: a correction that overshoots must
    // not take an entry below 0 (it would wrap to four billion samples in one packet).
    for (uint32_t nominal : {0u, 1u}) {
        // Totals up to 240 over 120 entries average at most 2 per entry, so the loose limit of
        // 1000 is there only to catch a wrapped value.
        for (int32_t total = 0; total <= 240; ++total) {
            std::vector<uint32_t> values(120);
            distributeSamples(120, values.data(), nominal, total);
            for (uint32_t v : values)
                ASSERT_LT(v, 1000u) << "nominal " << nominal << " total " << total;
        }
    }
}

// A full-speed ring has 120 entries of 1 ms and a high-speed one 320 entries of 125 microseconds,
// which is 40 ms. At 44100 Hz that gives 44.1 * 120 = 5292 and 44.1 * 40 = 1764 samples, both
// whole numbers, so the ring can repeat without drift.
TEST(FramePattern, ReferencePatternsForTheRates) {
    auto fpo = std::make_unique<HVFramePatternObserver>();
    struct Case {
        uint32_t rate;
        bool highSpeed;
        uint32_t length;
        uint64_t samples;
        std::vector<uint32_t> first; // leading entries
    };
    const Case cases[] = {
        {44100, false, 120, 5292, {45, 44, 44, 44, 44, 44, 44, 44, 44, 44, 45}},
        {44100, true, 320, 1764, {6, 6, 5, 6, 5, 6}},
        {48000, true, 320, 1920, {6, 6, 6, 6}},
        {48000, false, 120, 5760, {48, 48}},
        {88200, false, 120, 10584, {89, 88, 88, 88, 88, 89}},
        {88200, true, 320, 3528, {12, 11, 11}},
        {176400, false, 120, 21168, {177, 176, 177, 176, 176, 177}},
        {176400, true, 320, 7056, {23, 22}},
        {22050, false, 120, 2646, {}}, // no fixed rule: distributed, exact over the ring
    };
    for (const Case& c : cases) {
        // The same observer is set up again for each row, so nothing of the previous rate or ring
        // length may survive the call.
        fpo->InitFramePattern(c.rate, 3, 2, 3, 2, c.highSpeed, nullptr);
        EXPECT_EQ(fpo->mPatternLength, c.length) << c.rate;
        EXPECT_EQ(sum(fpo->mReference, c.length), c.samples) << c.rate << " hs " << c.highSpeed;
        // For 22050 Hz the list is empty and this compares nothing; that row is held by its length
        // and sum alone.
        EXPECT_EQ(entries(fpo->mReference, static_cast<uint32_t>(c.first.size())), c.first) << c.rate;
        EXPECT_EQ(entries(fpo->mPattern, c.length), entries(fpo->mReference, c.length));
    }
    fpo->InitFramePattern(44100, 3, 2, 3, 2, false, nullptr);
    // One 45 and nine 44s make 441 samples in 10 ms, which is exactly 44.1 per packet.
    for (uint32_t i = 0; i < 120; ++i)
        EXPECT_EQ(fpo->mReference[i], i % 10 == 0 ? 45u : 44u) << i;

    // Two devices use a 20-entry ring, cut to 16.
    const DeviceIdentity shortRing{0x0A4A, 0x0012, 0};
    fpo->InitFramePattern(44100, 3, 2, 3, 2, false, &shortRing);
    EXPECT_EQ(fpo->mPatternLength, 16u);
    // 16 ms at 44.1 samples each are 705.6, so this ring holds the nearest whole number, 706.
    EXPECT_EQ(sum(fpo->mReference, 16), 706u);
    fpo->InitFramePattern(44100, 3, 2, 3, 2, true, &shortRing);
    EXPECT_EQ(fpo->mPatternLength, 160u);
}

TEST(FramePattern, SubPatternsAndOutPackets) {
    auto fpo = std::make_unique<HVFramePatternObserver>();
    // Sub-pattern s spreads 46 + s samples over the eight microframes of a millisecond, covering
    // the nominal 48 and up to two either way.
    fpo->InitFramePattern(48000, 3, 2, 3, 4, true, nullptr);
    const std::vector<std::vector<uint32_t>> want = {{5, 6, 6, 6, 5, 6, 6, 6},
                                                     {5, 6, 6, 6, 6, 6, 6, 6},
                                                     {6, 6, 6, 6, 6, 6, 6, 6},
                                                     {7, 6, 6, 6, 6, 6, 6, 6},
                                                     {7, 6, 6, 6, 7, 6, 6, 6}};
    for (int s = 0; s < 5; ++s)
        EXPECT_EQ(entries(fpo->mSubPatterns[s], 8), want[s]) << s;

    // The input format (2 bytes, 2 channels) differs from the output format (3 bytes, 4 channels),
    // so the packet fields below show that the output pair is used: 3 * 4 = 12 bytes per frame.
    fpo->InitFramePattern(44100, 2, 2, 3, 4, false, nullptr);
    OutPacketInfo packet{};
    uint64_t total = 0;
    for (int i = 0; i < 240; ++i) {
        fpo->nextOutPacket(packet);
        total += packet.samples;
    }
    EXPECT_EQ(total, 2u * 5292u); // two turns of the ring
    EXPECT_EQ(packet.channels, 4u);
    EXPECT_EQ(packet.bytesPerSample, 3u);
    EXPECT_EQ(packet.bytesPerFrame, 12u);
    // 240 packets are two full turns of 120, so the read position is back at the start.
    EXPECT_EQ(fpo->mOutPos, 0u);
}

// One request's worth of IN packets, each in a slot of `slot` bytes.
struct Request {
    // Slots lie back to back and each length starts as the whole slot. The 0xCC fill lets a test
    // tell bytes that a repair wrote from bytes it left alone. The list points into this object's
    // own vectors, so a copied Request would still refer to the buffers of the original.
    Request(uint32_t packets, uint32_t slot) : data(packets * slot, 0xCC), info(packets) {
        for (uint32_t i = 0; i < packets; ++i)
            info[i] = IsocPacket{slot, i * slot};
        list = IsocPacketList{data.data(), packets, static_cast<uint32_t>(data.size()), info.data()};
    }
    std::vector<uint8_t> data;
    std::vector<IsocPacket> info;
    IsocPacketList list;
};

TEST(FramePattern, InPacketsInRangeAreStoredOthersRepaired) {
    TraceCapture trace;
    auto fpo = std::make_unique<HVFramePatternObserver>();
    fpo->InitFramePattern(44100, 3, 2, 3, 2, false, nullptr); // 6-byte frames
    Request request(3, 300);
    request.info[0].length = 45 * 6; // in tolerance
    request.info[1].length = 40 * 6; // too short: repaired from the reference
    request.info[2].length = 272;    // not aligned: cut to 270 = 45 frames
    const uint32_t errors = fpo->isocReadComplete(request.list, 0);
    // Only the short packet counts as an error; cutting 272 bytes down to whole frames does not.
    EXPECT_EQ(errors, 1u);
    EXPECT_EQ(request.info[0].length, 270u);
    EXPECT_EQ(fpo->mPattern[0], 45u);
    EXPECT_EQ(fpo->mPattern[1], 44u); // reference entry 1
    EXPECT_EQ(request.info[1].length, 264u);
    // The 240 bytes received stay, and only the gap up to 44 * 6 = 264 is silenced; the next check
    // shows that byte 264 is untouched.
    for (uint32_t b = 240; b < 264; ++b)
        ASSERT_EQ(request.data[300 + b], 0) << b; // zero-filled
    EXPECT_EQ(request.data[300 + 264], 0xCC);
    EXPECT_EQ(request.info[2].length, 270u);
    EXPECT_TRUE(trace.contains("FPO frame not aligned - received 272 bytes"));
    EXPECT_TRUE(trace.contains("isocReadComplete repair len:240 expected frames:44 new:264"));
    // The mark sits on the repaired entry, so a full clean turn is needed from there.
    EXPECT_EQ(fpo->mLockMark, 1u);
    EXPECT_FALSE(fpo->mbLocked);
}

TEST(FramePattern, LocksAfterAFullRingWithoutCorrection) {
    auto fpo = std::make_unique<HVFramePatternObserver>();
    fpo->InitFramePattern(48000, 3, 2, 3, 2, false, nullptr);
    Request request(1, 288);
    uint32_t errors = 5;
    // 119 good packets are one short of the ring; the 120th brings the position back to the mark
    // and locks.
    for (uint32_t i = 0; i < 119; ++i) {
        request.info[0].length = 288;
        errors = fpo->isocReadComplete(request.list, errors);
        ASSERT_FALSE(fpo->mbLocked) << i;
    }
    request.info[0].length = 288;
    errors = fpo->isocReadComplete(request.list, errors);
    EXPECT_TRUE(fpo->mbLocked);
    EXPECT_EQ(errors, 0u); // the lock resets the count
}

TEST(FramePattern, ExactDeviceAcceptsOnlyNominalPackets) {
    auto fpo = std::make_unique<HVFramePatternObserver>();
    const DeviceIdentity exact{0x133E, 0x6000, 0};
    fpo->InitFramePattern(48000, 3, 2, 3, 2, false, &exact);
    EXPECT_EQ(fpo->mTolerance, 0u);
    // The slots hold 49 frames, so the second packet fits its slot and is rejected for its frame
    // count alone.
    Request request(2, 49 * 6);
    request.info[0].length = 48 * 6;
    request.info[1].length = 49 * 6;
    EXPECT_EQ(fpo->isocReadComplete(request.list, 0), 1u);
    EXPECT_EQ(request.info[1].length, 48u * 6);
}

TEST(FramePattern, RepairNeverWritesIntoTheNextPacket) {
    auto fpo = std::make_unique<HVFramePatternObserver>();
    fpo->InitFramePattern(96000, 3, 2, 3, 2, false, nullptr); // reference 96 frames = 576 bytes
    Request request(2, 120);                                  // an endpoint with small slots
    request.info[0].length = 0;
    std::fill(request.data.begin() + 120, request.data.end(), 0x77);
    request.info[1].length = 5000; // claims more than its slot
    fpo->isocReadComplete(request.list, 0);
    // The reference asks for 576 bytes, but the slot ends at 120, which is 20 whole frames of 6
    // bytes.
    EXPECT_EQ(request.info[0].length, 120u); // clamped to its slot, whole frames
    EXPECT_EQ(request.data[119], 0);
    EXPECT_EQ(request.data[120], 0x77);
    EXPECT_LE(request.info[1].offset + request.info[1].length, request.list.totalBytes);
}

// The first two bytes are a big-endian frame count and the next four a big-endian value; both are
// swapped in place. The reported length leaves out the 54-byte header, so it is 48 * 8 = 384.
// Unlike isocReadComplete, this call updates the error count through its argument.
TEST(FramePattern, ElektronHeaderIsRewrittenLittleEndian) {
    auto fpo = std::make_unique<HVFramePatternObserver>();
    fpo->InitFramePattern(48000, 4, 2, 4, 2, false, nullptr); // 8-byte frames
    Request request(2, 54 + 48 * 8); // the header, then 48 frames
    uint8_t* p = request.data.data();
    p[0] = 0x00, p[1] = 48, p[2] = 0x01, p[3] = 0x02, p[4] = 0x03, p[5] = 0x04;
    uint8_t* q = request.data.data() + 54 + 48 * 8;
    q[0] = 0xFF, q[1] = 0xFE; // negative count: repaired
    uint32_t errors = 0;
    fpo->isocReadCompleteElektron(request.list, errors);
    EXPECT_EQ(request.info[0].length, 48u * 8);
    EXPECT_EQ((std::vector<uint8_t>{p, p + 6}), (std::vector<uint8_t>{48, 0, 4, 3, 2, 1}));
    EXPECT_EQ(errors, 1u);
    EXPECT_EQ(request.info[1].length, 48u * 8);
}

// The low byte of a value is the sample count; the per-millisecond tests put the count of the
// preceding lost millisecond in the second byte. Callers must keep the number of values within the
// list's array.
FeedbackValueList feedback(std::initializer_list<uint32_t> values) {
    FeedbackValueList list{};
    for (uint32_t v : values)
        list.values[list.count++] = v;
    return list;
}

TEST(FramePattern, FeedbackPerPacketReplacesOutOfRangeValues) {
    auto fpo = std::make_unique<HVFramePatternObserver>();
    fpo->InitFramePattern(44100, 3, 2, 3, 2, false, nullptr);
    FeedbackValueList values = feedback({45, 0, 0xFF, 43});
    EXPECT_FALSE(fpo->feedbackPerPacket(values));
    EXPECT_EQ(values.values[1] & 0xFF, 44u); // a failed packet's 0 comes from the reference
    EXPECT_EQ(values.values[2] & 0xFF, 44u); // -1 is out of range too
    EXPECT_EQ(entries(fpo->mPattern, 4), (std::vector<uint32_t>{45, 44, 44, 43}));
    // Entries 1 and 2 were both replaced, and the mark stays on the later one.
    EXPECT_EQ(fpo->mLockMark, 2u);
    // 120 more in-range values bring the position round to the mark.
    bool locked = false;
    // The position starts at 4 and has to come round to 2, so 118 values are needed and the lock
    // falls in the third batch of 40.
    for (int i = 0; i < 3 && !locked; ++i) {
        FeedbackValueList more{};
        for (uint32_t k = 0; k < 40; ++k)
            more.values[more.count++] = 44;
        locked = fpo->feedbackPerPacket(more);
    }
    EXPECT_TRUE(locked);
}

TEST(FramePattern, FeedbackPerMillisecondUsesSubPatternsAndFixesLostMilliseconds) {
    TraceCapture trace;
    auto fpo = std::make_unique<HVFramePatternObserver>();
    fpo->InitFramePattern(48000, 3, 2, 3, 2, true, nullptr);
    // 47 samples, then a value out of range, then 49 whose second byte says the lost millisecond had 50.
    FeedbackValueList values = feedback({47, 20, 49 | (50u << 8)});
    // Each value fills eight entries: 47 goes to 0 to 7, the unusable 20 to 8 to 15, and 49 to 16
    // to 23.
    fpo->feedbackPerMillisecond(values);
    EXPECT_EQ(entries(fpo->mPattern, 8), (std::vector<uint32_t>{5, 6, 6, 6, 6, 6, 6, 6}));
    // The lost millisecond was first filled from the reference, then redone from the next value's second
    // byte.
    EXPECT_EQ(entries(fpo->mPattern + 8, 8), (std::vector<uint32_t>{7, 6, 6, 6, 7, 6, 6, 6}));
    EXPECT_EQ(entries(fpo->mPattern + 16, 8), (std::vector<uint32_t>{7, 6, 6, 6, 6, 6, 6, 6}));
    EXPECT_EQ(fpo->mPatternPos, 24u);
    // -1 means that no lost millisecond is waiting to be redone.
    EXPECT_EQ(fpo->mFeedbackInPosToFix, -1);
    EXPECT_TRUE(trace.contains("mFeedbackInPosToFix:8 with:50"));
    // Here the value after the lost one has 0 in its second byte, so entries 24 to 31 keep the
    // reference values.
    FeedbackValueList again = feedback({20, 48});
    fpo->feedbackPerMillisecond(again);
    EXPECT_TRUE(trace.contains("mFeedbackInPosToFix:24 - not possible with:0"));
    EXPECT_EQ(entries(fpo->mPattern + 24, 8), entries(fpo->mReference + 24, 8));

    // The ring of 320 entries is 40 milliseconds: 40 good values reach the lock mark.
    FeedbackValueList full{};
    for (uint32_t k = 0; k < 40; ++k)
        full.values[full.count++] = 48;
    EXPECT_TRUE(fpo->feedbackPerMillisecond(full));
    EXPECT_TRUE(trace.contains("FEEDBACK FramePattern Locked"));
    FeedbackValueList lost = feedback({10});
    // A single value out of range is enough to drop the lock.
    EXPECT_FALSE(fpo->feedbackPerMillisecond(lost));
    EXPECT_TRUE(trace.contains("FEEDBACK FramePattern Lost Sync"));
}

TEST(FramePattern, MillisecondFeedbackAtAnUnalignedPositionStaysInTheRing) {
    auto fpo = std::make_unique<HVFramePatternObserver>();
    fpo->InitFramePattern(48000, 3, 2, 3, 2, true, nullptr);
    fpo->mPatternPos = 317; // moved by IN packets, not a multiple of 8
    const uint32_t reference0 = fpo->mReference[0];
    FeedbackValueList values = feedback({50});
    fpo->feedbackPerMillisecond(values);
    EXPECT_EQ(fpo->mPattern[317], 7u);
    // 317 + 4 = 321, which wraps to entry 1 in a ring of 320. The sub-pattern for 50 has its extra
    // samples at entries 0 and 4, so both sides of the wrap are checked.
    EXPECT_EQ(fpo->mPattern[1], 7u); // entry 4 of the sub-pattern wrapped to the start
    EXPECT_EQ(fpo->mReference[0], reference0);
    EXPECT_LT(fpo->mPatternPos, fpo->mPatternLength);
}

} // namespace
