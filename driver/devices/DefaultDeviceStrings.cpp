/*
 * Fills empty manufacturer and product texts with generic ones, then lets a table keyed by vendor
 * and product id overwrite them, so a fixed name replaces even a text the device supplied.
 */
#include "driver/devices/DefaultDeviceStrings.h"

#include "driver/devices/DeviceRow.h"

#include <algorithm>
#include <cstring>

namespace {

struct NameRow {
    DeviceRow device;
    const char* manufacturer; // null: kept
    const char* product;
};

constexpr NameRow kNames[] = {
    {{0x0DBA, 0x1000}, nullptr, "MBox"},
    {{0x1290, 0x2100}, "miditech", "MicFace"},
    {{0x0C45, 0x17EF}, "", "Digital Sound Station"},
    {{0x0C45, 0x17FD}, "Audiotrack", "Maya 5.1 USB"},
    {{0x0CCD, 0x0028}, "TerraTec", "Aureon 5.1"},
    {{0x06F8, 0xC000}, "Hercules", "Muse Pocket"},
};

// Copies at most capacity - 1 bytes and ends them with NUL: with capacity 5, "USB Device" becomes
// "USB ".
void put(char* buffer, size_t capacity, const char* text) {
    if (!buffer || capacity == 0) return;
    const size_t n = std::min(std::strlen(text), capacity - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
}

} // namespace

void setDefaultDeviceStrings(char* manufacturer, char* product, size_t capacity, uint16_t vendorId,
                             uint16_t productId) {
    if (!manufacturer || !product || capacity == 0) return;
    if (!manufacturer[0]) put(manufacturer, capacity, "Unknown vendor");
    if (!product[0]) put(product, capacity, "USB Device");
    const DeviceIdentity id{vendorId, productId, 0};
    for (const NameRow& row : kNames) {
        if (!row.device.matches(id)) continue;
        // A null manufacturer leaves the text alone, so 0DBA:1000 can still read "Unknown vendor"
        // beside its fixed product name.
        if (row.manufacturer) put(manufacturer, capacity, row.manufacturer);
        put(product, capacity, row.product);
    }
}
