// The driver client end to end: one process is the machine, the driver serves the virtual units,
// and a client thread runs the client's calls and takes its window messages while the test moves
// virtual time on.
#pragma once

#include "device/OrvixClient.h"
#include "device/OrvixDeviceManager.h"
#include "model/DeviceRetirement.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/DebugLog.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Verifier.h"
#include "platform/usb/Machine.h"
#include "platform/win32/Window.h"
#include "sim/MidiBrain.h"
#include "sim/Synthesizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace clienttest {

using namespace std::chrono_literals;

// A thread with a message queue: it runs the functions handed to it, in order, and dispatches its
// windows' messages in between, as a host's user-interface thread would.
class ClientThread {
public:
    static constexpr UINT kRun = WM_USER + 0x100;

    ClientThread() {
        thread_ = platform::startRegisteredThread([this] { body(); });
        std::unique_lock<std::mutex> lock(m_);
        ready_.wait(lock, [this] { return id_ != 0; });
    }
    ~ClientThread() {
        PostThreadMessageA(id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    DWORD id() const { return id_; }
    // Queues `fn`; true once it ran.
    std::shared_ptr<std::atomic<bool>> post(std::function<void()> fn) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto* job = new std::function<void()>([fn = std::move(fn), done] {
            fn();
            done->store(true);
        });
        PostThreadMessageA(id_, kRun, 0, reinterpret_cast<LPARAM>(job));
        return done;
    }

private:
    void body() {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); // makes the queue
        {
            std::lock_guard<std::mutex> lock(m_);
            id_ = GetCurrentThreadId();
        }
        ready_.notify_all();
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (msg.hwnd == nullptr && msg.message == kRun) {
                auto* job = reinterpret_cast<std::function<void()>*>(msg.lParam);
                (*job)();
                delete job;
                continue;
            }
            DispatchMessageA(&msg);
        }
    }

    std::thread thread_;
    std::mutex m_;
    std::condition_variable ready_;
    DWORD id_ = 0;
};

// Records what the client API reports.
class RecordingClient : public OrvixClient {
public:
    void orvixAttached(HVDeviceProxy* device) override {
        std::lock_guard<std::mutex> lock(m_);
        attached.push_back(device);
    }
    void orvixDetached(HVDeviceProxy* device) override {
        std::lock_guard<std::mutex> lock(m_);
        detached.push_back(device);
    }
    void bufferSwitch(int32_t index, uint32_t position) override {
        std::lock_guard<std::mutex> lock(m_);
        switches.push_back({index, position});
    }
    void midiReceived(const uint32_t* words, int32_t bytes) override {
        std::lock_guard<std::mutex> lock(m_);
        const auto* b = reinterpret_cast<const uint8_t*>(words);
        midi.insert(midi.end(), b, b + bytes);
    }
    int deviceNotification(HVDeviceProxy* device, int32_t kind, int32_t value, int32_t) override {
        std::lock_guard<std::mutex> lock(m_);
        notifications.push_back({device, kind, value});
        return 0;
    }
    template <class F> auto locked(F f) {
        std::lock_guard<std::mutex> lock(m_);
        return f();
    }

    struct Switch {
        int32_t index;
        uint32_t position;
    };
    struct Notification {
        HVDeviceProxy* device;
        int32_t kind;
        int32_t value;
    };
    std::vector<HVDeviceProxy*> attached, detached;
    std::vector<Switch> switches;
    std::vector<uint8_t> midi;
    std::vector<Notification> notifications;

private:
    std::mutex m_;
};

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::kernel::clearDebugLog();
        platform::kernel::verifierSetEnabled(true);
        platform::kernel::verifierTakeFaults();
        platform::Machine::get();
    }

    platform::Clock& clock() { return clock_.clock(); }
    void settle() { ASSERT_TRUE(clock().settle()); }
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10000ms) {
        settle();
        for (auto t = 0ms; t < limit && !done(); t += 10ms) {
            clock().advance(10ms);
            settle();
        }
        return done();
    }
    void run(std::chrono::milliseconds d) {
        runUntil([] { return false; }, d);
    }
    // Runs `fn` on the client thread and waits (in virtual time) for it to return.
    template <class F> auto call(F fn) {
        using R = decltype(fn());
        if constexpr (std::is_void_v<R>) {
            auto done = thread().post(fn);
            EXPECT_TRUE(runUntil([&] { return done->load(); }, 60000ms));
        } else {
            R result{};
            auto done = thread().post([&] { result = fn(); });
            EXPECT_TRUE(runUntil([&] { return done->load(); }, 60000ms));
            return result;
        }
    }
    // The client opened on the first unit it lists, with the unit's stream started.
    bool streamFirstUnit() {
        return call([&] { return oc_init(&client); }) &&
               call([&] { return oc_open(&client, oc_getDevice(&client, 0)); }) &&
               call([&] { return oc_openStream(&client); });
    }
    void TearDown() override {
        // A plug-in closed a moment ago still lets its unit settle on a thread of its own.
        EXPECT_TRUE(runUntil([] { return DeviceRetirement::idle(); })) << "a closed unit never went";
        if (client.state) call([this] { oc_term(&client); });
        // The process's device manager holds a driver client of its own once a device object
        // polled: it goes with this machine.
        if (OrvixDeviceManager::instance().state) call([] { oc_term(&OrvixDeviceManager::instance()); });
        thread_.reset();
        settle();
        platform::Machine::shutdown();
        EXPECT_EQ(platform::kernel::outstandingAllocations(), 0) << "kernel allocations leaked";
        for (const std::string& fault : platform::kernel::verifierTakeFaults())
            ADD_FAILURE() << "driver verifier: " << fault;
    }
    ClientThread& thread() {
        if (!thread_) thread_ = std::make_unique<ClientThread>();
        return *thread_;
    }

    std::shared_ptr<sim::Synthesizer> makeUnit(const char* serial,
                                               platform::usb::Speed speed = platform::usb::Speed::High) {
        sim::UnitConfig config;
        config.speed = speed;
        if (serial) config.serial = serial;
        return std::make_shared<sim::Synthesizer>(config);
    }
    platform::usb::DeviceId plug(std::shared_ptr<platform::usb::UsbDevice> unit) {
        auto id = platform::Machine::get().bus().plug(std::move(unit));
        run(200ms);
        return id;
    }

    platform::Clock::VirtualScope clock_;
    RecordingClient client;
    std::unique_ptr<ClientThread> thread_;
};

} // namespace clienttest
