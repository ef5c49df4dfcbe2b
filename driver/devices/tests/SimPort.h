// The request interface of the device support over a virtual device, without driver or bus: each
// request goes straight to the device's control handler. Pauses are counted, not waited. A hook may
// answer a request first (to fail it), and the device can be declared gone.
#pragma once

#include "driver/devices/DeviceRequestPort.h"
#include "platform/usb/UsbDevice.h"

#include <functional>
#include <memory>

class SimPort : public DeviceRequestPort {
public:
    using Hook = std::function<bool(uint8_t request, NTSTATUS& status)>;

    explicit SimPort(std::shared_ptr<platform::usb::UsbDevice> device) : device(std::move(device)) {}

    NTSTATUS controlRequest(uint8_t direction, uint8_t type, uint8_t recipient, uint8_t request, uint16_t value,
                            uint16_t index, void* data, uint32_t& length, bool, int32_t) override {
        ++sent;
        NTSTATUS status = STATUS_SUCCESS;
        if (hook && hook(request, status)) {
            length = 0;
            return status;
        }
        USB_DEFAULT_PIPE_SETUP_PACKET setup{};
        setup.bmRequestType = static_cast<uint8_t>(direction | type | recipient);
        setup.bRequest = request;
        setup.wValue = value;
        setup.wIndex = index;
        setup.wLength = static_cast<uint16_t>(length);
        const auto result =
            device->control(setup, std::span<uint8_t>(static_cast<uint8_t*>(data), data ? length : 0));
        if (result.status != USBD_STATUS_SUCCESS) {
            length = 0;
            return STATUS_UNSUCCESSFUL;
        }
        length = direction ? result.length : length;
        return STATUS_SUCCESS;
    }
    bool deviceGone() const override { return gone; }
    void pause(int32_t milliseconds) override { paused += milliseconds; }

    std::shared_ptr<platform::usb::UsbDevice> device;
    Hook hook;
    bool gone = false;
    int sent = 0;
    int32_t paused = 0;
};
