// The per-device record of capabilities and timings, filled at the device object's first start:
// the device's ids, the bus speed, capability bytes reported to clients, waits after configuration,
// and the channel counts the firmware reports. The synthesizer keeps it all zero but its ids and
// the high-speed flag.
#pragma once

#include "driver/core/DeviceSettings.h"

#include <cstdint>

struct DeviceSpecific {
    uint16_t vendorId;
    uint16_t productId;
    uint16_t bcdDevice;
    uint8_t highSpeed;
    uint8_t capabilityFlags[3];
    uint8_t digital192k;
    uint8_t requiresHighSpeed;
    uint8_t noClockSelection;
    uint8_t monoInput;
    uint32_t mMilliSecsWaitAfterConfigInitial;
    uint32_t mMilliSecsWaitAfterConfig;
    int32_t wm8776Count;
    int32_t clockSourceId; // 0: sampling-frequency requests go to the endpoint
    uint8_t hideMidiInterface;
    int32_t maxInChannels; // reported by the firmware; 0 when none
    int32_t maxOutChannels;

    void clear();
    // Clears the record, stores the ids (high speed off) and applies the device's rows.
    void initDevSpec(uint16_t vendor, uint16_t product, uint16_t bcd);
    // High speed; XMOS-based devices then take their clock source entity.
    void setUSB2();
    // Stores the firmware's counts, capped at 32 in and 16 out (a few devices' counts are fixed by
    // rows), and at 2 each at full speed.
    void setChannelLimits(int32_t inputs, int32_t outputs);
    int32_t getMaxInChannels() const { return maxInChannels; }
    int32_t getMaxOutChannels() const { return maxOutChannels; }
    // The stored ids; bcdDevice -1 matches any.
    bool matches(uint16_t vendor, uint16_t product, int32_t bcd) const;

    DeviceIdentity identity() const { return DeviceIdentity{vendorId, productId, bcdDevice}; }
    bool isBulkStreamingDevice() const;
    bool isVendorIsocDevice() const;
    bool isVendorProtocolDevice() const;
    // What the device settings need to know of the device.
    DeviceSettingsTraits traits() const;
};
