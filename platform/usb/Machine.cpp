#include "platform/usb/Machine.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {
std::mutex gMachineMutex;
std::unique_ptr<Machine> gMachine;
}  // namespace

Machine& Machine::get() {
    std::lock_guard<std::mutex> lk(gMachineMutex);
    if (!gMachine) {
        gMachine.reset(new Machine());
        const char* units = std::getenv("ORVIX_UNITS");
        if (units && *units && !gMachine->plugUnits(units, &gMachine->startError_))
            std::fprintf(stderr, "ORVIX_UNITS: %s; no unit plugged\n", gMachine->startError_.c_str());
    }
    return *gMachine;
}

void Machine::shutdown() {
    std::unique_ptr<Machine> m;
    {
        std::lock_guard<std::mutex> lk(gMachineMutex);
        m = std::move(gMachine);
    }
}

Machine::Machine() : bus_(std::make_unique<usb::Bus>()) {}

Machine::~Machine() {
    for (usb::DeviceId id : bus_->devices())
        if (bus_->parentHub(id) == usb::kRootHub) bus_->unplug(id);
    bus_.reset();
}

bool Machine::plugUnits(const std::string& setting, std::string* error) {
    std::string why;
    auto specs = usb::parseUnits(setting, &why);
    if (!specs) {
        if (error) *error = why;
        return false;
    }
    // Make every device first, so that a bad entry plugs nothing.
    struct Item {
        std::shared_ptr<usb::UsbDevice> device;
        usb::Bus::HubSpec hub;
        bool isHub = false;
    };
    std::vector<Item> items;
    std::map<std::string, unsigned> ordinals = ordinals_;
    for (const auto& spec : *specs) {
        Item item;
        if (spec.kind == "hub") {
            item.isHub = true;
            for (const auto& [k, v] : spec.options) {
                if (k == "speed" && (v == "full" || v == "high")) {
                    item.hub.speed = v == "full" ? usb::Speed::Full : usb::Speed::High;
                } else if (k == "ports" && !v.empty() && v.size() <= 1 && v[0] >= '1' && v[0] <= '7') {
                    item.hub.ports = static_cast<uint8_t>(v[0] - '0');
                } else {
                    if (error) *error = "hub option \"" + k + "=" + v + "\" not understood";
                    return false;
                }
            }
        } else {
            item.device = usb::UnitCatalog::make(spec, ++ordinals[spec.kind], &why);
            if (!item.device) {
                if (error) *error = why;
                return false;
            }
        }
        items.push_back(std::move(item));
    }
    ordinals_ = ordinals;
    usb::DeviceId hub = usb::kRootHub;
    for (auto& item : items) {
        if (item.isHub) {
            const usb::DeviceId h = bus_->plugHub(item.hub);
            if (h != usb::kNoDevice) hub = h;
            continue;
        }
        if (bus_->plug(item.device, hub, 0) == usb::kNoDevice && error) *error = "no free port";
    }
    return true;
}

}  // namespace platform
