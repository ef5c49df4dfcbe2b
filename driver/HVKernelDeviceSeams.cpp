// Members of the function device that other makers' device support fills. Until it does, the
// device has no hardware mixer.
#include "driver/HVKernelDevice.h"

#include <cstring>

void HVKernelDevice::buildDeviceMixer(uint16_t, uint16_t, DeviceMixerInfo& block) {
    // No device of the mixer table is supported yet: the block says "no hardware mixer".
    std::memset(&block, 0, sizeof block);
}

bool HVKernelDevice::applyDeviceMixer(uint16_t, uint16_t, DeviceMixerInfo&, DeviceMixerInfo&,
                                      bool& restartNeeded) {
    restartNeeded = false;
    return false;
}
