#include "platform/win32/DeviceBroker.h"
#include "platform/win32/DeviceIo.h"
#include "platform/win32/Windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

constexpr LONG kPending = 0x103;

// Completes every request on a thread of its own, as a driver whose transfer ends on the bus thread
// does, with the input plus one. `afterReturn`: the completion starts as the driver's call returns,
// else it has ended before. Only the completion itself orders the caller after the answer.
class OtherThreadBroker : public win32::DeviceBroker {
public:
    explicit OtherThreadBroker(bool afterReturn) : afterReturn_(afterReturn) {}
    std::vector<win32::DeviceInterfaceRecord> presentInterfaces(const GUID&) override { return {}; }
    bool deviceInstanceId(DWORD, std::string&) override { return false; }
    bool parentDevInst(DWORD, DWORD&) override { return false; }
    bool locateDevInst(const std::string&, DWORD&) override { return false; }
    LONG openFile(const std::string&, uint64_t& file) override {
        file = 7;
        return 0;
    }
    LONG deviceIoControl(uint64_t, DWORD, const void* input, DWORD, void* output, DWORD,
                         win32::IoCompletion& done) override {
        uint32_t answer = 0;
        std::memcpy(&answer, input, 4);
        ++answer;
        go_.store(false);
        finished_.store(false);
        completer_ = std::thread([this, &done, output, answer] {
            while (!go_.load(std::memory_order_relaxed))
                std::this_thread::yield();
            std::memcpy(output, &answer, 4);
            done.complete(0, 4);
            finished_.store(true, std::memory_order_relaxed);
        });
        go_.store(true, std::memory_order_relaxed);
        if (!afterReturn_)
            while (!finished_.load(std::memory_order_relaxed))
                std::this_thread::yield();
        return kPending;
    }
    void closeFile(uint64_t) override {}
    uint64_t addListener(Listener) override { return 1; }
    void removeListener(uint64_t) override {}

    void joinCompleter() { completer_.join(); }

private:
    const bool afterReturn_;
    std::atomic<bool> go_{false}, finished_{false};
    std::thread completer_;
};

} // namespace

// A synchronous request that another thread completes, before or after the driver's call returns,
// gives the caller the status, the count and the output that completion wrote.
TEST(DeviceIoControlSync, ACompletionOnAnotherThreadIsSeenWhole) {
    for (const bool afterReturn : {false, true}) {
        SCOPED_TRACE(afterReturn ? "completed as the call returns" : "completed before it returns");
        auto broker = std::make_shared<OtherThreadBroker>(afterReturn);
        win32::setDeviceBroker(broker);
        HANDLE h = CreateFileA("\\\\.\\OtherThread", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        for (uint32_t i = 0; i < 20; ++i) {
            uint32_t in = i, out = 0;
            DWORD count = 0;
            EXPECT_TRUE(DeviceIoControl(h, 0x222000, &in, 4, &out, 4, &count, nullptr));
            EXPECT_EQ(count, 4u);
            EXPECT_EQ(out, i + 1);
            broker->joinCompleter();
        }
        CloseHandle(h);
        win32::setDeviceBroker(nullptr);
    }
}
