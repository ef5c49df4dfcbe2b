#include "driver/devices/DeviceSpecific.h"

#include "driver/devices/DeviceQuirkTables.h"

#include <cstring>

void DeviceSpecific::clear() {
    std::memset(this, 0, sizeof *this);
}

void DeviceSpecific::initDevSpec(uint16_t vendor, uint16_t product, uint16_t bcd) {
    clear();
    vendorId = vendor;
    productId = product;
    bcdDevice = bcd;
    highSpeed = 0;
    // Other makers' devices get their capability and timing rows with the support for them.
}

void DeviceSpecific::setUSB2() {
    highSpeed = 1;
}

void DeviceSpecific::setChannelLimits(int32_t inputs, int32_t outputs) {
    maxInChannels = inputs;
    maxOutChannels = outputs;
    if (maxOutChannels > 16) maxOutChannels = 16;
    if (maxInChannels > 32) maxInChannels = 32;
    if (!highSpeed) {
        if (maxInChannels > 2) maxInChannels = 2;
        if (maxOutChannels > 2) maxOutChannels = 2;
    }
}

bool DeviceSpecific::matches(uint16_t vendor, uint16_t product, int32_t bcd) const {
    return vendorId == vendor && productId == product &&
           (static_cast<uint16_t>(bcd) == 0xFFFF || bcdDevice == static_cast<uint16_t>(bcd));
}

bool DeviceSpecific::isBulkStreamingDevice() const {
    return DeviceQuirkTables::isBulkStreamingDevice(identity(), highSpeed != 0);
}

bool DeviceSpecific::isVendorIsocDevice() const {
    return DeviceQuirkTables::isVendorIsocDevice(identity(), highSpeed != 0);
}

bool DeviceSpecific::isVendorProtocolDevice() const {
    return DeviceQuirkTables::isVendorProtocolDevice(identity());
}

DeviceSettingsTraits DeviceSpecific::traits() const {
    DeviceSettingsTraits t;
    t.identity = identity();
    t.vendorIsoc = isVendorIsocDevice();
    t.bulkStreaming = isBulkStreamingDevice();
    t.noClockSelection = noClockSelection != 0;
    return t;
}
