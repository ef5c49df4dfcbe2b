// The per-device settings record: stream format, performance mode and the latency model derived
// from it, clock settings and the hardware mixer values.
#pragma once

#include "driver/core/ChannelMap.h"
#include "driver/core/DeviceIdentity.h"
#include "driver/core/DriverInterface.h"

#include <string>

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

// The settings key of the driver's service.
constexpr const char16_t* kDeviceSettingsKey =
    u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\ORVIXUSB\\Parameters";

// Registry: nothing above PASSIVE_LEVEL; a null key path only validates (load) or validates without
// writing (save).
void deviceSettingsLoad(DeviceSettings& settings, const char16_t* keyPath, const DeviceSettingsTraits& device,
                        ChannelMap& inMap, ChannelMap& outMap);
void deviceSettingsSave(DeviceSettings& settings, const char16_t* keyPath, const DeviceSettingsTraits& device,
                        const ChannelMap& inMap, const ChannelMap& outMap);
void deviceSettingsLoadMixer(DeviceMixerInfo& mixer, const char16_t* keyPath, uint16_t vendorId,
                             uint16_t productId);
void deviceSettingsSaveMixer(const DeviceMixerInfo& mixer, const char16_t* keyPath, uint16_t vendorId,
                             uint16_t productId);
// The per-device mixer key: the settings key, "\_", vendor and product id in upper-case hexadecimal.
std::u16string deviceMixerKeyPath(const char16_t* keyPath, uint16_t vendorId, uint16_t productId);
