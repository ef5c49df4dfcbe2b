// The simulated machine of this process: the kernel stand-in with its drivers, the USB bus with the
// units plugged into it, and the USB stack between them. Made on first use: it starts the kernel
// (which runs the DriverEntry of every registered driver package), reports the root hub and plugs
// the units ORVIX_UNITS names. On the real clock get() returns once those have started.
#pragma once

#include "platform/usb/Bus.h"
#include "platform/usb/UnitCatalog.h"
#include "platform/usb/UsbStack.h"

#include <string>
#include <thread>
#include <vector>

namespace platform {

class Machine {
public:
    static Machine& get();
    // Makes the machine as get() does, but returns without its units: those ORVIX_UNITS names are
    // plugged from a thread of the machine's own, as units plugged in after the start arrive (one
    // that cannot start is named on standard error all the same). The caller's thread does not wait
    // for test equipment that stands for hardware a user has plugged in before. A machine made
    // already is returned as it is.
    static Machine& getWithUnitsArriving();
    // Tears the machine down (every device leaves); the next get() makes a new one. Tests call it
    // before their virtual clock goes away.
    static void shutdown();

    usb::Bus& bus() { return *bus_; }
    usb::UsbStack& usbStack() { return *stack_; }

    // Plugs the units a setting names (the ORVIX_UNITS syntax); false and a message for a setting
    // that does not parse or names an unknown kind or option, in which case nothing is plugged.
    bool plugUnits(const std::string& setting, std::string* error = nullptr);
    // Reads a setting as plugUnits does without a machine and plugs nothing: false and the message
    // plugUnits would give for one it refuses. Programs check ORVIX_UNITS with it before they act.
    static bool checkUnits(const std::string& setting, std::string* error = nullptr);
    // Errors met while plugging the units of ORVIX_UNITS at start.
    const std::string& startError() const { return startError_; }

    ~Machine();

private:
    Machine();
    // Waits until every unit plugged at start has started; reports on standard error each one that
    // did not, with its reason (also kept in startError()).
    void settleUnits();
    // The units are reached through named objects (the device manager's mutexes and blocks): where
    // none can be made, no unit can be used, and each is named with the reason.
    void checkNamedObjects();
    void reportUnitNotStarted(const std::string& label, const std::string& why);

    // Plugs the units of ORVIX_UNITS at start and reports each that did not start.
    void plugAtStart(const std::string& setting);

    bool kernelStartedHere_ = false;
    std::thread arrivals_; // plugs the units of getWithUnitsArriving
    std::unique_ptr<usb::Bus> bus_;
    std::unique_ptr<usb::UsbStack> stack_;
    std::map<std::string, unsigned> ordinals_;
    std::string startError_;
    std::vector<std::pair<usb::DeviceId, std::string>> plugged_;
};

} // namespace platform
