// What other makers' units answer the device object's control requests, from arbitrary bytes: the
// firmware scan (version, channel counts, text), the Elektron unit id, the input
// selector and the device rate and digital lock (with its retries), the TEAC switch byte, the bulk stream
// mode, the rate register, the digital-out status and the interrupt-IN reply. Each request fails or gets up
// to the asked length of bytes and a reported length that may be anything. Nothing is read or written outside
// the caller's buffers, the firmware text stays terminated, and a device's channel counts and rate stay what
// the driver can stream. Waits run on the virtual clock: the requests run on a registered thread while this
// one moves the clock on.
#include "driver/core/ByteReader.h"
#include "driver/stream/HVDevice.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzKernel.h"
#include "fuzz/FuzzWorker.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/Kernel.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using fuzzing::Reader;

using fuzzing::check;

using RepliesKernel = fuzzing::ReplyingKernelDevice;

struct Subject {
    uint16_t vendor, product;
};
// Firmware-scanned with an input selector, Elektron, channel counts from firmware, TEAC US-366 (text,
// digital-out status, switches), TEAC UC3 (stereo mix), a rate-register device, a vendor-protocol
// bulk device whose digital rate sets its channels.
constexpr Subject kSubjects[] = {{0x0A4A, 0x6A02}, {0x1935, 0x0004}, {0x15E4, 0x0071}, {0x0644, 0x8041},
                                 {0x0644, 0x8048}, {0x0926, 0x0100}, {0x0A4A, 0xD064}};
constexpr int32_t kRates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};

struct Rig {
    Rig() { platform::kernel::start(); }
    RepliesKernel kernel;
};

void requests(Rig& rig, Reader& in) {
    const Subject s = kSubjects[in.take<uint8_t>() % std::size(kSubjects)];
    const bool highSpeed = in.take<uint8_t>() & 1;
    rig.kernel.in = &in;
    HVDevice device(nullptr, &rig.kernel, nullptr, true);
    const uint8_t d[18] = {18,
                           1,
                           0x00,
                           static_cast<uint8_t>(highSpeed ? 2 : 1),
                           0,
                           0,
                           0,
                           64,
                           static_cast<uint8_t>(s.vendor),
                           static_cast<uint8_t>(s.vendor >> 8),
                           static_cast<uint8_t>(s.product),
                           static_cast<uint8_t>(s.product >> 8),
                           0x00,
                           0x01,
                           1,
                           2,
                           0,
                           1};
    ByteReader reader(d, sizeof d);
    device.initDeviceSpecific(reader);
    if (highSpeed) device.setUSB2Device();
    CurrentConfig& cfg = device.mSettings.header.config;
    ClockSettings& clock = device.mSettings.header.clock;
    cfg.rate = kRates[in.take<uint8_t>() % std::size(kRates)];
    clock.DigitalOutMode = in.take<uint8_t>() % 3;

    for (int step = 0; step < 8 && in.more(); ++step) {
        switch (in.take<uint8_t>() % 8) {
        case 0:
            device.scanFirmwareVersion();
            check(std::memchr(device.mFirmwareText, 0, sizeof device.mFirmwareText) != nullptr);
            break;
        case 1: {
            int32_t selector = -1;
            device.updateInputSelector(&selector, in.take<uint8_t>() & 1);
            check(selector >= 0 && selector <= 0xFF);
            break;
        }
        case 2:
            device.setStereoMixMode(in.take<uint32_t>(), in.take<uint8_t>() & 1);
            break;
        case 3:
            device.us3xxReadSwitches();
            break;
        case 4:
            device.setBulkStreamMode(1 + in.take<uint8_t>() % 32);
            break;
        case 5:
            device.writeRateRegister(in.take<uint8_t>());
            break;
        case 6:
            device.writeDigitalOutStatus();
            break;
        default: {
            InterruptInReply reply{};
            device.readInterruptIn(&reply);
            break;
        }
        }
        check(cfg.inChannels >= 0 && cfg.inChannels <= 32 && cfg.outChannels >= 0 && cfg.outChannels <= 32);
        check(clock.measuredRate <= 0xFFFFFF);
    }
    rig.kernel.in = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::ClockedWorker& worker = fuzzing::ClockedWorker::get();
    static Rig* rig = new Rig;
    Reader in{data, size};
    // Every wait of the requests is bounded (the lock's retries, the selector's pauses).
    worker.run([&] { requests(*rig, in); }, std::chrono::milliseconds(10), 100000);
    // The device's service thread was stopped with it; it frees its own object after its signal,
    // which must fall inside this run, or libFuzzer counts a leak and runs the input again.
    platform::kernel::joinEndedSystemThreads();
    return 0;
}
