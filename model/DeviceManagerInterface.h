// The process-wide device manager as the synth model uses it: refreshing the list of units,
// claiming a unit for this model and giving it back, and reading the list and the driver's state
// for the status display. The real manager lives with the device connection; the default here is a
// machine without units.
//
// Readers of the list hold its lock while they read the revision and walk the entries.
#pragma once

#include "base/Lock.h"
#include "model/DeviceListEntry.h"

#include <cstdint>

class CDeviceManagerInterface {
public:
    virtual ~CDeviceManagerInterface() = default;

    // Rebuilds the list when units came or went; true when the driver's last configuration of a
    // unit failed for lack of bus bandwidth.
    virtual bool refresh() { return false; }
    // The best free, identified unit of the model (any model when the manager is told so); the
    // whole entry is copied out. False when none.
    virtual bool claimDevice(void* owner, int32_t modelId, DeviceListEntry* entry) { return false; }
    // The first unit with this device id, taken from whoever held it.
    virtual bool claimDeviceByKey(void* owner, int32_t deviceId, DeviceListEntry* entry) { return false; }
    // Every entry the owner holds under this key becomes free.
    virtual void releaseDevice(void* owner, const uint8_t* key) {}

    virtual Ardent::Threading::Lock& getListLock() { return listLock; }
    // Changes whenever a refresh changed the list.
    virtual int32_t getListRevision() const { return 1; }
    virtual int getEntryCount() const { return 0; }
    // Null for an index past the end.
    virtual const DeviceListEntry* getEntry(int index) const { return nullptr; }

    // The driver's last configuration of a unit found too little bus bandwidth.
    virtual bool isConfigurationFailure() const { return false; }
    // Another program registered first as the manager of the units.
    virtual bool isAnotherProgramMaster() const { return false; }
    // The kernel driver and the client library report the same version.
    virtual bool driverVersionsMatch() const { return true; }

private:
    Ardent::Threading::Lock listLock;
};
