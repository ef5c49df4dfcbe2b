// The bulk audio input of other makers' bulk-streaming devices as the USB stack completes it: a
// started bulk stream's seven IN transfers go down to a lower device that holds them; the input
// writes any bytes into any run of a held transfer's 512-byte blocks (over their arrival markers or
// not), completes transfers with any status, and runs the real-time pass that decodes the blocks
// that arrived, for a plain and a bit-sliced device at any channel count and rate, any codec path and any
// stream mode the unit answers. Nothing may be read or written outside the transfers, the scratch or the
// ring, and a stop gets every transfer back.
#include "driver/core/ByteReader.h"
#include "driver/stream/HVDevice.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzKernel.h"
#include "platform/kernel/Kernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

using fuzzing::Reader;

using fuzzing::check;

using RepliesKernel = fuzzing::ReplyingKernelDevice;
using fuzzing::forgetTransfer;

constexpr uint16_t kVendor = 0x0A4A;
constexpr uint16_t kProducts[] = {0x0003, 0xD064}; // plain DMA codecs, the bit-sliced D064
constexpr int32_t kRates[] = {44100, 48000, 88200, 96000};

struct Rig {
    Rig() {
        platform::kernel::start();
        platform::kernel::registerDriver("fuzzbulklower", fuzzing::holdingLowerEntry);
        PDRIVER_OBJECT driver = platform::kernel::driverObject("fuzzbulklower");
        check(driver && IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &kernel.lower) ==
                            STATUS_SUCCESS);
        for (size_t i = 0; i < std::size(kProducts); ++i) {
            devices[i] = std::make_unique<HVDevice>(nullptr, &kernel, nullptr, true);
            // The input runs the real-time pass itself: the device's own thread, woken by the
            // completions, would submit transfers beside it, behind the stop's last look.
            devices[i]->threadBank().disableThreadFunc();
            const uint8_t d[18] = {18,
                                   1,
                                   0x00,
                                   0x02,
                                   0,
                                   0,
                                   0,
                                   64,
                                   static_cast<uint8_t>(kVendor),
                                   static_cast<uint8_t>(kVendor >> 8),
                                   static_cast<uint8_t>(kProducts[i]),
                                   static_cast<uint8_t>(kProducts[i] >> 8),
                                   0x00,
                                   0x01,
                                   1,
                                   2,
                                   0,
                                   1};
            ByteReader reader(d, sizeof d);
            devices[i]->initDeviceSpecific(reader);
            devices[i]->setUSB2Device();
            check(devices[i]->isBulkStreamingDevice());
            pipes[i] = std::make_unique<USBEndpoint>(nullptr);
            pipes[i]->bEndpointAddress = 0x86;
            pipes[i]->bmAttributes = 2;
            pipes[i]->mMaxPacketSize = 512;
            pipes[i]->mPipeHandle = reinterpret_cast<void*>(0x5678);
            devices[i]->m_pcInPipeBulk = pipes[i].get();
            check(devices[i]->allocateBulkIrps(static_cast<CCHAR>(kernel.lower->StackSize + 1)));
        }
    }
    RepliesKernel kernel;
    std::unique_ptr<HVDevice> devices[std::size(kProducts)];
    std::unique_ptr<USBEndpoint> pipes[std::size(kProducts)];
    AudioSM ring;
};

AudioBulkIRP* blockOf(HVDevice& device, PIRP irp) {
    for (AudioBulkIRP& b : device.mBulkInBlocks)
        if (b.irp() == irp) return &b;
    return nullptr;
}

// Completes a held transfer as the stack would, at dispatch level.
void complete(PIRP irp, NTSTATUS status) {
    if (!IoSetCancelRoutine(irp, nullptr)) return;
    forgetTransfer(irp);
    irp->IoStatus.Status = status;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(irp, 0);
    KeLowerIrql(old);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig* rig = new Rig;
    Reader in{data, size};
    const size_t which = in.take<uint8_t>() % std::size(kProducts);
    HVDevice& device = *rig->devices[which];
    const uint8_t channels = in.take<uint8_t>();
    CurrentConfig& cfg = device.mSettings.header.config;
    cfg.inChannels = which == 1 ? 8 << (channels % 3) : 2 * (1 + channels % 16);
    cfg.outChannels = cfg.inChannels;
    cfg.rate = kRates[in.take<uint8_t>() % std::size(kRates)];
    rig->ring.init(static_cast<uint32_t>(cfg.inChannels), static_cast<uint32_t>(cfg.rate));
    // Any implementation path of the codecs that the processor runs.
    const auto path = static_cast<DmaCodecPath>(in.take<uint8_t>() % kDmaCodecPathCount);
    selectDMACodecs(0);
    if (dmaCodecPathAvailable(path)) std::copy_n(dmaCodecEntries(path), kDmaCodecCount, DmaCodecTable.codecs);
    // The unit's answer to the stream-mode request comes from the input too.
    rig->kernel.in = &in;
    device.resetBulkCounters();
    const bool started = device.startBulkStream();
    rig->kernel.in = nullptr;
    if (started) {
        for (int record = 0; record < 48 && in.more() && !fuzzing::heldTransfers.empty(); ++record) {
            const uint8_t how = in.take<uint8_t>();
            PIRP irp = fuzzing::heldTransfers[(how & 7) % fuzzing::heldTransfers.size()];
            AudioBulkIRP* block = blockOf(device, irp);
            check(block != nullptr);
            switch ((how >> 3) % 4) {
            case 0: {
                // Bytes of the unit into a run of blocks: markers overwritten or kept.
                const uint32_t first = in.take<uint8_t>();
                const uint32_t count = 1 + in.take<uint8_t>() % 16;
                const std::vector<uint8_t> bytes = in.bytes(AudioBulkIRP::kBlockBytes);
                for (uint32_t b = first; b < std::min(first + count, AudioBulkIRP::kBlocks); ++b) {
                    uint8_t* p = block->block(b);
                    const size_t n = (how & 0x80) ? bytes.size() : std::min<size_t>(bytes.size(), 504);
                    if (n) std::memcpy(p, bytes.data(), n);
                }
                break;
            }
            case 1:
                complete(irp, (how & 0x80) ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS);
                break;
            default:
                break;
            }
            // The real-time pass: decode what arrived, then give the stack new transfers.
            if (how & 0x40) {
                const int32_t decoded = device.rtsProcessBulkIn(&rig->ring);
                check(decoded >= 0 &&
                      decoded <= static_cast<int32_t>(AudioBulkIRP::kBlocks * HVDevice::kBulkBlocks));
                while (device.isStreaming() && fuzzing::heldTransfers.size() < 7) {
                    const size_t before = fuzzing::heldTransfers.size();
                    device.bulkAudioIn();
                    if (fuzzing::heldTransfers.size() == before) break;
                }
            }
        }
    }
    device.m_bStreamingStarted = false;
    device.stopBulkRequests(true);
    check(fuzzing::heldTransfers.empty());
    for (const AudioBulkIRP& b : device.mBulkInBlocks)
        check(!b.inFlight());
    return 0;
}
