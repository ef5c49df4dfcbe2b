#include "plugin/PlugInServices.h"

#include <atomic>

namespace {

std::atomic<CApplicationRegistry*> gRegistry{nullptr};
std::atomic<CDeviceObjectFactory*> gFactory{nullptr};

} // namespace

void setApplicationRegistry(CApplicationRegistry* registry) {
    gRegistry = registry;
}

void registerApplication(const char* name, const char* version) {
    if (CApplicationRegistry* registry = gRegistry.load()) registry->registerApplication(name, version);
}

void setPlugInDeviceObjectFactory(CDeviceObjectFactory* factory) {
    gFactory = factory;
}

CDeviceObjectFactory* plugInDeviceObjectFactory() {
    return gFactory.load();
}
