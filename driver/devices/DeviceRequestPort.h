// How the device support below the device object reaches its device: control requests, and whether
// the device can still be reached at all. The device object implements it over its function
// device; tests put a virtual device behind it directly.
#pragma once

#include "platform/kernel/NtTypes.h"

#include <cstdint>

class DeviceRequestPort {
public:
    static constexpr uint8_t kIn = 0x80;
    static constexpr uint8_t kOut = 0x00;
    static constexpr uint8_t kClass = 0x20;
    static constexpr uint8_t kVendor = 0x40;
    static constexpr uint8_t kToDevice = 0;
    static constexpr uint8_t kToInterface = 1;
    static constexpr uint8_t kToEndpoint = 2;

    virtual ~DeviceRequestPort() = default;

    // One class or vendor control request. `length` in: bytes of `data`; out: bytes moved (0 on
    // failure). `suspendStreaming`: a running stream of a vendor-protocol device is suspended around
    // it. `retries`: sends after the first failure (at most 5). PASSIVE_LEVEL only.
    virtual NTSTATUS controlRequest(uint8_t direction, uint8_t type, uint8_t recipient, uint8_t request,
                                    uint16_t value, uint16_t index, void* data, uint32_t& length,
                                    bool suspendStreaming, int32_t retries) = 0;
    // The device has gone or is being removed: no request reaches it any more.
    virtual bool deviceGone() const = 0;
    // A pause between requests (on the driver's clock). PASSIVE_LEVEL only.
    virtual void pause(int32_t milliseconds) = 0;
};

// A failed request that will not succeed when sent again soon: the device is gone, or the request
// timed out (the stack cancelled it).
inline bool requestHopeless(NTSTATUS status) {
    return status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_CANCELLED;
}
