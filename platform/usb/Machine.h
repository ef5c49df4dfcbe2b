// The simulated machine of this process: the USB bus with the units plugged into it (and, with the
// kernel stand-in, the kernel that runs the drivers). Made on first use; ORVIX_UNITS names the
// units plugged at start.
#pragma once

#include "platform/usb/Bus.h"
#include "platform/usb/UnitCatalog.h"

#include <string>
#include <vector>

namespace platform {

class Machine {
public:
    static Machine& get();
    // Tears the machine down (every device leaves); the next get() makes a new one. Tests call it
    // before their virtual clock goes away.
    static void shutdown();

    usb::Bus& bus() { return *bus_; }

    // Plugs the units a setting names (the ORVIX_UNITS syntax); false and a message for a setting
    // that does not parse or names an unknown kind or option, in which case nothing is plugged.
    bool plugUnits(const std::string& setting, std::string* error = nullptr);
    // Errors met while plugging the units of ORVIX_UNITS at start.
    const std::string& startError() const { return startError_; }

    ~Machine();

private:
    Machine();

    std::unique_ptr<usb::Bus> bus_;
    std::map<std::string, unsigned> ordinals_;
    std::string startError_;
};

}  // namespace platform
