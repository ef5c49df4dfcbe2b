// The isochronous request blocks and pools, and the mixing of several clients' output.
#include "driver/stream/HVDevice.h"
#include "driver/stream/HVIsocRB.h"
#include "platform/kernel/Kernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

class IsocPool : public ::testing::Test {
protected:
    void SetUp() override { platform::kernel::start(); }
    void TearDown() override {
        pool.free();
        EXPECT_EQ(platform::kernel::outstandingAllocations(), 0);
        platform::kernel::shutdown();
    }
    // An isochronous IN endpoint of `transactions` x `packetSize` bytes per (micro)frame.
    static std::unique_ptr<USBEndpoint> endpoint(uint16_t packetSize, uint16_t transactions) {
        auto e = std::make_unique<USBEndpoint>(nullptr);
        e->bEndpointAddress = 0x82;
        e->bmAttributes = 1;
        e->mMaxPacketSize = packetSize;
        e->mTransactions = transactions;
        e->bInterval = 1;
        e->mPipeHandle = reinterpret_cast<void*>(0x1234);
        return e;
    }
    HVIsocRBPool pool;
};

TEST_F(IsocPool, AFullPoolRefusesTheNextClaimUntilABlockIsReleasedAndDone) {
    pool.init(10);
    ASSERT_TRUE(pool.allocate(false, 2));
    auto in = endpoint(294, 1);
    pool.initForStream(in.get());
    for (uint32_t i = 1; i <= 10; ++i)
        ASSERT_NE(pool.claimAndFill(i, 100 + 5 * i, 5, 5), nullptr) << i;
    EXPECT_EQ(pool.countPending(), 10);
    EXPECT_EQ(pool.claimAndFill(11, 200, 5, 5), nullptr) << "an eleventh request finds no block";

    HVIsocRB& first = pool.at(0);
    first.release();
    EXPECT_EQ(pool.claim(12, 300, 5), nullptr) << "released but not processed: still owned by its request";
    first.markDone();
    first.release(); // a second release is harmless
    HVIsocRB* again = pool.claim(12, 300, 5);
    ASSERT_EQ(again, &first);
    EXPECT_EQ(again->mStartFrame, 300u);
    EXPECT_EQ(pool.countPending(), 10);
    pool.resetAll();
    EXPECT_EQ(pool.hasPending(), nullptr);
}

TEST_F(IsocPool, RequestsAreSizedFromTheirEndpoint) {
    struct Case {
        bool highSpeed;
        uint16_t packetSize, transactions;
        uint32_t packets, wantPackets, wantBytesPerPacket;
    };
    const Case cases[] = {
        {false, 294, 1, 5, 5, 294},      // full speed: five 1-ms packets
        {true, 294, 1, 40, 40, 294},     // high speed, 5 frames per request: 40 microframe packets
        {true, 1024, 3, 40, 40, 3072},   // high-bandwidth endpoint: the buffer grows to hold it
        {false, 294, 1, 40, 5, 294},     // never more packets than the URB holds
    };
    for (const Case& c : cases) {
        HVIsocRBPool p;
        p.init(4);
        ASSERT_TRUE(p.allocate(c.highSpeed, 2));
        auto e = endpoint(c.packetSize, c.transactions);
        p.initForStream(e.get());
        HVIsocRB* rb = p.claimAndFill(1, 1000, c.packets, 5);
        ASSERT_NE(rb, nullptr);
        const _URB_ISOCH_TRANSFER* urb = rb->getUrb();
        EXPECT_EQ(urb->NumberOfPackets, c.wantPackets);
        EXPECT_EQ(urb->Hdr.Function, URB_FUNCTION_ISOCH_TRANSFER);
        EXPECT_EQ(urb->Hdr.Length, 152 + 12 * c.wantPackets);
        EXPECT_EQ(urb->TransferFlags, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
        EXPECT_EQ(urb->StartFrame, 1000u);
        EXPECT_EQ(rb->mPackets[c.wantPackets - 1].Offset, (c.wantPackets - 1) * c.wantBytesPerPacket);
        EXPECT_EQ(urb->TransferBufferLength, c.wantPackets * c.wantBytesPerPacket);
        EXPECT_LE(urb->TransferBufferLength, rb->mBufferSize) << "inside the buffer";
        p.free();
    }
}

TEST_F(IsocPool, OutLengthsAreCutToTheBuffer) {
    pool.init(4);
    ASSERT_TRUE(pool.allocate(false, 2));
    HVIsocRB* rb = pool.claim(1, 10, 5);
    ASSERT_NE(rb, nullptr);
    const uint32_t lengths[5] = {2000, 2000, 2000, 2000, 2000};
    rb->fillOut(reinterpret_cast<void*>(1), 10, 5, lengths);
    EXPECT_EQ(rb->getUrb()->TransferBufferLength, rb->mBufferSize);
    EXPECT_EQ(rb->mPackets[4].Length, 0u);
    EXPECT_EQ(rb->getUrb()->TransferFlags, 0u);
}

// Feedback packets as the bus hands them back: an offset near 4 GiB must not wrap past the check.
TEST_F(IsocPool, FeedbackValuesAreReadOnlyInsideTheBuffer) {
    pool.init(2);
    ASSERT_TRUE(pool.allocate(false, 2));
    HVIsocRB* rb = pool.claim(1, 10, 5);
    ASSERT_NE(rb, nullptr);
    rb->fillIn(reinterpret_cast<void*>(1), 10, 5, 3);
    const uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(rb->getBuffer() + 8, bytes, 4);
    struct Packet {
        uint32_t offset, length;
        USBD_STATUS status;
        uint32_t value;
    };
    const Packet packets[5] = {
        {8, 3, 0, 0x44332211},                                     // read whole
        {8, 4, static_cast<USBD_STATUS>(0xC0000011u), 0x44332200}, // failed: low byte cleared; a bad length
        {0xFFFFFFFEu, 3, 0, 0},                                    // wraps when four are added
        {rb->mBufferSize - 3, 3, 0, 0},                            // runs past the end
        {rb->mBufferSize - 4, 3, 0, 0},                            // the last four bytes (zero)
    };
    for (uint32_t i = 0; i < 5; ++i) {
        rb->mPackets[i].Offset = packets[i].offset;
        rb->mPackets[i].Length = packets[i].length;
        rb->mPackets[i].Status = packets[i].status;
    }
    rb->getUrb()->NumberOfPackets = 9; // more than the block has
    uint32_t values[40], bad = 0;
    ASSERT_EQ(rb->feedbackValues(values, 40, bad), 5u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(values[i], packets[i].value) << i;
    EXPECT_EQ(bad, 1u);
    EXPECT_EQ(rb->feedbackValues(values, 2, bad), 2u) << "never more than the caller's room";
}

TEST(FrameDistance, TheCountersWrapIsNoLateness) {
    EXPECT_EQ(frameDistance(0xFFFFFFFEu, 2u), 4);
    EXPECT_EQ(frameDistance(2u, 0xFFFFFFFEu), -4);
    EXPECT_EQ(frameDistance(7u, 7u), 0);
}

// Two clients whose rings hold `a` and `b` in every sample.
class Mixing : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 2; ++i) {
            rings[i] = std::make_unique<ClientAudioBuffer>();
            files[i] = std::make_unique<HVDeviceFile>(nullptr, nullptr);
            ASSERT_NE(files[i]->mBuffer.mapSystem(rings[i].get()), nullptr);
            files[i]->mOutChannels = 2;
            files[i]->mMaxFrames = kAudioSMMaxSamples / 2;
            files[i]->m_bIsFileReady = true;
            list.add(files[i].get());
        }
    }
    void TearDown() override {
        for (auto& f : files)
            list.remove(f.get());
    }
    // Every sample `value`, published up to frame 1,000.
    void fill(int i, int32_t value) {
        for (int32_t& s : rings[i]->ring.samples)
            s = value;
        rings[i]->ring.writeCount = 1000;
    }
    std::unique_ptr<ClientAudioBuffer> rings[2];
    std::unique_ptr<HVDeviceFile> files[2];
    TypedObjectList<HVDeviceFile> list;
};

TEST_F(Mixing, SumsAreClippedTo24BitsAndLeftJustified) {
    struct Case {
        int32_t a, b;
        uint32_t want;
    };
    const Case cases[] = {
        {0x400000, 0x3FFFFF, 0x7FFFFF00u}, // exactly the largest value
        {0x7FFFFF, 0x000001, 0x7FFFFF00u}, // beyond: clipped
        {-0x800000, -1, 0x80000000u},      // below the smallest: clipped
        {0x000100, -0x000200, 0xFFFF0000u},
    };
    for (const Case& c : cases) {
        fill(0, c.a);
        fill(1, c.b);
        int32_t out[8] = {};
        mixFileOutputs(list, out, 100, 4, 2, nullptr);
        for (int32_t v : out)
            EXPECT_EQ(static_cast<uint32_t>(v), c.want) << c.a << " + " << c.b;
    }
}

TEST_F(Mixing, OnlyThePreferredFileIsHeard) {
    fill(0, 0x100);
    fill(1, 0x200);
    int32_t out[4] = {};
    mixFileOutputs(list, out, 0, 2, 2, files[1].get());
    EXPECT_EQ(out[0], 0x200 << 8);
    files[1]->m_bIsFileReady = false;
    mixFileOutputs(list, out, 0, 2, 2, files[1].get());
    EXPECT_EQ(out[0], 0) << "a preferred file that is not ready leaves silence";
}

// The client's write position (count + offset) bounds what is heard: a frame it has not published,
// or one more than half a ring behind, is silence (its next write may be storing there), whether the
// file is read alone or mixed.
TEST_F(Mixing, OnlyFramesTheClientPublishedAreHeard) {
    const uint32_t half = kAudioSMMaxSamples / 2 / 2;
    struct Case {
        uint32_t count, offset, position;
        uint32_t heard; // bit f: frame f of 4 heard
    };
    const Case cases[] = {
        {100, 0, 100, 0b0000},              // nothing beyond the position yet
        {100, 2, 100, 0b0011},              // two frames at the offset
        {0xFFFFFFFEu, 4, 0, 0b0011},        // across the counter's wrap
        {98, 0, 100, 0b0000},               // behind the reader
        {100, 0, 96, 0b1111},               // all published
        {100 + half, 2, 100, 0b1100},       // the first two are over half a ring behind
    };
    for (const Case& c : cases) {
        fill(0, 0x100);
        rings[0]->ring.writeCount = c.count;
        rings[0]->ring.writeOffset = c.offset;
        int32_t alone[8];
        std::fill(std::begin(alone), std::end(alone), -1);
        ASSERT_TRUE(files[0]->readAudio(alone, c.position, 4, copySamples, 2));
        fill(1, 0x200);
        int32_t mixed[8] = {};
        mixFileOutputsUnclipped(list, mixed, c.position, 4, 2, nullptr);
        for (uint32_t f = 0; f < 4; ++f) {
            const bool heard = (c.heard >> f) & 1;
            EXPECT_EQ(alone[2 * f], heard ? 0x100 : 0) << "count " << c.count << " frame " << f;
            EXPECT_EQ(mixed[2 * f + 1], heard ? 0x300 : 0x200) << "count " << c.count << " frame " << f;
        }
    }
}

} // namespace
