// Fuzz target: the isochronous input path as an IN completion hands it over. A request block whose
// packet descriptors (offset, length, status), packet count and bytes are arbitrary goes through the
// device object's input work (frame-pattern repair, decoding, channel handling, the input ring, the
// error policy) for a plain audio-class device, the Elektron Analog Four (packet headers, its own
// pattern check) and a vendor-protocol device, at full or high speed, with any decoder on any of its
// paths, channel count and rate. Nothing may be read or written outside the block's buffer, the
// scratch or the ring. With bit 4 of the mode byte the block is a completed feedback request
// instead: its values are gathered as the completion does and handed to the feedback check of a
// pipe polled every microframe or every millisecond (bit 5).
#include "driver/core/ByteReader.h"
#include "driver/stream/HVDevice.h"
#include "driver/stream/SampleConverters.h"
#include "fuzz/FuzzKernel.h"
#include "platform/kernel/Kernel.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint32_t u8() { return at < size ? data[at++] : 0; }
    uint32_t u16() { return u8() | u8() << 8; }
    uint32_t u32() { return u16() | u16() << 16; }
};

// What the device object asks of its function device; nothing of it matters to the input path.
using QuietKernel = fuzzing::QuietKernelDevice;

struct Subject {
    uint16_t vendor, product;
};
constexpr Subject kSubjects[] = {{0x200C, 0x1007}, {0x1935, 0x0004}, {0x0A4A, 0x5B01}};
constexpr UsbDecoder kDecoders[] = {usbDecode16, usbDecode16MSB, usbDecode16MonoToStereo, usbDecode24,
                                    usbDecode24_2to6, usbDecode24_2to4, usbDecode24_4to6, usbDecode32,
                                    usbDecode24_HML, usbDecode24_HLM};
constexpr uint32_t kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

struct Rig {
    Rig() {
        platform::kernel::start();
        for (size_t i = 0; i < std::size(kSubjects); ++i) {
            devices[i] = std::make_unique<HVDevice>(nullptr, &kernel, nullptr, true);
            const uint8_t d[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64,
                                   static_cast<uint8_t>(kSubjects[i].vendor), static_cast<uint8_t>(kSubjects[i].vendor >> 8),
                                   static_cast<uint8_t>(kSubjects[i].product), static_cast<uint8_t>(kSubjects[i].product >> 8),
                                   0x00, 0x01, 1, 2, 0, 1};
            ByteReader reader(d, sizeof d);
            devices[i]->initDeviceSpecific(reader);
        }
        for (int speed = 0; speed < 2; ++speed) {
            endpoints[speed] = std::make_unique<USBEndpoint>(nullptr);
            USBEndpoint& e = *endpoints[speed];
            e.bEndpointAddress = 0x81;
            e.bmAttributes = 1;
            e.mMaxPacketSize = speed ? 1024 : 1023;
            e.mTransactions = speed ? 3 : 1;
            e.bInterval = 1;
            e.mPipeHandle = reinterpret_cast<void*>(0x1234);
            pools[speed].init(4);
            pools[speed].allocate(speed == 1, 2);
            pools[speed].initForStream(endpoints[speed].get());
            feedback[speed] = std::make_unique<USBEndpoint>(nullptr);
            feedback[speed]->bEndpointAddress = 0x83;
            feedback[speed]->bmAttributes = 0x11;
            feedback[speed]->mMaxPacketSize = 4;
            feedback[speed]->bInterval = speed ? 4 : 1;
        }
    }
    QuietKernel kernel;
    std::unique_ptr<HVDevice> devices[std::size(kSubjects)];
    std::unique_ptr<USBEndpoint> endpoints[2];
    HVIsocRBPool pools[2];
    std::unique_ptr<USBEndpoint> feedback[2]; // bInterval 1 and 4
    AudioSM ring;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig* rig = new Rig;
    Reader in{data, size};
    const uint32_t subject = in.u8() % std::size(kSubjects);
    const uint32_t mode = in.u8();
    const bool highSpeed = (mode & 1) != 0;
    const bool elektron = subject == 1 && (mode & 2);
    // Bits 2-3: the widest converter path the decoders may take (scalar to AVX-512).
    limitConverterPath(static_cast<ConverterPath>((mode >> 2) & 3));
    HVDevice& device = *rig->devices[subject];
    const uint32_t channels = 1 + in.u8() % 32;
    const uint32_t rate = kRates[in.u8() % std::size(kRates)];
    const uint32_t bytesPerSample = 2 + in.u8() % 3;

    device.mIsoInDecoder = kDecoders[in.u8() % std::size(kDecoders)];
    device.mSettings.header.config.inChannels = static_cast<int32_t>(channels);
    device.mFramePattern.InitFramePattern(rate, bytesPerSample, channels, bytesPerSample, 2, highSpeed, nullptr);
    device.mIsocInNumErrors = in.u8();
    device.m_bStreamingStarted = true;
    rig->ring.init(channels, rate);

    HVIsocRBPool& pool = rig->pools[highSpeed ? 1 : 0];
    const uint32_t packets = 1 + in.u8() % (highSpeed ? HVIsocRB::kPacketsHighSpeed : HVIsocRB::kPacketsFullSpeed);
    HVIsocRB* rb = pool.claimAndFill(1, 100, packets, highSpeed ? packets / 8 + 1 : packets);
    if (!rb) return 0;
    _URB_ISOCH_TRANSFER* urb = rb->getUrb();
    urb->NumberOfPackets = in.u8() % (rb->mCapacity + 4); // a count the stack got wrong, too
    for (uint32_t i = 0; i < rb->mCapacity; ++i) {
        rb->mPackets[i].Offset = in.u8() & 1 ? in.u32() : in.u16();
        rb->mPackets[i].Length = in.u8() & 1 ? in.u32() : in.u16() % 1100;
        rb->mPackets[i].Status = in.u32();
    }
    // The rest of the input is the received bytes, repeated over the buffer.
    uint8_t* buffer = rb->getBuffer();
    const size_t rest = size - std::min(size, in.at);
    for (uint32_t i = 0; i < rb->mBufferSize; ++i)
        buffer[i] = rest ? data[in.at + i % rest] : static_cast<uint8_t>(i);

    if (mode & 0x10) {
        FeedbackValueList values{};
        uint32_t badLengths = 0;
        values.count = rb->feedbackValues(values.values, FeedbackValueList::kMaxValues, badLengths);
        device.mFeedbackNumErrors = (device.mIsocInNumErrors & 0x3F) + badLengths;
        device.m_pcFeedbackPipe = rig->feedback[(mode >> 5) & 1].get();
        device.isocReadCompleteFeedback(rb, values);
        device.m_pcFeedbackPipe = nullptr;
    } else if (elektron)
        device.rtsProcessIsocInWithRBElektron(&rig->ring, rb);
    else
        device.rtsProcessIsocInWithRB(&rig->ring, rb);
    rb->release();
    rb->markDone();
    return 0;
}
