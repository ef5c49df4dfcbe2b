// Fuzz target: I/O-control records sent to the driver over the virtual synthesizer, as a client
// would send them through DeviceIoControl.
//   byte 0     file kind (the five kinds, in order)
//   byte 1     function (0-65)
//   byte 2     confirms the functions that change the device for good (reset, stream configuration,
//              halt, reconfigure: 0xC5), so that most inputs exercise the request decoding
//   bytes 3-4  output length (little-endian, up to 8,192); byte 5 bit 7 asks for the descriptor
//              dump's 98,584 bytes instead
//   byte 5     bits 0-1: the record in the output buffer, as input only, in both, or a null output
//   the rest   the record (zero-padded to the length)
// The machine runs on the virtual clock for the whole run; a unit that went away (reset, reboot,
// removal) is plugged again with fresh handles.
#include "driver/HVKernelDevice.h"
#include "fuzz/FuzzRoot.h"
#include "fuzz/FuzzWarmUp.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/Kernel.h"
#include "platform/usb/Machine.h"
#include "platform/win32/DeviceIo.h"
#include "platform/win32/Handles.h"
#include "platform/win32/SetupApi.h"
#include "sim/Synthesizer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr uint8_t kConfirm = 0xC5;
const char* const kSuffixes[] = {"", "\\IO_ASIO", "\\IO_SINGLE_INSTANCE", "\\CONTROL", "\\FW_UPDATE"};

struct Rig {
    platform::Clock::VirtualScope clock;
    std::vector<HANDLE> files;
    bool ready = false;

    void settle() { clock.clock().settle(); }
    void run(std::chrono::milliseconds d) {
        settle();
        for (auto t = 0ms; t < d; t += 10ms) {
            clock.clock().advance(10ms);
            settle();
        }
    }
    static std::string path() {
        HDEVINFO set = SetupDiGetClassDevsA(&kHVDeviceInterfaceGuidValue, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) return {};
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        std::string found;
        if (SetupDiEnumDeviceInterfaces(set, nullptr, &kHVDeviceInterfaceGuidValue, 0, &data)) {
            char buffer[512];
            auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer, nullptr, nullptr))
                found = detail->DevicePath;
        }
        SetupDiDestroyDeviceInfoList(set);
        return found;
    }
    void closeFiles() {
        for (HANDLE h : files)
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        files.clear();
    }
    // A fresh machine with one unit and a file of every kind.
    void rebuild() {
        closeFiles();
        platform::Machine::shutdown();
        platform::Machine::get().bus().plug(std::make_shared<sim::Synthesizer>(sim::UnitConfig{}));
        run(200ms);
        const std::string p = path();
        for (const char* suffix : kSuffixes)
            files.push_back(
                p.empty() ? INVALID_HANDLE_VALUE
                          : CreateFileA((p + suffix).c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ready = !p.empty();
    }
    void shutdown() {
        closeFiles();
        settle();
        platform::Machine::shutdown();
    }
};

Rig& rig() {
    static Rig* r = [] {
        fuzzing::usePrivateRoot("fuzz_driver_ioctl");
        fuzzing::fillBoundedCaches("fuzz_driver_ioctl");
        auto* created = new Rig;
        std::atexit([] { rig().shutdown(); });
        return created;
    }();
    return *r;
}

// Sent from the fuzzing thread when the request cannot wait on virtual time, else from a client
// thread while time moves.
LONG send(Rig& r, HANDLE h, uint32_t code, bool waits, void* input, uint32_t inputLength, void* output,
          uint32_t outputLength) {
    OVERLAPPED overlapped{};
    if (!waits) {
        DeviceIoControl(h, code, input, inputLength, output, outputLength, nullptr, &overlapped);
        return static_cast<LONG>(overlapped.Internal);
    }
    std::atomic<bool> done{false};
    std::thread client = platform::startRegisteredThread([&] {
        DeviceIoControl(h, code, input, inputLength, output, outputLength, nullptr, &overlapped);
        DWORD bytes = 0;
        GetOverlappedResult(h, &overlapped, &bytes, TRUE);
        done = true;
    });
    r.settle();
    for (int i = 0; i < 3000 && !done; ++i) {
        r.clock.clock().advance(10ms);
        r.settle();
    }
    client.join();
    return static_cast<LONG>(overlapped.Internal);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    Rig& r = rig();
    if (!r.ready) r.rebuild();
    if (!r.ready) return 0;
    const uint32_t kind = data[0] % 5;
    const uint32_t function = data[1] % 66;
    const bool lasting = function == 7 || function == 9 || function == 37 || function == 40;
    if (lasting && data[2] != kConfirm) return 0;
    const uint32_t length = data[5] & 0x80 ? static_cast<uint32_t>(sizeof(DeviceDescriptorInfo))
                                           : (data[3] | data[4] << 8) % 8193u;
    const uint32_t mode = data[5] & 3;
    std::vector<uint8_t> record(length + 1, 0);
    std::memcpy(record.data(), data + 6, std::min<size_t>(size - 6, length));
    std::vector<uint8_t> output = record;
    void* input = nullptr;
    uint32_t inputLength = 0;
    void* out = output.data();
    switch (mode) {
    case 1: // the record as input only
        input = record.data(), inputLength = length;
        out = nullptr;
        break;
    case 2: // one buffer both ways
        input = output.data(), inputLength = length;
        break;
    case 3:
        out = nullptr;
        break;
    default:
        break;
    }
    const LONG status = send(r, r.files[kind], hvIoctlCode(function), lasting || function == 52, input,
                             inputLength, out, out ? length : 0);
    // A unit that went away or stopped serving (reset, reboot into its boot loader) is plugged again.
    if (status == static_cast<LONG>(STATUS_DELETE_PENDING) ||
        status == static_cast<LONG>(STATUS_DEVICE_REMOVED) ||
        status == static_cast<LONG>(STATUS_INVALID_HANDLE))
        r.ready = false;
    return 0;
}
