// The user-mode client's search for an external high-speed hub above a unit, walked with the Win32
// calls it uses (configuration manager, SetupDi on the hub interface class, node-connection I/O
// controls), against the bus topology.
#include "platform/kernel/Kernel.h"
#include "platform/usb/Machine.h"
#include "platform/usb/UsbHubRecords.h"
#include "platform/win32/DeviceIo.h"
#include "platform/win32/SetupApi.h"
#include "sim/Synthesizer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

using namespace platform::usb;
using platform::Clock;

namespace {

// Climbs the device tree from a simulated unit through Win32 calls and checks whether a high-speed
// external hub is found in three topologies. Search::run moves from a devnode to its parent,
// searchInstance opens the hub interfaces of that one instance, and matchPort reads the device
// descriptor behind a port. The wanted vendor and product are the state carried between levels:
// once a hub's ports have been searched, the ids in its path replace them, so the level above
// looks for that hub.
const GUID kHubClass = {0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};

// Parses up to four hex digits after the first occurrence of the tag, or gives 0 when the tag is
// absent. "VID_05E3&PID_0610" with "&PID_" gives 0x0610. The match is case-sensitive, so callers
// pass an uppercase path.
unsigned hexAfter(const std::string& s, const char* tag) {
    const auto at = s.find(tag);
    return at == std::string::npos
               ? 0
               : static_cast<unsigned>(std::stoul(s.substr(at + std::strlen(tag), 4), nullptr, 16));
}

struct Search {
    unsigned wantedProduct;
    unsigned wantedVendor;
    bool found = false;
    // Counts matching hubs of either speed, so a full-speed hub shows as 1 here while found stays
    // false.
    int hubs = 0;

    bool matchPort(HANDLE hub, ULONG port) {
        // The port number fills bytes 0 to 3, the setup packet 4 to 11, and the descriptor comes
        // back from 12: 12 + 18 = 30. One buffer serves as both input and output.
        uint8_t r[30] = {};
        std::memcpy(r, &port, 4);
        r[7] = 1; // wValue 0x0100: device descriptor
        r[10] = 18;
        DWORD got = 0;
        if (!DeviceIoControl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, r, 30, r, 30, &got,
                             nullptr) ||
            got != 30 || r[12] != 18)
            return false;
        USB_DEVICE_DESCRIPTOR d;
        std::memcpy(&d, r + 12, 18);
        // Class 9 is a hub; any other device is passed over even when its ids match.
        if (d.bDeviceClass != 9 || d.idVendor != wantedVendor || d.idProduct != wantedProduct) return false;
        ++hubs;
        return d.bcdUSB >= 0x0200;
    }

    void searchInstance(const std::string& instance) {
        HDEVINFO set =
            SetupDiGetClassDevsA(&kHubClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        ASSERT_NE(set, INVALID_HANDLE_VALUE);
        SP_DEVINFO_DATA dev{};
        dev.cbSize = sizeof dev;
        if (SetupDiOpenDeviceInfoA(set, instance.c_str(), nullptr, 0, &dev)) {
            SP_DEVICE_INTERFACE_DATA ifd{};
            ifd.cbSize = sizeof ifd;
            // Passing dev limits the listing to this instance, so an ancestor that is not a hub
            // gives no rounds.
            for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, &dev, &kHubClass, i, &ifd); ++i) {
                DWORD need = 0;
                // The first call has no buffer and only fetches the size needed.
                SetupDiGetDeviceInterfaceDetailA(set, &ifd, nullptr, 0, &need, nullptr);
                std::vector<uint8_t> buf(need);
                auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buf.data());
                // The size of the fixed structure, not of the whole buffer; Windows refuses the
                // call otherwise.
                detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
                ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &ifd, detail, need, nullptr, nullptr));
                HANDLE h =
                    CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
                if (h == INVALID_HANDLE_VALUE) continue;
                std::string path = detail->DevicePath;
                for (auto& c : path)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                USB_NODE_INFORMATION node{};
                DWORD got = 0;
                const ULONG ports = DeviceIoControl(h, IOCTL_USB_GET_NODE_INFORMATION, &node, sizeof node,
                                                    &node, sizeof node, &got, nullptr)
                                        ? reinterpret_cast<uint8_t*>(&node)[6]
                                        : 0;
                // When the port count could not be read it is 0, and port 0 is still asked.
                for (ULONG p = 0; p <= ports && !found; ++p)
                    found = matchPort(h, p);
                // Must follow the port search, which compares against the ids of the level below.
                // With a hub between unit and root, that hub's ids are taken here and then matched
                // on a port of the root hub.
                if (path.find("&PID_") != std::string::npos && path.find("VID_") != std::string::npos) {
                    wantedProduct = hexAfter(path, "&PID_");
                    wantedVendor = hexAfter(path, "VID_");
                }
                CloseHandle(h);
            }
        }
        SetupDiDestroyDeviceInfoList(set);
    }

    void run(DEVINST node) {
        // Stops after eight levels, at a match, or where no parent is left.
        for (int depth = 0; depth < 8 && !found; ++depth) {
            char id[2048] = {};
            if (CM_Get_Device_IDA(node, id, sizeof id, 0) != CR_SUCCESS) return;
            searchInstance(id);
            if (found) return;
            DEVINST parent = 0;
            if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS || parent == 0) return;
            node = parent;
        }
    }
};

TEST(HubSearch, FindsOnlyAnExternalHighSpeedHub) {
    struct Case {
        const char* name;
        bool externalHub;
        Speed hubSpeed;
        bool found;
    };
    for (const Case& c : {Case{"behind a high-speed hub", true, Speed::High, true},
                          Case{"behind a full-speed hub", true, Speed::Full, false},
                          Case{"on a root port", false, Speed::High, false}}) {
        SCOPED_TRACE(c.name);
        Clock::VirtualScope clock;
        platform::Machine& m = platform::Machine::get();
        DeviceId hub = kRootHub;
        if (c.externalHub) {
            Bus::HubConfig hubConfig;
            hubConfig.speed = c.hubSpeed;
            hub = m.bus().plugHub(hubConfig);
        }
        const DeviceId unit = m.bus().plug(std::make_shared<sim::Synthesizer>(sim::UnitConfig{}), hub, 0);
        clock.clock().settle();
        PDEVICE_OBJECT pdo = m.usbStack().pdoOf(unit);
        platform::kernel::DeviceInfoView view;
        ASSERT_TRUE(platform::kernel::findDevice(pdo, &view));

        Search s{0x0815, 0x133E};
        s.run(view.devInst);
        EXPECT_EQ(s.found, c.found);
        // The full-speed case must also count 1, which shows that the hub was reached and turned
        // down for its speed, not missed.
        EXPECT_EQ(s.hubs, c.externalHub ? 1 : 0);
        platform::Machine::shutdown();
    }
}

} // namespace
