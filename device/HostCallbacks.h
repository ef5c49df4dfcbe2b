// The host's routines as the driver client calls them: ASIO's callbacks with the host's own pointer
// in front, so that one routine can serve many clients. Kept by pointer until disposeBuffers.
#pragma once

#include "platform/vst/Asio.h"

#include <cstdint>

struct HostCallbacks {
    void* user;
    void (*bufferSwitch)(void* user, int32_t index, int32_t directProcess);
    void (*sampleRateDidChange)(void* user, double rate);
    int64_t (*asioMessage)(void* user, int32_t selector, int32_t value, void* message, double* option);
    ASIOTime* (*bufferSwitchTimeInfo)(void* user, ASIOTime* time, int32_t index, int32_t directProcess);
};
static_assert(sizeof(HostCallbacks) == 40);
