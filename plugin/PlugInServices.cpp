#include "plugin/PlugInServices.h"

#include <atomic>

namespace {

std::atomic<CApplicationRegistry*> gRegistry{nullptr};
std::atomic<CDeviceObjectFactory*> gFactory{nullptr};
std::atomic<CDeviceManagerInterface*> gManager{nullptr};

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

void setPlugInDeviceManager(CDeviceManagerInterface* manager) {
    gManager = manager;
}

CDeviceManagerInterface* plugInDeviceManager() {
    return gManager.load();
}
