// Fuzz target: isochronous IN completions while a client streams. One unit on the virtual clock,
// opened as an audio client opens it (main handle with the block mapped, single-instance handle with
// its wake-up event, its own ring attached), so that the driver's read requests run and complete
// through the bus. Each input is a run of steps, 6 bytes each:
//   byte 0  bits 0-2: what the bus does to the next audio IN transfers (nothing, a transaction
//           error, a stall, late by some frames, never completing until cancelled, an error on
//           the MIDI IN pipe); bit 3: the unit's bytes come from the input
//   byte 1  the packets' status (a table of USBD statuses and the packet fault), or raw with bit 7
//   byte 2  the request's status (a table of NT statuses)
//   byte 3  how many transfers the fault hits (1-4); frames late for a late one
//   byte 4  milliseconds of virtual time the step runs (1-16)
//   byte 5  bytes the unit puts in each packet when they come from the input (0: none)
// The rest of the input is the bytes the unit sends, repeated. A unit that stops serving (a
// hardware failure, a device gone) is plugged again with fresh handles for the next input.
#include "driver/HVKernelDevice.h"
#include "fuzz/FuzzRoot.h"
#include "fuzz/FuzzWarmUp.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/Kernel.h"
#include "platform/usb/Bus.h"
#include "platform/usb/Machine.h"
#include "platform/win32/DeviceIo.h"
#include "platform/win32/Handles.h"
#include "platform/win32/SetupApi.h"
#include "sim/SynthDescriptors.h"
#include "sim/Synthesizer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The virtual unit, whose audio IN packets carry the input's bytes while told to.
class FuzzedUnit : public sim::Synthesizer {
public:
    FuzzedUnit() : sim::Synthesizer(sim::UnitConfig{}) {}
    size_t isochIn(uint8_t endpoint, uint64_t frame, uint32_t microframe, std::span<uint8_t> buf) override {
        const size_t own = sim::Synthesizer::isochIn(endpoint, frame, microframe, buf);
        std::lock_guard<std::mutex> lk(m_);
        if (endpoint != sim::kEndpointAudioIn || bytes_.empty() || !length_) return own;
        const size_t n = std::min<size_t>(length_, buf.size());
        for (size_t i = 0; i < n; ++i)
            buf[i] = bytes_[(at_ + i) % bytes_.size()];
        at_ = (at_ + n) % bytes_.size();
        return length_; // may claim more than the packet holds: the bus bounds it
    }
    void feed(std::vector<uint8_t> bytes, size_t length) {
        std::lock_guard<std::mutex> lk(m_);
        bytes_ = std::move(bytes);
        length_ = length;
        at_ = 0;
    }

private:
    std::mutex m_;
    std::vector<uint8_t> bytes_;
    size_t length_ = 0, at_ = 0;
};

constexpr USBD_STATUS kPacketStatuses[] = {
    USBD_STATUS_SUCCESS,
    USBD_STATUS_XACT_ERROR,
    USBD_STATUS_STALL_PID,
    USBD_STATUS_ISO_NOT_ACCESSED_LATE,
    USBD_STATUS_NOT_ACCESSED,
    USBD_STATUS_CANCELED,
    USBD_STATUS_ERROR_SHORT_TRANSFER,
    USBD_STATUS_ISOCH_REQUEST_FAILED,
    static_cast<USBD_STATUS>(0xC0000005), // what the completion takes for a packet fault
};
namespace nt = platform::usb::nt;
constexpr platform::usb::NtStatus kRequestStatuses[] = {
    nt::Success,          nt::Unsuccessful,    nt::Cancelled,     nt::DeviceNotConnected,
    nt::InvalidParameter, nt::DeviceDataError, nt::IoDeviceError,
};

struct Rig {
    platform::Clock::VirtualScope clock;
    std::shared_ptr<FuzzedUnit> unit;
    platform::usb::DeviceId id = platform::usb::kNoDevice;
    HANDLE main = INVALID_HANDLE_VALUE, single = INVALID_HANDLE_VALUE;
    HANDLE self = nullptr, wake = nullptr;
    ClientAudioBuffer* ring = nullptr;
    bool ready = false;

    Rig() { ring = static_cast<ClientAudioBuffer*>(std::aligned_alloc(16, sizeof(ClientAudioBuffer))); }

    void settle() { clock.clock().settle(); }
    void run(std::chrono::milliseconds d, std::chrono::milliseconds step) {
        settle();
        for (auto t = 0ms; t < d; t += step) {
            clock.clock().advance(step);
            settle();
            if (wake) WaitForSingleObject(wake, 0); // the client's wake-up, taken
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
    // Runs `call` on a client thread while time moves (a close that stops the stream waits too).
    void onClient(const std::function<void()>& call) {
        std::atomic<bool> done{false};
        std::thread client = platform::startRegisteredThread([&] {
            call();
            done = true;
        });
        settle();
        for (int i = 0; i < 3000 && !done; ++i) {
            clock.clock().advance(10ms);
            settle();
        }
        client.join();
    }
    NTSTATUS request(HANDLE h, uint32_t code, void* output, uint32_t outputLength) {
        OVERLAPPED overlapped{};
        onClient([&] {
            DeviceIoControl(h, code, nullptr, 0, output, outputLength, nullptr, &overlapped);
            DWORD bytes = 0;
            GetOverlappedResult(h, &overlapped, &bytes, TRUE);
        });
        return static_cast<NTSTATUS>(static_cast<ULONG>(overlapped.Internal));
    }
    HANDLE open(const std::string& p) {
        HANDLE h = INVALID_HANDLE_VALUE;
        onClient([&] {
            h = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
        });
        return h;
    }
    void closeClient() {
        for (HANDLE* h : {&single, &main})
            if (*h != INVALID_HANDLE_VALUE) {
                onClient([h] { CloseHandle(*h); });
                *h = INVALID_HANDLE_VALUE;
            }
        if (wake) CloseHandle(wake);
        if (self) CloseHandle(self);
        wake = self = nullptr;
    }
    // A fresh machine with the unit streaming to a client.
    void rebuild() {
        closeClient();
        settle();
        platform::Machine::shutdown();
        unit = std::make_shared<FuzzedUnit>();
        id = platform::Machine::get().bus().plug(unit);
        run(200ms, 10ms);
        ready = false;
        const std::string p = path();
        if (p.empty()) return;
        main = open(p);
        if (main == INVALID_HANDLE_VALUE) return;
        HnIOCTL map{24, kHnIoctlMapSharedBlock, 1, kHvDriverSMMappedSize, 0};
        if (request(main, HVIOCTL_GENERIC_REQUEST, &map, sizeof map) != STATUS_SUCCESS) return;
        DeviceSettingsHeader settings{};
        if (request(main, HVIOCTL_GET_DEVICE_SETTINGS, &settings, sizeof settings) != STATUS_SUCCESS) return;
        single = open(p + "\\IO_SINGLE_INSTANCE");
        if (single == INVALID_HANDLE_VALUE) return;
        self = OpenThread(THREAD_ALL_ACCESS, FALSE, GetCurrentThreadId());
        wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        WakeupRegistration registration{0, h64(self), h64(wake)};
        if (request(single, HVIOCTL_REGISTER_APC_BS, &registration, sizeof registration) != STATUS_SUCCESS)
            return;
        std::memset(ring, 0, sizeof *ring);
        ring->ring.init(2, static_cast<uint32_t>(settings.config.rate));
        ring->mTriggerFrames = 128;
        ring->triggerBase = 0xFFFFFFFFu;
        StreamControlRequest start{1, 0, reinterpret_cast<uintptr_t>(ring)};
        if (request(single, HVIOCTL_STREAM_CONTROL, &start, sizeof start) != STATUS_SUCCESS) return;
        std::atomic_ref<uint32_t>(ring->armed).store(1);
        run(20ms, 2ms);
        ready = streaming();
    }
    static HVDevice* device() {
        PDRIVER_OBJECT driver = platform::kernel::driverObject("ORVIXUSB");
        for (PDEVICE_OBJECT d = driver ? driver->DeviceObject : nullptr; d; d = d->NextDevice)
            if (d->DeviceType == kDeviceTypeFdo)
                if (HVKernelDevice* kd = HVKernelDevice::fromDevice(d)) return kd->mpDevice;
        return nullptr;
    }
    static bool streaming() {
        HVDevice* d = device();
        return d && d->isStreaming() && !d->hasHardwareFailure();
    }
    void shutdown() {
        closeClient();
        settle();
        platform::Machine::shutdown();
        std::free(ring);
    }
    static uint64_t h64(HANDLE h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }
};

Rig& rig() {
    static Rig* r = [] {
        fuzzing::usePrivateRoot("fuzz_driver_isoc_streaming");
        fuzzing::fillBoundedCaches("fuzz_driver_isoc_streaming");
        auto* created = new Rig;
        std::atexit([] { rig().shutdown(); });
        return created;
    }();
    return *r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kStep = 6, kMaxSteps = 24;
    Rig& r = rig();
    if (!r.ready || !Rig::streaming()) r.rebuild();
    if (!r.ready) return 0;
    const size_t steps = std::min(size / kStep, kMaxSteps);
    const std::vector<uint8_t> bytes(data + steps * kStep, data + size);
    platform::usb::Bus& bus = platform::Machine::get().bus();
    for (size_t s = 0; s < steps && Rig::streaming(); ++s) {
        const uint8_t* step = data + s * kStep;
        platform::usb::Fault fault;
        fault.endpoint = sim::kEndpointAudioIn;
        fault.count = 1 + step[3] % 4;
        fault.usbdStatus = step[1] & 0x80 ? static_cast<USBD_STATUS>(0xC0000000u | step[1] << 8 | step[2])
                                          : kPacketStatuses[step[1] % std::size(kPacketStatuses)];
        fault.status = kRequestStatuses[step[2] % std::size(kRequestStatuses)];
        bool inject = true;
        switch (step[0] & 7) {
        case 1:
            fault.kind = platform::usb::Fault::Kind::TransactionError;
            break;
        case 2:
            fault.kind = platform::usb::Fault::Kind::Stall;
            break;
        case 3:
            fault.kind = platform::usb::Fault::Kind::Late;
            fault.frames = 1 + step[3] % 16;
            fault.usbdStatus.reset();
            fault.status.reset();
            break;
        case 4:
            fault.kind = platform::usb::Fault::Kind::NeverComplete;
            fault.count = 1;
            break;
        case 5:
            fault.kind = platform::usb::Fault::Kind::TransactionError;
            fault.endpoint = sim::kEndpointMidiIn;
            break;
        default:
            inject = false;
            break;
        }
        if (inject) bus.injectFault(r.id, fault);
        r.unit->feed(step[0] & 8 ? bytes : std::vector<uint8_t>{}, step[5]);
        r.run(std::chrono::milliseconds(1 + step[4] % 16), 1ms);
        bus.clearFaults(r.id);
    }
    r.unit->feed({}, 0);
    return 0;
}
