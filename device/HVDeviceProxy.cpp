#include "device/HVDeviceProxy.h"

#include "device/AsioRegistry.h"
#include "device/ClientDeviceLists.h"

HVDeviceProxy::HVDeviceProxy(uint32_t deviceId) : mDeviceId(deviceId) {}

DeviceIdentity HVDeviceProxy::identity() const {
    return {descriptor.vendorId, descriptor.productId, descriptor.bcdDevice};
}

bool HVDeviceProxy::isDevice(uint16_t vendorId, uint16_t productId) const {
    return identity().is(vendorId, productId);
}

bool HVDeviceProxy::isKnownDevice() const {
    return isListedDevice(kKnownDevices, identity());
}

void HVDeviceProxy::buildFormatTable(StreamFormatTable& table) const {
    ::buildFormatTable(descriptor, table);
}

bool HVDeviceProxy::supportsRate(int32_t rate) {
    DeviceSettingsHeader settings;
    if (!getStreamSettings(settings)) return false;
    const DeviceIdentity id = identity();
    if (isKnownDevice() && settings.clock.measuredRate != 0) return rate == settings.config.rate;
    if (isListedDevice(kFixedRateDevices, id))
        return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000;
    // The table holds the listed rates only; any other rate would be answered for 44.1 kHz.
    if (!isListedRate(rate)) return false;
    StreamFormatTable table;
    buildFormatTable(table);
    return tableHasRate(table, indexForRate(rate));
}

bool HVDeviceProxy::saveFormatChoice(AsioRegistry& registry) const {
    return saveRememberedFormat(registry, currentConfig);
}
