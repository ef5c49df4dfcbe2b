// The per-device settings record: stream format, performance mode and the latency model derived
// from it, clock settings and the hardware mixer values.
#pragma once

#include "driver/core/ChannelMap.h"
#include "driver/core/DeviceIdentity.h"
#include "driver/core/DriverInterface.h"

// What the settings need to know about the device (taken from its quirk record).
struct DeviceSettingsTraits {
    DeviceIdentity identity;
    bool vendorIsoc = false;       // isochronous audio on vendor interfaces (high speed only)
    bool bulkStreaming = false;    // bulk DMA audio (high speed only)
    bool noClockSelection = false; // clock forced to internal
};

struct DeviceSettings {
    DeviceSettingsHeader header; // what clients read with HVIOCTL_GET_DEVICE_SETTINGS
    DeviceMixerInfo mixer;
};
static_assert(offsetof(DeviceSettings, mixer) == 76 && sizeof(DeviceSettings) == 76 + 3844);

void deviceSettingsInit(DeviceSettings& settings, const DeviceSettingsTraits& device, ChannelMap& inMap,
                        ChannelMap& outMap);
void deviceSettingsSetDefaults(DeviceSettings& settings, const DeviceSettingsTraits& device,
                               ChannelMap& inMap, ChannelMap& outMap);
void deviceSettingsValidate(DeviceSettings& settings, const DeviceSettingsTraits& device);
void deviceSettingsUpdateLatency(DeviceSettings& settings, const DeviceSettingsTraits& device);
void deviceSettingsCalcLatency(DeviceSettings& settings, const DeviceSettingsTraits& device);
