// The way from user mode to the devices of the kernel stand-in. SetupDi*, CM_*, CreateFile on a
// device interface path, DeviceIoControl and CloseHandle on a device file reach the kernel only
// through this interface; the kernel installs itself as the broker when it starts, so that
// platform/win32 does not depend on it. Statuses are NTSTATUS values.
#pragma once

#include "platform/win32/Types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace win32 {

struct DeviceInterfaceRecord {
    GUID classGuid{};
    std::string path; // "\\?\..." as user mode opens it
    DWORD devInst = 0;
};

// A change of the device tree, reported to listeners.
struct DeviceChange {
    enum Kind { InterfaceArrival, InterfaceRemoval, DevNodesChanged } kind = DevNodesChanged;
    DeviceInterfaceRecord interface;
};

// Told the final status and information of a device request, exactly once, possibly before the
// request's call returns and then on the calling thread. The caller keeps it alive until then.
class IoCompletion {
public:
    virtual void complete(LONG status, ULONG_PTR information) = 0;

protected:
    ~IoCompletion() = default;
};

// An IoCompletion that calls a function object.
template <class F> class IoCompletionFn final : public IoCompletion {
public:
    explicit IoCompletionFn(F f) : f_(std::move(f)) {}
    void complete(LONG status, ULONG_PTR information) override { f_(status, information); }

private:
    F f_;
};

class DeviceBroker {
public:
    using Listener = std::function<void(const DeviceChange&)>;

    virtual ~DeviceBroker() = default;

    // Enabled interfaces of started devices of the class.
    virtual std::vector<DeviceInterfaceRecord> presentInterfaces(const GUID& classGuid) = 0;
    // Configuration manager: instance id of a devnode, its parent, a devnode by instance id.
    virtual bool deviceInstanceId(DWORD devInst, std::string& id) = 0;
    virtual bool parentDevInst(DWORD devInst, DWORD& parent) = 0;
    virtual bool locateDevInst(const std::string& instanceId, DWORD& devInst) = 0;

    // IRP_MJ_CREATE on the device behind an interface path, with the rest of the path as the
    // file name. Answers the status and, on success, a file token.
    virtual LONG openFile(const std::string& path, uint64_t& file) = 0;
    // IRP_MJ_DEVICE_CONTROL. Returns STATUS_PENDING when the request is still running; `done` is
    // told exactly once with the final status and information (possibly before the return).
    virtual LONG deviceIoControl(uint64_t file, DWORD code, const void* input, DWORD inputLength,
                                 void* output, DWORD outputLength, IoCompletion& done) = 0;
    // IRP_MJ_CLEANUP, then IRP_MJ_CLOSE once no request of the file is outstanding.
    virtual void closeFile(uint64_t file) = 0;

    // Listeners are called on the kernel's PnP thread. Returns an id for removeListener.
    virtual uint64_t addListener(Listener listener) = 0;
    virtual void removeListener(uint64_t id) = 0;
};

// The broker in force, or null when no kernel is running.
std::shared_ptr<DeviceBroker> deviceBroker();
void setDeviceBroker(std::shared_ptr<DeviceBroker> broker);

// The Win32 error for an NTSTATUS (as RtlNtStatusToDosError does for the statuses drivers use).
DWORD errorFromStatus(LONG status);

} // namespace win32
