// A USB device below the driver without the bus: a PDO of a small bus driver of its own that answers
// the driver's requests from a UsbDevice model and records each one, so that tests see lengths,
// retries and the requests the bus answers itself (descriptors, CLEAR_FEATURE). A hook can answer any
// request first, to fail it or to answer differently.
#pragma once

#include "platform/kernel/Wdm.h"
#include "platform/usb/UsbDevice.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace drivertest {

class ScriptedUsbDevice {
public:
    struct Request {
        USHORT function;
        uint8_t descriptorType; // GET_DESCRIPTOR
        uint8_t index;          // descriptor index
        uint8_t request;        // class and vendor requests
        uint32_t length;        // bytes asked for or sent
    };
    // Answers a request instead of the model: true when it set the URB's status and lengths and the
    // request's status in `status`.
    using Hook = std::function<bool(URB& urb, NTSTATUS& status)>;

    explicit ScriptedUsbDevice(std::shared_ptr<platform::usb::UsbDevice> model);
    ~ScriptedUsbDevice();

    // Reports the device to the PnP manager (the driver of its ids is added and started).
    void arrive();
    // Reports it gone (surprise removal and removal).
    void leave();

    std::vector<Request> requests() const;
    void clearRequests();
    void setHook(Hook hook);
    // The bus interface is answered (high speed as given); without it the query is not supported.
    void offerBusInterface(bool highSpeed);
    uint32_t portCycles() const;
    PDEVICE_OBJECT pdo() const { return pdo_; }

    // Internal: the PDO's dispatch.
    NTSTATUS dispatchPnp(PIRP irp);
    NTSTATUS dispatchInternal(PIRP irp);

private:
    NTSTATUS submit(URB& urb);

    std::shared_ptr<platform::usb::UsbDevice> model_;
    PDEVICE_OBJECT pdo_ = nullptr;
    mutable std::mutex m_;
    std::vector<Request> requests_;
    Hook hook_;
    bool busInterface_ = false;
    bool highSpeed_ = false;
    uint32_t cycles_ = 0;
};

} // namespace drivertest
