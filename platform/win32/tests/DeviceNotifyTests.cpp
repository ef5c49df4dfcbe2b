/*
 * Checks that a device arrival record stays readable for a window procedure that outlasts its
 * sender's wait. A window thread registers for notifications, which leaves a callback in the stub
 * broker. A second thread calls that callback with an arrival, and the window procedure copies the
 * path it finds into a global for the test to compare. The handler's sleep runs on a virtual clock
 * that the test moves by hand.
 */
#include "platform/win32/DeviceNotify.h"
#include "platform/win32/Windows.h"
#include "platform/win32/tests/Win32TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using namespace std::chrono_literals;

namespace {

// Hands device changes to the test instead of a kernel.
class StubBroker : public win32::DeviceBroker {
public:
    std::vector<win32::DeviceInterfaceRecord> presentInterfaces(const GUID&) override { return {}; }
    bool deviceInstanceId(DWORD, std::string&) override { return false; }
    bool parentDevInst(DWORD, DWORD&) override { return false; }
    bool locateDevInst(const std::string&, DWORD&) override { return false; }
    LONG openFile(const std::string&, uint64_t&) override { return static_cast<LONG>(0xC000000Eu); }
    LONG deviceIoControl(uint64_t, DWORD, const void*, DWORD, void*, DWORD,
                         win32::IoCompletion& done) override {
        done.complete(static_cast<LONG>(0xC0000008u), 0);
        return static_cast<LONG>(0xC0000008u);
    }
    void closeFile(uint64_t) override {}
    uint64_t addListener(Listener l) override {
        listener = std::move(l);
        return 1;
    }
    void removeListener(uint64_t) override { listener = nullptr; }

    // Empty until a registration adds it and again once that is removed; a second registration
    // would replace the first.
    Listener listener;
};

constexpr GUID kClass = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
std::string gSeenPath;

// Busy for longer than the sender waits, then reads the record.
LRESULT CALLBACK_slowListener(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_DEVICECHANGE && w == DBT_DEVICEARRIVAL) {
        // Sleeping 6000 ms against the sender's 5 s puts the read below after the sender has given
        // up.
        Sleep(6000);
        gSeenPath = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(l)->dbcc_name;
        return TRUE;
    }
    return DefWindowProcA(hwnd, message, w, l);
}

} // namespace

TEST(DeviceNotifications, TheRecordLivesUntilASlowWindowIsDoneWithIt) {
    platform::Clock::VirtualScope scope;
    platform::Clock& clock = platform::Clock::get();
    auto broker = std::make_shared<StubBroker>();
    win32::setDeviceBroker(broker);
    gSeenPath.clear();

    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD windowThreadId = 0;
    HANDLE windowThread = win32test::startThread(
        [ready]() -> DWORD {
            WNDCLASSA wc{};
            wc.lpfnWndProc = CALLBACK_slowListener;
            wc.lpszClassName = "SlowDeviceListener";
            RegisterClassA(&wc);
            HWND w = CreateWindowExA(0, "SlowDeviceListener", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     nullptr, nullptr);
            DEV_BROADCAST_DEVICEINTERFACE_A filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = kClass;
            HDEVNOTIFY n = RegisterDeviceNotificationA(w, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
            // Signalled only after registering, so the main thread finds the listener set when it
            // wakes.
            SetEvent(ready);
            MSG m;
            while (GetMessageA(&m, nullptr, 0, 0) > 0)
                DispatchMessageA(&m);
            UnregisterDeviceNotification(n);
            DestroyWindow(w);
            UnregisterClassA("SlowDeviceListener", nullptr);
            return 0;
        },
        &windowThreadId);
    ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(broker->listener);

    const std::string path = "\\\\?\\usb#vid_1234&pid_5678#ser1#{12345678-1234-5678-0102-030405060708}";
    std::thread pnp = platform::startRegisteredThread([&] {
        // A local of this thread, gone once the callback returns, so a late handler cannot depend
        // on it.
        win32::DeviceChange change;
        change.kind = win32::DeviceChange::InterfaceArrival;
        change.interface.classGuid = kClass;
        change.interface.path = path;
        broker->listener(change); // gives up after 5 s
    });
    ASSERT_TRUE(clock.settle());
    // One step covers both waits: the sender's ends at 5000 ms, the handler's sleep at 6000 ms.
    clock.advance(6000ms);
    pnp.join();
    EXPECT_EQ(gSeenPath, path);

    // GetMessageA returns 0 for WM_QUIT, which ends the loop; the window thread then unregisters
    // and destroys its own window while the broker is still installed.
    PostThreadMessageA(windowThreadId, WM_QUIT, 0, 0);
    win32test::join(windowThread);
    CloseHandle(ready);
    win32::setDeviceBroker(nullptr);
}
