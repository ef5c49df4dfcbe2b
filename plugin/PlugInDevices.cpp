#include "plugin/PlugInDevices.h"

#include "device/OrvixDeviceManager.h"
#include "device/OrvixDeviceObject.h"
#include "plugin/PlugInServices.h"

namespace {

// Each plug-in instance registers with the process's device manager under its host's name.
class ManagerRegistry : public CApplicationRegistry {
public:
    void registerApplication(const char* name, const char* version) override {
        OrvixDeviceManager::instance().registerApplication(name, version);
    }
};

} // namespace

void installPlugInDevices() {
    static OrvixDeviceObjectFactory factory;
    static ManagerRegistry registry;
    setPlugInDeviceObjectFactory(&factory);
    setPlugInDeviceManager(&OrvixDeviceManager::instance());
    setApplicationRegistry(&registry);
}
