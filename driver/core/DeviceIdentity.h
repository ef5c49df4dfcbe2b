// Who a device is: vendor id, product id and bcdDevice, as read from its device descriptor.
#pragma once

#include <cstdint>

struct DeviceIdentity {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0;

    bool is(uint16_t vendor, uint16_t product) const { return vendorId == vendor && productId == product; }
};
static_assert(sizeof(DeviceIdentity) == 6);
