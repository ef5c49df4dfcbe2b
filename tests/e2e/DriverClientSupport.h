// A streaming client of the driver, written over platform/win32 only, as an audio client opens a
// unit: the main handle with the shared block mapped, the stream configuration, the single-instance
// handle with its buffer-switch event, its own ring handed over with STREAM_CONTROL (a trigger of
// 128 frames, armed). One process is the machine, on the virtual clock; every request runs on a
// client thread of its own while the test moves time on, and the machine ends with no kernel
// allocation left behind.
#pragma once

#include "driver/HVKernelDevice.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/DebugLog.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Verifier.h"
#include "platform/usb/Machine.h"
#include "platform/win32/DeviceIo.h"
#include "platform/win32/Handles.h"
#include "platform/win32/SetupApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace driverclient {

using namespace std::chrono_literals;

class DriverClientTest : public ::testing::Test {
protected:
    static constexpr uint32_t kTrigger = 128;
    static constexpr uint32_t kNoBase = 0xFFFFFFFFu; // the ring's trigger base while detached

    void SetUp() override {
        platform::kernel::clearDebugLog();
        platform::kernel::verifierSetEnabled(true);
        platform::kernel::verifierTakeFaults();
        platform::Machine::get();
        ring = static_cast<ClientAudioBuffer*>(std::aligned_alloc(16, sizeof(ClientAudioBuffer)));
        std::memset(ring, 0, sizeof *ring);
    }
    void TearDown() override {
        closeClient();
        settle();
        platform::Machine::shutdown();
        EXPECT_EQ(platform::kernel::outstandingAllocations(), 0) << "kernel allocations leaked";
        for (const std::string& fault : platform::kernel::verifierTakeFaults())
            ADD_FAILURE() << "driver verifier: " << fault;
        std::free(ring);
    }

    platform::Clock& clock() { return clock_.clock(); }
    void settle() { ASSERT_TRUE(clock().settle()); }
    // Moves virtual time on by `d`, in steps of `step`.
    void run(std::chrono::milliseconds d, std::chrono::milliseconds step = 10ms) {
        settle();
        for (auto t = 0ms; t < d; t += step) {
            clock().advance(step);
            settle();
        }
    }
    // Moves virtual time on in 10 ms steps until `done` holds (at most `limit`).
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        settle();
        for (auto t = 0ms; t < limit && !done(); t += 10ms) {
            clock().advance(10ms);
            settle();
        }
        return done();
    }
    // Time passes in 2 ms steps, the client serving every wake-up.
    void stream(std::chrono::milliseconds d) {
        settle();
        for (auto t = 0ms; t < d; t += 2ms) {
            clock().advance(2ms);
            settle();
            pump();
        }
    }

    // Every registered unit's interface path, in the order the system lists them.
    static std::vector<std::string> interfacePaths() {
        std::vector<std::string> paths;
        HDEVINFO set = SetupDiGetClassDevsA(&kHVDeviceInterfaceGuidValue, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) return paths;
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kHVDeviceInterfaceGuidValue, i, &data); ++i) {
            DWORD needed = 0;
            SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr);
            std::vector<char> buffer(needed + 1);
            auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, nullptr))
                paths.push_back(detail->DevicePath);
        }
        SetupDiDestroyDeviceInfoList(set);
        return paths;
    }
    // The first unit's interface path; empty while none is registered.
    static std::string interfacePath() {
        const auto paths = interfacePaths();
        return paths.empty() ? std::string() : paths.front();
    }
    // Opens the unit's interface with `suffix` ("", "\\CONTROL", "\\IO_SINGLE_INSTANCE", ...).
    HANDLE open(const std::string& suffix) {
        const std::string path = interfacePath();
        if (path.empty()) return INVALID_HANDLE_VALUE;
        HANDLE h = INVALID_HANDLE_VALUE;
        std::thread client = platform::startRegisteredThread([&] {
            h = CreateFileA((path + suffix).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
        });
        settle();
        client.join();
        return h;
    }
    // Closes `h` on a client thread and forgets it; an invalid handle does nothing.
    void close(HANDLE& h) {
        if (h == INVALID_HANDLE_VALUE) return;
        std::thread client = platform::startRegisteredThread([h] { CloseHandle(h); });
        settle();
        client.join();
        h = INVALID_HANDLE_VALUE;
    }
    // A request on a client thread while virtual time moves; its status (and the bytes returned).
    NTSTATUS request(HANDLE h, uint32_t code, void* output, uint32_t length) {
        return request(h, code, nullptr, 0, output, length);
    }
    NTSTATUS request(HANDLE h, uint32_t code, const void* input, uint32_t inputLength, void* output,
                     uint32_t outputLength, DWORD* returned = nullptr) {
        OVERLAPPED overlapped{};
        std::atomic<bool> done{false};
        DWORD bytes = 0;
        std::thread client = platform::startRegisteredThread([&] {
            DeviceIoControl(h, code, const_cast<void*>(input), inputLength, output, outputLength, nullptr, &overlapped);
            GetOverlappedResult(h, &overlapped, &bytes, TRUE);
            done = true;
        });
        runUntil([&] { return done.load(); }, 60000ms);
        client.join();
        if (returned) *returned = bytes;
        return static_cast<NTSTATUS>(static_cast<ULONG>(overlapped.Internal));
    }
    // The driver's function device of the first unit; null while none is started.
    static HVKernelDevice* functionDevice() {
        PDRIVER_OBJECT driver = platform::kernel::driverObject("ORVIXUSB");
        for (PDEVICE_OBJECT d = driver ? driver->DeviceObject : nullptr; d; d = d->NextDevice)
            if (d->DeviceType == kDeviceTypeFdo) return HVKernelDevice::fromDevice(d);
        return nullptr;
    }

    // Sets `rate` in the current configuration.
    void setRate(uint32_t rate) {
        DeviceSettingsHeader settings{};
        ASSERT_EQ(request(main, HVIOCTL_GET_DEVICE_SETTINGS, &settings, sizeof settings), STATUS_SUCCESS);
        CurrentConfig config = settings.config;
        config.rate = static_cast<int32_t>(rate);
        ASSERT_EQ(request(main, HVIOCTL_SET_CURRENT_CONFIG, &config, sizeof config), STATUS_SUCCESS);
    }
    // Sets `rate` and reads the settings back (the rate taken, the latency kept).
    void configure(uint32_t rate, DeviceSettingsHeader& settings) {
        ASSERT_NO_FATAL_FAILURE(setRate(rate));
        ASSERT_EQ(request(main, HVIOCTL_GET_DEVICE_SETTINGS, &settings, sizeof settings), STATUS_SUCCESS);
        ASSERT_EQ(settings.config.rate, static_cast<int32_t>(rate));
        latency = static_cast<uint32_t>(settings.totalLatency);
    }
    // The client's open: main handle with the block mapped, the configuration at `rate`, the
    // single-instance handle with the buffer-switch event registered for this thread.
    void openClient(uint32_t rate, DeviceSettingsHeader& settings) {
        main = open("");
        ASSERT_NE(main, INVALID_HANDLE_VALUE);
        HnIOCTL map{24, kHnIoctlMapSharedBlock, 1, kHvDriverSMMappedSize, 0};
        ASSERT_EQ(request(main, HVIOCTL_GENERIC_REQUEST, &map, sizeof map), STATUS_SUCCESS);
        block = reinterpret_cast<const HvDriverSMClientView*>(static_cast<uintptr_t>(map.mResult));
        ASSERT_NE(block, nullptr);
        ASSERT_NO_FATAL_FAILURE(configure(rate, settings));
        singleInstance = open("\\IO_SINGLE_INSTANCE");
        ASSERT_NE(singleInstance, INVALID_HANDLE_VALUE);
        self = OpenThread(THREAD_ALL_ACCESS, FALSE, GetCurrentThreadId());
        wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        WakeupRegistration registration{0, h64(self), h64(wake)};
        ASSERT_EQ(request(singleInstance, HVIOCTL_REGISTER_APC_BS, &registration, sizeof registration), STATUS_SUCCESS);
    }
    // Closes every handle the client holds.
    void closeClient() {
        close(singleInstance);
        close(control);
        close(main);
        if (wake) CloseHandle(wake);
        if (self) CloseHandle(self);
        wake = self = nullptr;
    }
    // Hands the ring (`clientChannels` at `rate`, cleared and detached) over and arms it;
    // `beforeStart` runs just before the hand-over.
    NTSTATUS startStream(uint32_t rate, const std::function<void()>& beforeStart = {}) {
        ring->ring.init(clientChannels, rate);
        ring->mTriggerFrames = kTrigger;
        ring->armed = 0;
        ring->stamp = 0;
        ring->triggerBase = kNoBase;
        if (beforeStart) beforeStart();
        StreamControlRequest start{1, 0, reinterpret_cast<uintptr_t>(ring)};
        const NTSTATUS status = request(singleInstance, HVIOCTL_STREAM_CONTROL, &start, sizeof start);
        std::atomic_ref<uint32_t>(ring->armed).store(1);
        return status;
    }

    // One wake-up of the client: every whole period of input is handed to takeInput, and a period of
    // output (outputSample of each frame and channel) written `latency` frames ahead.
    void pump() {
        if (!wake || WaitForSingleObject(wake, 0) != WAIT_OBJECT_0) return;
        ++wakeups;
        const AudioSM& input = block->input;
        for (;;) {
            const uint32_t base = std::atomic_ref<uint32_t>(ring->triggerBase).load();
            if (base == kNoBase) return;
            if (base != expectedBase) { // attached (again) at a new input position
                attached(expectedBase != kNoBase);
                expectedBase = base;
                firstWrite = base + latency;
                ++attachments;
            }
            const uint32_t available = input.writeCount + input.writeOffset - base;
            if (available < kTrigger || available > input.mMaxFrames) return;
            std::vector<int32_t> frames(kTrigger * input.mChannelsPerFrame);
            uint32_t position = base;
            input.read(position, frames.data(), kTrigger, nullptr, [](int32_t* d, const int32_t* s, uint32_t n) {
                std::memcpy(d, s, n * 4);
                return n * 4;
            });
            takeInput(base, frames, input.mChannelsPerFrame);
            std::vector<int32_t> out(kTrigger * clientChannels);
            const uint32_t first = ring->ring.writeCount + latency;
            for (uint32_t f = 0; f < kTrigger; ++f)
                for (uint32_t c = 0; c < clientChannels; ++c)
                    out[f * clientChannels + c] = outputSample(first + f, c);
            ring->ring.write(out.data(), kTrigger, latency);
            std::atomic_ref<uint32_t>(ring->triggerBase).store(base + kTrigger);
            expectedBase = base + kTrigger;
            inputFramesRead += kTrigger;
        }
    }
    // The client was attached at a new input position; `again` after an earlier attachment.
    virtual void attached(bool /*again*/) {}
    // A period of input frames at ring position `position`.
    virtual void takeInput(uint32_t /*position*/, const std::vector<int32_t>& /*frames*/, uint32_t /*channels*/) {}
    // What the client writes as output frame q, channel c.
    virtual int32_t outputSample(uint32_t /*q*/, uint32_t /*c*/) { return 0; }

    static uint64_t h64(HANDLE h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }

    platform::Clock::VirtualScope clock_;
    HANDLE main = INVALID_HANDLE_VALUE;
    HANDLE control = INVALID_HANDLE_VALUE;
    HANDLE singleInstance = INVALID_HANDLE_VALUE;
    HANDLE self = nullptr;
    HANDLE wake = nullptr;
    const HvDriverSMClientView* block = nullptr;
    ClientAudioBuffer* ring = nullptr;
    uint32_t clientChannels = 2; // the channels of the client's output ring
    uint32_t latency = 0;
    uint32_t expectedBase = kNoBase, firstWrite = 0;
    uint64_t inputFramesRead = 0;
    int inputMismatches = 0;
    int wakeups = 0;
    int attachments = 0;
};

} // namespace driverclient
