// Bulk audio transfer blocks: claiming, the IN arrival markers and the OUT MIDI and control bytes.
#include "driver/devices/midi/AudioBulkIRP.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Gives each test one IN and one OUT block, attached and prepared. The pipe handles are just the
// addresses of two ints, and the queues start empty with the initial control byte.
class AudioBulkIRPTest : public ::testing::Test {
protected:
    void SetUp() override {
        in.init(this);
        out.init(this);
        ASSERT_TRUE(in.attach(2, &pipeIn));
        ASSERT_TRUE(out.attach(2, &pipeOut));
        EXPECT_FALSE(in.attach(2, &pipeIn)) << "one IRP a block";
        in.prepare(true, reinterpret_cast<USBD_PIPE_HANDLE>(&pipeIn));
        out.prepare(false, reinterpret_cast<USBD_PIPE_HANDLE>(&pipeOut));
        queues.init();
    }
    void TearDown() override {
        in.term();
        out.term();
    }
    AudioBulkIRP in, out;
    int pipeIn = 0, pipeOut = 0;
    MidiOutQueues queues;
};

// Release alone doesn't free a block for the next claim: sequence stays set until the finished
// transfer has been processed, which the test imitates by writing 0 to it.
TEST_F(AudioBulkIRPTest, ClaimBuildsTheTransferAndRefusesWhileBusyOrUnprocessed) {
    ASSERT_TRUE(in.claimIn(1));
    EXPECT_EQ(in.urb()->TransferBufferLength, AudioBulkIRP::kTransferBytes);
    EXPECT_EQ(in.urb()->TransferFlags, static_cast<ULONG>(USBD_TRANSFER_DIRECTION_IN));
    EXPECT_EQ(in.urb()->TransferBuffer, in.block(0));
    EXPECT_EQ(in.sequence, 1);
    EXPECT_FALSE(in.claimIn(2)) << "in flight";
    in.release();
    EXPECT_FALSE(in.claimIn(2)) << "completed but not processed: sequence still set";
    in.sequence = 0;
    EXPECT_TRUE(in.claimIn(2));
    EXPECT_EQ(in.requestNumber, 2);
    EXPECT_FALSE(in.claimOut(3, queues)) << "an IN block is no OUT block";
    in.release();
    // The second release finds the block already free and must leave inUse at 0.
    in.release();
    EXPECT_EQ(in.inUse.load(), 0) << "release never goes below free";
}

TEST_F(AudioBulkIRPTest, ArrivalIsTheHighestBlockWhoseMarkersChanged) {
    ASSERT_TRUE(in.claimIn(1));
    EXPECT_EQ(in.arrivedUntil(0), 0u);
    // The device writes blocks 0..39; block 39's data happens to keep marker B, not marker A.
    for (uint32_t b = 0; b < 40; ++b)
        std::memset(in.block(b), 0x11, 504);
    // Each block's markers are its last 8 bytes, 504 to 511, which the fills above leave alone.
    // Blocks 39 and 12 are the only ones with a changed marker, yet the answer is 40: one past the
    // highest changed block, whatever the blocks below it show.
    std::memset(in.block(39) + 504, 0, 4);
    std::memset(in.block(12) + 504, 0, 8);
    EXPECT_EQ(in.arrivedUntil(0), 40u);
    EXPECT_EQ(in.arrivedUntil(40), 40u);
    std::memset(in.block(255) + 508, 0, 4);
    EXPECT_EQ(in.arrivedUntil(40), 256u);
}

TEST_F(AudioBulkIRPTest, OutBlocksCarryFillerAndTheControlByteWith0x18) {
    queues.controlByte = 0xFF;
    ASSERT_TRUE(out.claimOut(1, queues));
    for (uint32_t b = 0; b < AudioBulkIRP::kBlocks; ++b) {
        ASSERT_EQ(out.block(b)[AudioBulkIRP::kMidiByte], 0xFD);
        ASSERT_EQ(out.block(b)[AudioBulkIRP::kControlByte], 0xFF) << "nothing written: stays 0xFF";
    }
    EXPECT_EQ(out.midiSequence, 1);
    out.release();
    out.sequence = 0;
    // sequence is clear here, but midiSequence still holds the block.
    EXPECT_FALSE(out.claimOut(2, queues)) << "MIDI may still go into it";
    out.midiSequence = 0;
    const uint8_t c = 0x41;
    queues.controlFifo.write(&c, 1);
    ASSERT_TRUE(out.claimOut(2, queues));
    // 0x41 | 0x18 is 0x59, and the one queued byte serves every block of the transfer.
    for (uint32_t b = 0; b < AudioBulkIRP::kBlocks; ++b)
        ASSERT_EQ(out.block(b)[AudioBulkIRP::kControlByte], 0x41 | 0x18) << b;
    EXPECT_EQ(queues.controlByte.load(), 0x41 | 0x18) << "the ORed value stays";
}

TEST_F(AudioBulkIRPTest, ABlockInFlightAtAStartStaysUnusable) {
    ASSERT_TRUE(out.claimOut(1, queues));
    // Preparing a block while it is in flight must not make it usable; the prepare after release
    // does, and it also resets sequence and the memory.
    out.prepare(false, nullptr);
    EXPECT_FALSE(out.usable());
    out.release();
    out.prepare(false, reinterpret_cast<USBD_PIPE_HANDLE>(&pipeOut));
    EXPECT_TRUE(out.usable());
    EXPECT_EQ(out.sequence, 0);
    EXPECT_EQ(out.block(7)[AudioBulkIRP::kControlByte], 0) << "memory zeroed at every start";
    EXPECT_TRUE(out.claimOut(2, queues));
}

} // namespace
