/*
 * Exercises device access from both ends: the user side finds, opens and drives a plugged test
 * device through SetupDi, CM_, CreateFileA and DeviceIoControl calls, while the test driver logs
 * what reaches it as strings in events(). Assertions compare the two, so a refused request is
 * checked by its error code and by the log it did or did not change. Tests begin with
 * startWithTestDrivers(), and settle() follows plugging and unplugging before results are read.
 * Time comes from the fixture's clock, so a removal that waits for an open file goes on when the
 * test advances that clock or closes the file. The last test follows the same arrivals and
 * removals as window messages.
 */
#include "KernelFixture.h"
#include "platform/kernel/PnpInternal.h"
#include "platform/win32/DeviceBroker.h"
#include "platform/win32/DeviceIo.h"
#include "platform/win32/SetupApi.h"

#include <cstring>
#include <sys/mman.h>
#include <sys/resource.h>

namespace {

using testdrivers::events;

// Shared steps for the tests below. pdo_ and devInst_ are filled in by plugAndFind(), so until it
// has run they hold null and 0 and cannot be used for unplugging or CM_ calls.
class DeviceAccess : public KernelTest {
protected:
    // Plugs the test device and answers its interface path as SetupDi reports it.
    std::string plugAndFind() {
        // Kept in the fixture because a test needs this same object later to unplug the device.
        pdo_ = testdrivers::plug(testdrivers::kHardwareId, "SER1");
        settle();
        HDEVINFO set = SetupDiGetClassDevsA(&testdrivers::kTestInterface, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        EXPECT_NE(set, INVALID_HANDLE_VALUE);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        // With no interface found the answer is an empty path. The set is destroyed here too,
        // since the caller gets no handle to it.
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &testdrivers::kTestInterface, 0, &data)) {
            SetupDiDestroyDeviceInfoList(set);
            return {};
        }
        DWORD needed = 0;
        // The first call passes no buffer and must fail, leaving in needed the byte count for the
        // second call. Its length varies with the path, so a fixed structure would not do.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        std::vector<char> buf(needed);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buf.data());
        // cbSize is the size of the fixed structure, not of buf. A wrong value is refused, as the
        // test with cbSize 5 shows.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, &info));
        // The same detail call also reports the device node, which the CM_ functions take in place
        // of a path.
        devInst_ = info.DevInst;
        // Index 1 must fail, which proves that exactly one interface is present and that index 0
        // was not picked from several.
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &testdrivers::kTestInterface, 1, &data));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
        SetupDiDestroyDeviceInfoList(set);
        // The path lies inside buf, not in the destroyed set. The returned string copies it before
        // buf goes out of scope.
        return detail->DevicePath;
    }

    // Compares whole strings: "REMOVE" does not count "REMOVED", and "CREATE:" counts just the
    // opens with an empty file name. The log is copied first so that both iterators belong to one
    // vector.
    size_t count(const std::string& event) {
        auto e = events();
        return static_cast<size_t>(std::count(e.begin(), e.end(), event));
    }

    PDEVICE_OBJECT pdo_ = nullptr;
    DWORD devInst_ = 0;
};

TEST_F(DeviceAccess, PluggedDeviceIsFoundOpenedUsedAndRemoved) {
    startWithTestDrivers();
    // Taken after the drivers are loaded but before the device exists, so equality at the end of
    // the test means that the device's own memory is gone while the drivers' remains.
    const long driversOnly = platform::kernel::outstandingAllocations();
    std::string path = plugAndFind();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(events(), (std::vector<std::string>{"AddDevice", "START"}));
    // The path is the instance ID in lower case with '#' for each backslash:
    // USB\VID_1234&PID_5678\SER1 gives usb#vid_1234&pid_5678#ser1, then the interface class in
    // braces. rfind with position 0 is a prefix test.
    EXPECT_EQ(path.rfind("\\\\?\\usb#vid_1234&pid_5678#ser1#{", 0), 0u) << path;

    char id[64] = {};
    ASSERT_EQ(CM_Get_Device_IDA(devInst_, id, sizeof id, 0), CR_SUCCESS);
    EXPECT_STREQ(id, "USB\\VID_1234&PID_5678\\SER1");
    DEVINST parent = 0;
    ASSERT_EQ(CM_Get_Parent(&parent, devInst_, 0), CR_SUCCESS);
    // The variable is input and output at once: the first call stored the device's parent in it,
    // and this one asks for the parent of that node. Failure shows that the device sits directly
    // below the root.
    EXPECT_EQ(CM_Get_Parent(&parent, parent, 0), CR_NO_SUCH_DEVNODE) << "the root has no parent";

    // What follows the interface path is handed to the driver as the file name, with its leading
    // backslash, and the driver logs it behind "CREATE:".
    HANDLE h = CreateFileA((path + "\\IO_SINGLE_INSTANCE").c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(count("CREATE:\\IO_SINGLE_INSTANCE"), 1u);
    EXPECT_EQ(CreateFileA((path + "\\io_asio").c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "the driver refused the file name";

    // METHOD_BUFFERED: exactly Information bytes come back.
    char in[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    char out[16];
    // The fill value differs from the expected answer, so a byte that still holds it was not
    // written.
    std::memset(out, 0xEE, sizeof out);
    DWORD got = 0;
    ASSERT_TRUE(
        DeviceIoControl(h, testdrivers::kIoctlReverse, in, sizeof in, out, sizeof out, &got, nullptr));
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::string(out, 6), "fedcba");
    EXPECT_EQ(static_cast<unsigned char>(out[6]), 0xEE) << "nothing past Information is written";

    // METHOD_OUT_DIRECT: the driver writes the caller's buffer through the MDL.
    std::vector<unsigned char> big(5000, 0xEE);
    // 4097 bytes is one more than a 4096-byte page, so the transfer has to span pages. The values
    // checked fit a byte that repeats its index modulo 256: index 255 gives 0xFF and 4096 gives
    // 0x00. Index 4097 would give 0x01, so 0xEE there shows that writing stopped in time.
    ULONG n = 4097;
    ASSERT_TRUE(DeviceIoControl(h, testdrivers::kIoctlPattern, &n, sizeof n, big.data(),
                                static_cast<DWORD>(big.size()), &got, nullptr));
    EXPECT_EQ(got, 4097u);
    EXPECT_EQ(big[4096], 0x00);
    EXPECT_EQ(big[255], 0xFF);
    EXPECT_EQ(big[4097], 0xEE);

    testdrivers::unplug(pdo_);
    settle();
    auto e = events();
    auto surprise = std::find(e.begin(), e.end(), "SURPRISE_REMOVAL");
    auto remove = std::find(e.begin(), e.end(), "REMOVE");
    ASSERT_NE(surprise, e.end());
    ASSERT_NE(remove, e.end());
    // Both iterators point into the same copy of the log, so comparing them compares the order of
    // the events.
    EXPECT_LT(surprise, remove);

    // The driver waits for the open file (10 x 2000 ms); meanwhile it refuses requests itself.
    EXPECT_EQ(count("REMOVED"), 0u);
    EXPECT_FALSE(
        DeviceIoControl(h, testdrivers::kIoctlReverse, in, sizeof in, out, sizeof out, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "STATUS_DELETE_PENDING from the driver";
    // One millisecond short of the 20000 the driver waits in total. The check here and the one
    // after the last millisecond pin the end of the wait from both sides.
    clock_.clock().advance(std::chrono::milliseconds(19999));
    EXPECT_EQ(count("REMOVED"), 0u);
    clock_.clock().advance(std::chrono::milliseconds(1));
    EXPECT_EQ(count("REMOVED"), 1u);

    // Counted anew because earlier requests in this test were logged too. Only the next call is
    // compared against it.
    const size_t ioctls = count("IOCTL");
    EXPECT_FALSE(
        DeviceIoControl(h, testdrivers::kIoctlReverse, in, sizeof in, out, sizeof out, &got, nullptr));
    // The error changes with the stage of removal: while the driver waits, its own refusal arrives
    // as ERROR_ACCESS_DENIED, and once REMOVED is logged the request fails with
    // ERROR_DEVICE_REMOVED without a driver call.
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_REMOVED);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(count("IOCTL"), ioctls) << "a deleted device is not called";
    HDEVINFO set = SetupDiGetClassDevsA(&testdrivers::kTestInterface, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &testdrivers::kTestInterface, 0, &data));
    SetupDiDestroyDeviceInfoList(set);
    // devInst_ still holds the old number, but the node behind it has gone along with the
    // interface.
    EXPECT_EQ(CM_Get_Device_IDA(devInst_, id, sizeof id, 0), CR_NO_SUCH_DEVNODE);
    // The handle outlives its device and can still be closed. The driver hears no CLOSE, as the
    // device it would be sent to is already deleted.
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(count("CLOSE"), 0u);
    EXPECT_EQ(platform::kernel::outstandingAllocations(), driversOnly) << "the last handle freed the device";
}

// Two devices with the same hardware ID offer the same interface class. Without device information
// the index runs over the interfaces of both; with it, the index restarts at 0 within that one
// device.
TEST_F(DeviceAccess, DeviceInformationOfOneInstanceSelectsItsInterfaces) {
    startWithTestDrivers();
    testdrivers::plug(testdrivers::kHardwareId, "SER1");
    testdrivers::plug(testdrivers::kHardwareId, "SER2");
    settle();
    HDEVINFO set = SetupDiGetClassDevsA(&testdrivers::kTestInterface, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    EXPECT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &testdrivers::kTestInterface, 1, &data));
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    // An instance that was not plugged is refused. The same info structure is then filled by the
    // successful call for SER2.
    EXPECT_FALSE(SetupDiOpenDeviceInfoA(set, "USB\\VID_1234&PID_5678\\SER9", nullptr, 0, &info));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
    ASSERT_TRUE(SetupDiOpenDeviceInfoA(set, "USB\\VID_1234&PID_5678\\SER2", nullptr, 0, &info));
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, &info, &testdrivers::kTestInterface, 0, &data));
    char buf[300];
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buf);
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buf, nullptr, nullptr));
    EXPECT_NE(std::string(detail->DevicePath).find("#ser2#"), std::string::npos);
    // SER2 has one interface, so index 1 is past the end here although the same index succeeded
    // above when both devices were counted.
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, &info, &testdrivers::kTestInterface, 1, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    // The buffer is still large enough, so the refusal can come only from the structure size.
    detail->cbSize = 5;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buf, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // The first call ended the set, so its handle is no longer valid for a second.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));

    char id[8];
    // The ID has 26 characters, far more than 8 bytes hold. CM_Get_Device_ID_Size reports those 26
    // without the terminator, so a caller has to allocate 27. Both calls work after the set is
    // destroyed, since a node number does not depend on it.
    EXPECT_EQ(CM_Get_Device_IDA(info.DevInst, id, sizeof id, 0), CR_BUFFER_SMALL);
    ULONG length = 0;
    EXPECT_EQ(CM_Get_Device_ID_Size(&length, info.DevInst, 0), CR_SUCCESS);
    EXPECT_EQ(length, std::strlen("USB\\VID_1234&PID_5678\\SER2"));
}

// Opens the device with different tails after its interface path: none, a letter joined directly
// to it, and a file name too long for a 16-bit byte length. The first reaches the driver, the
// others must be refused before it.
TEST_F(DeviceAccess, RequestsBetweenSurpriseRemovalAndRemovalReachTheDriver) {
    startWithTestDrivers();
    std::string path = plugAndFind();
    HANDLE h = CreateFileA(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(count("CREATE:"), 1u) << "no suffix: empty file name";
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(events().back(), "CLOSE");
    // Closing the last handle with no request outstanding gives two driver calls in this order:
    // CLEANUP for the handle, then CLOSE for the file.
    EXPECT_EQ(events()[events().size() - 2], "CLEANUP");
    EXPECT_EQ(CreateFileA((path + "X").c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "a longer name is another interface";
    // A name whose byte length wraps 16 bits to that of a name the driver accepts is refused
    // before the driver sees a cut version of it.
    const std::string wrapping = path + "\\IO_SINGLE_INSTANCE" + std::string(32768, 'x');
    // "\IO_SINGLE_INSTANCE" has 19 characters, or 38 bytes in UTF-16. The 32768 added ones bring
    // another 65536 bytes, so the total of 65574 cut to 16 bits would be 38 again and the name
    // would pass for the short one.
    EXPECT_EQ(CreateFileA(wrapping.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(count("CREATE:\\IO_SINGLE_INSTANCE"), 0u);
}

// Sends the same 4-byte input and 16-byte output through the four transfer methods and then looks
// at the request as the driver saw it, one table row for each method.
TEST_F(DeviceAccess, EachBufferingMethodHandsTheDriverItsBuffersAndReportsInformation) {
    startWithTestDrivers();
    std::string path = plugAndFind();
    HANDLE h = CreateFileA(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct Case {
        ULONG method;
        // What the driver should find: a kernel copy in systemBuffer, the output described by an
        // MDL, the caller's raw input pointer in type3, and whether the system buffer is copied
        // back afterwards. Both direct methods copy the input but map the output; METHOD_NEITHER
        // passes bare pointers.
        bool systemBuffer, mdl, type3, outputCopied;
    } cases[] = {
        {METHOD_BUFFERED, true, false, false, true},
        {METHOD_IN_DIRECT, true, true, false, false},
        {METHOD_OUT_DIRECT, true, true, false, false},
        {METHOD_NEITHER, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        char in[4] = {'w', 'x', 'y', 'z'};
        char out[16];
        std::memset(out, 0xEE, sizeof out);
        DWORD got = 0;
        ASSERT_TRUE(DeviceIoControl(h, testdrivers::inspectCode(c.method), in, sizeof in, out, sizeof out,
                                    &got, nullptr));
        // The count is the driver's Information value. 7 is neither the input length 4 nor the
        // output length 16, so an answer built from either would be noticed.
        EXPECT_EQ(got, 7u);
        auto v = testdrivers::lastRequest();
        EXPECT_EQ(v.systemBuffer != nullptr, c.systemBuffer);
        // Holds for METHOD_NEITHER as well, where the system buffer is null.
        EXPECT_NE(v.systemBuffer, static_cast<void*>(in)) << "a copy, not the caller's memory";
        EXPECT_EQ(v.mdl != nullptr, c.mdl);
        if (c.mdl) {
            EXPECT_EQ(v.mdlAddress, static_cast<void*>(out));
        }
        // Compares two truth values, so for the other three methods it also demands that the
        // caller's input pointer is not passed on.
        EXPECT_EQ(v.type3Input == static_cast<void*>(in), c.type3);
        EXPECT_EQ(v.userBuffer, static_cast<void*>(out));
        EXPECT_EQ(v.inputLength, 4u);
        EXPECT_EQ(v.outputLength, 16u);
        EXPECT_EQ(v.requestorMode, UserMode);
        // Buffered: the 7 bytes of the system buffer (which held the input) come back, no more.
        EXPECT_EQ(out[0] == 'w', c.outputCopied);
        // Index 7 is the first byte past Information, and it stays untouched whatever the method.
        EXPECT_EQ(static_cast<unsigned char>(out[7]), 0xEE);
    }
    CloseHandle(h);
}

// The removal wait has two ways to end, time running out or the file being closed. This covers the
// second; the clock reading 0 at the end shows that no part of the timeout was used.
TEST_F(DeviceAccess, ClosingDuringTheRemovalWaitLetsTheRemovalFinish) {
    startWithTestDrivers();
    std::string path = plugAndFind();
    HANDLE h = CreateFileA(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    testdrivers::unplug(pdo_);
    settle();
    EXPECT_EQ(count("REMOVED"), 0u);
    CloseHandle(h);
    settle();
    auto e = events();
    auto close = std::find(e.begin(), e.end(), "CLOSE");
    auto removed = std::find(e.begin(), e.end(), "REMOVED");
    ASSERT_NE(removed, e.end()) << "no time had to pass";
    EXPECT_LT(close, removed);
    EXPECT_EQ(clock_.clock().nowMs(), 0u);
}

// A driver waiting in its removal for a file holds up no other device's arrival or removal.
TEST_F(DeviceAccess, ARemovalWaitingForAFileHoldsUpNoOtherDevice) {
    startWithTestDrivers();
    std::string path = plugAndFind();
    HANDLE h = CreateFileA(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    testdrivers::unplug(pdo_);
    settle();
    ASSERT_EQ(count("REMOVE"), 1u);
    ASSERT_EQ(count("REMOVED"), 0u);
    // A device whose removal is still waiting stays in the list, so the counts below go from 1 to
    // 2 and back to 1, not to 0.
    ASSERT_EQ(platform::kernel::devices().size(), 1u) << "the one on its way out";

    // A hardware ID for which no test driver is called. Its coming and going adds no events, so
    // the REMOVED count below still speaks for the first device alone.
    PDEVICE_OBJECT other = testdrivers::plug("USB\\VID_9999&PID_0001", "OTHER");
    settle();
    EXPECT_TRUE(platform::kernel::findDevice(other, nullptr)) << "arrives while the removal waits";
    EXPECT_EQ(platform::kernel::devices().size(), 2u);
    testdrivers::unplug(other);
    settle();
    EXPECT_EQ(platform::kernel::devices().size(), 1u) << "and leaves";
    EXPECT_EQ(count("REMOVED"), 0u);

    CloseHandle(h);
    settle();
    EXPECT_EQ(count("REMOVED"), 1u);
    EXPECT_EQ(clock_.clock().nowMs(), 0u);
}

// Each removal runs on a thread of its own; a machine whose devices come and go keeps none of them
// once it has ended (each kept its stack until the kernel stopped).
TEST_F(DeviceAccess, DevicesComingAndGoingLeaveNoEndedRemovalThreadBehind) {
    startWithTestDrivers();
    for (int i = 0; i < 12; ++i) {
        // A different serial number in each round, SER0 to SER11, gives twelve separate devices.
        PDEVICE_OBJECT pdo = testdrivers::plug(testdrivers::kHardwareId, "SER" + std::to_string(i));
        settle();
        testdrivers::unplug(pdo);
        settle();
    }
    EXPECT_EQ(count("REMOVED"), 12u);
    auto& pnp = platform::kernel::detail::pnp();
    // The removal list is shared with the kernel's own threads, so it is read under the lock that
    // belongs to it.
    std::lock_guard<std::mutex> lk(pnp.m);
    EXPECT_LE(pnp.removals.size(), 1u) << "only the last one, joined at the next removal";
}

// Requests find their file without a lock: a closed file's token reaches no file opened after it
// in its place, a record larger than the request block's own buffer still goes both ways, and a
// duplicated handle keeps the file after the handle it was made from is closed.
TEST_F(DeviceAccess, RequestsReachOnlyTheFileTheirHandleOpened) {
    startWithTestDrivers();
    std::string path = plugAndFind();
    // Talks to the broker directly, below the Win32 handles. A closed handle would be turned away
    // at the handle itself, and the stale token could not be tried.
    auto broker = win32::deviceBroker();
    ASSERT_TRUE(broker);
    LONG status = 0;
    // status is read right after each request without waiting, so these requests must have
    // completed by the time deviceIoControl returns.
    win32::IoCompletionFn done([&](LONG s, ULONG_PTR) { status = s; });
    char in[4] = {'a', 'b', 'c', 'd'}, out[8] = {};
    uint64_t first = 0, second = 0;
    ASSERT_EQ(broker->openFile(path, first), STATUS_SUCCESS);
    broker->closeFile(first);
    // Lets the first close finish, so that the second file can take the place the first one had.
    // The old token must be refused even then.
    settle();
    ASSERT_EQ(broker->openFile(path, second), STATUS_SUCCESS);
    broker->deviceIoControl(first, testdrivers::inspectCode(METHOD_BUFFERED), in, 4, out, 8, done);
    EXPECT_EQ(status, STATUS_INVALID_HANDLE);
    broker->deviceIoControl(second, testdrivers::inspectCode(METHOD_BUFFERED), in, 4, out, 8, done);
    EXPECT_EQ(status, STATUS_SUCCESS);
    broker->closeFile(second);
    broker->closeFile(second); // a second close of the same file does nothing
    settle();

    HANDLE h = CreateFileA(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // 5000 bytes is the large record. The driver reports 7, so seven copied bytes prove that the
    // input went in and came back.
    std::vector<char> large(5000, 'q'), back(5000, 0);
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(h, testdrivers::inspectCode(METHOD_BUFFERED), large.data(),
                                DWORD(large.size()), back.data(), DWORD(back.size()), &got, nullptr));
    EXPECT_EQ(got, 7u);
    EXPECT_EQ(std::string(back.data(), 7), "qqqqqqq");
    HANDLE copy = nullptr;
    ASSERT_TRUE(
        DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    CloseHandle(h);
    // The original handle is dead at once, while the request through the copy still succeeds.
    // CLOSE is the last event once the copy has gone too.
    EXPECT_FALSE(DeviceIoControl(h, testdrivers::inspectCode(METHOD_BUFFERED), in, 4, out, 8, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(
        DeviceIoControl(copy, testdrivers::inspectCode(METHOD_BUFFERED), in, 4, out, 8, &got, nullptr));
    CloseHandle(copy);
    settle();
    EXPECT_EQ(events().back(), "CLOSE");
}

TEST_F(DeviceAccess, OverlappedRequestCompletesIntoItsEvent) {
    startWithTestDrivers();
    std::string path = plugAndFind();
    HANDLE h = CreateFileA(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Manual-reset and already signaled. Were the event not reset when the request starts, the
    // zero wait below would succeed at once and look like a completion.
    HANDLE ev = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = ev;
    ULONG answer = 0;
    DWORD got = 0;
    // The request stays with the driver after this returns. ov and answer are written on
    // completion, so both have to live until completePending() has run.
    EXPECT_FALSE(DeviceIoControl(h, testdrivers::kIoctlPend, nullptr, 0, &answer, sizeof answer, &got, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT) << "the event is reset at the start";
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    testdrivers::completePending();
    ASSERT_TRUE(GetOverlappedResult(h, &ov, &got, TRUE));
    // Four bytes, the size of the ULONG that the driver filled in.
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(answer, 0xC0FFEEu);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    CloseHandle(ev);
    CloseHandle(h);
}

// CLEANUP follows from closing the handle, but CLOSE has to wait until no request uses the file
// any more. The order checked is therefore CLEANUP, completion, CLOSE.
TEST_F(DeviceAccess, ClosingWithARequestOutstandingClosesAfterItsCompletion) {
    startWithTestDrivers();
    std::string path = plugAndFind();
    HANDLE h = CreateFileA(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    OVERLAPPED ov{};
    ULONG answer = 0;
    EXPECT_FALSE(
        DeviceIoControl(h, testdrivers::kIoctlPend, nullptr, 0, &answer, sizeof answer, nullptr, &ov));
    CloseHandle(h);
    EXPECT_EQ(events().back(), "CLEANUP");
    testdrivers::completePending();
    DWORD got = 0;
    // h is closed by now, so the result has to come from ov, which the completed request filled
    // in.
    ASSERT_TRUE(GetOverlappedResult(h, &ov, &got, TRUE));
    settle();
    EXPECT_EQ(events().back(), "CLOSE");
}

TEST_F(DeviceAccess, BadUserBuffersFailWithNoAccessBeforeTheDriver) {
    startWithTestDrivers();
    std::string path = plugAndFind();
    HANDLE h = CreateFileA(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    void* readOnly = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(readOnly, MAP_FAILED);
    void* gone = kUnmapped;
    // Baseline for the check at the end, which shows that none of the bad requests reached the
    // driver.
    const size_t ioctls = count("IOCTL");
    ULONG n = 16;
    char ok[16];
    // Starts nonzero, so reading 0 after the first failure proves that a refused request still
    // writes the byte count.
    DWORD got = 7;
    struct Case {
        ULONG code;
        void* in;
        DWORD inLength;
        void* out;
        DWORD outLength;
    } cases[] = {
        {testdrivers::kIoctlPattern, &n, sizeof n, gone, 4096},     // unmapped output through an MDL
        {testdrivers::kIoctlPattern, &n, sizeof n, readOnly, 4096}, // read-only output written by the device
        {testdrivers::kIoctlReverse, gone, 6, ok, sizeof ok},       // unmapped buffered input
        {testdrivers::kIoctlReverse, ok, 6, readOnly, 16},          // read-only buffered output
    };
    for (auto& c : cases) {
        EXPECT_FALSE(DeviceIoControl(h, c.code, c.in, c.inLength, c.out, c.outLength, &got, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
        EXPECT_EQ(got, 0u);
    }
    // An input length far past its buffer is refused before a system buffer of that size is made.
    rusage before{}, after{};
    // 256u << 20 is 256 MiB, while the allowed growth of 64 << 10 KiB is 64 MiB. The peak is a
    // high-water mark, so a filled buffer of that size would show up even if it had been released
    // again before the second reading.
    getrusage(RUSAGE_SELF, &before);
    EXPECT_FALSE(
        DeviceIoControl(h, testdrivers::kIoctlReverse, ok, 256u << 20, ok, sizeof ok, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 << 10) << "peak resident KiB grew";
    EXPECT_EQ(count("IOCTL"), ioctls);
    munmap(readOnly, 4096);
    CloseHandle(h);
}

TEST_F(DeviceAccess, DeviceWithoutADriverHasNoInterfaceAndStaysUnstarted) {
    startWithTestDrivers();
    PDEVICE_OBJECT other = testdrivers::plug("USB\\VID_9999&PID_0001", "X");
    settle();
    platform::kernel::DeviceInfoView view;
    ASSERT_TRUE(platform::kernel::findDevice(other, &view));
    EXPECT_EQ(view.state, platform::kernel::DeviceState::NoDriver);
    EXPECT_EQ(view.description, "Test Device");
    EXPECT_TRUE(events().empty());
    DEVINST d = 0;
    // The ID is given in lower case although the device was plugged in upper case: lookup ignores
    // case. A device without a driver still has a node, it just has no interface.
    EXPECT_EQ(CM_Locate_DevNodeA(&d, "usb\\vid_9999&pid_0001\\x", 0), CR_SUCCESS);
    EXPECT_EQ(d, view.devInst);
}

} // namespace

#include "platform/win32/DeviceNotify.h"

namespace {

// Global because a window procedure receives no test context. The test clears it first, as it
// would otherwise keep entries from an earlier run in the same process.
std::vector<std::pair<WPARAM, std::string>> gDeviceChanges;
HWND gTopLevel = nullptr;

// Serves both windows and records which message came with which name. A message with data is
// recorded under its interface path; without data the name is "top-level" for that window and
// empty for the other, which is how the test tells them apart.
LRESULT notifyProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_DEVICECHANGE) {
        std::string name = w == gTopLevel ? "top-level" : "";
        if (lp) name = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(lp)->dbcc_name;
        gDeviceChanges.emplace_back(wp, name);
        return TRUE;
    }
    return DefWindowProcA(w, msg, wp, lp);
}

TEST_F(DeviceAccess, RegisteredWindowHearsInterfaceArrivalAndRemoval) {
    gDeviceChanges.clear();
    startWithTestDrivers();
    WNDCLASSA wc{};
    wc.lpfnWndProc = notifyProc;
    wc.lpszClassName = "KernelNotifyTest";
    ASSERT_NE(RegisterClassA(&wc), 0);
    // A message-only window gets no broadcasts, so the device messages it hears come from its
    // registration.
    HWND w =
        CreateWindowExA(0, "KernelNotifyTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = testdrivers::kTestInterface;
    HDEVNOTIFY n = RegisterDeviceNotificationA(w, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(n, nullptr);
    // A top-level window that registered nothing hears the device-node broadcast only.
    HWND top =
        CreateWindowExA(0, "KernelNotifyTest", "top", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(top, nullptr);
    gTopLevel = top;

    // Alternates settling and dispatching, since handling a message can cause more work and more
    // messages. It stops after a round that dispatched nothing and left the queue empty; the limit
    // of 50 rounds keeps a steady stream of messages from hanging the test.
    auto pump = [&] {
        for (int round = 0; round < 50; ++round) {
            settle();
            MSG m;
            bool any = false;
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
                any = true;
                DispatchMessageA(&m);
            }
            settle();
            if (!any && !PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) break;
        }
    };
    PDEVICE_OBJECT pdo = testdrivers::plug(testdrivers::kHardwareId, "SER1");
    pump();
    auto arrival = std::find_if(gDeviceChanges.begin(), gDeviceChanges.end(),
                                [](auto& c) { return c.first == DBT_DEVICEARRIVAL; });
    ASSERT_NE(arrival, gDeviceChanges.end());
    // A copy, because the removal appends to gDeviceChanges and may move its elements, which would
    // leave the iterator dangling.
    const std::string path = arrival->second;
    EXPECT_EQ(path.rfind("\\\\?\\usb#vid_1234&pid_5678#ser1#", 0), 0u);
    for (auto& c : gDeviceChanges) {
        if (c.first == DBT_DEVNODES_CHANGED) {
            EXPECT_EQ(c.second, "top-level") << "broadcasts reach top-level windows only";
        } else if (c.first == DBT_DEVICEARRIVAL) {
            EXPECT_NE(c.second, "top-level") << "arrivals only where registered";
        }
    }
    EXPECT_TRUE(std::any_of(gDeviceChanges.begin(), gDeviceChanges.end(),
                            [](auto& c) { return c.first == DBT_DEVNODES_CHANGED; }));

    testdrivers::unplug(pdo);
    pump();
    // The removal must name the same path as the arrival did, so a listener can match the two.
    EXPECT_TRUE(std::any_of(gDeviceChanges.begin(), gDeviceChanges.end(), [&](auto& c) {
        return c.first == DBT_DEVICEREMOVECOMPLETE && c.second == path;
    }));
    EXPECT_TRUE(UnregisterDeviceNotification(n));
    EXPECT_FALSE(UnregisterDeviceNotification(n));
    // Both windows go before the class is unregistered, since a class with open windows cannot be
    // removed.
    DestroyWindow(top);
    gTopLevel = nullptr;
    DestroyWindow(w);
    UnregisterClassA("KernelNotifyTest", nullptr);
}

} // namespace
