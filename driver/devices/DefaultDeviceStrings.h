// Names for devices that give none, and fixed names for a few devices whose own names are wrong or
// missing: the manufacturer and product texts clients read.
#pragma once

#include <cstddef>
#include <cstdint>

// Both buffers are NUL-terminated and `capacity` bytes long. An empty manufacturer becomes
// "Unknown vendor", an empty product "USB Device"; then the rows of the devices with fixed names
// apply (a row's empty manufacturer empties it).
void setDefaultDeviceStrings(char* manufacturer, char* product, size_t capacity, uint16_t vendorId,
                             uint16_t productId);
