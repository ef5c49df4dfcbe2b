// What two other makers' devices answer the driver through the bus, read back by a client's
// requests: an audio-class interface with a HID interrupt IN endpoint (property command 34 reads
// one of its packets) and the TEAC UH-7000, whose 512-byte user flash pages the driver reads while
// it holds the stream it suspended (HVIOCTL_READ_USER_FLASH). Both devices are wrapped in
// sim/ScriptedUnit.h: the interrupt packets and the flash replies come from the input until it is
// used up. One machine for the run, on the virtual clock; the UH-7000 streams to a client as an
// audio client opens it, so that the read has a stream to suspend, and is plugged again with fresh
// handles when its stream is gone.
// Input: byte 0 how many property reads (0-3); byte 1 bit 0: a flash read, bit 1: at an address
// of the input (4 more bytes) instead of the user flash's; then the packet script (a length byte
// and that many bytes); the rest is the flash reply script.
// What must hold: a reply never claims more than its room (248 interrupt bytes, the 4,100-byte
// flash block) and every request completes.
#include "driver/HVKernelDevice.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzRoot.h"
#include "fuzz/FuzzWarmUp.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/Kernel.h"
#include "platform/usb/Machine.h"
#include "platform/win32/DeviceIo.h"
#include "platform/win32/Handles.h"
#include "platform/win32/SetupApi.h"
#include "sim/ScriptedUnit.h"
#include "sim/UacDevice.h"
#include "sim/VendorDevice.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using fuzzing::check;
using fuzzing::Reader;

namespace {

constexpr const char* kName = "fuzz_driver_other_device_replies";
constexpr uint32_t kFlashBlock = 4100;
constexpr uint32_t kInterruptRoom = 248;

struct Outcome {
    NTSTATUS status;
    ULONG_PTR information;
};

struct Rig {
    platform::Clock::VirtualScope clock;
    std::shared_ptr<sim::ScriptedUnit> hid, uh7000;
    std::shared_ptr<sim::OtherDevice> hidDevice, vendorDevice;
    platform::usb::DeviceId uh7000Id = platform::usb::kNoDevice;
    HANDLE hidHandle = INVALID_HANDLE_VALUE, main = INVALID_HANDLE_VALUE, single = INVALID_HANDLE_VALUE;
    HANDLE self = nullptr, wake = nullptr;
    ClientAudioBuffer* ring = nullptr;

    Rig() { ring = static_cast<ClientAudioBuffer*>(std::aligned_alloc(16, sizeof(ClientAudioBuffer))); }

    void run(std::chrono::milliseconds d, std::chrono::milliseconds step = 10ms) {
        clock.clock().settle();
        for (auto t = 0ms; t < d; t += step) {
            clock.clock().advance(step);
            clock.clock().settle();
            if (wake) WaitForSingleObject(wake, 0); // the client's wake-up, taken
        }
    }
    static std::vector<std::string> paths() {
        std::vector<std::string> found;
        HDEVINFO set = SetupDiGetClassDevsA(&kHVDeviceInterfaceGuidValue, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) return found;
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kHVDeviceInterfaceGuidValue, i, &data); ++i) {
            char buffer[512];
            auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer, nullptr, nullptr))
                found.push_back(detail->DevicePath);
        }
        SetupDiDestroyDeviceInfoList(set);
        return found;
    }
    // Runs `call` on a client thread while time moves.
    void onClient(const std::function<void()>& call) {
        std::atomic<bool> done{false};
        std::thread client = platform::startRegisteredThread([&] {
            call();
            done = true;
        });
        clock.clock().settle();
        for (int i = 0; !done; ++i) {
            if (i > 60000) std::abort(); // ten virtual minutes
            clock.clock().advance(10ms);
            clock.clock().settle();
        }
        client.join();
    }
    Outcome request(HANDLE h, uint32_t code, void* buffer, uint32_t length) {
        OVERLAPPED overlapped{};
        onClient([&] {
            DeviceIoControl(h, code, buffer, length, buffer, length, nullptr, &overlapped);
            DWORD bytes = 0;
            GetOverlappedResult(h, &overlapped, &bytes, TRUE);
        });
        return {static_cast<NTSTATUS>(static_cast<ULONG>(overlapped.Internal)), overlapped.InternalHigh};
    }
    HANDLE open(const std::string& p) {
        HANDLE h = INVALID_HANDLE_VALUE;
        onClient([&] {
            h = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
        });
        return h;
    }
    void close(HANDLE& h) {
        if (h == INVALID_HANDLE_VALUE) return;
        HANDLE closing = h;
        onClient([closing] { CloseHandle(closing); });
        h = INVALID_HANDLE_VALUE;
    }
    static uint64_t h64(HANDLE h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }

    // The audio-class interface with its HID endpoint, plugged once.
    void plugHid() {
        sim::UacConfig config;
        config.device.vendorId = 0x200C;
        config.device.productId = 0x1007;
        config.device.product = "Interface";
        config.hidInterruptPacket = 64;
        hidDevice = std::make_shared<sim::UacDevice>(config);
        hid = std::make_shared<sim::ScriptedUnit>(hidDevice);
        platform::Machine::get().bus().plug(hid);
        run(700ms);
        const std::vector<std::string> p = paths();
        if (p.size() == 1) hidHandle = open(p[0]);
    }
    // The UH-7000 (again), streaming to a client.
    void plugUh7000() {
        for (HANDLE* h : {&single, &main})
            close(*h);
        if (wake) CloseHandle(wake);
        if (self) CloseHandle(self);
        wake = self = nullptr;
        auto& bus = platform::Machine::get().bus();
        if (uh7000Id != platform::usb::kNoDevice && bus.isPresent(uh7000Id)) bus.unplug(uh7000Id);
        run(300ms);
        const std::vector<std::string> before = paths();
        sim::VendorConfig config;
        config.device.vendorId = 0x0644;
        config.device.productId = 0x8048;
        config.inChannels = 4; // what the driver streams from this model
        vendorDevice = std::make_shared<sim::VendorDevice>(config);
        uh7000 = std::make_shared<sim::ScriptedUnit>(vendorDevice);
        uh7000Id = bus.plug(uh7000);
        run(700ms);
        std::string path;
        for (const std::string& p : paths())
            if (std::find(before.begin(), before.end(), p) == before.end()) path = p;
        if (path.empty()) return;
        main = open(path);
        if (main == INVALID_HANDLE_VALUE) return;
        HnIOCTL map{24, kHnIoctlMapSharedBlock, 1, kHvDriverSMMappedSize, 0};
        if (request(main, HVIOCTL_GENERIC_REQUEST, &map, sizeof map).status != STATUS_SUCCESS) return;
        DeviceSettingsHeader settings{};
        if (request(main, HVIOCTL_GET_DEVICE_SETTINGS, &settings, sizeof settings).status != STATUS_SUCCESS) return;
        // A device of this kind has no configuration in force until a client sets its rate.
        CurrentConfig current = settings.config;
        current.rate = 44100;
        if (request(main, HVIOCTL_SET_CURRENT_CONFIG, &current, sizeof current).status != STATUS_SUCCESS) return;
        if (request(main, HVIOCTL_GET_DEVICE_SETTINGS, &settings, sizeof settings).status != STATUS_SUCCESS) return;
        single = open(path + "\\IO_SINGLE_INSTANCE");
        if (single == INVALID_HANDLE_VALUE) return;
        self = OpenThread(THREAD_ALL_ACCESS, FALSE, GetCurrentThreadId());
        wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        WakeupRegistration registration{0, h64(self), h64(wake)};
        if (request(single, HVIOCTL_REGISTER_APC_BS, &registration, sizeof registration).status != STATUS_SUCCESS)
            return;
        std::memset(ring, 0, sizeof *ring);
        ring->ring.init(2, static_cast<uint32_t>(settings.config.rate));
        ring->mTriggerFrames = 128;
        ring->triggerBase = 0xFFFFFFFFu;
        StreamControlRequest start{1, 0, reinterpret_cast<uintptr_t>(ring)};
        if (request(single, HVIOCTL_STREAM_CONTROL, &start, sizeof start).status != STATUS_SUCCESS) return;
        std::atomic_ref<uint32_t>(ring->armed).store(1);
        run(20ms, 2ms);
    }
    HVDevice* uh7000Device() const {
        PDRIVER_OBJECT driver = platform::kernel::driverObject("ORVIXUSB");
        for (PDEVICE_OBJECT d = driver ? driver->DeviceObject : nullptr; d; d = d->NextDevice)
            if (d->DeviceType == kDeviceTypeFdo)
                if (HVKernelDevice* kd = HVKernelDevice::fromDevice(d))
                    if (kd->mpDevice && kd->mpDevice->mDeviceDescriptor.idProduct == 0x8048) return kd->mpDevice;
        return nullptr;
    }
    bool streaming() const {
        HVDevice* d = uh7000Device();
        return main != INVALID_HANDLE_VALUE && d && d->isStreaming() && !d->hasHardwareFailure();
    }
    void shutdown() {
        for (HANDLE* h : {&single, &main, &hidHandle})
            close(*h);
        if (wake) CloseHandle(wake);
        if (self) CloseHandle(self);
        clock.clock().settle();
        platform::Machine::shutdown();
        std::free(ring);
    }
};

Rig& rig() {
    static Rig* r = [] {
        fuzzing::usePrivateRoot(kName);
        fuzzing::fillBoundedCaches(kName);
        auto* created = new Rig;
        created->plugHid();
        std::atexit([] { rig().shutdown(); });
        return created;
    }();
    return *r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& r = rig();
    if (!r.streaming()) r.plugUh7000();
    Reader in{data, size};
    const int reads = in.take<uint8_t>() % 4;
    const uint8_t flash = in.take<uint8_t>();
    const uint32_t address = flash & 2 ? in.take<uint32_t>() : 0xF800;
    const std::vector<uint8_t> packets = in.bytes(255);
    const std::vector<uint8_t> replies(data + std::min(in.at, size), data + size);

    if (r.hidHandle != INVALID_HANDLE_VALUE) {
        r.hid->setScripts({}, packets);
        for (int i = 0; i < reads; ++i) {
            PropertyCommand command{};
            command.command = 34;
            const Outcome o = r.request(r.hidHandle, HVIOCTL_EPT_COMMAND, &command, sizeof command);
            uint32_t length;
            std::memcpy(&length, command.payload + 4, sizeof length);
            check(o.information <= sizeof command && length <= kInterruptRoom);
        }
        r.hid->setScripts({}, {});
    }
    if ((flash & 1) && r.main != INVALID_HANDLE_VALUE) {
        r.uh7000->setScripts(replies, {});
        std::vector<uint8_t> block(kFlashBlock);
        std::memcpy(block.data(), &address, sizeof address);
        const Outcome o = r.request(r.main, HVIOCTL_READ_USER_FLASH, block.data(), kFlashBlock);
        check(o.information <= kFlashBlock);
        r.uh7000->setScripts({}, {});
        r.run(20ms, 2ms);
    }
    // The devices' logs of the requests they answered grow to 65,536 entries: freed in the run that
    // made them, or libFuzzer runs nearly every input twice to look for a leak.
    for (const auto& device : {r.hidDevice, r.vendorDevice})
        if (device) device->clearRequests();
    return 0;
}
