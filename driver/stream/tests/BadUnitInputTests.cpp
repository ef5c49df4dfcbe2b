// A unit that sends nothing but bad bytes for an hour: a misaligned isochronous IN packet in every
// packet slot and bad controller groups on every MIDI IN read, through the device object's input
// readers and the MIDI engine's completions, with a client restarting its stream every second. Every
// one of them is traced through the kernel's debug output (no sink), and the heap of the process
// stays where it was once the trace ring had filled.
#include "driver/core/ByteReader.h"
#include "driver/stream/HVDevice.h"
#include "driver/stream/HVIsocRB.h"
#include "driver/stream/tests/QuietKernel.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/DebugLog.h"
#include "platform/kernel/Kernel.h"

#include <gtest/gtest.h>

#include "tests/support/HeapInUse.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

using testsupport::heapInUse;

// The unit's side of the MIDI IN pipe: reads wait here until the test answers them. A fixed array,
// so that holding them costs the heap nothing.
struct HeldReads {
    std::array<PIRP, 8> irps{};
    size_t count = 0;

    void hold(PIRP irp) {
        if (count < irps.size()) irps[count++] = irp;
    }
    PIRP take() {
        if (count == 0) return nullptr;
        PIRP irp = irps[0];
        std::copy(irps.begin() + 1, irps.begin() + count, irps.begin());
        --count;
        return irp;
    }
    void forget(PIRP irp) {
        auto end = irps.begin() + count;
        auto it = std::find(irps.begin(), end, irp);
        if (it == end) return;
        std::copy(it + 1, end, it);
        --count;
    }
};
HeldReads gHeld;

void cancelHeldRead(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    gHeld.forget(irp);
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, 0);
}

NTSTATUS holdReads(PDEVICE_OBJECT, PIRP irp) {
    auto* urb = static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
    if (urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, cancelHeldRead);
        gHeld.hold(irp);
        return STATUS_PENDING;
    }
    urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, 0);
    return STATUS_SUCCESS;
}

NTSTATUS unitEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = holdReads;
    return STATUS_SUCCESS;
}

// Answers the oldest waiting read with `bytes`, as the USB stack completes it (dispatch level).
bool answerRead(const uint8_t* bytes, uint32_t count) {
    PIRP irp = gHeld.take();
    if (!irp || !IoSetCancelRoutine(irp, nullptr)) return false;
    auto* urb = static_cast<_URB_BULK_OR_INTERRUPT_TRANSFER*>(
        IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
    const uint32_t n = std::min(count, urb->TransferBufferLength);
    std::memcpy(urb->TransferBuffer, bytes, n);
    urb->TransferBufferLength = n;
    urb->Hdr.Status = USBD_STATUS_SUCCESS;
    irp->IoStatus.Status = STATUS_SUCCESS;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(irp, 0);
    KeLowerIrql(old);
    return true;
}

// The bus below the device object: isochronous IN requests wait here until their last frame has
// passed; the bus frame is the virtual millisecond.
class UnitKernel : public QuietKernel {
public:
    bool submitIsoc(IsocSubmit kind, HVIsocRB* rb, USBEndpoint*) override {
        if (kind != IsocSubmit::In || count == held.size()) return false;
        held[count++] = rb;
        return true;
    }
    uint32_t getCurrentFrame() override { return frame; }
    // The oldest request whose frames are all over, taken off the list; null when none is.
    HVIsocRB* takeCompleted() {
        if (count == 0) return nullptr;
        HVIsocRB* rb = held[0];
        if (rb->mStartFrame + rb->getUrb()->NumberOfPackets > frame) return nullptr;
        std::copy(held.begin() + 1, held.begin() + count, held.begin());
        --count;
        return rb;
    }

    std::array<HVIsocRB*, 16> held{};
    size_t count = 0;
    uint32_t frame = 1000;
};

// A TEAC US-366 at full speed, two 24-bit channels in at 44.1 kHz: one IN packet a millisecond,
// processed in the completions.
class BadUnitInput : public ::testing::Test {
protected:
    void SetUp() override {
        gHeld = {};
        platform::kernel::registerDriver("badunitpipe", unitEntry);
        kernelRunning = std::make_unique<KernelRunning>();
        PDRIVER_OBJECT driver = platform::kernel::driverObject("badunitpipe");
        ASSERT_NE(driver, nullptr);
        ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &lower), STATUS_SUCCESS);

        block = HvDriverSM::create();
        ASSERT_NE(block, nullptr);
        device = std::make_unique<HVDevice>(block, &kernel, nullptr, true);
        const uint8_t descriptor[18] = {18,   1,    0x00, 0x02, 0,    0, 0, 64, 0x44,
                                        0x06, 0x41, 0x80, 0x00, 0x01, 1, 2, 0,  1};
        ByteReader reader(descriptor, sizeof descriptor);
        device->initDeviceSpecific(reader);
        device->mIsoInDecoder = usbDecode24;
        device->mSettings.header.config.inChannels = 2;
        device->mSettings.header.config.rate = 44100;
        device->mFramePattern.InitFramePattern(44100, 3, 2, 3, 2, false, nullptr);
        block->mInput.init(2, 44100);

        inEndpoint.bEndpointAddress = 0x82;
        inEndpoint.bmAttributes = 1;
        inEndpoint.mMaxPacketSize = 294;
        inEndpoint.mTransactions = 1;
        inEndpoint.bInterval = 1;
        inEndpoint.mPipeHandle = reinterpret_cast<void*>(0x1234);
        device->allocateIsocRBs(2);
        device->m_pcInPipeIsoc = &inEndpoint;
        device->mIsocInRBs.initForStream(&inEndpoint);
        device->mbCallbackBasedProcessing = true; // as at full speed

        midiIn.bEndpointAddress = 0x87;
        midiIn.bmAttributes = 3;
        midiIn.mMaxPacketSize = 64;
        midiIn.mPipeHandle = reinterpret_cast<void*>(0x87);
        midiOut.bEndpointAddress = 0x07;
        midiOut.bmAttributes = 2;
        midiOut.mMaxPacketSize = 64;
        midiOut.mPipeHandle = reinterpret_cast<void*>(0x07);
        device->midiHost();
        device->mMidiEngine.attachPipes(lower, true, &midiIn, &midiOut);
        device->mMidiEngine.configure(static_cast<CCHAR>(lower->StackSize + 1), false);
        device->mMidiEngine.start();
        ASSERT_EQ(gHeld.count, MidiEngine::kInRequests);

        // A client whose stream restarts every second attaches again each time.
        clientRing = std::make_unique<ClientAudioBuffer>();
        clientRing->ring.init(2, 44100);
        clientRing->mTriggerFrames = 256;
        clientRing->triggerBase = 0xFFFFFFFFu;
        clientRing->armed = 1;
        client = std::make_unique<HVDeviceFile>(device.get(), nullptr);
        client->mBuffer.mapSystem(clientRing.get());
        device->mStreamingFiles.add(client.get());

        ASSERT_TRUE(device->requestStart(false));
        ASSERT_GT(kernel.count, 0u);
    }
    void TearDown() override {
        if (device) {
            device->mMidiEngine.stop();
            device->m_bStreamingStarted = false;
            while (kernel.count > 0) {
                HVIsocRB* rb = kernel.held[--kernel.count];
                rb->release();
                rb->markDone();
            }
            if (client) device->mStreamingFiles.remove(client.get());
            client.reset();
            device->midiEngineTerminate();
            device.reset();
        }
        if (block) HvDriverSM::term(block);
        if (lower) IoDeleteDevice(lower);
        kernelRunning.reset();
        platform::kernel::unregisterDriver("badunitpipe");
    }

    // One virtual millisecond of the unit: the IN requests whose frames are over complete with every
    // packet a byte short of whole frames, as the completion routine hands them on; one MIDI IN read
    // gets bad groups; the client restarts every second.
    void millisecond() {
        kernel.frame = static_cast<uint32_t>(1000 + ms);
        while (HVIsocRB* rb = kernel.takeCompleted()) {
            const uint32_t n = rb->getUrb()->NumberOfPackets;
            for (uint32_t i = 0; i < n; ++i) {
                USBD_ISO_PACKET_DESCRIPTOR& packet = rb->mPackets[i];
                packet.Length = ((rb->mStartFrame + i) % 10 == 9 ? 45 : 44) * 6 - 1;
                packet.Status = 0;
                std::memset(rb->getBuffer() + packet.Offset, 0x5A, packet.Length);
            }
            packets += n;
            device->onIsocReadComplete(rb);
            rb->release();
            device->onIsocRequestFinished();
        }
        ASSERT_GT(kernel.count, 0u) << "the IN chain goes on at " << ms << " ms";

        // Groups with a bad cable byte, a bad status and a controller the unit does not have.
        static const uint8_t badMidi[] = {0x0C, 0x90, 1, 2, 0x0B, 0x91, 3, 4, 0x0B, 0xB0, 0x7F, 5};
        ASSERT_TRUE(answerRead(badMidi, sizeof badMidi)) << "at " << ms << " ms";
        ++midiReads;

        if (ms % 1000 == 999) {
            client->m_bIsFileReady = false;
            device->mbFilesChanged = true;
        }
        clock.clock().advance(1ms);
        ++ms;
    }

    platform::Clock::VirtualScope clock;
    std::unique_ptr<KernelRunning> kernelRunning;
    PDEVICE_OBJECT lower = nullptr;
    UnitKernel kernel;
    HvDriverSM* block = nullptr;
    std::unique_ptr<HVDevice> device;
    USBEndpoint inEndpoint{nullptr}, midiIn{nullptr}, midiOut{nullptr};
    std::unique_ptr<ClientAudioBuffer> clientRing;
    std::unique_ptr<HVDeviceFile> client;
    uint64_t ms = 0, packets = 0, midiReads = 0;
};

TEST_F(BadUnitInput, AnHourOfBadPacketsAndBadMidiLeavesTheHeapFlat) {
    constexpr uint64_t kHour = 3'600'000; // packets, and MIDI reads: one a millisecond each
    // Settles until the trace ring is full.
    while (ms < 10'000)
        ASSERT_NO_FATAL_FAILURE(millisecond());
    ASSERT_GT(platform::kernel::debugLinesDropped(), 0u);
    const uint64_t droppedBefore = platform::kernel::debugLinesDropped();
    const size_t heapBefore = heapInUse();
    const int64_t startNs = clock.clock().nowNs();
    const uint64_t packetsBefore = packets, readsBefore = midiReads;

    while (packets - packetsBefore < kHour || midiReads - readsBefore < kHour)
        ASSERT_NO_FATAL_FAILURE(millisecond());

    const size_t heapAfter = heapInUse();
    const int64_t elapsedMs = (clock.clock().nowNs() - startNs) / 1'000'000;
    EXPECT_GE(elapsedMs, 3'600'000);
    EXPECT_LE(elapsedMs, 3'600'010) << "one packet a millisecond";
    const uint64_t traced = platform::kernel::debugLinesDropped() - droppedBefore;
    // A line a bad packet, one a bad group (three a read), one a restart of the client.
    EXPECT_GE(traced, kHour * 4 + kHour / 1000) << "lines traced in the hour";
    EXPECT_LT(heapAfter, heapBefore + 300 * 1024) << "heap before " << heapBefore << ", after " << heapAfter;
    RecordProperty("linesTraced", std::to_string(traced));
    RecordProperty("heapGrowth",
                   std::to_string(static_cast<int64_t>(heapAfter) - static_cast<int64_t>(heapBefore)));
    EXPECT_TRUE(platform::kernel::debugContains("FPO frame not aligned - received 263 bytes"));
    EXPECT_TRUE(platform::kernel::debugContains("us366ParseMidi puChar[0] is 0C"));
    EXPECT_TRUE(platform::kernel::debugContains("us366ParseMidi puChar[1] is 91"));
    EXPECT_TRUE(platform::kernel::debugContains("HVDeviceFile::rtsAttach"));
    EXPECT_TRUE(device->m_bStreamingStarted) << "packets a byte short are repaired, the stream goes on";
    EXPECT_EQ(device->mMidiEngine.pending(), static_cast<int32_t>(MidiEngine::kInRequests) + 1)
        << "every answered read was issued again";
}

} // namespace
