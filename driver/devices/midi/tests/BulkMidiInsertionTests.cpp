// MIDI in the bulk OUT stream against a device model that takes 4,410 blocks a second in order from
// transfers queued at start: every byte arrives once and in order, ahead of the device, at about 500
// bytes a second.
#include "driver/devices/midi/BulkMidiInsertion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(BulkMidiInsertion, CableBytesReachTheDeviceInOrderAtAbout500ASecond) {
    constexpr uint32_t kRate = 44100, kFramesPerBlock = 10, kBlocksPerSecond = kRate / kFramesPerBlock;
    int pipe = 0;
    AudioBulkIRP blocks[8];
    MidiOutQueues queues;
    queues.init();
    queues.controlByte = 0xFF;
    for (AudioBulkIRP& irp : blocks) {
        irp.init(nullptr);
        ASSERT_TRUE(irp.attach(2, &pipe));
        irp.prepare(false, reinterpret_cast<USBD_PIPE_HANDLE>(&pipe));
    }
    USBMidiPattern pattern;
    pattern.initForBulk(kRate, kFramesPerBlock);
    std::vector<uint8_t> sent(1500);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<uint8_t>(i % 0x7F);
    ASSERT_EQ(queues.mcPort1.write(sent.data(), static_cast<uint32_t>(sent.size())), sent.size());

    // Seven transfers in flight; the device takes them in request order.
    int32_t next = 1;
    std::vector<AudioBulkIRP*> queue;
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(blocks[i].claimOut(next++, queues));
        queue.push_back(&blocks[i]);
    }
    auto freeBlock = [&]() -> AudioBulkIRP* {
        for (AudioBulkIRP& irp : blocks)
            if (!irp.inFlight()) return &irp;
        return nullptr;
    };

    BulkOutMidiClock clock{0, 0, 0, kBlocksPerSecond};
    std::vector<uint8_t> received;
    uint64_t taken = 0; // blocks the device has read
    for (int32_t ms = 1; ms <= 2000; ++ms) {
        clock.currentFrame = ms;
        const uint64_t due = static_cast<uint64_t>(ms) * kBlocksPerSecond / 1000;
        while (taken < due && !queue.empty()) {
            AudioBulkIRP* front = queue.front();
            const uint8_t byte = front->block(static_cast<uint32_t>(taken % 256))[AudioBulkIRP::kMidiByte];
            if (byte != 0xFD) received.push_back(byte);
            if (++taken % 256 == 0) {
                // Completion: the device finished the transfer; it is processed and queued again.
                clock.lastSequence = front->requestNumber;
                clock.lastFrame = ms;
                front->midiSequence = 0;
                front->sequence = 0;
                front->release();
                queue.erase(queue.begin());
                AudioBulkIRP* again = freeBlock();
                ASSERT_NE(again, nullptr);
                ASSERT_TRUE(again->claimOut(next++, queues));
                queue.push_back(again);
            }
        }
        insertBulkOutMidi(blocks, 8, clock, pattern, queues.mcPort1);
    }
    // The first completion comes after 58 ms; from then on about 500 bytes a second.
    EXPECT_GT(received.size(), 850u);
    EXPECT_LT(received.size(), 1050u);
    // Bytes placed ahead of the device are read when it gets there.
    for (size_t q = 0; q < queue.size(); ++q)
        for (uint32_t block = q == 0 ? static_cast<uint32_t>(taken % 256) : 0; block < 256; ++block) {
            const uint8_t byte = queue[q]->block(block)[AudioBulkIRP::kMidiByte];
            if (byte != 0xFD) received.push_back(byte);
        }
    EXPECT_TRUE(std::equal(received.begin(), received.end(), sent.begin())) << "in order, none lost or repeated";
    EXPECT_EQ(received.size() + queues.mcPort1.count(), sent.size()) << "every byte taken was delivered";
    for (AudioBulkIRP& irp : blocks)
        irp.term();
}

} // namespace
