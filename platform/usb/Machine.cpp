/*
 * Builds and tears down the process-wide machine and turns a unit setting into devices on its bus.
 * One mutex guards its creation; plugAtStart then runs on the caller's thread or on arrivals_.
 * Plugging takes two passes: makeItems builds every device, then plugUnits attaches them and
 * records id and label in plugged_. The start checks go through plugged_, and each failure they
 * find goes to the console and into startError_.
 */
#include "platform/usb/Machine.h"

#include "platform/clock/Clock.h"
#include "platform/kernel/Kernel.h"
#include "platform/win32/Console.h"
#include "platform/win32/NamedCheck.h"

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {
std::mutex gMachineMutex;
std::unique_ptr<Machine> gMachine;

// Either a hub to be made from its configuration, with device left null, or a finished unit with
// the label used in reports.
struct Item {
    std::shared_ptr<usb::UsbDevice> device;
    usb::Bus::HubConfig hub;
    bool isHub = false;
    std::string label;
};

// Every device of a setting, made before any is plugged, so that a bad entry plugs nothing.
bool makeItems(const std::string& setting, std::map<std::string, unsigned>& ordinals, std::vector<Item>& items,
               std::string* error) {
    std::string why;
    auto entries = usb::parseUnits(setting, &why);
    if (!entries) {
        if (error) *error = why;
        return false;
    }
    for (const auto& entry : *entries) {
        Item item;
        if (entry.kind == "hub") {
            item.isHub = true;
            for (const auto& [k, v] : entry.options) {
                if (k == "speed" && (v == "full" || v == "high")) {
                    item.hub.speed = v == "full" ? usb::Speed::Full : usb::Speed::High;
                } else if (k == "ports" && !v.empty() && v.size() <= 1 && v[0] >= '1' && v[0] <= '7') {
                    // Just one digit from 1 to 7 gets here: "4" gives 4, while "8", "12" and an
                    // empty value end in the error below.
                    item.hub.ports = static_cast<uint8_t>(v[0] - '0');
                } else {
                    if (error) *error = "hub option \"" + k + "=" + v + "\" not understood";
                    return false;
                }
            }
        } else {
            // Ordinals count from 1 within a kind, so with fresh counts "nx,hub,nx" asks for nx
            // units 1 and 2; hubs take no number.
            item.device = usb::UnitCatalog::make(entry, ++ordinals[entry.kind], &why);
            item.label = entry.kind;
            for (const auto& [k, v] : entry.options)
                item.label += ":" + k + "=" + v;
            if (!item.device) {
                if (error) *error = why;
                return false;
            }
        }
        items.push_back(std::move(item));
    }
    return true;
}

} // namespace

Machine& Machine::get() {
    // The lock stays held through plugAtStart, so a second thread that calls get() meanwhile waits
    // until the start is finished.
    std::lock_guard<std::mutex> lk(gMachineMutex);
    if (!gMachine) {
        gMachine.reset(new Machine());
        const char* units = std::getenv("ORVIX_UNITS");
        if (units && *units) gMachine->plugAtStart(units);
    }
    return *gMachine;
}

Machine& Machine::getWithUnitsArriving() {
    std::lock_guard<std::mutex> lk(gMachineMutex);
    if (!gMachine) {
        gMachine.reset(new Machine());
        const char* units = std::getenv("ORVIX_UNITS");
        if (units && *units) {
            Machine* machine = gMachine.get();
            // The thread gets its own copy of the setting but a plain pointer to the machine; that
            // pointer stays good because the destructor joins the thread before it takes anything
            // apart.
            machine->arrivals_ =
                std::thread([machine, setting = std::string(units)] { machine->plugAtStart(setting); });
        }
    }
    return *gMachine;
}

void Machine::plugAtStart(const std::string& setting) {
    if (!plugUnits(setting, &startError_)) {
        win32::sayOnConsole("ORVIX_UNITS: " + startError_ + "; no unit plugged");
        return;
    }
    checkNamedObjects();
    if (!Clock::get().isVirtual()) settleUnits();
}

void Machine::shutdown() {
    // Declared outside the locked block so that the destructor, which may join a thread and stop
    // the kernel, runs after the mutex is released.
    std::unique_ptr<Machine> m;
    {
        std::lock_guard<std::mutex> lk(gMachineMutex);
        m = std::move(gMachine);
    }
}

Machine::Machine() {
    // The driver must be registered first, as starting the kernel runs the DriverEntry of the
    // registered packages. The stack is made from the bus, hence after it, and is destroyed before
    // it.
    usb::UsbStack::registerDriver();
    kernelStartedHere_ = kernel::start();
    bus_ = std::make_unique<usb::Bus>();
    stack_ = std::make_unique<usb::UsbStack>(*bus_);
}

Machine::~Machine() {
    // Units still arriving have started, or failed to, before the machine goes.
    if (arrivals_.joinable()) arrivals_.join();
    // devices() returns its own list, so unplugging does not disturb the loop. Devices behind an
    // external hub leave with that hub.
    for (usb::DeviceId id : bus_->devices())
        if (bus_->parentHub(id) == usb::kRootHub) bus_->unplug(id);
    // The kernel removes what is left (the root hub) and stops; then nothing uses the stack.
    if (kernelStartedHere_) kernel::shutdown();
    stack_.reset();
    bus_.reset();
}

void Machine::reportUnitNotStarted(const std::string& label, const std::string& why) {
    win32::sayOnConsole("ORVIX_UNITS: unit \"" + label + "\" did not start: " + why);
    if (!startError_.empty()) startError_ += "; ";
    startError_ += "unit \"" + label + "\" did not start: " + why;
}

void Machine::checkNamedObjects() {
    if (plugged_.empty()) return;
    std::string why;
    if (win32::canMakeNamedObjects(&why)) return;
    for (const auto& [id, label] : plugged_)
        reportUnitNotStarted(label, why);
}

// On a real computer the units were plugged long before a program started: the program's entry
// finds each one started, with its device interfaces announced.
void Machine::settleUnits() {
    kernel::waitForPnp();
    for (const auto& [id, label] : plugged_) {
        kernel::DeviceInfoView view;
        const PDEVICE_OBJECT pdo = stack_->pdoOf(id);
        const char* why = nullptr;
        // The device object is checked first, so findDevice is not asked about a null one. Of the
        // states, only Started leaves why null.
        if (!pdo || !kernel::findDevice(pdo, &view))
            why = "the bus did not report it";
        else if (view.state == kernel::DeviceState::NoDriver)
            why = "no driver serves it";
        else if (view.state == kernel::DeviceState::StartFailed)
            why = "its driver failed to start it";
        else if (view.state != kernel::DeviceState::Started)
            why = "it left before it started";
        if (why) reportUnitNotStarted(label, why);
    }
}

bool Machine::checkUnits(const std::string& setting, std::string* error) {
    // Counts start afresh here and the devices made are dropped on return, so a check uses up none
    // of a machine's ordinals.
    std::map<std::string, unsigned> ordinals;
    std::vector<Item> items;
    return makeItems(setting, ordinals, items, error);
}

bool Machine::plugUnits(const std::string& setting, std::string* error) {
    std::vector<Item> items;
    // Numbers are drawn from a copy and stored back only once every item is made, so a refused
    // setting leaves the counts as they were.
    std::map<std::string, unsigned> ordinals = ordinals_;
    if (!makeItems(setting, ordinals, items, error)) return false;
    ordinals_ = ordinals;
    // Units go into the hub named last before them: in "nx,hub,nx,nx" the first sits on the root
    // hub and the other two on the external one. A hub that finds no port leaves the previous
    // target in force.
    usb::DeviceId hub = usb::kRootHub;
    for (auto& item : items) {
        if (item.isHub) {
            const usb::DeviceId h = bus_->plugHub(item.hub);
            if (h != usb::kNoDevice) hub = h;
            continue;
        }
        const usb::DeviceId id = bus_->plug(item.device, hub, 0);
        if (id == usb::kNoDevice) {
            // This does not fail the call: the unit is left out of plugged_, the remaining items
            // are still tried and the result stays true.
            if (error) *error = "no free port";
        } else {
            plugged_.emplace_back(id, item.label);
        }
    }
    return true;
}

} // namespace platform
