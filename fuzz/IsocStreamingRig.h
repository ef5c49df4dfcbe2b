// The isochronous streaming targets' machine: units on the virtual clock, each opened as an audio
// client opens it (main handle with the block mapped, single-instance handle with its wake-up event,
// its own ring attached), so that the driver's isochronous requests run and complete through the
// bus; and the steps of an input, 6 bytes each, applied to one unit:
//   byte 0  bits 0-2: what the bus does to the unit's next transfers on its fuzzed IN endpoint
//           (nothing, a transaction error, a stall, late by some frames, never completing until
//           cancelled, an error on its second endpoint); bit 3: the unit's bytes come from the input
//   byte 1  the packets' status (a table of USBD statuses and the packet fault), or raw with bit 7
//   byte 2  the request's status (a table of NT statuses)
//   byte 3  how many transfers the fault hits (1-4); frames late for a late one
//   byte 4  milliseconds of virtual time the step runs (1-16)
//   byte 5  bytes the unit puts in each packet when they come from the input (0: none)
// The rest of the input is the bytes the unit sends, repeated. Before the next input, a stream that
// stopped on a working unit starts again with a fresh client, and a unit that stopped serving (a
// hardware failure, a device gone) is plugged again.
#pragma once

#include "driver/HVKernelDevice.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/Kernel.h"
#include "platform/usb/Bus.h"
#include "platform/usb/Machine.h"
#include "platform/win32/DeviceIo.h"
#include "platform/win32/Handles.h"
#include "platform/win32/SetupApi.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace fuzzing {

using namespace std::chrono_literals;

// A virtual unit whose packets on one isochronous IN endpoint carry the input's bytes while told to.
template <class Unit> class FuzzedIsocUnit : public Unit {
public:
    template <class... Args>
    explicit FuzzedIsocUnit(uint8_t endpoint, Args&&... args)
        : Unit(std::forward<Args>(args)...), endpoint_(endpoint) {}
    size_t isochIn(uint8_t endpoint, uint64_t frame, uint32_t microframe, std::span<uint8_t> buf) override {
        const size_t own = Unit::isochIn(endpoint, frame, microframe, buf);
        std::lock_guard<std::mutex> lk(feedLock_);
        if (endpoint != endpoint_ || bytes_.empty() || !length_) return own;
        const size_t n = std::min<size_t>(length_, buf.size());
        for (size_t i = 0; i < n; ++i)
            buf[i] = bytes_[(at_ + i) % bytes_.size()];
        at_ = (at_ + n) % bytes_.size();
        return length_; // may claim more than the packet holds: the bus bounds it
    }
    void feed(std::vector<uint8_t> bytes, size_t length) {
        std::lock_guard<std::mutex> lk(feedLock_);
        bytes_ = std::move(bytes);
        length_ = length;
        at_ = 0;
    }

private:
    const uint8_t endpoint_;
    std::mutex feedLock_;
    std::vector<uint8_t> bytes_;
    size_t length_ = 0, at_ = 0;
};

// One unit streaming to its client.
struct IsocLane {
    std::function<std::shared_ptr<platform::usb::UsbDevice>()> make;
    std::function<void(std::vector<uint8_t>, size_t)> feed; // into the unit made last
    std::function<void()> forget;                           // the unit's records dropped, if set
    uint8_t endpoint = 0;                                   // the fuzzed IN endpoint
    uint8_t secondEndpoint = 0;                             // what step kind 5 fails
    std::chrono::milliseconds startTime{200};               // the longest the unit's start may take

    platform::usb::DeviceId id = platform::usb::kNoDevice;
    uint16_t vendor = 0, product = 0, release = 0;
    std::string path;
    HANDLE main = INVALID_HANDLE_VALUE, single = INVALID_HANDLE_VALUE;
    HANDLE self = nullptr, wake = nullptr;
    ClientAudioBuffer* ring = nullptr;
    bool ready = false;
};

class IsocRig {
public:
    explicit IsocRig(std::vector<IsocLane> lanes) : lanes_(std::move(lanes)) {
        for (IsocLane& lane : lanes_)
            lane.ring = static_cast<ClientAudioBuffer*>(std::aligned_alloc(16, sizeof(ClientAudioBuffer)));
    }

    IsocLane& lane(size_t i) { return lanes_[i % lanes_.size()]; }
    size_t lanes() const { return lanes_.size(); }

    // The lane streaming, plugged again when it stopped; false when it cannot stream.
    bool ready(IsocLane& lane) {
        if (lane.ready && streaming(lane)) return true;
        lane.ready = false;
        // A stream that stopped on a working device starts again with a fresh client; a device that
        // failed or went is plugged again.
        HVKernelDevice* kd = kernelDevice(lane);
        if (!lane.path.empty() && kd && kd->isReady() && kd->mpDevice &&
            !kd->mpDevice->hasHardwareFailure()) {
            closeClient(lane);
            openClient(lane);
        }
        if (!lane.ready) rebuild(lane);
        return lane.ready;
    }
    bool streaming(const IsocLane& lane) {
        HVDevice* d = device(lane);
        return d && d->isStreaming() && !d->hasHardwareFailure();
    }

    // Applies the steps of an input (the module comment) to one lane.
    void runSteps(IsocLane& lane, const uint8_t* data, size_t size) {
        constexpr size_t kStep = 6, kMaxSteps = 24;
        const size_t steps = std::min(size / kStep, kMaxSteps);
        const std::vector<uint8_t> bytes(data + steps * kStep, data + size);
        platform::usb::Bus& bus = platform::Machine::get().bus();
        for (size_t s = 0; s < steps && streaming(lane); ++s) {
            const uint8_t* step = data + s * kStep;
            platform::usb::Fault fault;
            fault.endpoint = lane.endpoint;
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
                fault.endpoint = lane.secondEndpoint;
                break;
            default:
                inject = false;
                break;
            }
            if (inject) bus.injectFault(lane.id, fault);
            lane.feed(step[0] & 8 ? bytes : std::vector<uint8_t>{}, step[5]);
            run(std::chrono::milliseconds(1 + step[4] % 16), 1ms);
            bus.clearFaults(lane.id);
        }
        lane.feed({}, 0);
        // What the unit records grows for its first seconds of streaming: freed in the run that
        // made it, or libFuzzer runs nearly every input twice to look for a leak.
        if (lane.forget) lane.forget();
    }

    void shutdown() {
        for (IsocLane& lane : lanes_)
            closeClient(lane);
        settle();
        platform::Machine::shutdown();
        for (IsocLane& lane : lanes_)
            std::free(lane.ring);
    }

private:
    static constexpr USBD_STATUS kPacketStatuses[] = {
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
    static constexpr platform::usb::NtStatus kRequestStatuses[] = {
        platform::usb::nt::Success,          platform::usb::nt::Unsuccessful,
        platform::usb::nt::Cancelled,        platform::usb::nt::DeviceNotConnected,
        platform::usb::nt::InvalidParameter, platform::usb::nt::DeviceDataError,
        platform::usb::nt::IoDeviceError,
    };

    void settle() { clock_.clock().settle(); }
    void run(std::chrono::milliseconds d, std::chrono::milliseconds step) {
        settle();
        for (auto t = 0ms; t < d; t += step) {
            clock_.clock().advance(step);
            settle();
            for (IsocLane& lane : lanes_)
                if (lane.wake) WaitForSingleObject(lane.wake, 0); // the client's wake-up, taken
        }
    }
    static std::vector<std::string> paths() {
        std::vector<std::string> found;
        HDEVINFO set = SetupDiGetClassDevsA(&kHVDeviceInterfaceGuidValue, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) return found;
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kHVDeviceInterfaceGuidValue, i, &data);
             ++i) {
            char buffer[512];
            auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer, nullptr, nullptr))
                found.emplace_back(detail->DevicePath);
        }
        SetupDiDestroyDeviceInfoList(set);
        return found;
    }
    // The lane's device, known by its identity.
    static HVKernelDevice* kernelDevice(const IsocLane& lane) {
        PDRIVER_OBJECT driver = platform::kernel::driverObject("ORVIXUSB");
        for (PDEVICE_OBJECT d = driver ? driver->DeviceObject : nullptr; d; d = d->NextDevice)
            if (d->DeviceType == kDeviceTypeFdo)
                if (HVKernelDevice* kd = HVKernelDevice::fromDevice(d))
                    if (HVDevice* h = kd->mpDevice; h && h->mDeviceDescriptor.idVendor == lane.vendor &&
                                                    h->mDeviceDescriptor.idProduct == lane.product &&
                                                    h->mDeviceDescriptor.bcdDevice == lane.release)
                        return kd;
        return nullptr;
    }
    static HVDevice* device(const IsocLane& lane) {
        HVKernelDevice* kd = kernelDevice(lane);
        return kd ? kd->mpDevice : nullptr;
    }
    // The interface of the lane's new device: a path no other lane holds, once the device is ready.
    std::string newPath(const IsocLane& lane) {
        HVKernelDevice* kd = kernelDevice(lane);
        if (!kd || !kd->isReady()) return {};
        for (const std::string& p : paths())
            if (std::none_of(lanes_.begin(), lanes_.end(),
                             [&](const IsocLane& other) { return other.path == p; }))
                return p;
        return {};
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
            clock_.clock().advance(10ms);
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
    void closeClient(IsocLane& lane) {
        for (HANDLE* h : {&lane.single, &lane.main})
            if (*h != INVALID_HANDLE_VALUE) {
                onClient([h] { CloseHandle(*h); });
                *h = INVALID_HANDLE_VALUE;
            }
        if (lane.wake) CloseHandle(lane.wake);
        if (lane.self) CloseHandle(lane.self);
        lane.wake = lane.self = nullptr;
    }
    // The lane's unit plugged afresh and streaming to a client; the other lanes keep theirs.
    void rebuild(IsocLane& lane) {
        closeClient(lane);
        lane.ready = false;
        platform::usb::Bus& bus = platform::Machine::get().bus();
        if (lane.id != platform::usb::kNoDevice) {
            bus.unplug(lane.id);
            lane.id = platform::usb::kNoDevice;
            run(20ms, 10ms);
        }
        std::shared_ptr<platform::usb::UsbDevice> unit = lane.make();
        const USB_DEVICE_DESCRIPTOR descriptor = unit->deviceDescriptor();
        lane.vendor = descriptor.idVendor;
        lane.product = descriptor.idProduct;
        lane.release = descriptor.bcdDevice;
        lane.id = bus.plug(std::move(unit));
        lane.path.clear();
        // Time moves until the unit's start, with its own waits, made it ready (at most startTime).
        for (auto t = 0ms; t < lane.startTime && lane.path.empty(); t += 10ms) {
            run(10ms, 10ms);
            lane.path = newPath(lane);
        }
        if (lane.path.empty()) return;
        openClient(lane);
    }
    // The lane's client opened on its device's interface, streaming (lane.ready) when all went well.
    void openClient(IsocLane& lane) {
        lane.ready = false;
        lane.main = open(lane.path);
        if (lane.main == INVALID_HANDLE_VALUE) return;
        HnIOCTL map{24, kHnIoctlMapSharedBlock, 1, kHvDriverSMMappedSize, 0};
        if (request(lane.main, HVIOCTL_GENERIC_REQUEST, &map, sizeof map) != STATUS_SUCCESS) return;
        DeviceSettingsHeader settings{};
        if (request(lane.main, HVIOCTL_GET_DEVICE_SETTINGS, &settings, sizeof settings) != STATUS_SUCCESS)
            return;
        lane.single = open(lane.path + "\\IO_SINGLE_INSTANCE");
        if (lane.single == INVALID_HANDLE_VALUE) return;
        lane.self = OpenThread(THREAD_ALL_ACCESS, FALSE, GetCurrentThreadId());
        lane.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        WakeupRegistration registration{0, h64(lane.self), h64(lane.wake)};
        if (request(lane.single, HVIOCTL_REGISTER_APC_BS, &registration, sizeof registration) !=
            STATUS_SUCCESS)
            return;
        std::memset(lane.ring, 0, sizeof *lane.ring);
        lane.ring->ring.init(2, static_cast<uint32_t>(settings.config.rate));
        lane.ring->mTriggerFrames = 128;
        lane.ring->triggerBase = 0xFFFFFFFFu;
        StreamControlRequest start{1, 0, reinterpret_cast<uintptr_t>(lane.ring)};
        if (request(lane.single, HVIOCTL_STREAM_CONTROL, &start, sizeof start) != STATUS_SUCCESS) return;
        std::atomic_ref<uint32_t>(lane.ring->armed).store(1);
        run(20ms, 2ms);
        lane.ready = streaming(lane);
    }
    static uint64_t h64(HANDLE h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }

    platform::Clock::VirtualScope clock_;
    std::vector<IsocLane> lanes_;
};

} // namespace fuzzing
