/*
 * Climbs from a device's node towards the root of the Windows device tree and asks the hubs on the
 * way what their ports hold. searchParentHubs climbs and hands each node's instance id to
 * searchHubInstance, which opens the node's hub interfaces, gets a port count from countHubPorts
 * and tries ports with matchHubPort. The wanted ids, the found flag and the hub count pass by
 * reference, so one level's outcome steers the next.
 */
#include "device/ParentHubSearch.h"

#include "platform/win32/DeviceIo.h"
#include "platform/win32/Handles.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr GUID kUsbHubInterfaceClass = {0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};
constexpr DWORD kGetNodeInformation = 0x00220408;
constexpr DWORD kGetDescriptorFromNodeConnection = 0x00220410;
constexpr int kMaxDepth = 16; // a USB tree is at most 7 tiers deep; a loop in the tree ends here

// strtoul stops at the first character that is no hex digit: "VID_1234&PID_ABCD" gives 0x1234 for
// "VID_". Without the tag, value stays as it was.
bool hexAfter(const std::string& text, const char* tag, uint16_t& value) {
    const size_t at = text.find(tag);
    if (at == std::string::npos) return false;
    value = static_cast<uint16_t>(std::strtoul(text.c_str() + at + std::strlen(tag), nullptr, 16));
    return true;
}
} // namespace

uint32_t countHubPorts(HANDLE hub) {
    uint8_t record[76] = {};
    DWORD got = 0;
    if (!DeviceIoControl(hub, kGetNodeInformation, record, sizeof record, record, sizeof record, &got, nullptr))
        return 0;
    // The answer is a 4-byte node type, then the hub descriptor, whose third byte is the port
    // count: 4 + 2 = 6.
    return record[6];
}

bool matchHubPort(HANDLE hub, uint32_t port, uint16_t productId, uint16_t vendorId, uint32_t& hubCount) {
    // 12 bytes of request (port number, 8-byte USB setup packet), then room for the 18-byte
    // descriptor; the answer comes back in the same buffer.
    uint8_t record[30] = {};
    std::memcpy(record, &port, 4);
    record[4 + 3] = 0x01; // wValue 0x0100: the device descriptor
    record[4 + 6] = 18;   // wLength
    DWORD got = 0;
    if (!DeviceIoControl(hub, kGetDescriptorFromNodeConnection, record, sizeof record, record, sizeof record, &got,
                         nullptr) ||
        got != sizeof record || record[12] != 18)
        return false;
    const uint8_t* d = record + 12;
    const uint16_t bcdUSB = static_cast<uint16_t>(d[2] | d[3] << 8);
    const uint16_t vid = static_cast<uint16_t>(d[8] | d[9] << 8), pid = static_cast<uint16_t>(d[10] | d[11] << 8);
    if (d[4] != 9 || vid != vendorId || pid != productId) return false;
    // Counted before the version test: a matching USB 1.1 hub (0x0110) raises hubCount yet returns
    // false.
    ++hubCount;
    return bcdUSB >= 0x0200;
}

void searchHubInstance(const char* instanceId, uint16_t& productId, uint16_t& vendorId, bool& found,
                       uint32_t& hubCount) {
    HDEVINFO set = SetupDiGetClassDevsA(&kUsbHubInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (SetupDiOpenDeviceInfoA(set, instanceId, nullptr, 0, &device)) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, &device, &kUsbHubInterfaceClass, i, &data); ++i) {
            DWORD needed = 0;
            SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr);
            if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
            std::vector<uint8_t> buffer(needed + 1);
            auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, nullptr)) continue;
            HANDLE hub = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
            if (hub == INVALID_HANDLE_VALUE) continue;
            std::string path = detail->DevicePath;
            for (char& c : path)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            const uint32_t ports = countHubPorts(hub);
            for (uint32_t port = 0; port <= ports && !found; ++port)
                found = matchHubPort(hub, port, productId, vendorId, hubCount);
            uint16_t pid = 0, vid = 0;
            // Replaced only after the ports were tried, as those are compared with the ids from
            // the level below. A path lacking either id leaves both unchanged.
            if (hexAfter(path, "&PID_", pid) && hexAfter(path, "VID_", vid)) {
                productId = pid;
                vendorId = vid;
            }
            CloseHandle(hub);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
}

void searchParentHubs(GetDeviceIdRoutine getId, GetParentRoutine getParent, DEVINST node, bool& found,
                      uint16_t productId, uint16_t vendorId, uint32_t& hubCount) {
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        char id[2048] = {};
        if (getId(node, id, sizeof id - 1, 0) != CR_SUCCESS) return;
        // The ids are this function's own copies, carried from level to level. With a device
        // behind hub H behind root hub R, the visit to H makes H's ids the wanted ones, and at R
        // the port holding H can match.
        searchHubInstance(id, productId, vendorId, found, hubCount);
        if (found) return;
        DEVINST parent = 0;
        if (getParent(&parent, node, 0) != CR_SUCCESS || parent == 0) return;
        node = parent;
    }
}
