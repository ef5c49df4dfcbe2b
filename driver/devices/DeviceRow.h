// Rows of device lists: a device named by vendor id and product id, and for a few rows also by
// bcdDevice. Lists are compiled-in arrays; a list answers with its first matching row.
#pragma once

#include "driver/core/DeviceIdentity.h"

#include <cstddef>
#include <cstdint>
#include <span>

struct DeviceRow {
    static constexpr int32_t kAny = -1;
    uint16_t vendorId;
    int32_t productId = kAny; // kAny: every product of the vendor
    int32_t bcdDevice = kAny; // kAny: every release

    constexpr bool matches(const DeviceIdentity& id) const {
        return id.vendorId == vendorId && (productId == kAny || id.productId == productId) &&
               (bcdDevice == kAny || id.bcdDevice == bcdDevice);
    }
};

using DeviceList = std::span<const DeviceRow>;

constexpr bool listContains(DeviceList list, const DeviceIdentity& id) {
    for (const DeviceRow& row : list)
        if (row.matches(id)) return true;
    return false;
}

// The first row of a table of {DeviceRow device; ...} records that names the device, or null.
template <class Row> const Row* findRow(std::span<const Row> rows, const DeviceIdentity& id) {
    for (const Row& row : rows)
        if (row.device.matches(id)) return &row;
    return nullptr;
}
