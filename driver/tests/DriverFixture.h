// Every driver test runs a machine with the driver package on the virtual clock, and ends with the
// machine shut down and no kernel allocation left behind.
#pragma once

#include "driver/HVKernelDevice.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Verifier.h"
#include "platform/usb/Machine.h"
#include "platform/win32/DeviceIo.h"
#include "platform/win32/Handles.h"
#include "platform/win32/SetupApi.h"
#include "sim/Synthesizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace drivertest {

using namespace std::chrono_literals;

// One request's outcome as an OVERLAPPED reports it.
struct Outcome {
    NTSTATUS status;
    ULONG_PTR information;
    bool operator==(const Outcome& o) const { return status == o.status && information == o.information; }
};

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::kernel::clearDebugLog();
        platform::kernel::verifierSetEnabled(true);
        platform::kernel::verifierTakeFaults();
        platform::Machine::get();
    }
    void TearDown() override {
        for (HANDLE h : handles_)
            CloseHandle(h);
        handles_.clear();
        settle();
        platform::Machine::shutdown();
        EXPECT_EQ(platform::kernel::outstandingAllocations(), 0) << "kernel allocations leaked";
        for (const std::string& fault : platform::kernel::verifierTakeFaults())
            ADD_FAILURE() << "driver verifier: " << fault;
    }

    platform::Clock& clock() { return clock_.clock(); }
    void settle() { ASSERT_TRUE(clock().settle()); }
    // Moves virtual time on in 10 ms steps until `done` holds (at most `limit`).
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30000ms) {
        settle();
        for (auto t = 0ms; t < limit && !done(); t += 10ms) {
            clock().advance(10ms);
            settle();
        }
        return done();
    }
    // Moves virtual time on by `d`, in steps of `step`.
    void run(std::chrono::milliseconds d, std::chrono::milliseconds step = 10ms) {
        settle();
        for (auto t = 0ms; t < d; t += step) {
            clock().advance(step);
            settle();
        }
    }

    std::shared_ptr<sim::Synthesizer> makeUnit(platform::usb::Speed speed = platform::usb::Speed::High,
                                               sim::Mode mode = sim::Mode::Normal) {
        sim::UnitConfig config;
        config.speed = speed;
        config.mode = mode;
        return std::make_shared<sim::Synthesizer>(config);
    }
    // Plugs the unit and lets the driver start it.
    platform::usb::DeviceId plug(std::shared_ptr<platform::usb::UsbDevice> unit) {
        auto id = platform::Machine::get().bus().plug(std::move(unit));
        run(200ms);
        return id;
    }

    // The interface paths SetupDi lists for the driver's interface class.
    static std::vector<std::string> interfacePaths();
    // The first path, or empty.
    static std::string interfacePath() {
        auto paths = interfacePaths();
        return paths.empty() ? std::string() : paths.front();
    }
    // Opens `suffix` on the first interface; INVALID_HANDLE_VALUE when refused (the error in lastError).
    HANDLE open(const std::string& suffix = "");
    // Closes a handle that open() made.
    void close(HANDLE h);
    // A request through an OVERLAPPED, run on a client thread while virtual time moves, so that
    // requests that wait (reconfigurations, port cycles) complete.
    Outcome request(HANDLE h, uint32_t code, const void* input, uint32_t inputLength, void* output,
                    uint32_t outputLength);
    Outcome request(HANDLE h, uint32_t code, void* output, uint32_t outputLength) {
        return request(h, code, nullptr, 0, output, outputLength);
    }

    // The function device of the first unit the driver serves, or null.
    static HVKernelDevice* functionDevice();
    static PDEVICE_OBJECT functionDeviceObject();

    static bool traced(const std::string& text) { return platform::kernel::debugContains(text); }
    static size_t tracedCount(const std::string& text);

    platform::Clock::VirtualScope clock_;
    std::vector<HANDLE> handles_;
    DWORD lastError = 0;
};

} // namespace drivertest

namespace drivertest {

// The devices the PnP manager holds as children of the device behind `pdo`.
std::vector<platform::kernel::DeviceInfoView> childrenOf(PDEVICE_OBJECT pdo);

// The driver's service key values, through the Win32 registry as clients read them.
bool readServiceValue(const char* name, DWORD& value);
void writeServiceValue(const char* name, DWORD value);

} // namespace drivertest

namespace drivertest {

// A file object of the test's own, for requests sent to a device object directly.
struct TestFile {
    explicit TestFile(const char16_t* name);
    std::u16string text;
    FILE_OBJECT file;
};

// One request to `device` as the I/O manager would send it, without the I/O manager's checks and
// buffering; answers the completion's status (and Information through `information`).
NTSTATUS sendDirect(PDEVICE_OBJECT device, UCHAR major, FILE_OBJECT* file, ULONG code = 0,
                    void* systemBuffer = nullptr, ULONG outputLength = 0, void* userBuffer = nullptr,
                    ULONG_PTR* information = nullptr);

} // namespace drivertest
