#include "plugin/PlugInDevices.h"

#include "device/OrvixDeviceManager.h"
#include "device/OrvixDeviceObject.h"
#include "plugin/PlugInServices.h"

void installPlugInDevices() {
    static OrvixDeviceObjectFactory factory;
    setPlugInDeviceObjectFactory(&factory);
    setPlugInDeviceManager(&OrvixDeviceManager::instance());
}
