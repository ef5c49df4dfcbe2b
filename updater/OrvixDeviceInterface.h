// The updater's device object: the boot-loader protocol for one listed unit, found again through
// the driver by the entry's device number. Its client callbacks do nothing beyond forgetting a unit
// that left.
#pragma once

#include "device/OrvixDeviceBaseClass.h"
#include "model/DeviceListEntry.h"

class OrvixDeviceInterface : public OrvixDeviceBaseClass {
public:
    explicit OrvixDeviceInterface(const DeviceListEntry& entry) : entry_(entry) {}
    ~OrvixDeviceInterface() override = default;

    void orvixAttached(HVDeviceProxy*) override {}
    void bufferSwitch(int32_t, uint32_t) override {}
    void midiReceived(const uint32_t*, int32_t) override {}
    int deviceNotification(HVDeviceProxy*, int32_t, int32_t value, int32_t) override { return value; }

    // When nothing is open, selects the entry's unit for this client just for the reboot request.
    bool reboot() override;

    const DeviceListEntry& entry() const { return entry_; }
    // The entry's model index (0 without a model row).
    int modelIndex() const;

private:
    DeviceListEntry entry_;
};
