/*
 * Plays the client's part for driver tests: it finds and opens the driver's interface, sends
 * requests, reads and writes its service values, and can hand an IRP straight to a device object.
 * Opens, closes and requests run on a client thread while the calling thread moves the virtual
 * clock, so that calls which wait on virtual time can finish; results are used after the join.
 * Opened handles go on a list that teardown closes. sendDirect() builds its own IRP and waits on
 * an event that its completion routine sets.
 */
#include "DriverFixture.h"

#include "platform/kernel/DebugLog.h"

#include <algorithm>
#include <cstring>

namespace drivertest {

std::vector<std::string> DriverTest::interfacePaths() {
    std::vector<std::string> paths;
    HDEVINFO set = SetupDiGetClassDevsA(&kHVDeviceInterfaceGuidValue, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return paths;
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kHVDeviceInterfaceGuidValue, i, &data)) break;
        DWORD needed = 0;
        // Called without a buffer, the function fails but leaves the size of the variable-length
        // detail record in `needed`; the second call fills a buffer made to that size.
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

HANDLE DriverTest::open(const std::string& suffix) {
    const std::string path = interfacePath();
    if (path.empty()) return INVALID_HANDLE_VALUE;
    HANDLE h = INVALID_HANDLE_VALUE;
    std::thread client = platform::startRegisteredThread([&] {
        h = CreateFileA((path + suffix).c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        // The last error is kept per thread, so it has to be read here, on the thread that made
        // the call.
        lastError = GetLastError();
    });
    settle();
    client.join();
    if (h != INVALID_HANDLE_VALUE) handles_.push_back(h);
    return h;
}

void DriverTest::close(HANDLE h) {
    // Taken off the list first, so that teardown does not close the same handle a second time.
    handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end());
    std::thread client = platform::startRegisteredThread([h] { CloseHandle(h); });
    settle();
    client.join();
}

Outcome DriverTest::request(HANDLE h, uint32_t code, const void* input, uint32_t inputLength, void* output,
                            uint32_t outputLength) {
    OVERLAPPED overlapped{};
    std::atomic<bool> done{false};
    std::thread client = platform::startRegisteredThread([&] {
        DeviceIoControl(h, code, const_cast<void*>(input), inputLength, output, outputLength, nullptr,
                        &overlapped);
        DWORD bytes = 0;
        // TRUE makes the client thread wait for completion, so `done` is set after the OVERLAPPED
        // has its final values.
        GetOverlappedResult(h, &overlapped, &bytes, TRUE);
        done = true;
    });
    runUntil([&] { return done.load(); }, 60000ms);
    client.join();
    return Outcome{static_cast<NTSTATUS>(static_cast<ULONG>(overlapped.Internal)), overlapped.InternalHigh};
}

// Answers the first device object of type kDeviceTypeFdo on the driver's list, or null when the
// driver or such a device is not there.
PDEVICE_OBJECT DriverTest::functionDeviceObject() {
    PDRIVER_OBJECT driver = platform::kernel::driverObject("ORVIXUSB");
    if (!driver) return nullptr;
    for (PDEVICE_OBJECT d = driver->DeviceObject; d; d = d->NextDevice)
        if (d->DeviceType == kDeviceTypeFdo) return d;
    return nullptr;
}

HVKernelDevice* DriverTest::functionDevice() {
    return HVKernelDevice::fromDevice(functionDeviceObject());
}

size_t DriverTest::tracedCount(const std::string& text) {
    size_t n = 0;
    // Counts lines, not occurrences: a line holding the text twice adds 1.
    for (const auto& line : platform::kernel::debugLines())
        n += line.find(text) != std::string::npos;
    return n;
}

} // namespace drivertest

#include "platform/win32/Registry.h"

namespace drivertest {

namespace {
constexpr const char* kServiceKey = "System\\CurrentControlSet\\SERVICES\\ORVIXUSB";
}

std::vector<platform::kernel::DeviceInfoView> childrenOf(PDEVICE_OBJECT pdo) {
    platform::kernel::DeviceInfoView unit;
    std::vector<platform::kernel::DeviceInfoView> children;
    if (!platform::kernel::findDevice(pdo, &unit)) return children;
    for (const auto& d : platform::kernel::devices())
        if (d.parentDevInst == unit.devInst) children.push_back(d);
    return children;
}

bool readServiceValue(const char* name, DWORD& value) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = sizeof value;
    const LONG result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    // A four-byte value of another type passes the query, so the type is checked too; `value` has
    // been overwritten by then.
    return result == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value;
}

void writeServiceValue(const char* name, DWORD value) {
    HKEY key = nullptr;
    // A missing key is created. A failing ASSERT leaves this function, not the caller's test.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kServiceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

} // namespace drivertest

namespace drivertest {

TestFile::TestFile(const char16_t* name) : text(name) {
    std::memset(&file, 0, sizeof file);
    file.FileName.Buffer = reinterpret_cast<PWCH>(text.data());
    // Lengths in a UNICODE_STRING count bytes: \IO_ASIO has 8 characters and gives 16. The buffer
    // pointer refers to `text`, which must stay unchanged while the file object is in use.
    file.FileName.Length = static_cast<USHORT>(text.size() * 2);
    file.FileName.MaximumLength = file.FileName.Length;
}

namespace {
NTSTATUS signalDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // Stops completion here, leaving the IRP to sendDirect(), which reads its status and frees it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}
} // namespace

NTSTATUS sendDirect(PDEVICE_OBJECT device, UCHAR major, FILE_OBJECT* file, ULONG code, void* systemBuffer,
                    ULONG outputLength, void* userBuffer, ULONG_PTR* information) {
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = file;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    irp->AssociatedIrp.SystemBuffer = systemBuffer;
    irp->UserBuffer = userBuffer;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, signalDone, &done, TRUE, TRUE, TRUE);
    // `done` lives in this stack frame, so a pending IRP must be waited for before the function
    // returns.
    if (IoCallDriver(device, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = irp->IoStatus.Status;
    if (information) *information = irp->IoStatus.Information;
    IoFreeIrp(irp);
    return status;
}

} // namespace drivertest
