// The demonstration host: drives the deliverables the way a user's setup would and reports what
// it did. It grows with each capability of the system.
#include "platform/clock/Clock.h"
#include "platform/registry/Root.h"
#include "platform/usb/Machine.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/utsname.h>

namespace {

// A string descriptor as text (its UTF-16 code units below 128; others as '?').
std::string stringOf(platform::usb::UsbDevice& device, uint8_t index) {
    if (index == 0) return {};
    auto bytes = device.stringDescriptor(index, 0x0409);
    std::string text;
    for (size_t i = 2; i + 1 < bytes.size() && i < bytes[0]; i += 2) {
        unsigned unit = bytes[i] | (bytes[i + 1] << 8);
        text += unit < 128 ? static_cast<char>(unit) : '?';
    }
    return text;
}

void reportMachine() {
    using namespace std::chrono_literals;
    platform::Clock::VirtualScope clock;
    if (!std::getenv("ORVIX_UNITS")) setenv("ORVIX_UNITS", "nx", 1);
    auto& machine = platform::Machine::get();
    std::printf("\nVirtual machine (ORVIX_UNITS=%s)\n", std::getenv("ORVIX_UNITS"));
    if (!machine.startError().empty()) std::printf("  units not plugged: %s\n", machine.startError().c_str());
    auto& bus = machine.bus();
    int units = 0;
    for (auto id : bus.devices()) {
        auto device = bus.device(id);
        if (!device) continue;
        auto d = device->deviceDescriptor();
        bool hub = bus.isHub(id);
        std::printf("  %-4s %04X:%04X rev %04X  %s%s%s  (%s speed%s)\n", hub ? "hub" : "unit", d.idVendor,
                    d.idProduct, d.bcdDevice, stringOf(*device, d.iProduct).c_str(),
                    d.iSerialNumber ? "  serial " : "", stringOf(*device, d.iSerialNumber).c_str(),
                    bus.deviceSpeed(id) == platform::usb::Speed::High ? "high" : "full",
                    bus.parentHub(id) != platform::usb::kRootHub ? ", behind a hub" : "");
        units += hub ? 0 : 1;
    }
    clock.clock().advance(250ms);
    std::printf("  %d unit(s) on the bus; 250 virtual ms ran in %llu ms of bus time\n", units,
                static_cast<unsigned long long>(clock.clock().nowMs()));
    clock.clock().settle();
    platform::Machine::shutdown();
}

}  // namespace

int main() {
    utsname u{};
    uname(&u);
    std::printf("Orvix NX software demonstration\n");
    std::printf("  build:    %s, %s\n", ORVIX_BUILD_TYPE, ORVIX_COMPILER);
    std::printf("  platform: %s %s %s\n", u.sysname, u.release, u.machine);
    std::printf("  root:     %s\n", platform::orvixRoot().c_str());
    reportMachine();
    std::printf("\nNot yet here: the driver, the plug-in and the programs join this report as they arrive.\n");
    return 0;
}
