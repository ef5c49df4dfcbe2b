#include "device/DeviceDescriptorShare.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
struct Copies {
    std::mutex lock;
    std::vector<std::weak_ptr<const DeviceDescriptorInfo>> held;
};
// Never destroyed: device records may go while the process's statics do.
Copies& copies() {
    static Copies* c = new Copies;
    return *c;
}
} // namespace

std::shared_ptr<const DeviceDescriptorInfo> DeviceDescriptorShare::share(const DeviceDescriptorInfo& read) {
    Copies& c = copies();
    std::lock_guard<std::mutex> lk(c.lock);
    std::erase_if(c.held, [](const auto& copy) { return copy.expired(); });
    for (const auto& copy : c.held)
        if (auto held = copy.lock(); held && std::memcmp(held.get(), &read, sizeof read) == 0) return held;
    // Byte for byte, so that the next comparison sees what was read.
    auto made = std::make_shared<DeviceDescriptorInfo>();
    std::memcpy(made.get(), &read, sizeof read);
    c.held.push_back(made);
    return made;
}

size_t DeviceDescriptorShare::heldCopies() {
    Copies& c = copies();
    std::lock_guard<std::mutex> lk(c.lock);
    return size_t(std::count_if(c.held.begin(), c.held.end(), [](const auto& copy) { return !copy.expired(); }));
}
