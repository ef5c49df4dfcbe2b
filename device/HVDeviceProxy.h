// The driver client's picture of one device that the kernel driver exposes: its identity and
// descriptor summary (read once when it starts), its current stream configuration, and what it can
// stream. The I/O controls that fill these belong to the concrete class; what is derived from them
// (which rates the device supports, which stream format to run) is decided here.
#pragma once

#include "device/HVObject.h"
#include "device/StreamFormatChoice.h"
#include "driver/core/DeviceIdentity.h"
#include "driver/core/DriverInterface.h"

#include <cstdint>

class AsioRegistry;

class HVDeviceProxy : public HVObject {
public:
    explicit HVDeviceProxy(uint32_t deviceId);
    ~HVDeviceProxy() override = default;

    // The driver's device settings (76 bytes); false when the driver did not answer all of them.
    virtual bool getStreamSettings(DeviceSettingsHeader& settings) = 0;

    uint32_t getDeviceId() const { return mDeviceId; }
    // From the first three words of the descriptor summary.
    DeviceIdentity identity() const;
    bool isDevice(uint16_t vendorId, uint16_t productId) const;
    bool isKnownDevice() const;
    bool isHighSpeed() const { return highSpeed != 0; }
    const DeviceDescriptorInfo& descriptorInfo() const { return descriptor; }
    const CurrentConfig& getCurrentConfig() const { return currentConfig; }
    void adoptStreamConfig(const DeviceSettingsHeader& settings) { currentConfig = settings.config; }

    // Which formats each configuration streams, per rate, resolution and channel count.
    void buildFormatTable(StreamFormatTable& table) const;
    bool supportsRate(int32_t rate);
    // Remembers the current configuration as the choice for its rate ("Last_<rate>").
    bool saveFormatChoice(AsioRegistry& registry) const;

protected:
    DeviceDescriptorInfo descriptor{};
    uint32_t mDeviceId;
    CurrentConfig currentConfig{};
    uint8_t highSpeed = 0;
};
