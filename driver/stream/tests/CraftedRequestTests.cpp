// Stream forms no virtual unit has, on crafted requests to a device object over a function device
// that keeps every request pending. The Elektron Analog Four: its OUT packets carry a header of
// sample count and running sample counter before the audio, its IN packets a header the input path
// reads past, and its IN chain neither multiplies packets at high speed nor skips a frame when no
// block is free. Feedback and keep-alive pipes: their requests, the feedback error policy and the
// lateness of their chains.
#include "driver/core/ByteReader.h"
#include "driver/core/WorkQueueThread.h"
#include "driver/core/tests/TraceCapture.h"
#include "driver/stream/HVDevice.h"
#include "driver/stream/SampleConverters.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/Kernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// The tests place or look for audio from byte 54 of a packet: two bytes of frame count, four of
// running counter, then 48 bytes that the output path leaves alone.
constexpr uint32_t kHeader = 54;

// A function device that keeps every submitted request pending.
class PendingKernel : public KernelDevice {
public:
    // Fails with a length of zero, so code that asks the device something gets neither data nor a
    // byte count left over from its own request.
    NTSTATUS deviceRequest(uint8_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t, void*, uint32_t& length, bool,
                           int32_t, bool) override {
        length = 0;
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS readDeviceDescriptor(uint8_t*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS configureDevice(bool) override { return STATUS_SUCCESS; }
    void unconfigureDevice() override {}
    NTSTATUS resetAndReconfigure() override { return STATUS_SUCCESS; }
    NTSTATUS restartDevice() override { return STATUS_SUCCESS; }
    void suspendMidiChild() override {}
    void resumeMidiChild() override {}
    uint32_t xmosGetFrequency(USBEndpoint*, USBEndpoint*, const DeviceSpecific&) override { return 0; }
    bool xmosSetFrequency(USBEndpoint*, USBEndpoint*, uint32_t, const DeviceSpecific&) override { return true; }
    bool setPipePacketSize(USBEndpoint*, uint32_t) override { return true; }
    // Reads a plain field, so a test decides whether a chain is on time by placing its frame
    // before or after this one.
    uint32_t getCurrentFrame() override { return frame; }
    bool isRemovalInProgress() const override { return false; }
    bool isDriverSetupActive() const override { return false; }
    int32_t ioIncrement(IoTag, CallSite) override { return 1; }
    int32_t ioDecrement(IoTag, CallSite) override { return 0; }
    PDEVICE_OBJECT lowerDevice() const override { return nullptr; }
    void notifyBridgeClient(uint32_t, uint32_t) override {}
    void buildDeviceMixer(uint16_t, uint16_t, DeviceMixerInfo& block) override { std::memset(&block, 0, sizeof block); }
    bool applyDeviceMixer(uint16_t, uint16_t, DeviceMixerInfo&, DeviceMixerInfo&, bool& restart) override {
        restart = false;
        return false;
    }
    // Records the work code instead of running the work. A test can then see that a restart was
    // asked for while the stream itself stays as it was.
    bool postWork(uint8_t code) override {
        work.push_back(code);
        return true;
    }
    // Accepts the request but never completes it, so its block stays claimed until the fixture
    // releases it. The recorded pointers refer to blocks in the device's pools and are not owned
    // here; they must not be used after the device is gone.
    bool submitIsoc(IsocSubmit kind, HVIsocRB* rb, USBEndpoint*) override {
        submitted.push_back({kind, rb});
        return true;
    }
    struct Submitted {
        IsocSubmit kind;
        HVIsocRB* rb;
    };
    std::vector<Submitted> submitted;
    std::vector<uint8_t> work;
    uint32_t frame = 1000;
};

// An endpoint filled in by hand, without a descriptor. Transfer type 1 is isochronous, and bit
// 0x80 of the address makes it an IN pipe. The pipe handle is just a non-null value, which
// PendingKernel ignores.
std::unique_ptr<USBEndpoint> isoEndpoint(uint8_t address, uint16_t packetSize, uint8_t interval = 1) {
    auto e = std::make_unique<USBEndpoint>(nullptr);
    e->bEndpointAddress = address;
    e->bmAttributes = 1;
    e->mMaxPacketSize = packetSize;
    e->mTransactions = 1;
    e->bInterval = interval;
    e->mPipeHandle = reinterpret_cast<void*>(0x1234);
    return e;
}

// Most significant byte first, the reverse of USB descriptor fields: the bytes 00 00 01 E0 give
// 480.
uint32_t bigEndian(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

// A device at high speed, 2 channels of 24 bits each way at 48 kHz, streaming.
class CraftedStream : public ::testing::Test {
protected:
    // Puts the device into the streaming state by setting its fields directly, without going
    // through a stream start. The ids come first, through a device descriptor in which they are
    // stored low byte first (0x1935 as 35 19), because the device-specific setup reads them from
    // there.
    void open(uint16_t vendor, uint16_t product) {
        platform::kernel::start();
        device = std::make_unique<HVDevice>(nullptr, &kernel, nullptr, true);
        const uint8_t descriptor[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64,
                                        static_cast<uint8_t>(vendor), static_cast<uint8_t>(vendor >> 8),
                                        static_cast<uint8_t>(product), static_cast<uint8_t>(product >> 8),
                                        0x00, 0x01, 1, 2, 0, 1};
        ByteReader reader(descriptor, sizeof descriptor);
        device->initDeviceSpecific(reader);
        device->setUSB2Device();
        device->mDeviceData.mIns.initHardware(2, 2, 24);
        device->mDeviceData.mOuts.initHardware(2, 2, 24);
        device->mSettings.header.config.inChannels = 2;
        // 48000 frames a second over 8000 microframes a second is six frames a microframe, a whole
        // number, so the OUT packets in these tests are equally long.
        device->mFramePattern.initForDevice(48000, device->mDeviceData, true, nullptr);
        device->mIsoInDecoder = usbDecode24_HML;
        device->mIsoOutEncoder = usbEncode24_HML;
        device->allocateIsocRBs(2);
        device->m_pcInPipeIsoc = in.get();
        device->m_pcOutPipe = out.get();
        device->mIsocInRBs.initForStream(in.get());
        device->mIsocOutRBs.initForStream(out.get());
        // Set by hand because no start routine runs. The error tests rely on it being true here,
        // as they watch it drop to false when the stream breaks.
        device->m_bStreamingStarted = true;
        ring->init(2, 48000);
    }
    // PendingKernel completes nothing, so each block in the four pools is released and marked done
    // here before the device is destroyed. The streaming flag is cleared first, so the device is
    // no longer marked as running while its blocks are taken back. The endpoints are fixture
    // members and outlive the device.
    void TearDown() override {
        device->m_bStreamingStarted = false;
        for (HVIsocRBPool* pool : {&device->mIsocInRBs, &device->mIsocOutRBs, &device->mFeedbackRBs,
                                   &device->mKeepAliveRBs})
            for (int32_t i = 0; i < pool->count(); ++i) {
                pool->at(i).release();
                pool->at(i).markDone();
            }
        device.reset();
        // The kernel's threads wait on this test's clock: they stop before it goes.
        platform::kernel::shutdown();
    }

    // Declared first, and therefore destroyed last, after the members that may still ask for the
    // time.
    platform::Clock::VirtualScope clock;
    TraceCapture trace;
    PendingKernel kernel;
    std::unique_ptr<USBEndpoint> in = isoEndpoint(0x81, 512), out = isoEndpoint(0x02, 512);
    std::unique_ptr<HVDevice> device;
    std::unique_ptr<AudioSM> ring = std::make_unique<AudioSM>();
};

class AnalogFour : public CraftedStream {
protected:
    void SetUp() override { open(0x1935, 0x0004); }
};

TEST_F(AnalogFour, OutPacketsCarryTheirSampleCountAndTheRunningCounterBeforeTheAudio) {
    // Fills the buffers with a pattern, so that bytes the output path does not write can be told
    // from bytes it sets to zero.
    for (int32_t i = 0; i < device->mIsocOutRBs.count(); ++i) {
        HVIsocRB& rb = device->mIsocOutRBs.at(i);
        std::memset(rb.getBuffer(), 0xAB, rb.mBufferSize);
    }
    // Two requests, to show that the counter runs on across the boundary: the first ends at 40 * 6
    // = 240 and the second at 480.
    device->requestIsocOut_CallbackBased();
    device->requestIsocOut_CallbackBased();
    ASSERT_EQ(kernel.submitted.size(), 2u);
    uint32_t counter = 0;
    for (const auto& s : kernel.submitted) {
        EXPECT_EQ(s.kind, IsocSubmit::OutCallbackBased);
        const _URB_ISOCH_TRANSFER* urb = s.rb->getUrb();
        ASSERT_EQ(urb->NumberOfPackets, 40u) << "five frames of eight microframes";
        for (uint32_t p = 0; p < urb->NumberOfPackets; ++p) {
            const USBD_ISO_PACKET_DESCRIPTOR& d = s.rb->mPackets[p];
            const uint8_t* packet = s.rb->getBuffer() + d.Offset;
            const uint32_t samples = bigEndian(packet, 2);
            EXPECT_EQ(samples, 6u) << "48 kHz: six frames a microframe";
            // Six frames of two 3-byte samples are 36 bytes, so with the header each packet is 90
            // bytes long.
            ASSERT_EQ(d.Length, samples * 6 + kHeader);
            counter += samples;
            // The counter already includes the packet that carries it: the first packet says 6,
            // not 0, and the second says 12.
            ASSERT_EQ(bigEndian(packet + 2, 4), counter) << "packet " << p;
            for (uint32_t b = 6; b < kHeader; ++b)
                ASSERT_EQ(packet[b], 0xAB) << "the rest of the header is not written";
            for (uint32_t b = kHeader; b < d.Length; ++b)
                ASSERT_EQ(packet[b], 0) << "silence without a client";
        }
    }
    EXPECT_EQ(device->mRtsFramePosOut, counter) << "the output position moved by every packet's frames";
}

// Builds one received request by hand and runs it through the input path into the ring. The sample
// values count upwards across the packets, so a lost, repeated or shifted sample shows up in the
// comparison.
TEST_F(AnalogFour, InPacketsAreDecodedFromBehindTheirHeader) {
    HVIsocRB* rb = device->mIsocInRBs.claimAndFill(1, 100, 8, 8);
    ASSERT_NE(rb, nullptr);
    // Eight microframes of six frames: header (count, counter), then 24-bit samples high byte first.
    std::vector<int32_t> want;
    uint32_t value = 0;
    for (uint32_t p = 0; p < 8; ++p) {
        USBD_ISO_PACKET_DESCRIPTOR& d = rb->mPackets[p];
        uint8_t* packet = rb->getBuffer() + d.Offset;
        // A non-zero filler in the header: if decoding began too early, these bytes would turn up
        // as samples.
        std::memset(packet, 0x77, kHeader);
        packet[0] = 0, packet[1] = 6;
        for (uint32_t s = 0; s < 12; ++s, ++value) {
            uint8_t* at = packet + kHeader + 3 * s;
            at[0] = static_cast<uint8_t>(value >> 16), at[1] = static_cast<uint8_t>(value >> 8), at[2] = static_cast<uint8_t>(value);
            // The decoder leaves a 24-bit sample in the upper three bytes of a 32-bit word, so the
            // value 5 is expected as 0x500.
            want.push_back(static_cast<int32_t>(value << 8));
        }
        d.Length = kHeader + 36;
    }
    device->rtsProcessIsocInWithRBElektron(ring.get(), rb);
    // The two ring fields are added to get the number of frames written: eight packets of six
    // frames are 48, or 96 samples in two channels.
    EXPECT_EQ(ring->writeCount + ring->writeOffset, 48u);
    std::vector<int32_t> got(96);
    uint32_t position = 0;
    ring->read(position, got.data(), 48, nullptr, copySamples);
    EXPECT_EQ(got, want);
    EXPECT_EQ(device->mIsocInNumErrors, 0u);
    // The test claimed this block itself, so it also gives it back.
    rb->release();
}

// A packet decodes only bytes that arrived in it: where its count claims more frames than it carries,
// or it was cut short, the missing frames are silence, never what an earlier transfer left in the
// request's buffer (here 0x55 everywhere).
TEST_F(AnalogFour, InFramesThatNeverArrivedAreSilenceNotAnEarlierTransfersBytes) {
    HVIsocRB* rb = device->mIsocInRBs.claimAndFill(1, 100, 8, 8);
    ASSERT_NE(rb, nullptr);
    // Covers the buffer up to the end of the last packet's 512 bytes, so a read past the received
    // length of any packet meets the old pattern.
    std::memset(rb->getBuffer(), 0x55, rb->mPackets[7].Offset + 512);
    struct Packet {
        uint32_t length;  // bytes the bus says arrived
        uint8_t claimed;  // the header's frame count
        uint32_t carried; // frames of audio among the bytes that arrived
    };
    const Packet packets[8] = {
        {kHeader + 36, 6, 6}, {kHeader + 12, 6, 2},  // claims six, carries two
        {kHeader, 6, 0},      {6, 6, 0},             // the header alone; only its count
        {0, 0, 0},            {kHeader + 36, 6, 6},  // nothing arrived
        {kHeader + 30, 6, 5}, {kHeader + 36, 40, 6}, // one short; claims past its slot
    };
    // Starts at 1 so that no real sample is zero. A zero read back from the ring can then be taken
    // as silence and left out of the comparison.
    int32_t value = 1;
    std::vector<int32_t> heard;
    for (uint32_t p = 0; p < 8; ++p) {
        USBD_ISO_PACKET_DESCRIPTOR& d = rb->mPackets[p];
        uint8_t* packet = rb->getBuffer() + d.Offset;
        // With fewer than two bytes received the count is not written either. The empty packet
        // therefore still has 0x5555 where its count would be, and using that stale number would
        // be an error.
        if (packets[p].length >= 2) packet[0] = 0, packet[1] = packets[p].claimed;
        for (uint32_t s = 0; s < 2 * packets[p].carried; ++s, ++value) {
            uint8_t* at = packet + kHeader + 3 * s;
            at[0] = 0, at[1] = static_cast<uint8_t>(value >> 8), at[2] = static_cast<uint8_t>(value);
            heard.push_back(value << 8);
        }
        d.Length = packets[p].length;
    }
    device->rtsProcessIsocInWithRBElektron(ring.get(), rb);
    const uint32_t frames = ring->writeCount + ring->writeOffset;
    // The packets carry 6 + 2 + 0 + 0 + 0 + 6 + 5 + 6 = 25 frames. The ring may hold more, since
    // missing frames are filled with silence; the test does not fix how many.
    ASSERT_GE(frames, heard.size() / 2);
    std::vector<int32_t> got(2 * frames);
    uint32_t position = 0;
    ring->read(position, got.data(), frames, nullptr, copySamples);
    std::vector<int32_t> sounding;
    for (int32_t sample : got) {
        // The low byte is masked off because the 24-bit sample sits above it; three stale bytes of
        // 0x55 would decode to 0x555555 in the upper part.
        ASSERT_NE(sample & ~0xFF, 0x55555500) << "a sample of the earlier transfer";
        if (sample) sounding.push_back(sample);
    }
    EXPECT_EQ(sounding, heard) << "every frame that arrived, in order";
    rb->release();
}

// Starts at the limit of forty, so the errors of a single request are enough to pass it. The break
// has to happen within that same call, which must also leave the streaming flag cleared.
TEST_F(AnalogFour, MoreThanFortyInputErrorsBreakTheStream) {
    device->mIsocInNumErrors = 40;
    HVIsocRB* rb = device->mIsocInRBs.claimAndFill(1, 100, 8, 8);
    ASSERT_NE(rb, nullptr);
    for (uint32_t p = 0; p < 8; ++p)
        rb->mPackets[p].Length = 0; // nothing arrived
    device->rtsProcessIsocInWithRBElektron(ring.get(), rb);
    EXPECT_GT(device->mIsocInNumErrors, 40u);
    EXPECT_TRUE(trace.contains("rtsIsocInputElektron ISOC mIsocInNumErrors:"));
    EXPECT_TRUE(trace.contains("HVDevice::irqlOnStreamBroken from HVDevice::rtsIsocInputElektron"));
    EXPECT_FALSE(device->m_bStreamingStarted);
    rb->release();
}

// Ten requests of five frames start at 2000, 2005 and so on up to 2045, leaving 2050 as the next
// frame. PendingKernel gives no block back, so the eleventh call finds none free and must leave
// that frame unchanged.
TEST_F(AnalogFour, ItsInChainAsksOnePacketPerFrameAndSkipsNoFrameWhenNoBlockIsFree) {
    device->mFramesPerRequest = 5;
    device->mNextTransactionFrameIn = 2000;
    for (int i = 0; i < 10; ++i)
        device->requestIsocInElektron();
    ASSERT_EQ(kernel.submitted.size(), 10u);
    EXPECT_EQ(kernel.submitted[0].kind, IsocSubmit::InElektron);
    EXPECT_EQ(kernel.submitted[0].rb->getUrb()->NumberOfPackets, 5u) << "not multiplied at high speed";
    EXPECT_EQ(kernel.submitted[9].rb->getUrb()->StartFrame, 2045u);
    EXPECT_EQ(device->mNextTransactionFrameIn, 2050u);
    device->requestIsocInElektron();
    EXPECT_TRUE(trace.contains("HVDevice::requestIsocInElektron() no free-irp found"));
    EXPECT_EQ(kernel.submitted.size(), 10u);
    EXPECT_EQ(device->mNextTransactionFrameIn, 2050u) << "the chain keeps its frame";
}

// An audio-class device with a feedback pipe (one 3-byte value a millisecond) and a keep-alive pipe.
class FeedbackPipes : public CraftedStream {
protected:
    // The feedback and keep-alive pipes are added on top of the common stream. Their pools are
    // prepared here because open() prepares just the audio ones.
    void SetUp() override {
        open(0x200C, 0x1007);
        device->m_pcFeedbackPipe = feedback.get();
        device->m_pcOutPipeKeepAlive = keepAlive.get();
        device->mFeedbackRBs.initForStream(feedback.get());
        device->mKeepAliveRBs.initForStream(keepAlive.get());
        device->mFramesPerRequest = 5;
    }
    // At high speed an interval of 4 means 2^3 = 8 microframes, one packet a millisecond. The
    // keep-alive pipe keeps the default interval of 1, a packet in each microframe.
    std::unique_ptr<USBEndpoint> feedback = isoEndpoint(0x83, 4, 4), keepAlive = isoEndpoint(0x04, 4);
};

// Both requests cover five frames, but the pipes' intervals give them different packet counts: 5
// for feedback and 5 * 8 = 40 for keep-alive. Each chain still moves on by five frames, as its
// position counts milliseconds and not packets.
TEST_F(FeedbackPipes, RequestsTakeAPacketAMillisecondAndKeepAliveSendsFourZeroBytesAMicroframe) {
    device->mNextTransactionFrameFeedback = 3000;
    device->mNextTransactionFrameKeepAlive = 4000;
    device->requestIOFeedback();
    device->requestIOKeepAlive();
    ASSERT_EQ(kernel.submitted.size(), 2u);
    const _URB_ISOCH_TRANSFER* fb = kernel.submitted[0].rb->getUrb();
    EXPECT_EQ(kernel.submitted[0].kind, IsocSubmit::FeedbackIn);
    EXPECT_EQ(fb->NumberOfPackets, 5u);
    EXPECT_EQ(fb->StartFrame, 3000u);
    EXPECT_EQ(device->mNextTransactionFrameFeedback, 3005u);

    HVIsocRB* ka = kernel.submitted[1].rb;
    EXPECT_EQ(kernel.submitted[1].kind, IsocSubmit::KeepAlive);
    ASSERT_EQ(ka->getUrb()->NumberOfPackets, 40u);
    EXPECT_EQ(ka->getUrb()->StartFrame, 4000u);
    for (uint32_t p = 0; p < 40; ++p) {
        ASSERT_EQ(ka->mPackets[p].Length, 4u);
        for (uint32_t b = 0; b < 4; ++b)
            ASSERT_EQ(ka->getBuffer()[ka->mPackets[p].Offset + b], 0);
    }
    EXPECT_EQ(device->mNextTransactionFrameKeepAlive, 4005u);
}

TEST_F(FeedbackPipes, LateChainsRestartTheStream) {
    // Pointers to members let both chains run through the same steps: the frame field to set, the
    // function that continues the chain and the trace text it leaves when late.
    struct Case {
        const char* trace;
        void (HVDevice::*next)();
        uint32_t HVDevice::*frame;
    };
    const Case cases[] = {
        {"ISOC FEEDBACK CALLBACK to late", &HVDevice::initNextTransactionFeedback,
         &HVDevice::mNextTransactionFrameFeedback},
        {"initNextTransactionKeepAlive CALLBACK to late", &HVDevice::initNextTransactionKeepAlive,
         &HVDevice::mNextTransactionFrameKeepAlive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        // Both lists are emptied for each chain, so the counts below belong to the current case
        // alone.
        kernel.work.clear();
        kernel.submitted.clear();
        // On time: the next request goes out at its frame.
        (*device).*c.frame = kernel.frame + 2;
        ((*device).*c.next)();
        EXPECT_EQ(kernel.submitted.size(), 1u);
        EXPECT_TRUE(kernel.work.empty());
        // Its frame has passed: no request, the chain moves past the current frame and the stream restarts.
        (*device).*c.frame = kernel.frame - 3;
        ((*device).*c.next)();
        EXPECT_TRUE(trace.contains(c.trace));
        EXPECT_EQ(kernel.submitted.size(), 1u);
        // With the current frame at 1000, the chain was due at 997 and is moved to 1004, ahead of
        // the bus again.
        EXPECT_EQ((*device).*c.frame, kernel.frame + 4);
        EXPECT_EQ(kernel.work, std::vector<uint8_t>{WORK_RESTART_STREAM});
    }
}

// The counter is set by hand to either side of the limit: a completion with 40 errors leaves the
// stream running, one with 41 breaks it.
TEST_F(FeedbackPipes, MoreThanFortyFeedbackErrorsBreakTheStream) {
    FeedbackValueList values{};
    device->mFeedbackNumErrors = 40;
    device->isocReadCompleteFeedback(nullptr, values);
    EXPECT_TRUE(device->m_bStreamingStarted) << "forty are tolerated";
    device->mFeedbackNumErrors = 41;
    device->isocReadCompleteFeedback(nullptr, values);
    EXPECT_TRUE(trace.contains("HVDevice::irqlOnStreamBroken from isocReadCompleteFeedback-ISOC_FEEDBACK_MAX_ERR"));
    EXPECT_FALSE(device->m_bStreamingStarted);
}

} // namespace
