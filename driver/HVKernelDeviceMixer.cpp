// The device's hardware mixer: built from the mixer table and applied through the device object's
// requests (the interpreter is the device support's DeviceMixer).
#include "driver/HVKernelDevice.h"
#include "driver/devices/DeviceMixer.h"

#include <cstring>

namespace {

// Whether the parsed descriptors offer a streaming format in either direction of the first
// configuration.
DeviceMixer::FormatQuery formatQuery(HVDevice* device) {
    return [device](uint32_t rate, uint32_t bits, uint32_t channels) {
        const DeviceDescriptorInfo* info = device ? device->getDescriptorInfo() : nullptr;
        if (!info) return false;
        for (bool output : {false, true}) {
            if (info->findFormat(0, rate, static_cast<uint8_t>(bits), static_cast<uint8_t>(channels), false, output,
                                 false)
                    .found)
                return true;
        }
        return false;
    };
}

} // namespace

void HVKernelDevice::buildDeviceMixer(uint16_t vendorId, uint16_t productId, DeviceMixerInfo& block) {
    if (!mpDevice) {
        std::memset(&block, 0, sizeof block);
        return;
    }
    DeviceMixer mixer(*mpDevice);
    mixer.buildDeviceMixer(DeviceIdentity{vendorId, productId, 0}, block, formatQuery(mpDevice));
}

bool HVKernelDevice::applyDeviceMixer(uint16_t vendorId, uint16_t productId, DeviceMixerInfo& current,
                                      DeviceMixerInfo& fresh, bool& restartNeeded) {
    restartNeeded = false;
    if (!mpDevice) return false;
    DeviceMixer mixer(*mpDevice);
    return mixer.applyDeviceMixer(DeviceIdentity{vendorId, productId, 0}, current, fresh, restartNeeded);
}
