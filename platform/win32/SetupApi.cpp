/*
 * Keeps device information sets as heap objects whose addresses serve as HDEVINFO handles.
 * SetupDiGetClassDevsA copies the broker's interfaces into a new set and enters it in a table of
 * live sets, where the other SetupDi calls look the handle up first. Enumerating an interface
 * stores its position in the caller's data, and the detail call turns that position back into a
 * path. The CM_ functions use no set and ask the broker directly. The mutex covers the table, not
 * the contents of a set, so callers must not destroy a set that another call is using.
 */
#include "platform/win32/SetupApi.h"

#include "platform/win32/Handles.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

// The interfaces stay as they were at creation, which keeps the positions given out in Reserved
// valid; devices can still grow through SetupDiOpenDeviceInfoA.
struct DeviceInfoSet {
    GUID classGuid{};
    std::vector<win32::DeviceInterfaceRecord> interfaces;
    std::vector<DWORD> devices; // devnodes in the set, in order
};

struct Sets {
    std::mutex m;
    std::set<DeviceInfoSet*> live;
};

// Never destroyed, so calls made while static objects are torn down still find the mutex and
// table.
Sets& sets() {
    static Sets* s = new Sets;
    return *s;
}

// The pointer is only compared, not dereferenced, so INVALID_HANDLE_VALUE or a destroyed handle
// can be passed in and gives null.
DeviceInfoSet* lookup(HDEVINFO h) {
    auto* s = static_cast<DeviceInfoSet*>(h);
    std::lock_guard<std::mutex> lk(sets().m);
    return sets().live.count(s) ? s : nullptr;
}

// Interfaces on devnodes 3, 5, 3 leave the devices 3, 5: a device with several interfaces is
// listed once, at its first place.
void addDevice(DeviceInfoSet& s, DWORD devInst) {
    if (std::find(s.devices.begin(), s.devices.end(), devInst) == s.devices.end())
        s.devices.push_back(devInst);
}

void fillDevice(PSP_DEVINFO_DATA d, DWORD devInst) {
    d->ClassGuid = GUID{};
    d->DevInst = devInst;
    d->Reserved = devInst;
}

// The interfaces the enumeration walks: all of the set, or those of one device.
std::vector<size_t> selection(const DeviceInfoSet& s, PSP_DEVINFO_DATA device, const GUID* classGuid) {
    // Holds positions in s.interfaces, not copies. With interfaces on devnodes 3, 5, 3 and a
    // device of 3 the result is 0, 2.
    std::vector<size_t> out;
    for (size_t i = 0; i < s.interfaces.size(); ++i) {
        if (device && s.interfaces[i].devInst != device->DevInst) continue;
        if (classGuid && !(s.interfaces[i].classGuid == *classGuid)) continue;
        out.push_back(i);
    }
    return out;
}

} // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR, HWND, DWORD flags) {
    if (!(flags & DIGCF_DEVICEINTERFACE) || (!classGuid && !(flags & DIGCF_ALLCLASSES))) {
        SetLastError(ERROR_INVALID_FLAGS);
        return INVALID_HANDLE_VALUE;
    }
    auto set = std::make_unique<DeviceInfoSet>();
    if (classGuid) set->classGuid = *classGuid;
    // Without a broker the set is empty but valid, and enumerating it ends at once with
    // ERROR_NO_MORE_ITEMS.
    if (auto broker = win32::deviceBroker(); broker && classGuid) {
        set->interfaces = broker->presentInterfaces(*classGuid);
        for (auto& i : set->interfaces)
            addDevice(*set, i.devInst);
    }
    std::lock_guard<std::mutex> lk(sets().m);
    sets().live.insert(set.get());
    SetLastError(ERROR_SUCCESS);
    // Ownership passes to the caller only after the insert; had that thrown, the unique_ptr would
    // still free the set.
    return set.release();
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO h) {
    auto* s = static_cast<DeviceInfoSet*>(h);
    {
        std::lock_guard<std::mutex> lk(sets().m);
        // Erasing under the lock decides who deletes: of two calls racing on one handle, only the
        // one that removed the entry reaches the delete.
        if (!sets().live.erase(s)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete s;
    return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO h, PSP_DEVINFO_DATA device, const GUID* classGuid, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA data) {
    DeviceInfoSet* s = lookup(h);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
        (device && device->cbSize != sizeof(SP_DEVINFO_DATA))) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // The index counts within the filtered list, so callers must keep the same device and class
    // filter while they step it up from 0.
    auto sel = selection(*s, device, classGuid);
    if (index >= sel.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    const auto& rec = s->interfaces[sel[index]];
    data->InterfaceClassGuid = rec.classGuid;
    data->Flags = SPINT_ACTIVE;
    // Stored one higher so that 0 can mean data no enumeration has filled. Position 2 is stored as
    // 3, and SetupDiGetDeviceInterfaceDetailA subtracts the one again.
    data->Reserved = sel[index] + 1;
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO h, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      LPDWORD requiredSize, PSP_DEVINFO_DATA device) {
    DeviceInfoSet* s = lookup(h);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || data->Reserved == 0 ||
        data->Reserved > s->interfaces.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto& rec = s->interfaces[data->Reserved - 1];
    // The path starts at offset 4 and takes a terminating null, so a path of 10 characters needs 4
    // + 10 + 1 = 15 bytes.
    const DWORD needed =
        static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + rec.path.size() + 1);
    // Set before the buffer checks, so a first call with a null detail learns the size even though
    // it fails with ERROR_INSUFFICIENT_BUFFER.
    if (requiredSize) *requiredSize = needed;
    // cbSize is the fixed size of the structure, 8, whatever the real buffer length; that length
    // comes in detailSize.
    if (detail && detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (device && device->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (!detail || detailSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(detail->DevicePath, rec.path.c_str(), rec.path.size() + 1);
    if (device) fillDevice(device, rec.devInst);
    return TRUE;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO h, DWORD index, PSP_DEVINFO_DATA device) {
    DeviceInfoSet* s = lookup(h);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!device || device->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (index >= s->devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    fillDevice(device, s->devices[index]);
    return TRUE;
}

BOOL SetupDiOpenDeviceInfoA(HDEVINFO h, LPCSTR instanceId, HWND, DWORD, PSP_DEVINFO_DATA device) {
    DeviceInfoSet* s = lookup(h);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (device && device->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    auto broker = win32::deviceBroker();
    DWORD devInst = 0;
    if (!instanceId || !broker || !broker->locateDevInst(instanceId, devInst)) {
        SetLastError(ERROR_NO_SUCH_DEVINST);
        return FALSE;
    }
    // Runs only once the broker knows the id, so a failed open leaves the set unchanged; opening
    // the same device twice keeps one entry.
    addDevice(*s, devInst);
    if (device) fillDevice(device, devInst);
    return TRUE;
}

CONFIGRET CM_Get_Device_IDA(DEVINST devInst, LPSTR buffer, ULONG length, ULONG) {
    if (!buffer) return CR_INVALID_POINTER;
    auto broker = win32::deviceBroker();
    std::string id;
    if (!broker || !broker->deviceInstanceId(devInst, id)) return CR_NO_SUCH_DEVNODE;
    // A length equal to the id's is accepted, and the text then has no terminating null: an id of
    // 10 characters fits in 10 bytes, but needs 11 to be terminated.
    if (length < id.size()) return CR_BUFFER_SMALL;
    std::memcpy(buffer, id.data(), id.size());
    if (length > id.size()) buffer[id.size()] = 0;
    return CR_SUCCESS;
}

// The size leaves out the terminating null, so a caller allocates one more character for
// CM_Get_Device_IDA.
CONFIGRET CM_Get_Device_ID_Size(ULONG* length, DEVINST devInst, ULONG) {
    if (!length) return CR_INVALID_POINTER;
    auto broker = win32::deviceBroker();
    std::string id;
    if (!broker || !broker->deviceInstanceId(devInst, id)) return CR_NO_SUCH_DEVNODE;
    *length = static_cast<ULONG>(id.size());
    return CR_SUCCESS;
}

CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG) {
    if (!parent) return CR_INVALID_POINTER;
    *parent = 0;
    auto broker = win32::deviceBroker();
    DWORD p = 0;
    if (!broker || !broker->parentDevInst(devInst, p)) return CR_NO_SUCH_DEVNODE;
    *parent = p;
    return CR_SUCCESS;
}

// On failure *devInst keeps its old value, whereas CM_Get_Parent sets its output to 0 first.
CONFIGRET CM_Locate_DevNodeA(PDEVINST devInst, LPCSTR instanceId, ULONG) {
    if (!devInst) return CR_INVALID_POINTER;
    auto broker = win32::deviceBroker();
    DWORD d = 0;
    if (!broker || !broker->locateDevInst(instanceId ? instanceId : "", d)) return CR_NO_SUCH_DEVNODE;
    *devInst = d;
    return CR_SUCCESS;
}
