// Fuzz target: I/O-control records sent to the driver over the virtual synthesizer, as a client
// would send them through DeviceIoControl.
//   byte 0     file kind (the five kinds, in order)
//   byte 1     function (0-65)
//   byte 2     0xC5: a stream the run leaves running ends with the unit's removal in the middle of
//              it rather than with the driver's stop
//   bytes 3-4  output length (little-endian, up to 8,192); byte 5 bit 7 asks for the descriptor
//              dump's 98,584 bytes instead
//   byte 5     bits 0-1: the record in the output buffer, as input only, in both, or a null output
//   the rest   the record (zero-padded to the length)
// Built twice: fuzz_driver_ioctl sends every function but the four that change the device for good
// (reset, stream configuration, halt, reconfigure), fuzz_driver_lasting_ioctls only those four, so
// that the common runs keep one machine and only the second target pays for a fresh one each run.
// The machine runs on the virtual clock and is kept from run to run; each run opens its files afresh,
// so that what a run left on its files (an APC, a client ring, the single instance, a request still
// pending) goes with their close at its end. A run that changed the device for good (one of those
// functions, or a unit that went away: reset, reboot) ends by replacing the machine with a fresh
// one, its registry empty and the unit plugged again. A run that left the unit streaming (the
// driver streams on after its last client detached) has 20 ms of the stream, which the driver then
// stops as it does after a hardware error; a stream that will not stop, or one byte 2 asks to, is
// ended by the unit's removal, and a fresh unit is plugged into the same machine.
#include "driver/HVKernelDevice.h"
#include "driver/HVSubDeviceExtension.h"
#include "driver/core/WorkQueueThread.h"
#include "driver/stream/HVDevice.h"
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

constexpr uint8_t kRemoveWhileStreaming = 0xC5;
#ifdef ORVIX_LASTING_IOCTLS
constexpr bool kLastingOnly = true;
constexpr const char* kTarget = "fuzz_driver_lasting_ioctls";
#else
constexpr bool kLastingOnly = false;
constexpr const char* kTarget = "fuzz_driver_ioctl";
#endif
const char* const kSuffixes[] = {"", "\\IO_ASIO", "\\IO_SINGLE_INSTANCE", "\\CONTROL", "\\FW_UPDATE"};

struct Rig {
    platform::Clock::VirtualScope clock;
    std::vector<HANDLE> files;
    std::shared_ptr<sim::Synthesizer> unit;
    bool ready = false;

    void settle() { clock.clock().settle(); }
    void run(std::chrono::milliseconds d, std::chrono::milliseconds step = 10ms) {
        settle();
        for (auto t = 0ms; t < d; t += step) {
            clock.clock().advance(step);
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
        settle();
    }
    // A fresh file of every kind on the unit plugged now; false when the unit's own file cannot be
    // opened (it is gone or going). A kind the driver refuses stays an invalid handle.
    bool open() {
        closeFiles();
        const std::string p = path();
        if (p.empty()) return false;
        for (const char* suffix : kSuffixes)
            files.push_back(CreateFileA((p + suffix).c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        return files[0] != INVALID_HANDLE_VALUE;
    }
    // A fresh machine with one unit and a file of every kind. `settleFirst`: the unit may be coming
    // back from a reset, and is started before the machine goes.
    void rebuild(bool settleFirst = true) {
        closeFiles();
        if (settleFirst) run(1000ms, 100ms);
        platform::Machine::shutdown();
        forgetSettings();
        plugFreshUnit();
    }
    // The unit replaced by a fresh one in the machine that is kept, after a stream ended by its
    // removal: what that changed is the unit's and its device object's, and both go with the unplug
    // (a machine rebuilt instead cost twenty runs, its threads joined and started again).
    void replug() {
        closeFiles();
        platform::usb::Bus& bus = platform::Machine::get().bus();
        for (platform::usb::DeviceId id : bus.devices())
            if (bus.parentHub(id) == platform::usb::kRootHub) bus.unplug(id);
        settle();
        for (int i = 0; i < 100 && anyDevice(); ++i) {
            clock.clock().advance(10ms);
            settle();
        }
        if (anyDevice()) return rebuild(false);
        // The device's own threads have ended: joined now, not kept until the machine goes.
        platform::kernel::joinEndedSystemThreads();
        forgetSettings();
        plugFreshUnit();
    }
    // What earlier runs stored (device settings, clock sources) is not a fresh unit's. The hives'
    // own folders stay: the kernel's registry calls hold them.
    static void forgetSettings() {
        std::error_code ignored;
        const std::filesystem::path registry = std::string(std::getenv("ORVIX_ROOT")) + "/registry";
        for (const auto& hive : std::filesystem::directory_iterator(registry, ignored))
            for (const auto& key : std::filesystem::directory_iterator(hive.path(), ignored))
                if (key.is_directory(ignored)) std::filesystem::remove_all(key.path(), ignored);
    }
    void plugFreshUnit() {
        unit = std::make_shared<sim::Synthesizer>(sim::UnitConfig{});
        platform::Machine::get().bus().plug(unit);
        run(200ms);
        ready = open();
    }
    // Any device object of the driver, the unit's or one on its way out.
    static bool anyDevice() {
        PDRIVER_OBJECT driver = platform::kernel::driverObject("ORVIXUSB");
        return driver && driver->DeviceObject;
    }
    // The driver's device object for the unit, while it serves one.
    static HVKernelDevice* kernelDevice() {
        PDRIVER_OBJECT driver = platform::kernel::driverObject("ORVIXUSB");
        for (PDEVICE_OBJECT d = driver ? driver->DeviceObject : nullptr; d; d = d->NextDevice)
            if (d->DeviceType == kDeviceTypeFdo)
                if (HVKernelDevice* kd = HVKernelDevice::fromDevice(d); kd && kd->mpDevice) return kd;
        return nullptr;
    }
    static bool inFlight(HVDevice& d) {
        return d.isStreaming() || d.mIsocInRBs.hasPending() || d.mIsocOutRBs.hasPending() ||
               d.mFeedbackRBs.hasPending() || d.mKeepAliveRBs.hasPending();
    }
    // The stream stopped on the driver's worker, as after a hardware error, without rebuilding the
    // machine (most of a run's cost when it did); false when it is still running or has requests out.
    // A unit that goes meanwhile (the stream may have asked for a reset) takes its device with it.
    bool stopStream() {
        HVKernelDevice* kd = kernelDevice();
        if (!kd || !kd->postWork(WORK_STOP_STREAM_AFTER_HW_ERROR)) return false;
        for (int i = 0; i < 200; ++i) {
            settle();
            if (kernelDevice() != kd) return false;
            if (!inFlight(*kd->mpDevice)) {
                // A fresh machine's first stream sends the rate to the unit: so does the next run's.
                kd->mpDevice->mbRateApplied = false;
                return true;
            }
            clock.clock().advance(10ms);
        }
        return false;
    }
    // What the unit recorded of the run's traffic (for tests that look at it) goes within the run:
    // memory a run keeps makes libFuzzer run the input again under a leak check.
    void forgetTraffic() {
        unit->hardware()->clearRequestLog();
        unit->clearCapturedOutput();
    }
    void shutdown() {
        closeFiles();
        settle();
        platform::Machine::shutdown();
    }
};

Rig& rig() {
    static Rig* r = [] {
        fuzzing::usePrivateRoot(kTarget);
        fuzzing::fillBoundedCaches(kTarget);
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
    if (!r.ready || !r.open()) r.rebuild();
    if (!r.ready) return 0;
    const uint32_t kind = data[0] % 5;
    const uint32_t function = data[1] % 66;
    const bool lasting = function == 7 || function == 9 || function == 37 || function == 40;
    if (lasting != kLastingOnly) {
        r.closeFiles();
        r.forgetTraffic();
        return 0;
    }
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
    // A device changed for good, or a unit that went away or stopped serving (reset, reboot into its
    // boot loader), is plugged again. An invalid handle is no sign of that: it is mostly the record's
    // own (an APC's thread or event), and a file that really went is found by the next run's open.
    if (lasting || status == static_cast<LONG>(STATUS_DELETE_PENDING) ||
        status == static_cast<LONG>(STATUS_DEVICE_REMOVED)) {
        r.rebuild(); // the driver's unload and the machine's end are reached here
    } else {
        r.closeFiles(); // what the run left on them goes within the run
        // The driver streams on once its last client detached: a stream the run started is
        // stopped, so that the next run finds the unit as every run does.
        if (HVKernelDevice* kd = Rig::kernelDevice(); kd && kd->mpDevice->isStreaming()) {
            r.run(20ms); // its first frames are the run's to reach
            if (data[2] == kRemoveWhileStreaming || !r.stopStream()) r.replug();
        }
    }
    r.closeFiles();
    r.forgetTraffic();
    return 0;
}
