// The driver client's device lists: which devices of other makers get special treatment, as rows of
// vendor and product id (and, where it matters, the device release). Looked up by the identity read
// from the device descriptor; the synthesizer itself (vendor 0x133E) is in none of them.
#pragma once

#include "driver/core/DeviceIdentity.h"

#include <cstdint>
#include <span>

struct ClientDeviceRow {
    static constexpr int32_t kAnyRelease = -1;
    uint16_t vendorId;
    uint16_t productId;
    int32_t bcdDevice = kAnyRelease;
};

bool isListedDevice(std::span<const ClientDeviceRow> rows, const DeviceIdentity& id);

// Devices the client knows by name: no parent hub search; a measured external clock fixes the rate.
extern const std::span<const ClientDeviceRow> kKnownDevices;
// Devices that stream in bulk blocks: only interface 1 carries their input.
extern const std::span<const ClientDeviceRow> kBulkStreamingDevices;
// Devices whose stream direction follows the interface: output on interface 0, input on interface
// 1, both at alternate setting 1.
extern const std::span<const ClientDeviceRow> kDirectionByInterfaceDevices;
// Devices that run only at 44.1, 48, 88.2 and 96 kHz whatever their descriptors say.
extern const std::span<const ClientDeviceRow> kFixedRateDevices;
// Devices that keep their current stream configuration for any rate while at high speed.
extern const std::span<const ClientDeviceRow> kKeepConfigurationAtHighSpeed;
// Devices that, without a remembered choice, start 88.2 and 96 kHz as 2 outputs of 24 bits, no input.
extern const std::span<const ClientDeviceRow> kOutputOnlyAtHighRates;

// `flag` for a device of the bulk-streaming list, else false.
bool isBulkStreamingDevice(const DeviceIdentity& id, bool flag);
