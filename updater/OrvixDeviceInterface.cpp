/*
 * Reboots the listed unit, opening it just for the request when nothing is open yet.
 */
#include "updater/OrvixDeviceInterface.h"

#include "model/ModelDescriptor.h"

bool OrvixDeviceInterface::reboot() {
    if (isOpen()) return OrvixDeviceBaseClass::reboot();
    initialise();
    HVDeviceProxy* device = findDeviceById(entry_.deviceId);
    if (!device || !oc_open(this, device)) return false;
    // The result is held so that the unit is closed after a failed request too.
    const bool ok = OrvixDeviceBaseClass::reboot();
    oc_close(this);
    return ok;
}

int OrvixDeviceInterface::modelIndex() const { return entry_.model ? entry_.model->modelId : 0; }
