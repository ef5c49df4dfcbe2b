// Clients of the main handle through platform/win32: the shared block mapped read-only, the Notify
// wake-up in event and APC mode, and the buffer-switch registration of the streaming handle.
#include "DriverFixture.h"

#include "platform/kernel/Mm.h"
#include "platform/win32/Thread.h"

#include <atomic>
#include <cstring>

namespace drivertest {
namespace {

// WakeupRegistration carries handles as 64-bit integers; uintptr_t holds the pointer without loss
// and then widens where pointers are narrower.
uint64_t h64(HANDLE h) {
    return reinterpret_cast<uintptr_t>(h);
}

// Every test here begins with a plugged unit and the main handle open. The class adds no teardown,
// so tests close main themselves where its release matters.
class Notifications : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        plug(makeUnit());
        main = open();
        ASSERT_NE(main, INVALID_HANDLE_VALUE);
    }
    // A performance mode other than the one in force, set through property command 14.
    uint32_t changeMode() {
        DeviceSettingsHeader settings{};
        request(main, HVIOCTL_GET_DEVICE_SETTINGS, &settings, sizeof settings);
        PropertyCommand c{};
        c.command = 14;
        // Steps through modes 1 to 4 and wraps: 2 gives 3, 4 gives 4 % 4 + 1 = 1, and 0 gives 1.
        // The result cannot equal the mode it started from.
        const uint32_t mode = settings.performanceMode % 4 + 1;
        std::memcpy(c.payload, &mode, 4);
        EXPECT_EQ(request(main, HVIOCTL_EPT_COMMAND, &c, sizeof c, &c, sizeof c).status, STATUS_SUCCESS);
        return mode;
    }

    HANDLE main = INVALID_HANDLE_VALUE;
};

TEST_F(Notifications, TheMainHandleMapsTheBlockReadOnly) {
    HnIOCTL map{24, kHnIoctlMapSharedBlock, 1, kHvDriverSMMappedSize, 0};
    ASSERT_EQ(request(main, HVIOCTL_GENERIC_REQUEST, &map, sizeof map), (Outcome{STATUS_SUCCESS, 24}));
    const auto* view = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(map.mResult));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 2096600u);
    EXPECT_TRUE(platform::kernel::isAccessible(view, kHvDriverSMMappedSize, false));
    EXPECT_FALSE(platform::kernel::isAccessible(view, 4, true)); // a write faults
    // The same file asking twice gets the address it already has, not a second view.
    HnIOCTL again{24, kHnIoctlMapSharedBlock, 1, kHvDriverSMMappedSize, 0};
    ASSERT_EQ(request(main, HVIOCTL_GENERIC_REQUEST, &again, sizeof again), (Outcome{STATUS_SUCCESS, 24}));
    EXPECT_EQ(again.mResult, map.mResult);
    // From here view is a stale address: it may be probed with isAccessible but not dereferenced.
    close(main);
    EXPECT_FALSE(platform::kernel::isAccessible(view, 4, false)); // gone with the file
}

TEST_F(Notifications, EventModeSignalsAndTheReadGivesTheBitsOnce) {
    HANDLE thread = OpenThread(THREAD_ALL_ACCESS, FALSE, GetCurrentThreadId());
    // Auto-reset: the successful wait below also consumes the signal.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    WakeupRegistration wake{0, h64(thread), h64(event)};
    ASSERT_EQ(request(main, HVIOCTL_REGISTER_APC_Notify, &wake, sizeof wake), (Outcome{STATUS_SUCCESS, 0}));
    const uint32_t mode = changeMode();
    // With a timeout of 0 the event must already be set when the property command returns.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    NotificationReply reply{};
    ASSERT_EQ(request(main, HVIOCTL_GET_NOTIFICATION, &reply, sizeof reply), (Outcome{STATUS_SUCCESS, 8}));
    EXPECT_EQ(reply.bits, kNotifyPerformanceMode);
    EXPECT_EQ(reply.value, mode);
    // The first read took the pending bits, so the second still succeeds with 8 bytes but reports
    // none.
    ASSERT_EQ(request(main, HVIOCTL_GET_NOTIFICATION, &reply, sizeof reply), (Outcome{STATUS_SUCCESS, 8}));
    EXPECT_EQ(reply.bits, 0u);
    // A handle the caller cannot use is refused, and nothing changes.
    WakeupRegistration bad{0, 0x4242, h64(event)};
    HANDLE other = open();
    EXPECT_EQ(request(other, HVIOCTL_REGISTER_APC_Notify, &bad, sizeof bad), (Outcome{STATUS_INVALID_HANDLE, 0}));
    close(main);
    close(other);
    CloseHandle(event);
    CloseHandle(thread);
}

// Counted on the client thread and read on the test thread, hence atomic.
std::atomic<int> gRuns{0};
void onNotify(void*, void*, void*) {
    ++gRuns;
}

TEST_F(Notifications, ApcModeRunsTheRoutineOnceForTwoChanges) {
    HANDLE go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // -1 means the client never got that far, which neither FALSE nor a count of 0 could be
    // mistaken for.
    std::atomic<int> registered{-1}, runs{-1};
    const std::string path = interfacePath();
    std::thread client = platform::startRegisteredThread([&] {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        HANDLE self = OpenThread(THREAD_ALL_ACCESS, FALSE, GetCurrentThreadId());
        WakeupRegistration wake{0x77, h64(self), reinterpret_cast<uintptr_t>(&onNotify)};
        DWORD bytes = 0;
        registered = DeviceIoControl(h, HVIOCTL_REGISTER_APC_Notify, nullptr, 0, &wake, sizeof wake, &bytes, nullptr);
        WaitForSingleObject(go, INFINITE); // not alertable
        // The alertable sleep is the point where a queued user APC can run; with a time of 0 it
        // returns even if none is queued.
        SleepEx(0, TRUE);
        runs = gRuns.load();
        CloseHandle(h);
        CloseHandle(self);
    });
    // Lets the client register and reach its wait before the modes change.
    settle();
    ASSERT_EQ(registered, TRUE);
    changeMode();
    changeMode();
    // The routine may be queued by now, but the client's plain wait cannot deliver it.
    EXPECT_EQ(gRuns, 0);
    SetEvent(go);
    settle();
    client.join();
    // The second change came while the first APC was still pending and added no further run.
    EXPECT_EQ(runs, 1);
    CloseHandle(go);
}

TEST_F(Notifications, BufferSwitchRegistrationRaisesTheThreadUntilItsFileCloses) {
    HANDLE streaming = open("\\IO_SINGLE_INSTANCE");
    ASSERT_NE(streaming, INVALID_HANDLE_VALUE);
    HANDLE thread = OpenThread(THREAD_ALL_ACCESS, FALSE, GetCurrentThreadId());
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Starting from a priority other than normal shows that the close restores the earlier value
    // instead of setting a fixed default.
    SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL);
    WakeupRegistration wake{0, h64(thread), h64(event)};
    ASSERT_EQ(request(streaming, HVIOCTL_REGISTER_APC_BS, &wake, sizeof wake), (Outcome{STATUS_SUCCESS, 0}));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL);
    // Only the streaming file is closed here; the thread and event handles stay open, so the
    // restored priority comes from the file's end.
    close(streaming);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_BELOW_NORMAL);
    CloseHandle(event);
    CloseHandle(thread);
}

} // namespace
} // namespace drivertest
